#pragma once

#include "volumesource.h"

#include <QFileSystemWatcher>
#include <QSocketNotifier>
#include <QStringList>

#include <memory>

namespace velmora {

// Volumes from the kernel's mount table (/proc/self/mountinfo), plus folders
// the user names on the command line as holding an iPod's files. The kernel
// flags a change of the table with POLLPRI on the open file, which Qt reports
// as an exception notice.
class TMountTableSource : public TVolumeSource {
    Q_OBJECT
public:
    explicit TMountTableSource(QStringList deviceRoots = {}, QObject *parent = nullptr);
    ~TMountTableSource() override;

    QList<TVolume> Volumes() const override;

    // Parses the text of a mountinfo file; exposed for tests.
    static QList<TVolume> ParseMountInfo(const QByteArray &text);
    // Decodes the octal escapes (\040 for a blank) the kernel writes in paths.
    static QString UnescapeMountPath(const QByteArray &field);

private:
    QByteArray ReadTable() const;
    void WatchDeviceRoots();

    int FTableFd = -1;
    std::unique_ptr<QSocketNotifier> FNotifier;
    QStringList FDeviceRoots;
    QFileSystemWatcher FRootWatcher;
};

// Only the folders named on a command line (--device-root), each served as a
// removable volume while it exists. Nothing is watched and the mount table
// is not read: a command that reads a named folder and ends needs neither.
class TNamedFolderSource : public TVolumeSource {
    Q_OBJECT
public:
    explicit TNamedFolderSource(const QStringList &folders, QObject *parent = nullptr);

    QList<TVolume> Volumes() const override;

private:
    QStringList FFolders;
};

} // namespace velmora
