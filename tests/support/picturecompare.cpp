/*
 * Computes the peak signal-to-noise ratio of two pictures, so tests can accept a decoded picture
 * that is close to the one written without being equal to it.
 */
#include "picturecompare.h"

#include <cmath>

namespace velmora::fixtures {

double Psnr(const QImage &a, const QImage &b)
{
    if (a.isNull() || a.size() != b.size())
        return 0;
    // Both pictures are converted to 32-bit RGB so each scanline reads as QRgb whatever the source
    // format.
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const QRgb *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            const int dr = qRed(p[col]) - qRed(q[col]), dg = qGreen(p[col]) - qGreen(q[col]),
                      db = qBlue(p[col]) - qBlue(q[col]);
            sum += double(dr) * dr + double(dg) * dg + double(db) * db;
        }
    }
    const double mse = sum / (3.0 * x.width() * x.height());
    // With every channel off by 1, mse is 1 and the result is 48.1 dB; identical pixels would
    // divide by zero, so they return 99.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

} // namespace velmora::fixtures
