#pragma once

#include <QByteArray>
#include <QImage>

namespace velmora::fixtures {

// A HEIF file (HEIC: HEVC pictures) of the picture through libheif, with a
// thumbnail item of at most thumbnailSide pixels when that is above 0, and
// padBytes of a trailing "free" box after the picture data (a large file
// whose tail a reader must not need). Empty when libheif has no HEVC
// encoder.
QByteArray HeicFile(const QImage &picture, int thumbnailSide, qint64 padBytes = 0);

} // namespace velmora::fixtures
