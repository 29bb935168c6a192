#include "ioshelper.h"

#include "devicelog.h"
#include "filecopy.h"
#include "memorystream.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>
#include <QMutexLocker>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

TIosHelper *CurrentIosHelper = nullptr;

namespace {

constexpr char kFileService[] = "com.apple.afc";
// One reusable buffer for whole-file reads, and the size of each read. Every
// read is one request and answer of the file service, so small reads pay
// that round trip often, while reads past 1 MiB only add memory and copying
// through the library's receive buffer. bench_ioscopy on the simulated
// iPhone read fastest at 1 MiB (about 540 MB/s, against 490 at 256 KiB and
// at 4 MiB and 350 at 64 KiB); over USB to a real device the round trip
// weighs more still.
constexpr qint64 kReadBufferSize = qint64(1) << 20;
constexpr qint64 kSmallReadBufferSize = qint64(512) << 10;
// Block reads ask the file service for at most this much per request.
constexpr qint64 kBlockChunk = qint64(1) << 20;
constexpr int kOpenPasses = 3;
constexpr int kReconnectTries = 3;
// How often a device that waits for its user to unlock it and tap Trust is
// asked again.
constexpr int kTrustRetryMs = 1000;
// Folder trees deeper than this are not a camera roll or a book.
constexpr int kMaxTreeDepth = 32;

const QByteArray kKindKey = QByteArrayLiteral("st_ifmt");
const QByteArray kSizeKey = QByteArrayLiteral("st_size");
const QByteArray kMtimeKey = QByteArrayLiteral("st_mtime");

// The device whose loss a running read should notice at once. Written on
// the UI thread, read on the library's thread.
std::mutex gLossMutex;
TIosHelper *gLossTarget = nullptr;
QByteArray gLossUdid;
std::atomic<bool> *gLossFlag = nullptr;
bool gSubscribed = false;
// The helper whose subscription is the one running (the newest one).
TIosHelper *gSubscriber = nullptr;

struct TInfoList {
    char **Entries = nullptr;
    ~TInfoList()
    {
        if (Entries)
            MobileDevice().afc_dictionary_free(Entries);
    }
};

bool SameText(const char *a, const QByteArray &b)
{
    return QByteArray(a).compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

// Receives usbmuxd's notices on the library's thread.
struct TNoticeRouter {
    static void Notice(const idevice_event_t *event, void *)
    {
        // Devices reached over the network are not served; a "paired" notice
        // says a pair record was saved and is neither arrival nor loss.
        if (!event || !event->udid || event->conn_type != CONNECTION_USBMUXD)
            return;
        if (event->event != IDEVICE_DEVICE_ADD && event->event != IDEVICE_DEVICE_REMOVE)
            return;
        const QByteArray udid(event->udid);
        const bool attached = event->event == IDEVICE_DEVICE_ADD;
        if (!attached) {
            std::lock_guard lock(gLossMutex);
            if (gLossFlag && udid == gLossUdid)
                gLossFlag->store(true);
        }
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app,
            [udid, attached] {
                if (TIosHelper *helper = CurrentIosHelper)
                    helper->HandleNotice(udid, attached);
            },
            Qt::QueuedConnection);
    }
};

TIosHelper::TIosHelper(TConnectionHandler onConnection, QObject *owner, bool loadLibrary)
    : OnConnection(std::move(onConnection)), FOwner(owner)
{
    LibraryLoaded = loadLibrary && LoadMobileDeviceLibrary();
}

TIosHelper::~TIosHelper()
{
    // No notice may come after the helper that asked for them is gone: the
    // library's thread would post to an application that may be going away
    // itself (a device lost as the program ends). Ending the subscription
    // waits for that thread.
    if (gSubscriber == this) {
        if (gSubscribed)
            MobileDevice().idevice_event_unsubscribe();
        gSubscribed = false;
        gSubscriber = nullptr;
    }
    if (FDevice.Device)
        DeviceDetached();
    ReleaseDevice();
    SetBufferSize(0);
}

bool TIosHelper::Subscribe()
{
    if (!LibraryLoaded)
        return false;
    // A fresh subscription makes usbmuxd report the devices attached now,
    // so a device object made after a loss learns of a device still there.
    if (gSubscribed)
        MobileDevice().idevice_event_unsubscribe();
    gSubscribed = false;
    LastError = quint32(MobileDevice().idevice_event_subscribe(&TNoticeRouter::Notice, nullptr));
    if (LastError != 0)
        return false;
    gSubscribed = true;
    gSubscriber = this;
    SetBufferSize(kReadBufferSize);
    return true;
}

void TIosHelper::HandleNotice(const QByteArray &udid, bool attached)
{
    if (!LibraryLoaded)
        return;
    if (attached) {
        // One device is served at a time: another one arriving meanwhile
        // waits until the first is gone.
        if (FDevice.Device && FDevice.Udid != udid)
            return;
        DeviceAttached(udid);
        return;
    }
    if (FDevice.Device && FDevice.Udid == udid)
        DeviceDetached();
}

bool TIosHelper::DeviceAttached(const QByteArray &udid)
{
    if (!FDevice.Device || FDevice.Udid != udid) {
        ReleaseDevice();
        idevice_t device = nullptr;
        const int status = MobileDevice().idevice_new_with_options(&device, udid.constData(), IDEVICE_LOOKUP_USBMUX);
        if (status != IDEVICE_E_SUCCESS || !device) {
            LastError = quint32(status);
            return false;
        }
        QMutexLocker lock(&FAfcLock);
        FDevice.Device = device;
        FDevice.Udid = udid;
        FDeviceLost = false;
        std::lock_guard lossLock(gLossMutex);
        gLossTarget = this;
        gLossUdid = udid;
        gLossFlag = &FDeviceLost;
    }
    const bool ok = OpenAfc(kFileService);
    if (ok) {
        SetTrustPending(false);
        FReported = true;
        if (OnConnection)
            OnConnection(FOwner, this, true);
        return true;
    }
    if (IsTrustStatus(int(LastError))) {
        // The device asked its user whether to trust this computer, or is
        // locked: say so, and ask again until it answers.
        SetTrustPending(true);
        if (!FTrustTimer) {
            FTrustTimer = std::make_unique<QTimer>();
            FTrustTimer->setSingleShot(true);
            FTrustTimer->setInterval(kTrustRetryMs);
            QObject::connect(FTrustTimer.get(), &QTimer::timeout, [this] { RetryWaitingDevice(); });
        }
        FTrustTimer->start();
    } else {
        qCWarning(lcDevice) << "The file service of" << udid << "did not open, status" << int(LastError);
    }
    return false;
}

void TIosHelper::RetryWaitingDevice()
{
    if (TrustPending && FDevice.Device && !FAfc)
        DeviceAttached(FDevice.Udid);
}

void TIosHelper::SetTrustPending(bool waiting)
{
    if (!waiting && FTrustTimer)
        FTrustTimer->stop();
    if (TrustPending == waiting)
        return;
    TrustPending = waiting;
    if (OnTrustWait)
        OnTrustWait(FOwner, this, waiting);
}

void TIosHelper::DeviceDetached()
{
    SetTrustPending(false);
    ReleaseDevice();
    // Only a device that was reported connected is reported lost.
    if (std::exchange(FReported, false) && OnConnection)
        OnConnection(FOwner, this, false);
}

void TIosHelper::ReleaseDevice()
{
    {
        std::lock_guard lossLock(gLossMutex);
        if (gLossTarget == this) {
            gLossTarget = nullptr;
            gLossUdid.clear();
            gLossFlag = nullptr;
        }
    }
    QMutexLocker lock(&FAfcLock);
    CloseAfc();
    if (!LibraryLoaded)
        return;
    CloseDeviceSession(FDevice);
    if (FDevice.Device)
        MobileDevice().idevice_free(FDevice.Device);
    FDevice = TIosDeviceHandle();
}

bool TIosHelper::OpenAfc(const char *name)
{
    QMutexLocker lock(&FAfcLock);
    if (FAfc && FServiceName.compare(name, Qt::CaseInsensitive) == 0)
        return true;
    CloseAfc();
    if (!FDevice.Device)
        return false;
    const TMobileDeviceApi &api = MobileDevice();
    for (int pass = 0; pass < kOpenPasses; ++pass) {
        lockdownd_service_descriptor_t service = nullptr;
        int status = StartFileService(FDevice, name, service);
        if (status == LOCKDOWN_E_SUCCESS) {
            afc_client_t afc = nullptr;
            status = api.afc_client_new(FDevice.Device, service, &afc);
            api.lockdownd_service_descriptor_free(service);
            if (status == AFC_E_SUCCESS && afc) {
                FAfc = afc;
                FServiceName = name;
                LastError = 0;
                return true;
            }
        } else if (service) {
            api.lockdownd_service_descriptor_free(service);
        }
        LastError = quint32(status);
        if (pass + 1 == kOpenPasses)
            break;
        // A first start fails when no session is open yet: connect, check
        // the pairing and start a session, then try again.
        for (int attempt = 0; attempt < kReconnectTries; ++attempt) {
            const int reconnect = ReconnectDevice(FDevice);
            if (reconnect == 0)
                break;
            LastError = quint32(reconnect);
            // Waiting for the device's user: asking again at once cannot help.
            if (IsTrustStatus(reconnect))
                return false;
        }
    }
    return false;
}

void TIosHelper::CloseAfc()
{
    QMutexLocker lock(&FAfcLock);
    CloseAfcFile();
    if (FAfc) {
        MobileDevice().afc_client_free(FAfc);
        FAfc = nullptr;
        FServiceName.clear();
    }
}

void TIosHelper::SetBufferSize(qint64 size)
{
    QMutexLocker lock(&FAfcLock);
    if (size == FReadBufferSize)
        return;
    FReadBuffer.reset();
    FReadBufferSize = 0;
    if (size <= 0)
        return;
    FReadBuffer.reset(new (std::nothrow) char[size_t(size)]);
    if (FReadBuffer) {
        FReadBufferSize = size;
        return;
    }
    FReadBuffer.reset(new (std::nothrow) char[size_t(kSmallReadBufferSize)]);
    if (FReadBuffer)
        FReadBufferSize = kSmallReadBufferSize;
}

int TIosHelper::AfcStatus(int status)
{
    LastError = quint32(status);
    return status;
}

int TIosHelper::QueryFileInfo(const QByteArray &path, TFileInfo &info)
{
    info = TFileInfo();
    QMutexLocker lock(&FAfcLock);
    if (!FAfc)
        return AFC_E_SERVICE_NOT_CONNECTED;
    if (path.isEmpty())
        return AFC_E_INVALID_ARG;
    TInfoList entries;
    const int status = MobileDevice().afc_get_file_info(FAfc, path.constData(), &entries.Entries);
    if (status != AFC_E_SUCCESS || !entries.Entries)
        return status;
    // Pairs of key and value, ended by a null key.
    for (char **entry = entries.Entries; entry[0] && entry[1]; entry += 2) {
        if (SameText(entry[0], kKindKey)) {
            info.Kind = SameText(entry[1], "S_IFREG") ? kRegularFile
                : SameText(entry[1], "S_IFDIR")       ? kFolder
                                                      : kOtherKind;
        } else if (SameText(entry[0], kSizeKey) || SameText(entry[0], kMtimeKey)) {
            bool valid = false;
            const qint64 value = QByteArray(entry[1]).toLongLong(&valid);
            (SameText(entry[0], kSizeKey) ? info.Size : info.MtimeNs) = valid && value > 0 ? value : 0;
        }
    }
    return status;
}

bool TIosHelper::GetFileInfo(const QByteArray &path, TFileInfo &info)
{
    return QueryFileInfo(path, info) == AFC_E_SUCCESS;
}

bool TIosHelper::AfcFileExists(const QByteArray &path)
{
    TFileInfo info;
    return GetFileInfo(path, info);
}

bool TIosHelper::ReadAfcInto(const QByteArray &path, qint64 expected, const TSink &sink, int &sinkError)
{
    sinkError = 0;
    QMutexLocker lock(&FAfcLock);
    if (!FAfc) {
        AfcStatus(AFC_E_SERVICE_NOT_CONNECTED);
        return false;
    }
    if (!FReadBuffer)
        SetBufferSize(kReadBufferSize);
    if (!FReadBuffer) {
        AfcStatus(AFC_E_NO_MEM);
        return false;
    }
    const TMobileDeviceApi &api = MobileDevice();
    // A read that ends before the size the device stated is a file cut
    // short (a connection that failed quietly, a file replaced under us),
    // not the whole file.
    uint64_t file = 0;
    if (AfcStatus(api.afc_file_open(FAfc, path.constData(), AFC_FOPEN_RDONLY, &file)) != AFC_E_SUCCESS)
        return false;
    bool ok = true;
    qint64 total = 0;
    for (;;) {
        // The device went away: the rest of the file will not come.
        if (FDeviceLost) {
            AfcStatus(AFC_E_SERVICE_NOT_CONNECTED);
            ok = false;
            break;
        }
        uint32_t count = 0;
        if (AfcStatus(api.afc_file_read(FAfc, file, FReadBuffer.get(), uint32_t(FReadBufferSize), &count))
            != AFC_E_SUCCESS) {
            ok = false;
            break;
        }
        if (count == 0) {
            if (total < expected) {
                qCWarning(lcDevice) << path << "ended after" << total << "of its" << expected << "bytes";
                AfcStatus(AFC_E_END_OF_DATA);
                ok = false;
            }
            break;
        }
        total += count;
        if ((sinkError = sink(FReadBuffer.get(), count)) != 0) {
            ok = false;
            break;
        }
    }
    const int closeStatus = api.afc_file_close(FAfc, file);
    if (ok && closeStatus != AFC_E_SUCCESS)
        qCInfo(lcDevice) << "Closing" << path << "on the device gave status" << closeStatus;
    return ok;
}

bool TIosHelper::ReadAfcFile(const QByteArray &path, QByteArray &stream)
{
    stream.clear();
    QMutexLocker lock(&FAfcLock);
    // A path the device does not know fails at the open below, with the
    // status of that.
    TFileInfo info;
    GetFileInfo(path, info);
    if (info.Size > 0 && info.Size < kMaxWholeFileBytes)
        stream.reserve(info.Size);
    int sinkError = 0;
    const bool ok = ReadAfcInto(path, info.Size, [&](const char *data, qint64 size) {
        if (stream.size() + size > kMaxWholeFileBytes)
            return EFBIG;
        stream.append(data, size);
        return 0;
    }, sinkError);
    if (!ok) {
        if (sinkError)
            qCWarning(lcDevice) << "Cannot hold" << path << "in memory:" << strerror(sinkError);
        stream.clear();
        stream.squeeze();
    }
    return ok;
}

bool TIosHelper::CopyAfcFile(const QByteArray &path, const QString &localFile)
{
    QMutexLocker lock(&FAfcLock);
    // One question for the size and the time; the log line of a failed copy
    // shows why the file was not there.
    TFileInfo info;
    if (AfcStatus(QueryFileInfo(path, info)) != AFC_E_SUCCESS)
        return false;
    int sinkError = 0;
    bool readOk = false;
    const int result = WriteFileNoReplace(localFile, [&](int fd) {
        readOk = ReadAfcInto(path, info.Size,
                             [fd](const char *data, qint64 size) { return WritePartial(fd, data, size); }, sinkError);
        if (!readOk)
            return sinkError ? sinkError : EIO;
        // The device's modification time (nanoseconds since 1970): file
        // managers and photo tools sort by it.
        if (const qint64 ns = info.MtimeNs; ns > 0) {
            const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(ns / 1000000000), long(ns % 1000000000)}};
            ::futimens(fd, times);
        }
        return 0;
    }, QString::fromUtf8(path));
    if (result != 0 && (readOk || sinkError))
        qCWarning(lcDevice) << "Cannot write" << localFile << strerror(result);
    return result == 0;
}

bool TIosHelper::OpenAfcFile(const QByteArray &path, qint64 *size)
{
    QMutexLocker lock(&FAfcLock);
    CloseAfcFile();
    TFileInfo info;
    if (!GetFileInfo(path, info))
        return false;
    uint64_t file = 0;
    // Read-only: Velmora never writes to a device.
    if (AfcStatus(MobileDevice().afc_file_open(FAfc, path.constData(), AFC_FOPEN_RDONLY, &file)) != AFC_E_SUCCESS)
        return false;
    FFileRef = file;
    if (size)
        *size = info.Size;
    return true;
}

bool TIosHelper::ReadAfcBlock(qint64 count, char *buffer, qint64 offset)
{
    QMutexLocker lock(&FAfcLock);
    if (!FAfc || !FFileRef || count < 0 || offset < 0) {
        AfcStatus(AFC_E_INVALID_ARG);
        return false;
    }
    const TMobileDeviceApi &api = MobileDevice();
    if (AfcStatus(api.afc_file_seek(FAfc, FFileRef, offset, SEEK_SET)) != AFC_E_SUCCESS)
        return false;
    qint64 done = 0;
    while (done < count) {
        uint32_t got = 0;
        const uint32_t want = uint32_t(std::min(count - done, kBlockChunk));
        if (AfcStatus(api.afc_file_read(FAfc, FFileRef, buffer + done, want, &got)) != AFC_E_SUCCESS)
            return false;
        // The file ends before the block does: its bytes are not all there.
        if (got == 0) {
            AfcStatus(AFC_E_END_OF_DATA);
            return false;
        }
        done += got;
    }
    return true;
}

void TIosHelper::CloseAfcFile()
{
    QMutexLocker lock(&FAfcLock);
    if (!FFileRef)
        return;
    if (FAfc)
        AfcStatus(MobileDevice().afc_file_close(FAfc, FFileRef));
    // A handle of a connection that is gone is gone with it.
    FFileRef = 0;
}

uint64_t TIosHelper::OpenAfcPieces(const QByteArray &path, qint64 &size)
{
    size = 0;
    QMutexLocker lock(&FAfcLock);
    if (!FAfc || FDeviceLost || path.isEmpty())
        return 0;
    // One question gives both the kind and the size.
    TFileInfo info;
    if (!GetFileInfo(path, info) || info.Kind != kRegularFile)
        return 0;
    size = info.Size;
    uint64_t file = 0;
    if (AfcStatus(MobileDevice().afc_file_open(FAfc, path.constData(), AFC_FOPEN_RDONLY, &file)) != AFC_E_SUCCESS)
        return 0;
    return file;
}

bool TIosHelper::ReadAfcPiece(uint64_t handle, qint64 offset, qint64 count, char *buffer, qint64 &got)
{
    got = 0;
    QMutexLocker lock(&FAfcLock);
    if (FDeviceLost) {
        AfcStatus(AFC_E_SERVICE_NOT_CONNECTED);
        return false;
    }
    if (!FAfc || !handle || count < 0 || offset < 0) {
        AfcStatus(AFC_E_INVALID_ARG);
        return false;
    }
    const TMobileDeviceApi &api = MobileDevice();
    if (AfcStatus(api.afc_file_seek(FAfc, handle, offset, SEEK_SET)) != AFC_E_SUCCESS)
        return false;
    while (got < count) {
        uint32_t piece = 0;
        const uint32_t want = uint32_t(std::min(count - got, kBlockChunk));
        if (AfcStatus(api.afc_file_read(FAfc, handle, buffer + got, want, &piece)) != AFC_E_SUCCESS)
            return false;
        if (piece == 0)
            break; // the end of the file
        got += piece;
    }
    return true;
}

void TIosHelper::CloseAfcPieces(uint64_t handle)
{
    QMutexLocker lock(&FAfcLock);
    if (handle && FAfc)
        AfcStatus(MobileDevice().afc_file_close(FAfc, handle));
}

int TIosHelper::GetFileKind(const QByteArray &path)
{
    TFileInfo info;
    GetFileInfo(path, info);
    return info.Kind;
}

qint64 TIosHelper::GetFileSize(const QByteArray &path)
{
    TFileInfo info;
    GetFileInfo(path, info);
    return info.Size;
}

bool TIosHelper::IsDirectory(const QByteArray &path)
{
    return GetFileKind(path) == kFolder;
}

int TIosHelper::ListDirectory(const QByteArray &folder, int kind, QStringList &list)
{
    QMutexLocker lock(&FAfcLock);
    const qsizetype before = list.size();
    if (!FAfc) {
        AfcStatus(AFC_E_SERVICE_NOT_CONNECTED);
        return 0;
    }
    TInfoList names;
    if (AfcStatus(MobileDevice().afc_read_directory(FAfc, folder.constData(), &names.Entries)) != AFC_E_SUCCESS
        || !names.Entries)
        return 0;
    for (char **entry = names.Entries; *entry; ++entry) {
        const QByteArray name(*entry);
        // A name with a separator is no entry of this folder.
        if (name.isEmpty() || name == "." || name == ".." || name.contains('/'))
            continue;
        if (GetFileKind(folder + name) == kind)
            list << QString::fromUtf8(name);
    }
    return int(list.size() - before);
}

int TIosHelper::ListTree(const QByteArray &folder, QStringList &list)
{
    QMutexLocker lock(&FAfcLock);
    return ListTreeLevel(folder, list, 0);
}

int TIosHelper::ListTreeLevel(const QByteArray &folder, QStringList &list, int depth)
{
    if (!FAfc) {
        AfcStatus(AFC_E_SERVICE_NOT_CONNECTED);
        return 0;
    }
    const qsizetype before = list.size();
    TInfoList names;
    if (AfcStatus(MobileDevice().afc_read_directory(FAfc, folder.constData(), &names.Entries)) != AFC_E_SUCCESS
        || !names.Entries)
        return 0;
    QList<QByteArray> sorted;
    for (char **entry = names.Entries; *entry; ++entry) {
        const QByteArray name(*entry);
        if (!name.isEmpty() && name != "." && name != ".." && !name.contains('/'))
            sorted << name;
    }
    // Listings come in the device's order; sorted, a camera roll reads in
    // the order the pictures were taken.
    std::sort(sorted.begin(), sorted.end());
    for (const QByteArray &name : sorted) {
        const QByteArray path = folder + name;
        const int kind = GetFileKind(path);
        if (kind == kFolder && depth < kMaxTreeDepth)
            ListTreeLevel(path + '/', list, depth + 1);
        else if (kind == kRegularFile)
            list << QString::fromUtf8(path);
    }
    return int(list.size() - before);
}

QString TIosHelper::PlistToXml(const QString &source, const QString &target)
{
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const bool binary = file.read(6) == "bplist";
    file.close();
    if (!binary)
        return source; // already XML
    if (!LibraryLoaded || !ConvertPlistToXml(source, target))
        return {};
    return target;
}

QString TIosHelper::ReadDeviceName()
{
    QMutexLocker lock(&FAfcLock);
    if (!LibraryLoaded)
        return {};
    return CopyDeviceValue(FDevice, "DeviceName");
}

} // namespace velmora
