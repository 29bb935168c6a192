#pragma once

#include "volumesource.h"

namespace velmora::test {

// A mount table the test writes: Mount / Unmount change it and announce the
// change as the kernel's notice would.
class TFakeVolumeSource : public TVolumeSource {
    Q_OBJECT
public:
    using TVolumeSource::TVolumeSource;

    QList<TVolume> Volumes() const override { return FVolumes; }

    void Mount(const QString &mountPoint, bool removable = true, bool announce = true,
               const QString &fsType = QStringLiteral("vfat"));
    void Unmount(const QString &mountPoint, bool announce = true);

private:
    QList<TVolume> FVolumes;
    int FNextMinor = 1;
};

} // namespace velmora::test
