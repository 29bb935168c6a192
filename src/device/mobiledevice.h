#pragma once

// Binding of the libraries that reach iPhones, iPod touch and iPads:
// libimobiledevice (usbmuxd, lockdownd, the AFC file service) and libplist.
// Neither is linked: both are opened at run time and every function is bound
// by name, so Velmora starts and serves mounted iPods on a computer without
// them. The installed headers give the types and prototypes only.

#include <libimobiledevice/afc.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <plist/plist.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace velmora {

// Every bound function, named as the library exports it.
#define VELMORA_IMOBILEDEVICE_FUNCTIONS(X)                                                                          \
    X(idevice_event_subscribe)                                                                                      \
    X(idevice_event_unsubscribe)                                                                                    \
    X(idevice_get_device_list_extended)                                                                             \
    X(idevice_device_list_extended_free)                                                                            \
    X(idevice_new_with_options)                                                                                     \
    X(idevice_free)                                                                                                 \
    X(lockdownd_client_new)                                                                                         \
    X(lockdownd_client_new_with_handshake)                                                                          \
    X(lockdownd_client_free)                                                                                        \
    X(lockdownd_get_value)                                                                                          \
    X(lockdownd_start_service)                                                                                      \
    X(lockdownd_service_descriptor_free)                                                                            \
    X(afc_client_new)                                                                                               \
    X(afc_client_free)                                                                                              \
    X(afc_get_file_info)                                                                                            \
    X(afc_read_directory)                                                                                           \
    X(afc_dictionary_free)                                                                                          \
    X(afc_file_open)                                                                                                \
    X(afc_file_read)                                                                                                \
    X(afc_file_seek)                                                                                                \
    X(afc_file_close)

#define VELMORA_PLIST_FUNCTIONS(X)                                                                                  \
    X(plist_from_bin)                                                                                               \
    X(plist_from_xml)                                                                                               \
    X(plist_to_xml)                                                                                                 \
    X(plist_to_xml_free)                                                                                            \
    X(plist_get_node_type)                                                                                          \
    X(plist_get_string_val)                                                                                         \
    X(plist_free)

struct TMobileDeviceApi {
#define VELMORA_API_ENTRY(name) decltype(&::name) name = nullptr;
    VELMORA_IMOBILEDEVICE_FUNCTIONS(VELMORA_API_ENTRY)
    VELMORA_PLIST_FUNCTIONS(VELMORA_API_ENTRY)
#undef VELMORA_API_ENTRY
};

// The bound functions; valid only after LoadMobileDeviceLibrary succeeded.
const TMobileDeviceApi &MobileDevice();

// Test seam: when this environment variable is set, the libraries are looked
// for only in the folders it names (separated by ':'); set and empty, they are
// looked for nowhere, so a test can act out a computer without them.
inline constexpr char kMobileDeviceFoldersVariable[] = "VELMORA_MOBILE_DEVICE_FOLDERS";

// Opens both libraries and binds every function; once per process. A failure
// releases whatever was opened, so a later call tries again.
bool LoadMobileDeviceLibrary();
void UnloadMobileDeviceLibrary();

// Status values of lockdownd that mean the device waits for its user: it is
// locked with a passcode, or shows (or was refused at) its question whether
// to trust this computer.
bool IsTrustStatus(int status);

// A device reached through usbmuxd: the library's handle and, while a
// session is open, the lockdownd client that holds it.
struct TIosDeviceHandle {
    QByteArray Udid;
    idevice_t Device = nullptr;
    lockdownd_client_t Lockdown = nullptr;
};

// The call order before a service is started: drop any lockdownd
// connection, connect again, check or make the pairing (a device without a
// pair record for this computer is asked to pair, and then shows its trust
// question), validate it and start a session. Returns the status of the
// first step that failed, 0 when the session is open.
int ReconnectDevice(TIosDeviceHandle &device);
// Stops the session and closes the lockdownd connection.
void CloseDeviceSession(TIosDeviceHandle &device);
// Starts the named service in the open session. Without a session the status
// is LOCKDOWN_E_NO_RUNNING_SESSION.
int StartFileService(TIosDeviceHandle &device, const char *name, lockdownd_service_descriptor_t &service);
// A lockdownd value of the device as text; empty when absent. Needs no session.
QString CopyDeviceValue(TIosDeviceHandle &device, const char *key);
// Reads a property list file (binary or XML) and writes it as XML. Source and
// target may be the same file: the target is replaced only once the XML is
// complete.
bool ConvertPlistToXml(const QString &source, const QString &target);
// UDIDs of the devices usbmuxd reports on USB now; empty when none or when
// the library is not loaded.
QStringList UsbDeviceUdids();

} // namespace velmora
