// Opens libimobiledevice and libplist with dlopen and binds their functions.
#include "mobiledevice.h"

#include "devicelog.h"
#include "plistbounds.h"

#include <QFile>
#include <QSaveFile>

#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <mutex>

namespace velmora {

namespace {

// The releases whose functions match the prototypes above, oldest first.
const char *const kDeviceSonames[] = {"libimobiledevice-1.0.so.6", "libimobiledevice-1.0.so.7"};
const char *const kPlistSonames[] = {"libplist-2.0.so.3", "libplist-2.0.so.4"};

// Looked in after the loader's own search: where distributions, local
// builds and bundles put the libraries when they are not in the loader's
// cache.
const char *const kFixedFolders[] = {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib64",
                                     "/usr/lib", "/usr/local/lib", "/usr/local/lib64", "/opt/local/lib",
                                     "/app/lib"};

// Name under which this program's lockdownd connections show in the
// device's log.
constexpr char kClientLabel[] = "Velmora";

// A property list file larger than this is not a list the program reads.
constexpr qint64 kMaxPlistBytes = qint64(256) << 20;

std::mutex gLoadMutex;
void *gDeviceLibrary = nullptr;
void *gPlistLibrary = nullptr;
bool gBound = false;
TMobileDeviceApi gApi;

// The folders to look in: an empty text stands for the loader's own search.
QStringList SearchFolders()
{
    if (qEnvironmentVariableIsSet(kMobileDeviceFoldersVariable))
        return qEnvironmentVariable(kMobileDeviceFoldersVariable).split(u':', Qt::SkipEmptyParts);
    QStringList folders{QString()};
    for (const char *folder : kFixedFolders)
        folders << QString::fromLatin1(folder);
    return folders;
}

template <size_t N>
void *OpenFirst(const QStringList &folders, const char *const (&sonames)[N])
{
    for (const QString &folder : folders) {
        for (const char *soname : sonames) {
            const QByteArray path = folder.isEmpty() ? QByteArray(soname)
                                                     : QFile::encodeName(folder) + '/' + soname;
            if (void *handle = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL))
                return handle;
        }
    }
    return nullptr;
}

// libplist as libimobiledevice uses it: property lists it returns must be
// freed by the same library, so a copy it already pulled in comes first.
template <size_t N>
void *OpenPlist(const QStringList &folders, const char *const (&sonames)[N])
{
    if (!folders.isEmpty()) {
        for (const char *soname : sonames)
            if (void *handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD))
                return handle;
    }
    return OpenFirst(folders, sonames);
}

bool BindAll()
{
    bool complete = true;
    auto bind = [&](void *library, const char *name, auto &entry) {
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(::dlsym(library, name));
        if (!entry) {
            qCWarning(lcDevice) << "The mobile-device library lacks" << name;
            complete = false;
        }
    };
#define VELMORA_BIND_DEVICE(name) bind(gDeviceLibrary, #name, gApi.name);
#define VELMORA_BIND_PLIST(name) bind(gPlistLibrary, #name, gApi.name);
    VELMORA_IMOBILEDEVICE_FUNCTIONS(VELMORA_BIND_DEVICE)
    VELMORA_PLIST_FUNCTIONS(VELMORA_BIND_PLIST)
#undef VELMORA_BIND_DEVICE
#undef VELMORA_BIND_PLIST
    return complete;
}

void UnloadLocked()
{
    gBound = false;
    gApi = TMobileDeviceApi();
    if (gDeviceLibrary)
        ::dlclose(gDeviceLibrary);
    if (gPlistLibrary)
        ::dlclose(gPlistLibrary);
    gDeviceLibrary = nullptr;
    gPlistLibrary = nullptr;
}

struct TPlistDeleter {
    void operator()(plist_t node) const { gApi.plist_free(node); }
};
using TPlist = std::unique_ptr<std::remove_pointer_t<plist_t>, TPlistDeleter>;

} // namespace

const TMobileDeviceApi &MobileDevice()
{
    return gApi;
}

bool LoadMobileDeviceLibrary()
{
    std::lock_guard lock(gLoadMutex);
    if (gBound)
        return true;
    const QStringList folders = SearchFolders();
    gDeviceLibrary = OpenFirst(folders, kDeviceSonames);
    if (gDeviceLibrary)
        gPlistLibrary = OpenPlist(folders, kPlistSonames);
    if (!gDeviceLibrary || !gPlistLibrary) {
        qCInfo(lcDevice) << "libimobiledevice or libplist not found:" << ::dlerror();
        UnloadLocked();
        return false;
    }
    if (!BindAll()) {
        UnloadLocked();
        return false;
    }
    gBound = true;
    return true;
}

void UnloadMobileDeviceLibrary()
{
    std::lock_guard lock(gLoadMutex);
    UnloadLocked();
}

bool IsTrustStatus(int status)
{
    return status == LOCKDOWN_E_PASSWORD_PROTECTED || status == LOCKDOWN_E_USER_DENIED_PAIRING
        || status == LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING;
}

int ReconnectDevice(TIosDeviceHandle &device)
{
    CloseDeviceSession(device);
    if (!device.Device)
        return LOCKDOWN_E_INVALID_ARG;
    // The handshake connects, reads the pair record (and asks the device to
    // pair when there is none), validates the pairing and starts the
    // session, returning the status of the first step that fails.
    lockdownd_client_t client = nullptr;
    const lockdownd_error_t status = gApi.lockdownd_client_new_with_handshake(device.Device, &client, kClientLabel);
    if (status != LOCKDOWN_E_SUCCESS) {
        if (client)
            gApi.lockdownd_client_free(client);
        return status;
    }
    device.Lockdown = client;
    return 0;
}

void CloseDeviceSession(TIosDeviceHandle &device)
{
    // Freeing the client stops its session and says goodbye to lockdownd.
    if (device.Lockdown)
        gApi.lockdownd_client_free(device.Lockdown);
    device.Lockdown = nullptr;
}

int StartFileService(TIosDeviceHandle &device, const char *name, lockdownd_service_descriptor_t &service)
{
    service = nullptr;
    if (!device.Lockdown)
        return LOCKDOWN_E_NO_RUNNING_SESSION;
    return gApi.lockdownd_start_service(device.Lockdown, name, &service);
}

QString CopyDeviceValue(TIosDeviceHandle &device, const char *key)
{
    if (!gBound || !device.Device)
        return {};
    // A connection of its own: values such as the name need no session, and
    // the file service's session is left alone.
    lockdownd_client_t client = nullptr;
    if (gApi.lockdownd_client_new(device.Device, &client, kClientLabel) != LOCKDOWN_E_SUCCESS) {
        if (client)
            gApi.lockdownd_client_free(client);
        return {};
    }
    plist_t raw = nullptr;
    const lockdownd_error_t status = gApi.lockdownd_get_value(client, nullptr, key, &raw);
    gApi.lockdownd_client_free(client);
    const TPlist value(raw);
    if (status != LOCKDOWN_E_SUCCESS || !value || gApi.plist_get_node_type(value.get()) != PLIST_STRING)
        return {};
    char *text = nullptr;
    gApi.plist_get_string_val(value.get(), &text);
    const QString result = QString::fromUtf8(text);
    std::free(text);
    return result;
}

bool ConvertPlistToXml(const QString &source, const QString &target)
{
    if (!gBound)
        return false;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly) || in.size() > kMaxPlistBytes) {
        qCWarning(lcDevice) << "Cannot read the property list" << source << in.errorString();
        return false;
    }
    const QByteArray bytes = in.readAll();
    in.close();
    plist_t raw = nullptr;
    if (bytes.startsWith("bplist") && !BinaryPlistExpandsWithinBounds(bytes)) {
        qCWarning(lcDevice) << "The property list" << source << "refers to its objects too often to be read";
        return false;
    }
    if (bytes.startsWith("bplist"))
        gApi.plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &raw);
    else
        gApi.plist_from_xml(bytes.constData(), uint32_t(bytes.size()), &raw);
    const TPlist list(raw);
    if (!list) {
        qCWarning(lcDevice) << "Not a property list:" << source;
        return false;
    }
    char *xml = nullptr;
    uint32_t length = 0;
    gApi.plist_to_xml(list.get(), &xml, &length);
    if (!xml)
        return false;
    const QByteArray text(xml, qsizetype(length));
    gApi.plist_to_xml_free(xml);
    // Written beside the target and renamed over it when complete, so the
    // same file can be source and target and no half-written list is left.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit()) {
        qCWarning(lcDevice) << "Cannot write the property list" << target << out.errorString();
        return false;
    }
    return true;
}

QStringList UsbDeviceUdids()
{
    QStringList udids;
    if (!gBound)
        return udids;
    idevice_info_t *devices = nullptr;
    int count = 0;
    if (gApi.idevice_get_device_list_extended(&devices, &count) != IDEVICE_E_SUCCESS)
        return udids;
    for (int i = 0; i < count; ++i)
        if (devices[i]->conn_type == CONNECTION_USBMUXD)
            udids << QString::fromUtf8(devices[i]->udid);
    gApi.idevice_device_list_extended_free(devices);
    return udids;
}

} // namespace velmora
