#pragma once

#include <QList>
#include <QObject>
#include <QString>

namespace velmora {

// One mounted filesystem as the device layer sees it.
struct TVolume {
    QString MountPoint;   // absolute, no trailing '/'
    QString DeviceId;     // "major:minor" of the block device, or a tag for a folder
    bool Removable = false;
    QString FsType;       // the filesystem type of the mount table ("vfat", "nfs4", "fuse.sshfs")

    bool operator==(const TVolume &other) const = default;

    // Network, FUSE and automount filesystems are never looked into: a dead
    // server would freeze the caller in stat, and an autofs placeholder
    // would mount its share on the first look.
    static bool NeverProbed(const QString &fsType);
};

// Where the device object learns which volumes exist and when that changes.
// The Linux build reads the mount table; tests give a list of their own and
// emit Changed() to act out an arrival or a removal.
class TVolumeSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~TVolumeSource() override = default;

    // Every volume mounted now, in mount-point order.
    virtual QList<TVolume> Volumes() const = 0;

Q_SIGNALS:
    // The set of volumes may have changed; listeners compare it with the
    // set they saw before.
    void Changed();
};

} // namespace velmora
