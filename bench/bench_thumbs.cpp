// Picture decoding, two measures in one run, each printing a ratio:
//  1. the export and preview blocks of every picture of a Photo Database
//     written by libgpod for an iPod classic, decoded by Velmora against
//     libgpod's own decoding of the same thumbnails (itdb_thumb_to_pixbufs,
//     which decodes each of the picture's formats);
//  2. camera previews of full-size JPEG files (embedded EXIF thumbnail, or
//     a one-eighth decode) against a full-size decode of the same files.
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
#include <QPainter>
#include <QTemporaryDir>

#include <gpod/itdb.h>
#include <glib-object.h>

#include <cstdio>

using namespace velmora;
using velmora::bench::Arg;

namespace {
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

    QElapsedTimer timer;
    double bestOurs = 1e30, bestGpod = 1e30;
    int gpodFormats = 0;
    for (int round = 0; round < 3; ++round) {
        timer.start();
        for (int i = 0; i < db.Photos.Count(); ++i) {
            if (db.ReadExportPicture(db.Photos.GetItem(i)).isNull() || db.ReadPreviewPicture(db.Photos.GetItem(i)).isNull())
                return 1;
        }
        bestOurs = std::min(bestOurs, timer.nsecsElapsed() / 1e6);

        GError *error = nullptr;
        Itdb_PhotoDB *photodb = itdb_photodb_parse(QFile::encodeName(mount.path()).constData(), &error);
        if (!photodb)
            return 1;
        timer.start();
        gpodFormats = 0;
        for (GList *item = photodb->photos; item; item = item->next) {
            auto *artwork = static_cast<Itdb_Artwork *>(item->data);
            GList *pixbufs = itdb_thumb_to_pixbufs(photodb->device, artwork->thumbnail);
            gpodFormats = std::max(gpodFormats, int(g_list_length(pixbufs)));
            g_list_free_full(pixbufs, g_object_unref);
        }
        bestGpod = std::min(bestGpod, timer.nsecsElapsed() / 1e6);
        itdb_photodb_free(photodb);
    }
    std::printf("thumbnail blocks of %d pictures: Velmora %.1f ms (export %d and preview %d), libgpod %.1f ms (%d formats)\n",
                pictures, bestOurs, db.ExportFormat.FormatId, db.PreviewFormat.FormatId, bestGpod, gpodFormats);
    std::printf("ratio libgpod/Velmora decoding: %.2f\n", bestGpod / bestOurs);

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
    const double full = timeAll([](const QByteArray &f) { return !QImage::fromData(f, "JPEG").isNull(); }, plain);
    const double eighth = timeAll([](const QByteArray &f) { return TThumbnail(120, 120).LoadFromStream(f, 1); }, plain);
    const double exif = timeAll([](const QByteArray &f) { return TThumbnail(120, 120).LoadFromStream(f, 1); }, withExif);
    std::printf("12 camera JPEGs of 3264 x 2448: full decode %.1f ms, one-eighth decode %.1f ms, EXIF thumbnail %.1f ms\n",
                full, eighth, exif);
    std::printf("ratio full/one-eighth: %.1f\n", full / eighth);
    std::printf("ratio full/EXIF thumbnail: %.1f\n", full / exif);
    return 0;
}
