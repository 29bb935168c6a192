// The picture browser on 10,000 pictures, two measures in one run:
//  1. filling the thumbnail view of the whole library (items, layout and the
//     first paint; no decoding), and the slowest repaint of the view while
//     it is scrolled with the previews loading;
//  2. the preview loader (TLoadAllThumbnailThd, with its reports served by
//     the window) against libgpod decoding the same preview blocks
//     (itdb_thumb_to_pixbuf_at_size at the preview's own size, which picks
//     that format and does not scale), on a Photo Database libgpod wrote for
//     an iPod nano (2nd generation: 176 x 132 and 42 x 37 formats).
//
//   bench_picview [--pictures N]
#include "benchargs.h"
#include "gpodwriter.h"
#include "ipoddevice.h"
#include "mounttable.h"
#include "photodb.h"
#include "picframe.h"
#include "picturelistmodel.h"
#include "thumbloader.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>

#include <gpod/itdb.h>
#include <glib-object.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace velmora;
using velmora::bench::Arg;

namespace {
QImage Picture(int seed)
{
    QImage image(176, 132, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((seed * 37) % 360, 150, 220));
    QPainter p(&image);
    p.setBrush(QColor::fromHsv((seed * 37 + 180) % 360, 200, 120));
    p.drawEllipse(QPoint(60, 66), 30, 30);
    return image;
}

// libgpod decoding every picture's preview block; milliseconds.
double GpodPreviews(const QString &mount, int width, int height, int &decoded)
{
    GError *error = nullptr;
    Itdb_PhotoDB *photodb = itdb_photodb_parse(QFile::encodeName(mount).constData(), &error);
    if (!photodb)
        return -1;
    QElapsedTimer timer;
    timer.start();
    decoded = 0;
    for (GList *item = photodb->photos; item; item = item->next) {
        auto *artwork = static_cast<Itdb_Artwork *>(item->data);
        if (auto *pixbuf = static_cast<GObject *>(itdb_thumb_to_pixbuf_at_size(photodb->device, artwork->thumbnail,
                                                                               width, height))) {
            ++decoded;
            g_object_unref(pixbuf);
        }
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    itdb_photodb_free(photodb);
    return ms;
}
} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int pictures = Arg(app.arguments(), QStringLiteral("--pictures"), 10000);

    QTemporaryDir mount;
    QList<QImage> sources;
    for (int i = 0; i < pictures; ++i)
        sources << Picture(i);
    std::printf("writing %d pictures with libgpod (iPod nano 2nd generation)...\n", pictures);
    std::fflush(stdout);
    const QString failure = fixtures::WriteGpodPhotoDb(mount.path(), QStringLiteral("MA477"), sources);
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "libgpod could not write the pictures: %s\n", qPrintable(failure));
        return 1;
    }
    sources.clear();
    TMountTableSource volumes({mount.path()});
    TIpodDevice device(nullptr, nullptr, &volumes);
    if (!device.ScanDrives())
        return 1;
    CurrentDevice = &device;

    double bestFill = 1e30, bestLoader = 1e30, bestGpod = 1e30, worstScrollPaint = 0;
    std::vector<double> scrollPaints;
    int previewW = 0, previewH = 0, previewId = 0, gpodDecoded = 0, loaded = 0;
    for (int round = 0; round < 2; ++round) {
        TPicFrame frame(nullptr);
        frame.resize(1088, 600);
        frame.show();
        bool done = false;
        QObject::connect(&frame, &TPicFrame::PreviewsLoaded, [&done] { done = true; });
        frame.LoadLibraryView();
        QElapsedTimer timer;
        timer.start();
        TIpodPhotoDb *library = frame.Library();
        if (!frame.Loader() || library->Photos.Count() != pictures) {
            std::fprintf(stderr, "the library did not load\n");
            return 1;
        }
        previewW = library->PreviewFormat.Width;
        previewH = library->PreviewFormat.Height;
        previewId = library->PreviewFormat.FormatId;
        // Scroll through the list while the previews arrive; every repaint is
        // timed on its own.
        QScrollBar *bar = frame.PictureList->verticalScrollBar();
        int step = 0;
        while (!done) {
            bar->setValue((step++ * 97) % std::max(1, bar->maximum()));
            QElapsedTimer paint;
            paint.start();
            frame.PictureList->viewport()->repaint();
            scrollPaints.push_back(paint.nsecsElapsed() / 1e6);
            worstScrollPaint = std::max(worstScrollPaint, scrollPaints.back());
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        const double loaderMs = timer.nsecsElapsed() / 1e6;
        loaded = 0;
        for (int i = 0; i < library->Photos.Count(); ++i)
            loaded += library->Photos.GetItem(i).Thumb.isNull() ? 0 : 1;

        // Fill again, now that the window is idle: items, layout, first paint.
        bar->setValue(0);
        timer.start();
        frame.FillPictureList(0);
        frame.PictureList->doItemsLayout();
        frame.PictureList->viewport()->repaint();
        bestFill = std::min(bestFill, timer.nsecsElapsed() / 1e6);
        bestLoader = std::min(bestLoader, loaderMs);

        const double gpod = GpodPreviews(mount.path(), previewW, previewH, gpodDecoded);
        if (gpod < 0)
            return 1;
        bestGpod = std::min(bestGpod, gpod);
    }
    CurrentDevice = nullptr;

    std::printf("fill the view of %d pictures (no decoding): %.1f ms\n", pictures, bestFill);
    std::sort(scrollPaints.begin(), scrollPaints.end());
    std::printf("repaints of the view while scrolling with previews loading: %zu, median %.1f ms, slowest %.1f ms\n",
                scrollPaints.size(), scrollPaints.empty() ? 0.0 : scrollPaints[scrollPaints.size() / 2],
                worstScrollPaint);
    std::printf("previews (%d, %d x %d): loader %.1f ms for %d (while scrolled), libgpod %.1f ms for %d\n", previewId,
                previewW, previewH, bestLoader, loaded, bestGpod, gpodDecoded);
    std::printf("ratio libgpod/Velmora previews: %.2f\n", bestGpod / bestLoader);
    return 0;
}
