#pragma once

#include <QImage>

namespace velmora::fixtures {

// Peak signal-to-noise ratio of two pictures of the same size over their
// red, green and blue channels, in dB: 99 for identical pixels, 0 when the
// sizes differ or a picture is empty.
double Psnr(const QImage &a, const QImage &b);

} // namespace velmora::fixtures
