/*
 * Reports the volumes a device may sit on, taken from the kernel's mount table and from folders
 * named as device roots. TMountTableSource keeps /proc/self/mountinfo open for its whole life, and
 * a socket notifier on that descriptor emits Changed when the table changes. A watcher on the
 * parents of the named roots also emits Changed. Volumes rereads the table on each call, keeps one
 * entry per mount point, flags the removable ones, then lays the existing named roots over them.
 * TNamedFolderSource skips the table and returns only the named folders that exist.
 */
#include "mounttable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <fcntl.h>
#include <unistd.h>

namespace velmora {

namespace {

// A block device counts as removable when its disk says so or when it hangs
// off a USB bus (card readers and some players report removable = 0).
bool IsRemovableBlockDevice(const QString &majorMinor)
{
    // The sysfs entry for "major:minor" (e.g. "8:17") resolves to the device's place in the bus
    // tree, and a device on USB has "/usb" in that resolved path.
    const QString sysPath = QStringLiteral("/sys/dev/block/") + majorMinor;
    const QFileInfo link(sysPath);
    if (!link.exists())
        return false;
    const QString real = link.canonicalFilePath();
    if (real.contains(QStringLiteral("/usb")))
        return true;
    // A partition has no removable flag of its own, so its parent disk's flag is tried next; the
    // first file that opens decides, and only a trimmed "1" counts.
    for (const QString &candidate : {sysPath + QStringLiteral("/removable"),
                                     sysPath + QStringLiteral("/../removable")}) {
        QFile flag(candidate);
        if (flag.open(QIODevice::ReadOnly))
            return flag.readAll().trimmed() == "1";
    }
    return false;
}

// Mount points under these folders count as removable whatever device backs them.
bool UnderMediaFolder(const QString &mountPoint)
{
    return mountPoint.startsWith(QStringLiteral("/media/"))
        || mountPoint.startsWith(QStringLiteral("/run/media/"));
}

// Gives one spelling per folder, absolute, cleaned and without a trailing slash except for "/", so
// "ipod/" and "/home/u/ipod" end up as the same key when they name the same folder.
QString CleanRoot(const QString &folder)
{
    QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

} // namespace

bool TVolume::NeverProbed(const QString &fsType)
{
    static const QStringList kTypes = {
        // automount placeholders
        QStringLiteral("autofs"), QStringLiteral("automount"),
        // network filesystems
        QStringLiteral("nfs"), QStringLiteral("nfs4"), QStringLiteral("cifs"), QStringLiteral("smb3"),
        QStringLiteral("smbfs"), QStringLiteral("ncpfs"), QStringLiteral("ncp"), QStringLiteral("afs"),
        QStringLiteral("9p"), QStringLiteral("ceph"), QStringLiteral("glusterfs"), QStringLiteral("lustre"),
        QStringLiteral("coda"), QStringLiteral("davfs"), QStringLiteral("orangefs"), QStringLiteral("pvfs2"),
        QStringLiteral("gfs2"), QStringLiteral("ocfs2"),
        // filesystems served by a user-space process
        QStringLiteral("fuse"), QStringLiteral("fuseblk"), QStringLiteral("fusectl"),
    };
    // The part before the first dot is matched as well, so "fuse.sshfs" is caught by "fuse"; an
    // empty type matches nothing and returns false.
    const QString base = fsType.section(u'.', 0, 0); // "fuse.sshfs", "fuse.gvfsd-fuse"
    return kTypes.contains(fsType) || kTypes.contains(base);
}

TMountTableSource::TMountTableSource(QStringList deviceRoots, QObject *parent)
    : TVolumeSource(parent)
{
    for (const QString &root : deviceRoots)
        FDeviceRoots << CleanRoot(root);

    // If the open fails there is no notifier, and Volumes returns only the named roots because
    // ReadTable then yields nothing.
    FTableFd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (FTableFd >= 0) {
        FNotifier = std::make_unique<QSocketNotifier>(FTableFd, QSocketNotifier::Exception);
        connect(FNotifier.get(), &QSocketNotifier::activated, this, &TVolumeSource::Changed);
    }
    WatchDeviceRoots();
    // A change in a parent may mean a root appeared or vanished, so parents are rescanned and
    // listeners are told to query Volumes again.
    connect(&FRootWatcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        WatchDeviceRoots();
        Q_EMIT Changed();
    });
}

TMountTableSource::~TMountTableSource()
{
    // The notifier goes first so that it is never left on a descriptor that is already closed.
    FNotifier.reset();
    if (FTableFd >= 0)
        ::close(FTableFd);
}

void TMountTableSource::WatchDeviceRoots()
{
    // A named folder comes and goes inside its parent; watch the parent and,
    // once it exists, the folder itself.
    for (const QString &root : FDeviceRoots) {
        const QString parent = QFileInfo(root).absolutePath();
        // Parents that do not exist yet are skipped and retried on the next call, and the contains
        // check keeps repeated calls from adding a path twice.
        if (QFileInfo::exists(parent) && !FRootWatcher.directories().contains(parent))
            FRootWatcher.addPath(parent);
    }
}

QByteArray TMountTableSource::ReadTable() const
{
    QByteArray text;
    if (FTableFd < 0)
        return text;
    // Reading from the start through the same descriptor also acknowledges
    // the change notice.
    if (::lseek(FTableFd, 0, SEEK_SET) < 0)
        return text;
    char buffer[16384];
    // Reads to the end in 16 KiB chunks; a read error ends the loop like end of file and keeps
    // what was read so far.
    for (;;) {
        const ssize_t n = ::read(FTableFd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, n);
    }
    return text;
}

QString TMountTableSource::UnescapeMountPath(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field.at(i);
        // An escape needs a backslash and three octal digits, so "My\040Disk" becomes "My Disk";
        // any other backslash is copied as it stands.
        if (c == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = false;
            const int value = digits.toInt(&ok, 8);
            if (ok && digits.size() == 3) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(c);
    }
    return QString::fromUtf8(out);
}

QList<TVolume> TMountTableSource::ParseMountInfo(const QByteArray &text)
{
    // mountinfo: id parent major:minor root mount-point options [optional...] - type source super-options
    QMap<QString, TVolume> byMountPoint;
    // Fields are split on single blanks, so a trailing empty line or any line with fewer than five
    // fields is skipped.
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        TVolume volume;
        volume.DeviceId = QString::fromLatin1(fields.at(2));
        volume.MountPoint = UnescapeMountPath(fields.at(4));
        if (!volume.MountPoint.startsWith(u'/'))
            continue;
        // The type follows the lone "-" that ends the optional fields.
        const qsizetype dash = fields.indexOf(QByteArrayLiteral("-"), 6);
        if (dash > 0 && dash + 1 < fields.size())
            volume.FsType = QString::fromUtf8(fields.at(dash + 1));
        // Major number 0 is skipped without a sysfs lookup; other devices count if they are under
        // a media folder or if sysfs marks them as USB or removable.
        volume.Removable = !TVolume::NeverProbed(volume.FsType)
            && (UnderMediaFolder(volume.MountPoint)
            || (!volume.DeviceId.startsWith(QStringLiteral("0:"))
                    && IsRemovableBlockDevice(volume.DeviceId)));
        // A later mount on the same point hides the earlier one.
        byMountPoint.insert(volume.MountPoint, volume);
    }
    // Values come back in key order, that is, sorted by mount point.
    return byMountPoint.values();
}

TNamedFolderSource::TNamedFolderSource(const QStringList &folders, QObject *parent) : TVolumeSource(parent)
{
    for (const QString &folder : folders)
        FFolders << CleanRoot(folder);
}

// Each folder that exists as a directory at call time yields one removable volume, whose id is the
// path with a "folder:" prefix.
QList<TVolume> TNamedFolderSource::Volumes() const
{
    QList<TVolume> volumes;
    for (const QString &root : FFolders)
        if (QFileInfo(root).isDir())
            volumes << TVolume{root, QStringLiteral("folder:") + root, true, QString()};
    return volumes;
}

QList<TVolume> TMountTableSource::Volumes() const
{
    QMap<QString, TVolume> byMountPoint;
    for (const TVolume &volume : ParseMountInfo(ReadTable()))
        byMountPoint.insert(volume.MountPoint, volume);
    // Roots are inserted after the table, so a root that is also a mount point replaces the
    // table's entry. A root that is missing is left out until it exists.
    for (const QString &root : FDeviceRoots) {
        if (!QFileInfo(root).isDir())
            continue;
        // A folder holding an iPod's files is served as a removable volume.
        byMountPoint.insert(root, TVolume{root, QStringLiteral("folder:") + root, true, QString()});
    }
    return byMountPoint.values();
}

} // namespace velmora
