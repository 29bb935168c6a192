/*
 * Builds iPod photo fixtures under a folder root: a Photo Database whose pictures name full-size
 * JPEG files, one whose pictures exist only as 16-bit thumbnail blocks, or loose JPEGs in the
 * camera folder. The database installers fill a TPhotoDbWriter with images whose ids run from 100
 * up and one library album that lists those ids in order. They then write the built database and
 * the files its references name through WriteFile.
 */
#include "photolibrary.h"

#include "ipodfolder.h"
#include "photodbwriter.h"

#include <QBuffer>
#include <QImage>

namespace velmora::test {

namespace {
// Encodes a 160 x 120 JPEG of one flat colour at quality 80; the hue steps 47 degrees per seed
// modulo 360, so seed 9 gives hue 63.
QByteArray JpegPicture(int seed)
{
    QImage image(160, 120, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((seed * 47) % 360, 160, 210));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return bytes;
}
} // namespace

void InstallFullSizePictures(const QString &root, int count)
{
    fixtures::TPhotoDbWriter writer;
    fixtures::TDbAlbum library{QStringLiteral("Photo Library"), {}};
    for (int i = 0; i < count; ++i) {
        fixtures::TDbImage image;
        image.Id = quint32(100 + i);
        fixtures::TPhotoRef full;
        full.ObjectType = 5;
        // The colon path is relative to Photos, so id 100 names Photos/Full
        // Resolution/2009/IMG_0100.JPG, the file written below.
        full.FileName = QStringLiteral(":Full Resolution:2009:IMG_0%1.JPG").arg(100 + i);
        image.Refs << full;
        writer.Images << image;
        library.ImageIds << image.Id;
        WriteFile(root + QStringLiteral("/Photos/Full Resolution/2009/IMG_0%1.JPG").arg(100 + i), JpegPicture(i));
    }
    writer.Albums << library;
    WriteFile(root + QStringLiteral("/Photos/Photo Database"), writer.Build());
}

void InstallDecodedPictures(const QString &root, int count)
{
    constexpr int kWidth = 320, kHeight = 240, kBlockBytes = kWidth * kHeight * 2;
    fixtures::TPhotoDbWriter writer;
    fixtures::TDbAlbum library{QStringLiteral("Photo Library"), {}};
    QByteArray file;
    for (int i = 0; i < count; ++i) {
        QImage picture(kWidth, kHeight, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv((i * 47) % 360, 160, 210));
        fixtures::TDbImage image;
        image.Id = quint32(100 + i);
        // The 1024 reference's offset is the thumb file's size before this picture's block is
        // appended, so picture i starts at i * 153600 bytes; the 1028 reference places 100 x 100
        // blocks at i * 20000.
        image.Refs = {{1024, QStringLiteral(":Thumbs:F1024_1.ithmb"), quint32(file.size()), quint32(kBlockBytes),
                       quint16(kWidth), quint16(kHeight)},
                      {1028, QStringLiteral(":Thumbs:F1028_1.ithmb"), quint32(i * 20000), 20000, 100, 100}};
        file += fixtures::Rgb565Block(picture);
        writer.Images << image;
        library.ImageIds << image.Id;
    }
    writer.Albums << library;
    WriteFile(root + QStringLiteral("/Photos/Photo Database"), writer.Build());
    WriteFile(root + QStringLiteral("/Photos/Thumbs/F1024_1.ithmb"), file);
}

void InstallCameraPhotos(const QString &root, int count)
{
    // The index is zero-padded to four digits, so 7 gives IMG_0007.JPG; seeds start at 50, so
    // these colours differ from the full-size pictures of the same index.
    for (int i = 0; i < count; ++i)
        WriteFile(root + QStringLiteral("/DCIM/100APPLE/IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')), JpegPicture(50 + i));
}

} // namespace velmora::test
