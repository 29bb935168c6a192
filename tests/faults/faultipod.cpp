/*
 * Supports the fault tests by recording folder contents and by mounting folders with mount(2).
 * Snapshot maps each file's path, relative to the folder, to its bytes, nanosecond modification
 * time and, if asked, its inode. The mount helpers return empty on success, else a text built from
 * errno. TFaultIpod makes an iPod folder in Files and tries to show it read-only at Root, falling
 * back to Files itself; Connect must follow the writing of the files.
 */
#include "faultipod.h"

#include "ipodfolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::test {

QMap<QString, TFileState> Snapshot(const QString &folder, bool withInode)
{
    QMap<QString, TFileState> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        // A file whose stat fails is left out of the map.
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        // A time of 1245067200 s and 123456789 ns is stored as 1245067200123456789.
        files.insert(QDir(folder).relativeFilePath(path),
                     {ReadFile(path), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, withInode ? quint64(st.st_ino) : 0});
    }
    return files;
}

namespace {
QString Why(const char *what)
{
    // Must run straight after the failed call, before anything else can change errno.
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}
} // namespace

QString MountTmpfs(const QString &folder, const QByteArray &options)
{
    QDir().mkpath(folder);
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) != 0)
        return Why("mount tmpfs");
    return {};
}

QString RemountTmpfs(const QString &folder, const QByteArray &options)
{
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_REMOUNT, options.constData()) != 0)
        return Why("remount tmpfs");
    return {};
}

QString BindReadOnly(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    const QByteArray target = QFile::encodeName(to);
    if (::mount(QFile::encodeName(from).constData(), target.constData(), nullptr, MS_BIND, nullptr) != 0)
        return Why("bind mount");
    // The bind mount is not read-only by itself, so a second remount with MS_RDONLY is needed.
    if (::mount(nullptr, target.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        // Taken before Unmount, whose own failure could overwrite errno.
        const QString why = Why("read-only remount");
        Unmount(to);
        return why;
    }
    return {};
}

// MNT_DETACH detaches even a busy mount; any error is ignored.
void Unmount(const QString &folder)
{
    ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
}

QString MountsUnavailable()
{
    if (::geteuid() != 0)
        return QStringLiteral("needs root to mount a tmpfs or a read-only bind mount (CI runs as root)");
    QTemporaryDir probe;
    const QString folder = probe.filePath(QStringLiteral("m"));
    if (const QString why = MountTmpfs(folder, "size=65536"); !why.isEmpty())
        return QStringLiteral("mounting is not allowed here (") + why + u')';
    Unmount(folder);
    return {};
}

TFaultIpod::TFaultIpod()
{
    Files = Temp.filePath(QStringLiteral("ipod-files"));
    MakeIpodFolder(Files);
    Root = Temp.filePath(QStringLiteral("IPOD"));
    ReadOnlyNote = MountsUnavailable();
    if (ReadOnlyNote.isEmpty())
        ReadOnlyNote = BindReadOnly(Files, Root);
    // Root is Files whenever either step failed.
    if (!ReadOnlyNote.isEmpty())
        Root = Files;
}

TFaultIpod::~TFaultIpod()
{
    // The device is dropped before Root is unmounted beneath it.
    Device.reset();
    if (Root != Files)
        Unmount(Root);
}

bool TFaultIpod::Connect()
{
    Volumes.Mount(Root, true, false);
    Device = std::make_unique<TIpodDevice>(nullptr, nullptr, &Volumes);
    const bool connected = Device->ScanDrives();
    Device->ErrorLog.clear();
    return connected;
}

} // namespace velmora::test
