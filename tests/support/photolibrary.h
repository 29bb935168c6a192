#pragma once

#include <QString>

namespace velmora::test {

// A Photo Database on the iPod folder root whose count pictures (ids 100,
// 101, ...) each name a full-size JPEG file below Photos/Full Resolution.
void InstallFullSizePictures(const QString &root, int count);

// count picture files in the iPod's camera folder, IMG_0000.JPG onwards.
void InstallCameraPhotos(const QString &root, int count);

} // namespace velmora::test
