#pragma once

#include <QString>

namespace velmora::test {

// A Photo Database on the iPod folder root whose count pictures (ids 100,
// 101, ...) each name a full-size JPEG file below Photos/Full Resolution.
void InstallFullSizePictures(const QString &root, int count);

// A Photo Database on the iPod folder root whose count pictures (ids 100,
// 101, ...) are only thumbnails: 320 x 240 blocks of 16-bit pixels (format
// 1024) in Photos/Thumbs/F1024_1.ithmb, exported decoded as JPEG files.
void InstallDecodedPictures(const QString &root, int count);

// count picture files in the iPod's camera folder, IMG_0000.JPG onwards.
void InstallCameraPhotos(const QString &root, int count);

} // namespace velmora::test
