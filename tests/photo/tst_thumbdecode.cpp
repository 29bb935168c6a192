// Thumbnail blocks in every pixel layout, and camera-roll previews.
#include "fakevolumes.h"
#include "ipodfolder.h"
#include "ipoddevice.h"
#include "photodb.h"
#include "photodbwriter.h"
#include "thumbnail.h"

#include <QBuffer>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using namespace velmora;
using namespace velmora::fixtures;

namespace {
// Mean absolute difference per channel of two pictures of one size.
double MeanError(const QImage &a, const QImage &b)
{
    // Both pictures are converted to RGB32 so that pixel() gives comparable values whatever their
    // formats. The loops run over the size of a, so b must be at least as large.
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int j = 0; j < x.height(); ++j)
        for (int i = 0; i < x.width(); ++i) {
            const QRgb p = x.pixel(i, j), q = y.pixel(i, j);
            // Each pixel adds its three channel differences, and the total is divided by 3 × width
            // × height. For example, a picture that is off by 6 in red alone at every pixel scores
            // 6 / 3 = 2.
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * x.width() * x.height());
}

// Red climbs from left to right, green from top to bottom and blue along the diagonal. std::max(1,
// n - 1) keeps a picture one pixel wide or high from dividing by zero. For w = 64, column 32 gets
// red 255 × 32 / 63 = 129 by integer division, and blue tops out at 255 × 126 / 128 = 251 rather
// than 255.
QImage Gradient(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(255 * x / std::max(1, w - 1), 255 * y / std::max(1, h - 1), 255 * (x + y) / (w + h)));
    return image;
}
} // namespace

class TestThumbDecode : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows pin both clamping and the rounding mode. Halves go to the even neighbour (2.5 → 2,
    // 3.5 → 4), so 255.5 first rounds to 256 and is then clamped back to 255, and -0.5 rounds to
    // zero.
    void clampByte_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("byte");
        QTest::addRow("255.5 stays 255") << 255.5 << 255;
        QTest::addRow("-0.5 is 0") << -0.5 << 0;
        QTest::addRow("2.5 goes to even") << 2.5 << 2;
        QTest::addRow("3.5 goes to even") << 3.5 << 4;
        QTest::addRow("far above") << 1000.0 << 255;
        QTest::addRow("far below") << -40.0 << 0;
    }

    void clampByte()
    {
        QFETCH(double, value);
        QFETCH(int, byte);
        // The result is cast to int so that it compares as a number against the expected byte.
        QCOMPARE(int(TIpodPhotoDb::ClampByte(value)), byte);
    }

    void sixteenBitMasks_data()
    {
        QTest::addColumn<bool>("ios");
        QTest::addRow("5-6-5 on a mounted iPod") << false;
        QTest::addRow("5-5-5 on an iOS device") << true;
    }

    // The expected values are the 5- or 6-bit fields shifted up with zeros below. Full red 31
    // becomes 31 << 3 = 248, and full green becomes 63 << 2 = 252 in 5-6-5 but 31 << 3 = 248 in
    // 5-5-5.
    void sixteenBitMasks()
    {
        QFETCH(bool, ios);
        // Pure red, green and blue, and a mix, as the device writes them.
        QImage picture(4, 1, QImage::Format_RGB32);
        picture.setPixel(0, 0, qRgb(255, 0, 0));
        picture.setPixel(1, 0, qRgb(0, 255, 0));
        picture.setPixel(2, 0, qRgb(0, 0, 255));
        picture.setPixel(3, 0, qRgb(200, 100, 50));
        const QByteArray block = Rgb565Block(picture, ios);
        TIpodPhotoDb db(nullptr, false);
        // The block size is the number of bytes actually written, and the dimensions are those of
        // the 4 × 1 picture.
        db.ExportFormat = {1024, int(block.size()), 4, 1, 1, false, {}};
        // The device kind picks the masks; a header of the other kind would
        // mix up the channels.
        const QImage header = ios ? HeaderRoute(db, block, true) : HeaderRoute(db, block, false);
        QCOMPARE(qRed(header.pixel(0, 0)), 248);
        QCOMPARE(qGreen(header.pixel(1, 0)), ios ? 248 : 252);
        QCOMPARE(qBlue(header.pixel(2, 0)), 248);
        // Pure red must leave green at zero, so no bits spill between neighbouring fields.
        QCOMPARE(qGreen(header.pixel(0, 0)), 0);
        // Decode16Bit must match the header route pixel for pixel. Both sides are converted to
        // RGB32 first, since the two routes may return different image formats.
        const QImage direct = TIpodPhotoDb::Decode16Bit(block, 4, 1, ios);
        QCOMPARE(direct.convertToFormat(QImage::Format_RGB32), header.convertToFormat(QImage::Format_RGB32));
    }

    void directDecodingEqualsTheHeaderRoute()
    {
        // The block holds 100 × 77 × 2 = 15400 bytes of seeded random data, so the run repeats
        // exactly while still touching arbitrary values in every field. Both device kinds are
        // checked against the same bytes.
        QByteArray block(100 * 77 * 2, '\0');
        QRandomGenerator random(3);
        for (char &c : block)
            c = char(random.bounded(256));
        for (bool ios : {false, true}) {
            TIpodPhotoDb db(nullptr, false);
            db.ExportFormat = {1028, int(block.size()), 100, 77, 1, false, {}};
            QCOMPARE(TIpodPhotoDb::Decode16Bit(block, 100, 77, ios).convertToFormat(QImage::Format_RGB32),
                     HeaderRoute(db, block, ios).convertToFormat(QImage::Format_RGB32));
        }
    }

    // The named file selects a table entry whose block is 64 × 64 × 2 = 8192 pixel bytes plus 28
    // more, which gives 8220.
    void iosPreviewBlocksEndWithTwentyEightOtherBytes()
    {
        TIpodPhotoDb db(nullptr, false);
        db.PreviewFormat.NamedFile = true;
        db.PreviewFormat.FileName = QStringLiteral("3309.ithmb");
        TIpodPhotoDb::ApplyFormatTable(db.PreviewFormat);
        QCOMPARE(db.PreviewFormat.BlockSize, 8220);
        db.BuildBmpHeader(true);
        // In the BMP header, offset 34 holds the pixel data size, offset 2 the file size (here a
        // 66-byte header plus the pixels), and offset 22 the height. A negative height of -64
        // makes the rows run top-down.
        QCOMPARE(qFromLittleEndian<quint32>(db.BmpHeader.constData() + 34), 8192u);
        QCOMPARE(qFromLittleEndian<quint32>(db.BmpHeader.constData() + 2), 8192u + 66);
        QCOMPARE(qFromLittleEndian<qint32>(db.BmpHeader.constData() + 22), -64);
        const QImage picture = Gradient(64, 64);
        // The trailing 28 bytes are filled with 0x7F. Any leak into the picture would raise the
        // mean error, and a bound of 4 leaves room only for 16-bit rounding.
        const QByteArray block = Rgb565Block(picture) + QByteArray(28, '\x7F');
        const QImage decoded = db.DecodeBitmapBlock(block, true);
        QCOMPARE(decoded.size(), QSize(64, 64));
        QVERIFY(MeanError(decoded, picture) < 4);
    }

    // Rows are width × 2 bytes with no padding to four bytes. A width of 5 gives 10-byte rows,
    // where padding would make them 12 and shear every row after the first. The short rows cut the
    // block mid-row or mid-pixel.
    void sixteenBitBlocksKeepTheirRowLength_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("blockBytes");
        QTest::addRow("odd width, whole block") << 5 << 3 << 30;
        QTest::addRow("even width, whole block") << 4 << 3 << 24;
        QTest::addRow("odd width, block short by a row and a half") << 5 << 3 << 14;
        QTest::addRow("block ending inside a pixel") << 3 << 2 << 7;
        QTest::addRow("empty block") << 3 << 2 << 0;
    }

    void sixteenBitBlocksKeepTheirRowLength()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, blockBytes);
        // Every pixel a colour of its own, so a sheared row shows.
        QImage picture(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                picture.setPixel(x, y, qRgb(x * 40, y * 60, 200 - x * 20));
        const QByteArray block = Rgb565Block(picture).left(blockBytes);
        TIpodPhotoDb db(nullptr, false);
        db.ExportFormat = {1024, blockBytes, width, height, 1, false, {}};
        const QImage decoded = db.DecodeBitmapBlock(block, false);
        QCOMPARE(decoded.size(), QSize(width, height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Pixel k occupies bytes 2k and 2k + 1, so it is present only when both bytes lie
                // inside the block. For the 3 × 2 picture cut to 7 bytes, pixel 2 needs 6 ≤ 7 and
                // is present, while pixel 3 needs 8 > 7 and must be black.
                const bool present = 2 * (y * width + x) + 2 <= blockBytes;
                const QRgb expected = picture.pixel(x, y);
                const QRgb got = decoded.pixel(x, y);
                if (present)
                    QVERIFY2(qAbs(qRed(got) - qRed(expected)) < 8 && qAbs(qGreen(got) - qGreen(expected)) < 4
                                 && qAbs(qBlue(got) - qBlue(expected)) < 8,
                             qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
                else
                    QCOMPARE(got, qRgb(0, 0, 0));
            }
    }

    void swappedBlocks()
    {
        TIpodPhotoDb db(nullptr, false);
        // A 176 × 132 picture at two bytes a pixel is 46464 bytes, the block size given here.
        db.ExportFormat = {1023, 46464, 176, 132, 1, false, {}};
        const QImage picture = Gradient(176, 132);
        const QImage decoded = db.DecodeSwappedBlock(SwappedRgb565Block(picture));
        QCOMPARE(decoded.size(), QSize(176, 132));
        QVERIFY(MeanError(decoded, picture) < 4);
        // A block size beyond the picture reads no further than the picture.
        db.ExportFormat.BlockSize = 1 << 20;
        // The block size is raised to 1 MiB and 1000 extra bytes are appended, yet the output size
        // still comes from the picture's dimensions alone.
        QCOMPARE(db.DecodeSwappedBlock(SwappedRgb565Block(picture) + QByteArray(1000, 'x')).size(), QSize(176, 132));
    }

    void interlacedFieldOrder()
    {
        // The first half of the block holds the even lines: white; the
        // second half the odd lines: black.
        QByteArray block(691200, '\0');
        // The block is 720 × 480 × 2 = 691200 UYVY bytes, and each half is 240 lines of 1440
        // bytes. Chroma 128 is neutral, and luma 235 and 16 are video white and black.
        for (int i = 0; i < 691200; i += 2) {
            block[i] = char(128);
            block[i + 1] = char(i < 345600 ? 235 : 16);
        }
        const QImage picture = TIpodPhotoDb::DecodeUyvyBlock(block);
        // The decoded picture comes out at 640 × 480, not the 720 columns stored.
        QCOMPARE(picture.size(), QSize(640, 480));
        // (The resampler's weights sum to 65535/65536, so white reads 254.)
        for (int row : {0, 2, 240, 478})
            QVERIFY(qGray(picture.pixel(320, row)) >= 253);
        for (int row : {1, 3, 241, 479})
            QCOMPARE(qGray(picture.pixel(320, row)), 0);
    }

    void yuvBlocksResembleTheirPicture()
    {
        const QImage picture = Gradient(720, 480);
        const QImage planar = TIpodPhotoDb::DecodePlanarBlock(Planar420Block(picture));
        QCOMPARE(planar.size(), QSize(720, 480));
        QVERIFY2(MeanError(planar, picture) < 6, qPrintable(QString::number(MeanError(planar, picture))));
        const QImage uyvy = TIpodPhotoDb::DecodeUyvyBlock(InterlacedUyvyBlock(picture));
        // The UYVY decode drops 8 columns on each side (720 − 16 = 704) and resamples to 640, so
        // the reference is built the same way.
        const QImage expected = picture.copy(8, 0, 704, 480).scaled(640, 480, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QVERIFY2(MeanError(uyvy, expected) < 6, qPrintable(QString::number(MeanError(uyvy, expected))));
        // A short block leaves the rest dark instead of reading past it.
        QCOMPARE(TIpodPhotoDb::DecodePlanarBlock(QByteArray(100, '\x80')).size(), QSize(720, 480));
        QCOMPARE(TIpodPhotoDb::DecodeUyvyBlock(QByteArray(5000, '\x80')).size(), QSize(640, 480));
    }

    void planarColoursAreRoundedInExtendedPrecision()
    {
        // Every pixel of random blocks against the formula summed in
        // extended precision and rounded halves to even.
        QRandomGenerator random(11);
        for (int round = 0; round < 2; ++round) {
            QByteArray block(691200, '\0');
            for (char &c : block)
                c = char(random.bounded(256));
            const QImage picture = TIpodPhotoDb::DecodePlanarBlock(block);
            const uchar *data = reinterpret_cast<const uchar *>(block.constData());
            for (int j = 0; j < 480; ++j)
                for (int i = 0; i < 720; ++i) {
                    // The Y plane takes 720 × 480 = 345600 bytes. It is followed by a 360 × 240 U
                    // plane of 86400 bytes starting at 345600 and a V plane at 432000. Each chroma
                    // sample serves a 2 × 2 square of pixels.
                    const int y = data[720 * j + i], u = data[345600 + 360 * (j / 2) + i / 2],
                              v = data[432000 + 360 * (j / 2) + i / 2];
                    // The comparison is exact, so the sums must be formed in long double as the
                    // decoder forms them. A different precision can move a sum across a .5 and
                    // flip a half-to-even rounding. Neutral input (Y 16, U 128, V 128) gives c = 0
                    // and black.
                    const long double c = 1.164L * (y - 16);
                    const QRgb expected = qRgb(TIpodPhotoDb::ClampByte(c + 1.596L * (v - 128)),
                                               TIpodPhotoDb::ClampByte(c - 0.391L * (u - 128) - 0.813L * (v - 128)),
                                               TIpodPhotoDb::ClampByte(c + 2.018L * (u - 128)));
                    if (picture.pixel(i, j) != expected)
                        QFAIL(qPrintable(QStringLiteral("pixel %1,%2 (Y %3 U %4 V %5)").arg(i).arg(j).arg(y).arg(u).arg(v)));
                }
        }
    }

    void interlacedUyvyColoursAreRoundedInExtendedPrecision()
    {
        // Every pixel of both fields of random blocks against the formula:
        // luma at byte 2x + 1; U at 2x and V at 2x + 2 for even columns, U at
        // 2x - 2 and V at 2x for odd ones; columns 8 to 711 kept.
        QRandomGenerator random(19);
        for (int round = 0; round < 2; ++round) {
            QByteArray block(691200, '\0');
            for (char &c : block)
                c = char(random.bounded(256));
            // Each field is decoded straight into a 704-wide picture, bypassing the resize to 640,
            // so the colours can be checked exactly.
            QImage picture(704, 480, QImage::Format_RGB888);
            picture.fill(Qt::black);
            TIpodPhotoDb::DecodeUyvyField(block, 0, picture);
            TIpodPhotoDb::DecodeUyvyField(block, 1, picture);
            const uchar *data = reinterpret_cast<const uchar *>(block.constData());
            for (int row = 0; row < 480; ++row) {
                // Even rows from the first half of the block, odd rows from the second.
                const uchar *line = data + ((row % 2) * 240 + row / 2) * 1440;
                for (int x = 8; x < 712; ++x) {
                    const int y = line[2 * x + 1];
                    // A pixel pair shares one U and one V. For odd column 9 the pair starts at
                    // byte 16, so U is byte 16, V is byte 18 and Y is byte 19.
                    const int u = x % 2 == 0 ? line[2 * x] : line[2 * x - 2];
                    const int v = x % 2 == 0 ? line[2 * x + 2] : line[2 * x];
                    const long double c = 1.164L * (y - 16);
                    const QRgb expected = qRgb(TIpodPhotoDb::ClampByte(c + 1.596L * (v - 128)),
                                               TIpodPhotoDb::ClampByte(c - 0.392L * (u - 128) - 0.813L * (v - 128)),
                                               TIpodPhotoDb::ClampByte(c + 2.017L * (u - 128)));
                    if (picture.pixel(x - 8, row) != expected)
                        QFAIL(qPrintable(QStringLiteral("pixel %1,%2 (Y %3 U %4 V %5)").arg(x - 8).arg(row).arg(y).arg(u).arg(v)));
                }
            }
        }
    }

    void resizeBilinear()
    {
        QImage source(4, 1, QImage::Format_RGB888);
        const int values[] = {0, 100, 200, 250};
        for (int x = 0; x < 4; ++x)
            source.setPixel(x, 0, qRgb(values[x], values[x], values[x]));
        QImage half(2, 1, QImage::Format_RGB888);
        TIpodPhotoDb::ResizeBilinear(source, half);
        QCOMPARE(qRed(half.pixel(0, 0)), 0);
        QCOMPARE(qRed(half.pixel(1, 0)), 199); // 200 at 16.16 weights, truncated
        QImage same(4, 1, QImage::Format_RGB888);
        TIpodPhotoDb::ResizeBilinear(source, same);
        // The weights sum to 65535/65536, and the result is truncated. At unchanged size this
        // still costs one step: 250 × 65535 / 65536 = 249.996 reads as 249.
        QCOMPARE(qRed(same.pixel(3, 0)), 249);
    }

    void fitRect_data()
    {
        QTest::addColumn<QSize>("cell");
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QRect>("rect");
        // The picture is scaled to the cell's limiting side and centred with integer halving. 4000
        // × 3000 becomes 100 × 75 at y = (100 − 75) / 2 = 12. In the 50 × 100 cell, 100 × 300
        // becomes 33 × 100 at x = (50 − 33) / 2 = 8.
        QTest::addRow("4000 x 3000 into 100 x 100") << QSize(100, 100) << QSize(4000, 3000) << QRect(0, 12, 100, 75);
        QTest::addRow("portrait") << QSize(100, 100) << QSize(3000, 4000) << QRect(12, 0, 75, 100);
        QTest::addRow("landscape overhangs a tall cell") << QSize(50, 100) << QSize(100, 300) << QRect(8, 0, 33, 100);
        // A 10 × 10 picture is enlarged to fill the 64 × 64 cell rather than kept at its own size.
        QTest::addRow("square") << QSize(64, 64) << QSize(10, 10) << QRect(0, 0, 64, 64);
    }

    void fitRect()
    {
        QFETCH(QSize, cell);
        QFETCH(QSize, picture);
        QFETCH(QRect, rect);
        TThumbnail thumbnail(cell.width(), cell.height());
        QCOMPARE(thumbnail.FitRect(picture.width(), picture.height()), rect);
    }

    void exifThumbnailAndOrientation()
    {
        // Main picture red; its embedded thumbnail has a blue left half.
        QImage main(640, 480, QImage::Format_RGB32);
        main.fill(Qt::red);
        QImage thumb(160, 120, QImage::Format_RGB32);
        thumb.fill(Qt::white);
        QPainter(&thumb).fillRect(0, 0, 80, 120, Qt::blue);
        // The main picture and the embedded thumbnail differ in colour and size, so the checks
        // below show which of the two became the source.
        const QByteArray jpeg = JpegWithExifThumbnail(main, thumb, 6);
        TThumbnail preview(100, 100);
        QVERIFY(preview.LoadFromStream(jpeg, 1));
        // Turned a quarter clockwise: the blue half is now on top.
        QCOMPARE(preview.Source().size(), QSize(120, 160));
        QVERIFY(QColor(preview.Source().pixel(60, 20)).blue() > 200);
        QVERIFY(QColor(preview.Source().pixel(60, 20)).red() < 60);
        QVERIFY(QColor(preview.Source().pixel(60, 140)).red() > 200);

        TThumbnail upright(100, 100);
        // Orientation 1 leaves the thumbnail as stored.
        QVERIFY(upright.LoadFromStream(JpegWithExifThumbnail(main, thumb, 1), 1));
        QCOMPARE(upright.Source().size(), QSize(160, 120));
    }

    void tiffCameraPictures_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<bool>("bigEndian");
        QTest::addColumn<QSize>("source");
        QTest::addRow("thumbnail in the second directory") << 1 << false << QSize(160, 120);
        QTest::addRow("big-endian file") << 0 << true << QSize(160, 120);
        QTest::addRow("turned a quarter") << 6 << false << QSize(120, 160);
    }

    void tiffCameraPictures()
    {
        QFETCH(int, orientation);
        QFETCH(bool, bigEndian);
        QFETCH(QSize, source);
        QImage thumb(160, 120, QImage::Format_RGB32);
        thumb.fill(QColor(20, 40, 220));
        TThumbnail preview(100, 100);
        // In every call shown, the second argument of LoadFromStream goes with the encoding: 1
        // with JPEG, 2 with TIFF, 3 with PNG and 5 with BMP.
        QVERIFY(preview.LoadFromStream(TiffWithThumbnail(thumb, orientation, bigEndian), 2));
        QCOMPARE(preview.Source().size(), source);
        // The blue comes from the thumbnail after it has been fitted into the 100 × 100 cell.
        QVERIFY(QColor(preview.Thumb().pixel(50, 50)).blue() > 180);
    }

    void tiffWithoutThumbnailIsDecoded()
    {
        // No second directory: the picture itself, reduced into the cell.
        QImage picture(300, 200, QImage::Format_RGB32);
        picture.fill(QColor(200, 30, 30));
        QByteArray tiff;
        QBuffer buffer(&tiff);
        buffer.open(QIODevice::WriteOnly);
        // The TIFF is produced by Qt's own TIFF writer, so it carries no second directory.
        QVERIFY(picture.save(&buffer, "TIFF"));
        TThumbnail preview(100, 100);
        QVERIFY(preview.LoadFromStream(tiff, 2));
        QVERIFY(QColor(preview.Thumb().pixel(50, 50)).red() > 180);
        // A file whose embedded thumbnail is a null image fails to load.
        QVERIFY(!preview.LoadFromStream(TiffWithThumbnail(QImage(), 1), 2));
    }

    void cameraPictureKinds()
    {
        QImage picture(400, 300, QImage::Format_RGB32);
        picture.fill(QColor(10, 200, 30));
        auto encoded = [&](const char *format) {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            picture.save(&buffer, format);
            return bytes;
        };
        TThumbnail preview(100, 100);
        // A JPEG without EXIF: decoded at one eighth.
        QVERIFY(preview.LoadFromStream(encoded("JPEG"), 1));
        // 400 × 300 decoded at one eighth gives 50 × 37.5, which is kept as 50 × 38.
        QCOMPARE(preview.Source().size(), QSize(50, 38));
        QCOMPARE(QColor(preview.Thumb().pixel(50, 50)).green() > 150, true);
        // The 4:3 source fills the cell's width but not its height, so row 5 lies in the white
        // band above it.
        QCOMPARE(preview.Thumb().pixel(50, 5), qRgb(255, 255, 255)); // above the picture: white
        QVERIFY(preview.LoadFromStream(encoded("PNG"), 3));
        QVERIFY(preview.LoadFromStream(encoded("BMP"), 5));
        // A TIFF without an EXIF thumbnail, a damaged JPEG, an unknown kind.
        QVERIFY(!preview.LoadFromStream(QByteArray("II*\0\x08\0\0\0", 8), 2));
        QVERIFY(!preview.LoadFromStream(QByteArray("\xFF\xD8\xFF\xE0 broken"), 1));
        // Kind 0 is rejected even for bytes that are a valid PNG.
        QVERIFY(!preview.LoadFromStream(encoded("PNG"), 0));
    }

    void rotate90()
    {
        QImage source(2, 1, QImage::Format_RGB32);
        source.setPixel(0, 0, qRgb(255, 0, 0));
        source.setPixel(1, 0, qRgb(0, 0, 255));
        // The turn is a quarter clockwise: the left pixel becomes the top one, as the left half
        // did in the EXIF test.
        const QImage turned = TThumbnail::Rotate90(source);
        QCOMPARE(turned.size(), QSize(1, 2));
        QCOMPARE(turned.pixel(0, 0), qRgb(255, 0, 0));
        QCOMPARE(turned.pixel(0, 1), qRgb(0, 0, 255));
    }

private:
    // The device exists only on this stack frame. db.Device is set for the one decode and cleared
    // before returning, so db never keeps a pointer to the destroyed device.
    QImage HeaderRoute(TIpodPhotoDb &db, const QByteArray &block, bool ios)
    {
        // The masks follow the device's kind.
        QTemporaryDir root;
        test::TFakeVolumeSource volumes;
        TIpodDevice device(nullptr, nullptr, &volumes);
        device.IsIosDevice = ios;
        db.Device = &device;
        const QImage image = db.DecodeBitmapBlock(block, false);
        db.Device = nullptr;
        return image;
    }
};

// The tests run under a core application with no windowing; painting is done only into QImages.
QTEST_GUILESS_MAIN(TestThumbDecode)
#include "tst_thumbdecode.moc"
