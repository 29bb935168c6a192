// Picture decoding, two measures in one run, each printing a ratio:
//  1. the export and preview blocks of every picture of a Photo Database
//     written by libgpod for an iPod classic, decoded by Velmora against
//     libgpod's decoding of the same two formats of the same pictures
//     (itdb_thumb_to_pixbuf_at_size at each format's own size);
//  2. camera previews of full-size JPEG files (embedded EXIF thumbnail, or
//     a one-eighth decode) against Qt's reduced decode
//     (QImageReader::setScaledSize) and libjpeg-turbo's scaled decode.
//
//   bench_thumbs [--pictures N]
#include "gpodwriter.h"
#include "benchargs.h"
#include "ipoddevice.h"
#include "mounttable.h"
#include "photodb.h"
#include "photodbwriter.h"
#include "thumbnail.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>

#include <gpod/itdb.h>
#include <glib-object.h>

#include <cstdio>
#include <jpeglib.h>

using namespace velmora;
using velmora::bench::Arg;

namespace {
// libjpeg-turbo's own scaled decode: an eighth in each direction, RGB.
QImage JpegEighth(const QByteArray &file)
{
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(file.constData()), (unsigned long)file.size());
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return {};
    }
    info.scale_num = 1;
    info.scale_denom = 8;
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    QImage image(int(info.output_width), int(info.output_height), QImage::Format_RGB888);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image.scanLine(int(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return image;
}

QImage Picture(int seed, int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((seed * 37) % 360, 150, 220));
    QPainter p(&image);
    p.setBrush(QColor::fromHsv((seed * 37 + 180) % 360, 200, 120));
    p.drawEllipse(QPoint(w / 3, h / 2), h / 4, h / 4);
    return image;
}
} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int pictures = Arg(app.arguments(), QStringLiteral("--pictures"), 40);

    // 1. Thumbnail blocks.
    QTemporaryDir mount;
    QList<QImage> sources;
    for (int i = 0; i < pictures; ++i)
        sources << Picture(i, 1024, 768);
    std::printf("writing %d pictures with libgpod (iPod classic)...\n", pictures);
    const QString failure = fixtures::WriteGpodPhotoDb(mount.path(), QStringLiteral("MB029"), sources);
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "libgpod could not write the pictures: %s\n", qPrintable(failure));
        return 1;
    }
    TMountTableSource volumes({mount.path()});
    TIpodDevice device(nullptr, nullptr, &volumes);
    if (!device.ScanDrives())
        return 1;
    TIpodPhotoDb db(&device, false);
    if (!db.LoadPhotoLibrary())
        return 1;

    // Both sides decode the same two formats of every picture (the export
    // and the preview format Velmora picked), each format in a loop of its
    // own so neither side switches files between blocks.
    GError *error = nullptr;
    Itdb_PhotoDB *photodb = itdb_photodb_parse(QFile::encodeName(mount.path()).constData(), &error);
    if (!photodb)
        return 1;
    QElapsedTimer timer;
    struct TSide {
        const char *Name;
        const TPhotoInfo &Format;
        double Ours = 1e30, Gpod = 1e30;
    };
    TSide sides[] = {{"export", db.ExportFormat}, {"preview", db.PreviewFormat}};
    for (int round = 0; round < 3; ++round) {
        for (TSide &side : sides) {
            const bool exportSide = &side.Format == &db.ExportFormat;
            timer.start();
            for (int i = 0; i < db.Photos.Count(); ++i) {
                const TPhotoItem &photo = db.Photos.GetItem(i);
                if ((exportSide ? db.ReadExportPicture(photo) : db.ReadPreviewPicture(photo)).isNull())
                    return 1;
            }
            db.CloseThumbFile();
            side.Ours = std::min(side.Ours, timer.nsecsElapsed() / 1e6);

            // At the format's own size libgpod decodes that one format and
            // scales nothing.
            timer.start();
            for (GList *item = photodb->photos; item; item = item->next) {
                auto *artwork = static_cast<Itdb_Artwork *>(item->data);
                gpointer pixbuf = itdb_thumb_to_pixbuf_at_size(photodb->device, artwork->thumbnail, side.Format.Width,
                                                               side.Format.Height);
                if (!pixbuf)
                    return 1;
                g_object_unref(pixbuf);
            }
            side.Gpod = std::min(side.Gpod, timer.nsecsElapsed() / 1e6);
        }
    }
    itdb_photodb_free(photodb);
    double ours = 0, gpod = 0;
    for (const TSide &side : sides) {
        std::printf("%s format %d (%d x %d) of %d pictures: Velmora %.1f ms, libgpod %.1f ms\n", side.Name,
                    side.Format.FormatId, side.Format.Width, side.Format.Height, pictures, side.Ours, side.Gpod);
        ours += side.Ours;
        gpod += side.Gpod;
    }
    std::printf("ratio libgpod/Velmora decoding, same two formats: %.2f\n", gpod / ours);

    // 2. Camera previews.
    QList<QByteArray> plain, withExif;
    for (int i = 0; i < 12; ++i) {
        const QImage photo = Picture(i, 3264, 2448);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        photo.save(&buffer, "JPEG", 90);
        plain << bytes;
        withExif << fixtures::JpegWithExifThumbnail(photo, photo.scaled(160, 120), 1);
    }
    auto timeAll = [&](const std::function<bool(const QByteArray &)> &load, const QList<QByteArray> &files) {
        double best = 1e30;
        for (int round = 0; round < 3; ++round) {
            timer.start();
            for (const QByteArray &file : files)
                if (!load(file))
                    return -1.0;
            best = std::min(best, timer.nsecsElapsed() / 1e6);
        }
        return best;
    };
    // Peers of the one-eighth preview: Qt's own reduced decode and
    // libjpeg-turbo's scaled decode, each asked for the same eighth.
    const double qtScaled = timeAll(
        [](const QByteArray &f) {
            QBuffer buffer;
            buffer.setData(f);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer, "JPEG");
            const QSize size = reader.size();
            reader.setScaledSize(QSize((size.width() + 7) / 8, (size.height() + 7) / 8));
            return !reader.read().isNull();
        },
        plain);
    const double turbo = timeAll([](const QByteArray &f) { return !JpegEighth(f).isNull(); }, plain);
    const double eighth = timeAll([](const QByteArray &f) { return TThumbnail(120, 120).LoadFromStream(f, 1); }, plain);
    const double exif = timeAll([](const QByteArray &f) { return TThumbnail(120, 120).LoadFromStream(f, 1); }, withExif);
    std::printf("12 camera JPEGs of 3264 x 2448: Velmora preview %.1f ms (one-eighth decode), %.1f ms (EXIF thumbnail); "
                "Qt setScaledSize %.1f ms, libjpeg-turbo scale 1/8 %.1f ms\n",
                eighth, exif, qtScaled, turbo);
    std::printf("ratio Qt scaled/Velmora one-eighth: %.2f\n", qtScaled / eighth);
    std::printf("ratio libjpeg-turbo scaled/Velmora one-eighth: %.2f\n", turbo / eighth);
    std::printf("ratio Qt scaled/Velmora EXIF thumbnail: %.1f\n", qtScaled / exif);
    return 0;
}
