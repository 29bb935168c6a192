// Photo export: the pictures of an iPod classic (720 x 480 planar blocks),
// written as JPEG files at quality 90 by Velmora's export, against libgpod
// decoding the same blocks (itdb_artwork_get_pixbuf, the largest format,
// unscaled) and gdk-pixbuf saving each as JPEG at quality 90. Same input,
// same run; the ratio is the last line.
//
//   bench_photoexport [--pictures N]
#include "benchargs.h"
#include "gpodwriter.h"
#include "ipoddevice.h"
#include "mounttable.h"
#include "photodb.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryDir>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gpod/itdb.h>

#include <cstdio>

using namespace velmora;
using velmora::bench::Arg;

namespace {
// Builds one 720 x 480 test picture from a pixel gradient and a filled disk, both shifted by the
// seed so neighbouring pictures differ; seed 1, for example, centres the disk at x 241 with hue
// 37, and seed 240 wraps back to x 240.
QImage Picture(int seed)
{
    QImage image(720, 480, QImage::Format_RGB32);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 720; ++x)
            image.setPixel(x, y, qRgb((x / 3 + seed * 29) % 256, (y / 2 + seed * 13) % 256, (x + y + seed) % 256));
    QPainter p(&image);
    p.setBrush(QColor::fromHsv((seed * 37) % 360, 200, 200));
    p.drawEllipse(QPoint(240 + seed % 240, 240), 120, 120);
    return image;
}
} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int pictures = Arg(app.arguments(), QStringLiteral("--pictures"), 500);

    QTemporaryDir work;
    const QString mount = work.filePath(QStringLiteral("ipod"));
    QDir().mkpath(mount);
    // All source images are held in memory only until libgpod has written them; they are cleared
    // afterwards, before either side is timed.
    QList<QImage> sources;
    for (int i = 0; i < pictures; ++i)
        sources << Picture(i);
    std::printf("writing %d pictures with libgpod (iPod classic)...\n", pictures);
    std::fflush(stdout);
    const QString failure = fixtures::WriteGpodPhotoDb(mount, QStringLiteral("MB029"), sources);
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "libgpod could not write the pictures: %s\n", qPrintable(failure));
        return 1;
    }
    sources.clear();

    TMountTableSource volumes({mount});
    TIpodDevice device(nullptr, nullptr, &volumes);
    if (!device.ScanDrives())
        return 1;
    TIpodPhotoDb db(&device, false);
    // The run stops unless the export format read from the library has the expected id, printing
    // the id it found instead.
    if (!db.LoadPhotoLibrary() || db.ExportFormat.FormatId != 1067) {
        std::fprintf(stderr, "unexpected library: export format %d\n", db.ExportFormat.FormatId);
        return 1;
    }
    db.UseAlbumFolders = false;

    QElapsedTimer timer;
    // Each side keeps its fastest of two rounds; starting at 1e30 lets the first round's time
    // always replace the start value.
    double bestOurs = 1e30, bestGpod = 1e30;
    for (int round = 0; round < 2; ++round) {
        // Every round exports into its own folder, so neither round writes into files the other
        // already made.
        QString ours = work.filePath(QStringLiteral("ours%1").arg(round));
        // Preparing the target happens before the timer starts, so only the export itself is
        // measured.
        if (!db.PrepareTarget(ours))
            return 1;
        timer.start();
        const int written = db.ExportPictures();
        bestOurs = std::min(bestOurs, timer.nsecsElapsed() / 1e6);
        // A short count fails the run, so the times always cover all pictures.
        if (written != pictures) {
            std::fprintf(stderr, "Velmora wrote %d of %d pictures\n", written, pictures);
            return 1;
        }

        // The trailing slash lets the artwork id be appended directly as a file name.
        const QString theirs = work.filePath(QStringLiteral("gpod%1/").arg(round));
        QDir().mkpath(theirs);
        GError *error = nullptr;
        // Parsing the Photo Database is left outside the timed span, as preparing the target is
        // for the other side.
        Itdb_PhotoDB *photodb = itdb_photodb_parse(QFile::encodeName(mount).constData(), &error);
        if (!photodb)
            return 1;
        timer.start();
        int saved = 0;
        for (GList *item = photodb->photos; item; item = item->next) {
            auto *artwork = static_cast<Itdb_Artwork *>(item->data);
            auto *pixbuf = static_cast<GdkPixbuf *>(itdb_artwork_get_pixbuf(photodb->device, artwork, -1, -1));
            if (!pixbuf)
                return 1;
            const QByteArray path = QFile::encodeName(theirs + QString::number(artwork->id) + QStringLiteral(".jpg"));
            // Only pictures that gdk-pixbuf saved successfully are counted; the run then requires
            // every picture to be saved.
            if (gdk_pixbuf_save(pixbuf, path.constData(), "jpeg", &error, "quality", "90", nullptr))
                ++saved;
            g_object_unref(pixbuf);
        }
        bestGpod = std::min(bestGpod, timer.nsecsElapsed() / 1e6);
        itdb_photodb_free(photodb);
        if (saved != pictures)
            return 1;
    }
    std::printf("%d pictures of 720 x 480 to JPEG at quality 90: Velmora %.1f ms, libgpod + gdk-pixbuf %.1f ms\n",
                pictures, bestOurs, bestGpod);
    // Above 1 means the export here was faster: 300 ms for libgpod against 150 ms here prints
    // 2.00.
    std::printf("ratio libgpod/Velmora: %.2f\n", bestGpod / bestOurs);
    return 0;
}
