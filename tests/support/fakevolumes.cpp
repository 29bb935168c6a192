/*
 * Keeps the fake mount table sorted by mount point and gives each mounted volume a new device
 * number: 8:1, 8:2 and so on.
 */
#include "fakevolumes.h"

#include <algorithm>

namespace velmora::test {

void TFakeVolumeSource::Mount(const QString &mountPoint, bool removable, bool announce, const QString &fsType)
{
    FVolumes.append(TVolume{mountPoint, QStringLiteral("8:%1").arg(FNextMinor++), removable, fsType});
    std::sort(FVolumes.begin(), FVolumes.end(),
              [](const TVolume &a, const TVolume &b) { return a.MountPoint < b.MountPoint; });
    if (announce)
        Q_EMIT Changed();
}

void TFakeVolumeSource::Unmount(const QString &mountPoint, bool announce)
{
    // Removes every entry at that mount point, since Mount adds one per call.
    FVolumes.removeIf([&](const TVolume &volume) { return volume.MountPoint == mountPoint; });
    if (announce)
        Q_EMIT Changed();
}

} // namespace velmora::test
