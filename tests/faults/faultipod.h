#pragma once

#include "copyfaults.h"
#include "fakevolumes.h"
#include "filetree.h"
#include "iphonesim.h"
#include "ipoddevice.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

namespace velmora::test {

// The bytes and modification time (nanoseconds) of every file below a
// folder, by path relative to it; what "unchanged" means for a device.
struct TFileState {
    QByteArray Bytes;
    qint64 ModifiedNs = 0;
    quint64 Inode = 0;
    bool operator==(const TFileState &other) const = default;
};
// The inode tells a file rewritten in place from one left alone; a device
// file the test itself put back has a new one, so it can be left out.
QMap<QString, TFileState> Snapshot(const QString &folder, bool withInode = true);

// Mounts with mount(2); empty on success, else why not. Root only.
// options as for mount -o (size=..., nr_inodes=...).
QString MountTmpfs(const QString &folder, const QByteArray &options);
QString RemountTmpfs(const QString &folder, const QByteArray &options);
QString BindReadOnly(const QString &from, const QString &to);
void Unmount(const QString &folder);

// Why a test that needs mounts cannot run here, or empty.
QString MountsUnavailable();

// A mounted iPod for fault tests: its files are written into Files, and the
// device reads them through Root. Where the test may mount (root), Root is
// a read-only bind mount of Files, so any write to the device fails loudly
// with EROFS; elsewhere Root is Files itself and ReadOnlyNote says why.
struct TFaultIpod {
    TFaultIpod();
    ~TFaultIpod();

    // Connects the device object to Root; call after the files are written.
    bool Connect();

    QTemporaryDir Temp;
    QString Files;
    QString Root;
    QString ReadOnlyNote; // empty when Root is read-only
    TFakeVolumeSource Volumes;
    std::unique_ptr<TIpodDevice> Device;
};

// Unplugs the simulated iPhone when the chosen copy reaches its second
// piece. The copy thread waits while the UI thread, which owns the
// simulator's process, pulls the plug.
class TUnplugMidFile : public velmora::TCopyFaults {
public:
    TUnplugMidFile(TIphoneSim &sim, int file) : FSim(sim), FFile(file) {}
    qint64 ChunkBytes() const override { return 16 * 1024; }
    int Strike(const velmora::TCopyEvent &event) override
    {
        if (event.Step == velmora::TCopyStep::Open) {
            ++FOpened;
            FPieces = 0;
            return 0;
        }
        if (event.Step != velmora::TCopyStep::Read || FOpened != FFile || ++FPieces != 2 || Unplugged)
            return 0;
        std::atomic<bool> done = false;
        QMetaObject::invokeMethod(qApp, [&] {
            Unplugged = FSim.Detach();
            done = true;
        }, Qt::QueuedConnection);
        while (!done)
            QThread::msleep(10);
        return 0;
    }
    bool Unplugged = false;

private:
    TIphoneSim &FSim;
    int FFile;
    int FOpened = 0;
    int FPieces = 0;
};

} // namespace velmora::test
