// File operations of the device object: every reader and exporter reaches
// the device's files through these, for a mounted iPod and an iOS device.
#include "ipoddevice.h"

#include "devicelog.h"
#include "filecopy.h"
#include "ioshelper.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStorageInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <limits>
#include <new>
#include <sys/stat.h>

namespace velmora {

namespace {

// Device folders, written once for both kinds of device.
const QString kDriveMusicFolder = QStringLiteral("/iPod_Control/iTunes/");
const QString kIosMusicFolder = QStringLiteral("/iTunes_Control/iTunes/");
const QString kItlpFolder = QStringLiteral("iTunes Library.itlp/");
const QString kDrivePhotosFolder = QStringLiteral("/Photos/");
const QString kIosPhotosFolder = QStringLiteral("/Photos/");
const QString kPhotoDatabase = QStringLiteral("Photo Database");
const QString kPhotoDataFolder = QStringLiteral("/PhotoData/");
const QString kDriveThumbsFolder = QStringLiteral("/Photos/Thumbs/");
const QString kIosThumbsFolder = QStringLiteral("/Photos/Thumbs/");
const QString kIosThumbnailsFolder = QStringLiteral("/PhotoData/Thumbnails/");
const QString kThumbExtension = QStringLiteral(".ithmb");
const QString kDcimFolder = QStringLiteral("/DCIM/");
const QString kRecordingsFolder = QStringLiteral("/Recordings/");
const QString kBooksPlist = QStringLiteral("Books/Books.plist");
const QString kPurchasesPlist = QStringLiteral("Books/Purchases/Purchases.plist");
const QString kRingtonesPlist = QStringLiteral("/iTunes_Control/iTunes/Ringtones.plist");

// Copy result codes the program defines itself.
constexpr int kIosCopyFailed = 2;
constexpr int kFolderNotCreated = 5;
constexpr int kNotOnMountedIpod = 1;
// Enough numbered names for any folder; stops a loop over a folder that
// somehow answers "exists" for every name.
constexpr int kMaxUniqueNumber = 1000000;

bool PathInside(const QString &path, const QString &root)
{
    return path == root || path.startsWith(root.endsWith(u'/') ? root : root + u'/');
}

// The nearest folder of path (or path itself) that exists.
QString NearestExistingAncestor(const QString &path)
{
    QString current = QDir::cleanPath(path);
    while (!current.isEmpty() && !QFileInfo::exists(current)) {
        const QString parent = QFileInfo(current).path();
        if (parent == current)
            break;
        current = parent;
    }
    return current;
}

QByteArray Utf8(const QString &text)
{
    return text.toUtf8();
}

} // namespace

QString TIpodDevice::ExtensionOf(const QString &path)
{
    return ExtensionViewOf(path).toString();
}

QStringView TIpodDevice::ExtensionViewOf(QStringView path)
{
    const qsizetype cut = std::max({path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'), path.lastIndexOf(u':')});
    const qsizetype dot = path.lastIndexOf(u'.');
    return dot > cut ? path.mid(dot) : QStringView();
}

QString TIpodDevice::IosStatus() const
{
    return QString::number(FIosHelper->LastError);
}

bool TIpodDevice::LocalDrivePath(const QString &path, QString &local) const
{
    if (DriveRoot.isEmpty())
        return false;
    QString current = DriveRoot;
    bool matching = true;
    const QStringList parts = path.split(QRegularExpression(QStringLiteral("[/\\\\]")), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (part == u'.')
            continue;
        // Paths come from device databases and listings: a step up could
        // reach any file of the computer.
        if (part == QStringLiteral(".."))
            return false;
        const QString next = current + u'/' + part;
        if (matching) {
            struct stat st;
            if (::lstat(QFile::encodeName(next).constData(), &st) == 0) {
                current = next;
                continue;
            }
            // FAT volumes and copies of them differ in letter case.
            const QStringList entries = QDir(current).entryList(QDir::AllEntries | QDir::NoDotAndDotDot
                                                                | QDir::Hidden | QDir::System);
            const auto match = std::find_if(entries.begin(), entries.end(), [&](const QString &entry) {
                return entry.compare(part, Qt::CaseInsensitive) == 0;
            });
            if (match != entries.end()) {
                current += u'/' + *match;
                continue;
            }
            matching = false;
        }
        current = next;
    }
    // A symbolic link on the device must not lead off it.
    const QString existing = NearestExistingAncestor(current);
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty() || FCanonicalRoot.isEmpty() || !PathInside(canonical, FCanonicalRoot))
        return false;
    local = current;
    return true;
}

QString TIpodDevice::MountedFilePath(const QString &path) const
{
    QString local;
    if (IsIosDevice || !LocalDrivePath(path, local) || !QFileInfo(local).isFile())
        return {};
    return local;
}

bool TIpodDevice::FetchToScratch(const QString &devicePath, const QString &local)
{
    // Each fetch replaces the previous copy of the same name in the private
    // temporary folder.
    QFile::remove(local);
    return FIosHelper->CopyAfcFile(Utf8(devicePath), local);
}

bool TIpodDevice::DeviceFileExists(const QString &path)
{
    if (IsIosDevice) {
        QString iosPath = path;
        iosPath.replace(u'\\', u'/');
        return FIosHelper->AfcFileExists(Utf8(iosPath));
    }
    return !MountedFilePath(path).isEmpty();
}

bool TIpodDevice::ReadDeviceFile(const QString &path, TMemoryStream &stream)
{
    stream.Clear();
    // Whole files are held in memory: a failed allocation (a file that
    // claims an enormous size, a machine short of memory) is a failed read
    // with the read's own log line, never the end of the program.
    try {
        return ReadDeviceFileWhole(path, stream);
    } catch (const std::bad_alloc &) {
        stream.Clear();
        qCWarning(lcDevice) << "Not enough memory to read" << path;
        AddLog(IsIosDevice ? QStringLiteral("Ios: ") + IosStatus()
                           : QStringLiteral("iPod not found, connect iPod to try again."));
        return false;
    }
}

bool TIpodDevice::ReadDeviceFileWhole(const QString &path, TMemoryStream &stream)
{
    if (IsIosDevice) {
        QByteArray bytes;
        if (FIosHelper->ReadAfcFile(Utf8(path), bytes)) {
            stream.SetBuffer(std::move(bytes));
            return true;
        }
        AddLog(QStringLiteral("Ios: ") + IosStatus());
        return false;
    }
    const QString local = MountedFilePath(path);
    if (local.isEmpty()) {
        AddLog(QStringLiteral("Not found: ") + path);
        return false;
    }
    if (!stream.LoadFile(local)) {
        qCWarning(lcDevice) << "Cannot read" << local << strerror(errno);
        AddLog(QStringLiteral("iPod not found, connect iPod to try again."));
        return false;
    }
    return true;
}

bool TIpodDevice::ReadMusicDb(TMemoryStream &stream, bool &compressed)
{
    compressed = true;
    const QString folder = IsIosDevice ? kIosMusicFolder : kDriveMusicFolder;
    if (ReadDeviceFile(folder + QStringLiteral("iTunesCDB"), stream))
        return true;
    compressed = false;
    return ReadDeviceFile(folder + QStringLiteral("iTunesDB"), stream);
}

bool TIpodDevice::OpenMusicDb(TBlockFile &file, TMemoryStream &stream, bool &compressed)
{
    file.Close();
    stream.Clear();
    if (IsIosDevice)
        return ReadMusicDb(stream, compressed);
    // The compressed form is inflated whole; only the plain one is walked
    // in blocks.
    compressed = true;
    if (ReadDeviceFile(kDriveMusicFolder + QStringLiteral("iTunesCDB"), stream))
        return true;
    compressed = false;
    const QString path = kDriveMusicFolder + QStringLiteral("iTunesDB");
    const QString local = MountedFilePath(path);
    if (local.isEmpty()) {
        AddLog(QStringLiteral("Not found: ") + path);
        return false;
    }
    if (!file.Open(local)) {
        BlockReadFailed(local, errno);
        return false;
    }
    return true;
}

void TIpodDevice::BlockReadFailed(const QString &localPath, int error)
{
    qCWarning(lcDevice) << "Cannot read" << localPath << strerror(error);
    AddLog(QStringLiteral("iPod not found, connect iPod to try again."));
}

bool TIpodDevice::ReadPhotoDb(TMemoryStream &stream)
{
    return ReadDeviceFile((IsIosDevice ? kIosPhotosFolder : kDrivePhotosFolder) + kPhotoDatabase, stream);
}

int TIpodDevice::ReadImageFile(const QString &path, TMemoryStream &stream)
{
    static const struct {
        const char *extension;
        int kind;
    } kKinds[] = {{".jpg", 1}, {".jpeg", 1}, {".tif", 2}, {".tiff", 2},
                  {".png", 3}, {".gif", 4},  {".bmp", 5}};
    const QString extension = ExtensionOf(path);
    int kind = 0;
    for (const auto &entry : kKinds)
        if (extension.compare(QLatin1String(entry.extension), Qt::CaseInsensitive) == 0)
            kind = entry.kind;
    if (!ReadDeviceFile(path, stream))
        return 0;
    return kind;
}

QString TIpodDevice::FetchMusicDbFile(const QString &name, bool inItlp, const QString &suffix)
{
    if (IsIosDevice) {
        const QString devicePath = kIosMusicFolder + (inItlp ? kItlpFolder : QString()) + name;
        PrepareTempFile();
        const QString local = TempFile + suffix;
        if (!TempFile.isEmpty() && FetchToScratch(devicePath, local))
            return local;
        AddLog(QStringLiteral("Copy itdb failed: ") + IosStatus());
        return {};
    }
    return MountedFilePath(kDriveMusicFolder + (inItlp ? kItlpFolder : QString()) + name);
}

QString TIpodDevice::FetchPhotoDataFile(const QString &name, const QString &suffix)
{
    if (IsIosDevice) {
        PrepareTempFile();
        const QString local = TempFile + suffix;
        if (!TempFile.isEmpty() && FetchToScratch(kPhotoDataFolder + name, local))
            return local;
        AddLog(QStringLiteral("Copy photodb failed: ") + IosStatus());
        return {};
    }
    return MountedFilePath(kPhotoDataFolder + name);
}

QString TIpodDevice::FetchBooksPlist(bool purchased)
{
    if (!IsIosDevice)
        return {};
    PrepareTempFile();
    if (TempFile.isEmpty() || !FetchToScratch(purchased ? kPurchasesPlist : kBooksPlist, TempFile)) {
        AddLog((purchased ? QStringLiteral("Copy puchased bookplist failed: ")
                          : QStringLiteral("Copy bookplist failed: "))
               + IosStatus());
        return {};
    }
    return ConvertPlist(TempFile, TempFile);
}

QString TIpodDevice::FetchRingtonesPlist()
{
    if (!IsIosDevice)
        return {};
    PrepareTempFile();
    if (TempFile.isEmpty() || !FetchToScratch(kRingtonesPlist, TempFile)) {
        AddLog(QStringLiteral("copy ringplist failed: ") + IosStatus());
        return {};
    }
    return ConvertPlist(TempFile, TempFile);
}

QString TIpodDevice::ConvertPlist(const QString &source, const QString &target)
{
    return FIosHelper->PlistToXml(source, target);
}

bool TIpodDevice::OpenThumbFile(const QString &name, qint64 blockSize)
{
    CloseThumbFile();
    if (IsIosDevice) {
        const QByteArray numbered = Utf8(kIosThumbsFolder + name + kThumbExtension);
        const QByteArray named = Utf8(kIosThumbnailsFolder + name);
        qint64 fileSize = 0;
        if (FIosHelper->OpenAfcFile(numbered, &fileSize) || FIosHelper->OpenAfcFile(named, &fileSize)) {
            // The block size comes from a field of the photo database: no
            // block is larger than the file that holds it.
            const qint64 size = std::clamp<qint64>(blockSize, 0, fileSize);
            ThumbBuffer = QByteArray(qsizetype(size), '\0');
            return true;
        }
        AddLog(QStringLiteral("Ios: ") + IosStatus());
        return false;
    }
    // Numbered files lie in Photos/Thumbs; a named file (an iOS layout kept
    // on a volume) in PhotoData/Thumbnails.
    QString local = MountedFilePath(kDriveThumbsFolder + name + kThumbExtension);
    if (local.isEmpty())
        local = MountedFilePath(kIosThumbnailsFolder + name);
    if (local.isEmpty()) {
        AddLog(QStringLiteral("File not found: ") + name);
        return false;
    }
    auto file = std::make_unique<QFile>(local);
    if (!file->open(QIODevice::ReadOnly)) {
        AddLog(QStringLiteral("File not found: ") + name);
        return false;
    }
    ThumbStream = std::move(file);
    return true;
}

bool TIpodDevice::ReadThumbBlock(qint64 count, QByteArray &stream, qint64 offset)
{
    stream.clear();
    if (count < 0 || offset < 0)
        return false;
    if (IsIosDevice) {
        // The block buffer was sized at open; a larger request would write past it.
        if (count > ThumbBuffer.size() || !FIosHelper->ReadAfcBlock(count, ThumbBuffer.data(), offset)) {
            AddLog(QStringLiteral("Ios: ") + IosStatus());
            return false;
        }
        stream = ThumbBuffer.left(count);
        return true;
    }
    if (!ThumbStream)
        return false;
    if (!ThumbStream->seek(offset) || ThumbStream->pos() != offset) {
        AddLog(QStringLiteral("Seek error"));
        return false;
    }
    // A count from a damaged database may exceed the file; never ask for more
    // than is there, so no huge buffer is allocated for it.
    const qint64 available = std::max<qint64>(0, ThumbStream->size() - offset);
    stream = ThumbStream->read(std::min(count, available));
    return stream.size() == count;
}

namespace {
class TLocalPieces : public TDevicePieces {
public:
    explicit TLocalPieces(const QString &path) : FFile(path) {}
    bool Open() { return FFile.open(QIODevice::ReadOnly); }
    qint64 Size() const override { return FFile.size(); }
    bool ReadAt(qint64 offset, qint64 count, QByteArray &out) override
    {
        out.clear();
        if (offset < 0 || count < 0 || !FFile.seek(offset))
            return false;
        out = FFile.read(std::min(count, std::max<qint64>(0, FFile.size() - offset)));
        return FFile.error() == QFileDevice::NoError;
    }

private:
    QFile FFile;
};

class TAfcPieces : public TDevicePieces {
public:
    TAfcPieces(TIosHelper &helper, uint64_t handle, qint64 size) : FHelper(helper), FHandle(handle), FSize(size) {}
    ~TAfcPieces() override { FHelper.CloseAfcPieces(FHandle); }
    qint64 Size() const override { return FSize; }
    bool ReadAt(qint64 offset, qint64 count, QByteArray &out) override
    {
        out.clear();
        if (count < 0)
            return false;
        out.resize(count);
        qint64 got = 0;
        const bool ok = FHelper.ReadAfcPiece(FHandle, offset, count, out.data(), got);
        out.resize(ok ? got : 0);
        return ok;
    }

private:
    TIosHelper &FHelper;
    uint64_t FHandle;
    qint64 FSize;
};
} // namespace

std::unique_ptr<TDevicePieces> TIpodDevice::OpenPieces(const QString &path)
{
    if (IsIosDevice) {
        if (!FIosHelper)
            return {};
        qint64 size = 0;
        const uint64_t handle = FIosHelper->OpenAfcPieces(Utf8(path), size);
        if (!handle)
            return {};
        return std::make_unique<TAfcPieces>(*FIosHelper, handle, size);
    }
    const QString local = MountedFilePath(path);
    if (local.isEmpty())
        return {};
    auto file = std::make_unique<TLocalPieces>(local);
    if (!file->Open())
        return {};
    return file;
}

void TIpodDevice::CloseThumbFile()
{
    if (IsIosDevice)
        FIosHelper->CloseAfcFile();
    ThumbStream.reset();
    ThumbBuffer = QByteArray();
}

QString TIpodDevice::DevicePathOf(const QString &ipodPath)
{
    // The databases of classic iPods store locations with colons between
    // their parts (":iPod_Control:Music:F00:ABCD.mp3"). Every other path is
    // a device path already, and a colon in it is part of a file name (a
    // book or ringtone called "Side A: Dawn") that must stay as it is.
    if (!ipodPath.startsWith(u':') && ipodPath.contains(u'/'))
        return ipodPath;
    QString devicePath = ipodPath;
    devicePath.replace(u':', u'/');
    return devicePath;
}

QString TIpodDevice::ScratchFolder() const
{
    return FTempDir ? FTempDir->path() : QString();
}

TSqliteDb TIpodDevice::OpenDeviceDatabase(const QString &file)
{
    if (IsIosDevice)
        return TSqliteDb::OpenLocal(file);
    // A non-empty "-wal" needs a private copy: an object serving a named
    // folder makes its temporary folder only now. Without one the rows of
    // the log would silently be missing.
    if (QFileInfo(file + QStringLiteral("-wal")).size() > 0)
        PrepareTempFile();
    return TSqliteDb::OpenOnMountedDevice(file, ScratchFolder());
}

int TIpodDevice::CopyIpodPathFile(const QString &ipodPath, const QString &localFile)
{
    const QString devicePath = DevicePathOf(ipodPath);
    if (IsIosDevice) {
        if (FIosHelper->CopyAfcFile(Utf8(devicePath), localFile))
            return 0;
        AddLog(QStringLiteral("Copy fail: ") + IosStatus());
        return kIosCopyFailed;
    }
    QString source;
    if (!LocalDrivePath(devicePath, source))
        return ENOENT;
    return CopyLocalSource(source, localFile);
}

int TIpodDevice::CopyLocalSource(const QString &source, const QString &localFile)
{
    const int code = CopyFileNoReplace(source, localFile);
    // A named pipe, socket, device node or link where a file should be.
    if (code == kNotRegularFile || code == ELOOP) {
        qCWarning(lcDevice) << "Refused to copy" << source << "- it is not a regular file";
        AddLog(QStringLiteral("Not a regular file: ") + source);
    }
    return code;
}

int TIpodDevice::CopyDeviceFile(const QString &path, const QString &localFile)
{
    if (IsIosDevice) {
        if (FIosHelper->CopyAfcFile(Utf8(path), localFile))
            return 0;
        AddLog(QStringLiteral("Copy fail: ") + IosStatus());
        return kIosCopyFailed;
    }
    // Drive paths here are full local paths from ListCameraRoll; they must
    // still lie on the iPod.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty() || FCanonicalRoot.isEmpty() || !PathInside(canonical, FCanonicalRoot))
        return ENOENT;
    return CopyLocalSource(path, localFile);
}

qint32 TIpodDevice::IpodPathFileSize(const QString &ipodPath)
{
    const QString devicePath = DevicePathOf(ipodPath);
    // The count is signed 32-bit; a file of 2 GiB or more reads as unknown.
    qint64 size = 0;
    if (IsIosDevice) {
        size = FIosHelper->GetFileSize(Utf8(devicePath));
    } else {
        QString local;
        if (!LocalDrivePath(devicePath, local))
            return 0;
        size = LocalFileSize(local);
    }
    return size > std::numeric_limits<qint32>::max() ? 0 : qint32(size);
}

qint64 TIpodDevice::LocalFileSize(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_size;
}

bool TIpodDevice::SameSize(const QString &path, qint64 size)
{
    return LocalFileSize(path) == size;
}

int TIpodDevice::CopyFileUnique(const QString &ipodPath, QString &base, qint64 size, bool *found)
{
    if (found)
        *found = false;
    const QString extension = ExtensionOf(ipodPath);
    QString candidate = base + extension;
    for (int n = 1; QFileInfo::exists(candidate); ++n) {
        // A size of 0 is no size at all (a database without it, a lookup
        // that failed): an empty leftover of a failed run would match it
        // and pass for a finished copy.
        if (size > 0 && SameSize(candidate, size)) {
            base = candidate; // taken as already transferred
            if (found)
                *found = true;
            return 0;
        }
        if (n > kMaxUniqueNumber)
            return EEXIST;
        candidate = base + QString::number(n) + extension;
    }
    base = candidate;
    return CopyIpodPathFile(ipodPath, base);
}

int TIpodDevice::CopyDeviceFolder(const QString &folder, QString &target)
{
    QString candidate = target;
    for (int n = 1; QFileInfo(candidate).isDir(); ++n)
        candidate = target + u'_' + QString::number(n);
    target = candidate + u'/';
    if (!QDir().mkpath(target))
        return kFolderNotCreated;

    QStringList files;
    FIosHelper->ListTree(Utf8(folder), files);
    if (files.isEmpty())
        return kIosCopyFailed;

    int result = 0;
    for (const QString &file : files) {
        const qsizetype at = file.indexOf(folder, 0, Qt::CaseInsensitive);
        QString relative = at < 0 ? QString() : file.mid(at + folder.size());
        // A listed name with a step up would place the file outside the
        // book's folder.
        const QStringList parts = relative.split(u'/', Qt::SkipEmptyParts);
        if (relative.isEmpty() || parts.contains(QStringLiteral(".."))) {
            result = kFolderNotCreated;
            continue;
        }
        const QString local = target + parts.join(u'/');
        if (!QDir().mkpath(QFileInfo(local).path())) {
            result = kFolderNotCreated;
            continue;
        }
        if (!FIosHelper->CopyAfcFile(Utf8(file), local)) {
            result = kIosCopyFailed;
            break;
        }
    }
    return result;
}

int TIpodDevice::CopyMediaItem(const QString &path, QString &base, bool &isFolder, qint64 size)
{
    isFolder = false;
    if (!IsIosDevice)
        return kNotOnMountedIpod;
    if (FIosHelper->IsDirectory(Utf8(path))) {
        isFolder = true;
        return CopyDeviceFolder(path + u'/', base);
    }
    return CopyFileUnique(path, base, size);
}

bool TIpodDevice::CheckDestination(QString &folder, qint64 needed)
{
    // A folder typed as ~/Music or as a relative path is made absolute
    // first (the home folder, the current folder), as a shell would; the
    // checks below need a real place on a real filesystem.
    if (folder == u'~' || folder.startsWith(QStringLiteral("~/")))
        folder = QDir::homePath() + folder.mid(1);
    if (!folder.isEmpty() && QDir::isRelativePath(folder))
        folder = QFileInfo(folder).absoluteFilePath();
    const bool absolute = QDir::isAbsolutePath(folder);
    const QString ancestor = absolute ? NearestExistingAncestor(folder) : QString();

    if (IsConnected && !IsIosDevice && absolute && !DriveRoot.isEmpty()) {
        // A real mount point: the same filesystem means the same volume. A
        // folder named as a device root shares its disk with the computer, so
        // only a folder inside it counts there.
        struct stat rootStat, rootParentStat, targetStat;
        const bool isMount = ::stat(QFile::encodeName(DriveRoot).constData(), &rootStat) == 0
            && ::stat(QFile::encodeName(DriveRoot + QStringLiteral("/..")).constData(), &rootParentStat) == 0
            && rootStat.st_dev != rootParentStat.st_dev;
        bool onIpod = false;
        if (isMount)
            onIpod = ::stat(QFile::encodeName(ancestor).constData(), &targetStat) == 0
                && targetStat.st_dev == rootStat.st_dev;
        else
            onIpod = PathInside(QFileInfo(ancestor).canonicalFilePath(), FCanonicalRoot);
        if (onIpod) {
            folder = DriveRoot + QStringLiteral(" is your iPod.") + u'\r'
                + QStringLiteral("You cannot transfer the files from iPod to iPod. Please choose another folder in your computer.");
            return false;
        }
    }

    qint64 available = -1;
    QString fsRoot = folder;
    if (absolute) {
        const QStorageInfo storage(ancestor);
        if (storage.isValid() && storage.isReady()) {
            available = storage.bytesAvailable();
            fsRoot = storage.rootPath();
        }
    }
    // Where the free space cannot be read, a folder that cannot be created
    // is that, not a lack of space.
    if (available < 0) {
        if (!QDir().mkpath(folder)) {
            folder = QStringLiteral("Can not create the folder: ") + folder + u'\r'
                + QStringLiteral("Please choose another place.");
            return false;
        }
        const QStorageInfo storage(folder);
        if (storage.isValid() && storage.isReady()) {
            available = storage.bytesAvailable();
            fsRoot = storage.rootPath();
        }
    }
    if (available <= needed) {
        folder = fsRoot + QStringLiteral(" hasn't enough free disk space to save all the selected items.") + u'\r'
            + QStringLiteral("Please choose another place to try again.");
        return false;
    }

    if (QDir().mkpath(folder)) {
        if (!folder.endsWith(u'/'))
            folder += u'/';
        return true;
    }
    folder = QStringLiteral("Can not create the folder: ") + folder + u'\r' + QStringLiteral("Please choose another place.");
    return false;
}

QString TIpodDevice::DefaultTargetFolder(bool pictures)
{
    const QString folder = QStandardPaths::writableLocation(pictures ? QStandardPaths::PicturesLocation
                                                                      : QStandardPaths::MusicLocation);
    if (folder.isEmpty())
        return {};
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

QString TIpodDevice::FormatSize(qint64 bytes)
{
    // KB below 1 MiB, MB up to and including 1 GiB, GB above. Two decimals
    // rounded half up, a point whatever the locale, no grouping. Worked in
    // integers: the value is bytes / 2^shift exactly. Every track of a
    // library gets one of these texts, so it is built by hand.
    const int shift = bytes < (qint64(1) << 20) ? 10 : bytes <= (qint64(1) << 30) ? 20 : 30;
    const char16_t *unit = shift == 10 ? u" KB" : shift == 20 ? u" MB" : u" GB";
    using TWide = unsigned __int128;
    const bool negative = bytes < 0;
    const TWide magnitude = negative ? TWide(-static_cast<__int128>(bytes)) : TWide(bytes);
    // At most 2^63 * 100 / 2^10 after the shift: the digits come from 64 bits.
    quint64 hundredths = quint64((magnitude * 100 + (TWide(1) << (shift - 1))) >> shift);

    char16_t digits[48];
    int n = 0;
    while (n < 4 || hundredths) {
        digits[n++] = char16_t(u'0' + unsigned(hundredths % 10));
        hundredths /= 10;
        if (n == 2)
            digits[n++] = u'.';
    }
    char16_t text[56];
    int length = 0;
    if (negative)
        text[length++] = u'-';
    while (n)
        text[length++] = digits[--n];
    for (int i = 0; i < 3; ++i)
        text[length++] = unit[i];
    return QString(reinterpret_cast<const QChar *>(text), length);
}

bool TIpodDevice::DeviceDirExists(const QString &path)
{
    if (IsIosDevice)
        return FIosHelper->IsDirectory(Utf8(path));
    QString local;
    return LocalDrivePath(path, local) && QFileInfo(local).isDir();
}

QString TIpodDevice::DcimPath() const
{
    if (IsIosDevice)
        return kDcimFolder;
    QString local;
    if (LocalDrivePath(kDcimFolder, local))
        return local + u'/';
    return DriveRoot + kDcimFolder;
}

bool TIpodDevice::HasDcim()
{
    return DeviceDirExists(kDcimFolder);
}

int TIpodDevice::ListCameraRoll(QStringList &list)
{
    list.clear();
    if (IsIosDevice) {
        if (FIosHelper->IsDirectory(Utf8(kDcimFolder)))
            FIosHelper->ListTree(Utf8(kDcimFolder), list);
    } else {
        QString dcim;
        if (LocalDrivePath(kDcimFolder, dcim) && QFileInfo(dcim).isDir()) {
            // Links are skipped: they could lead off the device.
            QDirIterator it(dcim, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                list << it.next();
            list.sort();
        }
    }
    list.removeIf([](const QString &path) {
        const QString extension = ExtensionOf(path);
        return extension.compare(QStringLiteral(".THM"), Qt::CaseInsensitive) == 0
            || extension.compare(QStringLiteral(".DAT"), Qt::CaseInsensitive) == 0;
    });
    return int(list.size());
}

int TIpodDevice::ListRecordings(QStringList &list)
{
    QStringList names;
    if (IsIosDevice) {
        FIosHelper->ListDirectory(Utf8(kRecordingsFolder), 0, names);
    } else {
        QString folder;
        if (LocalDrivePath(kRecordingsFolder, folder) && QFileInfo(folder).isDir())
            names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    for (const QString &name : names)
        if (ExtensionOf(name).compare(QStringLiteral(".m4a"), Qt::CaseInsensitive) == 0)
            list << name;
    return int(list.size());
}

qint64 TIpodDevice::DeviceItemSize(const QString &path)
{
    if (IsIosDevice) {
        QString iosPath = path;
        iosPath.replace(u'\\', u'/');
        const QByteArray utf8 = Utf8(iosPath);
        if (!FIosHelper->IsDirectory(utf8))
            return std::max<qint64>(FIosHelper->GetFileSize(utf8), 0);
        QStringList files;
        FIosHelper->ListTree(utf8, files);
        qint64 total = 0;
        for (const QString &file : files)
            total += std::max<qint64>(FIosHelper->GetFileSize(Utf8(file)), 0);
        return total;
    }
    QString local;
    if (!LocalDrivePath(path, local))
        return 0;
    const QFileInfo info(local);
    if (!info.isDir())
        return LocalFileSize(local);
    qint64 total = 0;
    QDirIterator files(local, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext())
        total += LocalFileSize(files.next());
    return total;
}

} // namespace velmora
