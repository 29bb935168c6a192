#include "photolibrary.h"

#include "ipodfolder.h"
#include "photodbwriter.h"

#include <QBuffer>
#include <QImage>

namespace velmora::test {

namespace {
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
        full.FileName = QStringLiteral(":Full Resolution:2009:IMG_0%1.JPG").arg(100 + i);
        image.Refs << full;
        writer.Images << image;
        library.ImageIds << image.Id;
        WriteFile(root + QStringLiteral("/Photos/Full Resolution/2009/IMG_0%1.JPG").arg(100 + i), JpegPicture(i));
    }
    writer.Albums << library;
    WriteFile(root + QStringLiteral("/Photos/Photo Database"), writer.Build());
}

void InstallCameraPhotos(const QString &root, int count)
{
    for (int i = 0; i < count; ++i)
        WriteFile(root + QStringLiteral("/DCIM/100APPLE/IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')), JpegPicture(50 + i));
}

} // namespace velmora::test
