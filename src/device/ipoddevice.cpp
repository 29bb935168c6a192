#include "ipoddevice.h"

#include "desktopmedia.h"
#include "devicelog.h"
#include "ioshelper.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace velmora {

Q_LOGGING_CATEGORY(lcDevice, "velmora.device")

TIpodDevice *CurrentDevice = nullptr;

namespace {
const QString kLibraryMissingLog = QStringLiteral("Cannot load the iTunes Dll, requires iTunes 9 or later.");
const QString kSubscribeFailedLog = QStringLiteral("Cannot access iPhone/iTouch/iPad.");
const QString kLostIpodLog = QStringLiteral("[!]: Lost iPod, please connect iPod to try again");
const QString kGenericIpodName = QStringLiteral("iPod");
const QString kGenericIosName = QStringLiteral("iDevice");
const QString kTempPrefix = QStringLiteral("~ip");
// Time the desktop gets to take in the changed setting before the caller
// goes on, as the original listener shut-down waited.
constexpr unsigned long kAutoSyncSettleMs = 500;

bool FolderExistsNoCase(const QString &parent, const QString &name, QString *found = nullptr)
{
    const QString direct = parent + u'/' + name;
    if (QFileInfo(direct).isDir()) {
        if (found)
            *found = direct;
        return true;
    }
    const QStringList entries = QDir(parent).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0) {
            if (found)
                *found = parent + u'/' + entry;
            return true;
        }
    }
    return false;
}
} // namespace

TIpodDevice::TIpodDevice(TConnectionHandler onConnectionChange, QObject *owner, TVolumeSource *volumes,
                         TScope scope)
    : OnConnectionChange(std::move(onConnectionChange)), FOwner(owner), FVolumes(volumes)
{
    const bool anyDevice = scope == TScope::AnyDevice;
    FIosHelper = std::make_unique<TIosHelper>(
        [this](QObject *, TIosHelper *client, bool connected) { OnIosConnection(client, connected); },
        this, anyDevice);
    FIosHelper->OnTrustWait = [this](QObject *, TIosHelper *, bool waiting) {
        WaitingForTrust = waiting;
        Q_EMIT TrustWaitChanged(waiting);
    };
    CurrentIosHelper = FIosHelper.get();
    if (!anyDevice)
        ITunesMissing = true; // not asked for: no log line
    else if (!FIosHelper->LibraryLoaded) {
        AddLog(kLibraryMissingLog);
        ITunesMissing = true;
    }
    if (!ITunesMissing && !FIosHelper->Subscribe()) {
        AddLog(kSubscribeFailedLog);
        ITunesMissing = true;
    }

    // The volume notices stand in for the hidden message window: remember
    // what is mounted now so later changes can be told apart.
    if (FVolumes) {
        FKnownVolumes = FVolumes->Volumes();
        connect(FVolumes, &TVolumeSource::Changed, this, &TIpodDevice::VolumesChanged);
    }
    // The private temporary folder receives copies from iOS devices; an
    // object serving a named folder makes it only if a copy ever needs it.
    if (anyDevice)
        PrepareTempFile();
}

TIpodDevice::~TIpodDevice()
{
    UnregisterVolumeNotification();
    CloseThumbFile();
    if (!TempFile.isEmpty())
        QFile::remove(TempFile);
    FTempDir.reset();
    if (CurrentIosHelper == FIosHelper.get())
        CurrentIosHelper = nullptr;
    FIosHelper.reset();
}

void TIpodDevice::PrepareTempFile()
{
    if (!TempFile.isEmpty())
        return;
    // A private folder (mode 0700) rather than a guessable name in the shared
    // temporary folder, which another local user could take first.
    auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + u'/' + kTempPrefix + QStringLiteral("XXXXXX"));
    if (!dir->isValid()) {
        qCWarning(lcDevice) << "No temporary folder for device copies:" << dir->errorString();
        return;
    }
    TempFile = dir->path() + u'/' + kTempPrefix + QStringLiteral(".tmp");
    FTempDir = std::move(dir);
}

void TIpodDevice::AddLog(const QString &line)
{
    ErrorLog += QStringLiteral("\r\n") + line;
    qCInfo(lcDevice).noquote() << line;
}

bool TIpodDevice::ProbeDrive(const TVolume &volume)
{
    // The type is known from the mount table: a network, FUSE or automount
    // filesystem is refused before anything touches it.
    if (!volume.Removable || TVolume::NeverProbed(volume.FsType))
        return false;
    // Only looks at what is already mounted: nothing here can trigger an
    // automount or wait for an absent medium.
    QString control;
    if (!FolderExistsNoCase(volume.MountPoint, QStringLiteral("iPod_Control"), &control)
        || !FolderExistsNoCase(control, QStringLiteral("iTunes")))
        return false;
    IsIosDevice = false;
    // An iPod that comes back where it was leaves both texts untouched: a
    // copy thread of the earlier connection may still be reading them.
    if (DriveRoot != volume.MountPoint)
        DriveRoot = volume.MountPoint;
    if (const QString canonical = QFileInfo(DriveRoot).canonicalFilePath(); canonical != FCanonicalRoot)
        FCanonicalRoot = canonical;
    RegisterVolumeNotification();
    return true;
}

bool TIpodDevice::ScanDrives()
{
    if (!FVolumes)
        return false;
    QList<TVolume> volumes = FVolumes->Volumes();
    std::stable_sort(volumes.begin(), volumes.end(),
                     [](const TVolume &a, const TVolume &b) { return a.MountPoint < b.MountPoint; });
    bool found = false;
    for (const TVolume &volume : volumes) {
        if (ProbeDrive(volume)) {
            found = true;
            IsConnected = true;
            break;
        }
    }
    if (found && OnConnectionChange)
        OnConnectionChange(FOwner, true);
    return found;
}

bool TIpodDevice::ScanDrive(const QString &mountPoint)
{
    if (!FVolumes)
        return false;
    QString wanted = QDir::cleanPath(QFileInfo(mountPoint).absoluteFilePath());
    bool found = false;
    for (const TVolume &volume : FVolumes->Volumes()) {
        if (volume.MountPoint == wanted && ProbeDrive(volume)) {
            found = true;
            IsConnected = true;
            break;
        }
    }
    if (found && OnConnectionChange)
        OnConnectionChange(FOwner, true);
    return found;
}

void TIpodDevice::VolumesChanged()
{
    const QList<TVolume> now = FVolumes->Volumes();
    const QList<TVolume> before = std::exchange(FKnownVolumes, now);
    for (const TVolume &volume : before)
        if (!now.contains(volume))
            VolumeRemoved(volume);
    for (const TVolume &volume : now)
        if (!before.contains(volume))
            VolumeArrived(volume);
}

void TIpodDevice::VolumeArrived(const TVolume &volume)
{
    // While an iOS device is served, volume notices get no handling; a
    // second iPod arriving while one is connected is ignored.
    if (IsIosDevice || IsConnected)
        return;
    // After a loss only the same iPod coming back at the same place is taken
    // up again, before the owner has replaced this object; anything else is
    // found by the fresh object the owner makes.
    if (!DriveRoot.isEmpty() && volume.MountPoint != DriveRoot)
        return;
    if (ProbeDrive(volume)) {
        IsConnected = true;
        if (OnConnectionChange)
            OnConnectionChange(FOwner, true);
    }
}

void TIpodDevice::VolumeRemoved(const TVolume &volume)
{
    if (IsIosDevice || !IsConnected || volume.MountPoint != DriveRoot)
        return;
    // While previews load, the loader thread may be writing to the log
    // (files it can no longer read); the loss is told by the notice alone.
    if (!ThumbnailsLoading)
        AddLog(kLostIpodLog);
    UnregisterVolumeNotification();
    IsConnected = false;
    IsIosDevice = false;
    // DriveRoot and the canonical root stay as they were: a transfer may
    // still be running on its copy thread, reading them for every file, and
    // the owner waits for it to end before it frees this object. Its copies
    // fail on their own now that the volume is gone.
    if (OnConnectionChange)
        OnConnectionChange(FOwner, false);
}

bool TIpodDevice::RegisterVolumeNotification()
{
    // An open handle on the mount point makes the kernel refuse to unmount
    // the volume (busy), so the iPod cannot be ejected while it is read.
    UnregisterVolumeNotification();
    NotifyHandle = ::open(QFile::encodeName(DriveRoot).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (NotifyHandle < 0)
        qCWarning(lcDevice) << "Cannot hold the iPod volume open:" << DriveRoot << strerror(errno);
    return NotifyHandle >= 0;
}

void TIpodDevice::UnregisterVolumeNotification()
{
    if (NotifyHandle >= 0)
        ::close(NotifyHandle);
    NotifyHandle = -1;
}

void TIpodDevice::OnIosConnection(TIosHelper *, bool connected)
{
    if (IsConnected && !IsIosDevice)
        return; // a mounted iPod is in use
    IsConnected = connected;
    IsIosDevice = connected;
    if (OnConnectionChange)
        OnConnectionChange(FOwner, connected);
}

QString TIpodDevice::GetDeviceName()
{
    if (DisplayName.isEmpty()) {
        if (IsIosDevice) {
            DisplayName = FIosHelper->ReadDeviceName();
            if (DisplayName.isEmpty())
                DisplayName = kGenericIosName;
        } else {
            DisplayName = kGenericIpodName;
        }
    }
    return DisplayName;
}

void TIpodDevice::SetDeviceName(const QString &name)
{
    if (IsIosDevice)
        return;
    if (DisplayName.isEmpty() || DisplayName == kGenericIpodName)
        DisplayName = name;
}

QString TIpodDevice::DeviceSerial()
{
    if (IsIosDevice)
        return QString::fromUtf8(FIosHelper->DeviceUdid());
    if (!IsConnected)
        return {};
    // SysInfo holds "pszSerialNumber: ..." lines on older iPods;
    // SysInfoExtended is a property list with a SerialNumber key.
    QString control, device;
    if (!FolderExistsNoCase(DriveRoot, QStringLiteral("iPod_Control"), &control)
        || !FolderExistsNoCase(control, QStringLiteral("Device"), &device))
        return {};
    QFile sysInfo(device + QStringLiteral("/SysInfo"));
    if (sysInfo.open(QIODevice::ReadOnly)) {
        while (!sysInfo.atEnd()) {
            const QByteArray line = sysInfo.readLine(4096).trimmed();
            if (line.startsWith("pszSerialNumber:"))
                return QString::fromUtf8(line.mid(16).trimmed());
        }
    }
    QFile extended(device + QStringLiteral("/SysInfoExtended"));
    if (extended.open(QIODevice::ReadOnly)) {
        const QByteArray text = extended.read(1 << 20);
        const qsizetype key = text.indexOf("<key>SerialNumber</key>");
        const qsizetype start = key < 0 ? -1 : text.indexOf("<string>", key);
        const qsizetype end = start < 0 ? -1 : text.indexOf("</string>", start);
        if (end > start)
            return QString::fromUtf8(text.mid(start + 8, end - start - 8)).trimmed();
    }
    return {};
}

bool TIpodDevice::IsITunesRunning()
{
    return DesktopMedia::ManagingPlayerRunning();
}

void TIpodDevice::StopITunesAutoSync()
{
    if (DesktopMedia::IgnoreAudioPlayerAutorun())
        QThread::msleep(kAutoSyncSettleMs);
    else
        qCInfo(lcDevice) << "The desktop offers no autorun setting for audio players; nothing to stop.";
}

} // namespace velmora
