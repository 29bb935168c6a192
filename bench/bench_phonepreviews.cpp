// The Photo product at the size of a phone: the sample iPhone with 20,000
// pictures (velmora-sample-device --iphone --pictures N) served by the
// simulated iPhone over the file service, opened in the picture browser.
// Figures: time to the first screen of previews, time to all previews,
// bytes read over the file service, peak memory above the window's
// baseline. The peer: a bare loop in the same run that reads the same
// thumbnail bytes (starting from the list of paths, so the ratio leaves the
// library read out) through the same file service and decodes them with
// libexif + the JPEG decoder and libheif, with no window and no packing.
//
//   bench_phonepreviews [--pictures N]
#include "benchargs.h"
#include "iphonesim.h"
#include "ipoddevice.h"
#include "photodb.h"
#include "picframe.h"
#include "previewreader.h"
#include "sampledevice.h"
#include "thumbloader.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QTemporaryDir>
#include <QTimer>

#include <libexif/exif-data.h>
#include <libheif/heif.h>

#include <cstdio>

using namespace velmora;
using velmora::bench::Arg;

namespace {

// More than either side reads of a file's head (the loader stops at 384 KB
// for an EXIF block).
constexpr qint64 kWarmHeadBytes = 512 * 1024;

qint64 StatusKb(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toLongLong();
    return 0;
}

void ResetPeak()
{
    // Writing 5 resets the peak resident size of the process (VmHWM).
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// The bare loop: for each picture, the head blocks its EXIF block (or the
// HEIF meta box and thumbnail item) needs, then libexif's thumbnail decoded
// by Qt's JPEG reader, or libheif's thumbnail decoded.
struct TBareHeif {
    TDevicePieces *File;
    qint64 Position = 0;
    qint64 Read = 0;
};
int64_t BarePosition(void *u) { return static_cast<TBareHeif *>(u)->Position; }
int BareRead(void *data, size_t size, void *u)
{
    auto *s = static_cast<TBareHeif *>(u);
    QByteArray bytes;
    if (!s->File->ReadAt(s->Position, qint64(size), bytes) || bytes.size() != qint64(size))
        return 1;
    memcpy(data, bytes.constData(), size);
    s->Position += qint64(size);
    s->Read += qint64(size);
    return 0;
}
int BareSeek(int64_t position, void *u)
{
    static_cast<TBareHeif *>(u)->Position = position;
    return 0;
}
heif_reader_grow_status BareWait(int64_t target, void *u)
{
    return target > static_cast<TBareHeif *>(u)->File->Size() ? heif_reader_grow_status_size_beyond_eof
                                                              : heif_reader_grow_status_size_reached;
}

bool BarePreview(TIpodDevice &device, const QString &path, qint64 &read)
{
    const TPictureKind kind = KindFromExtension(path);
    if (kind == TPictureKind::Video)
        return true;
    const std::unique_ptr<TDevicePieces> file = device.OpenPieces(path);
    if (!file)
        return false;
    if (kind == TPictureKind::Heic) {
        TBareHeif source{file.get()};
        const heif_reader reader{1, BarePosition, BareRead, BareSeek, BareWait};
        heif_context *context = heif_context_alloc();
        heif_image_handle *primary = nullptr, *thumb = nullptr;
        heif_image *image = nullptr;
        heif_item_id id = 0;
        bool ok = heif_context_read_from_reader(context, &reader, &source, nullptr).code == heif_error_Ok
            && heif_context_get_primary_image_handle(context, &primary).code == heif_error_Ok
            && heif_image_handle_get_list_of_thumbnail_IDs(primary, &id, 1) == 1
            && heif_image_handle_get_thumbnail(primary, id, &thumb).code == heif_error_Ok
            && heif_decode_image(thumb, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code
                == heif_error_Ok;
        if (image)
            heif_image_release(image);
        if (thumb)
            heif_image_handle_release(thumb);
        if (primary)
            heif_image_handle_release(primary);
        heif_context_free(context);
        read += source.Read;
        return ok;
    }
    // JPEG: the segment walk to the EXIF block, the same blocks the loader reads.
    QByteArray head, block;
    if (!file->ReadAt(0, 16 * 1024, head))
        return false;
    qint64 at = 2, end = -1;
    while (at + 10 <= head.size() && uchar(head.at(at)) == 0xFF) {
        const qint64 length = (uchar(head.at(at + 2)) << 8) | uchar(head.at(at + 3));
        if (uchar(head.at(at + 1)) == 0xE1) {
            end = at + 2 + length;
            break;
        }
        at += 2 + length;
    }
    if (end > head.size()) {
        if (!file->ReadAt(head.size(), end - head.size(), block))
            return false;
        head += block;
    }
    read += head.size();
    ExifData *exif = exif_data_new_from_data(reinterpret_cast<const unsigned char *>(head.constData()),
                                             unsigned(head.size()));
    bool ok = false;
    if (exif && exif->data && exif->size)
        ok = !QImage::fromData(QByteArray(reinterpret_cast<const char *>(exif->data), int(exif->size)), "JPEG").isNull();
    if (exif)
        exif_data_unref(exif);
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int pictures = Arg(app.arguments(), QStringLiteral("--pictures"), 20000);

    QTemporaryDir work;
    const QString media = work.filePath(QStringLiteral("iphone"));
    std::printf("writing the sample iPhone with %d pictures...\n", pictures);
    std::fflush(stdout);
    if (const QString failure = sample::WriteSampleIphone(media, 1, pictures); !failure.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(failure));
        return 1;
    }
    // The heads of the files are read once here, so that both sides find
    // them in the page cache: the side measured second would otherwise be
    // the only one to.
    qint64 librarySize = 0;
    for (QDirIterator it(media + QStringLiteral("/DCIM"), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        QFile file(it.next());
        librarySize += file.size();
        if (file.open(QIODevice::ReadOnly))
            file.read(kWarmHeadBytes);
    }

    test::TIphoneSim sim(media);
    if (const QString failure = sim.Start(); !failure.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(failure));
        return 1;
    }
    TIpodDevice device(nullptr, nullptr, nullptr);
    const QDeadlineTimer deadline(30000);
    while (!device.IsConnected && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!device.IsConnected) {
        std::fprintf(stderr, "the simulated iPhone did not connect\n");
        return 1;
    }
    CurrentDevice = &device;

    const qint64 baselineKb = StatusKb("VmRSS:");
    ResetPeak();
    double firstScreenMs = -1, allMs = -1, libraryMs = -1;
    qint64 previewBytes = 0;
    QStringList paths;
    int loaded = 0;
    {
        TPicFrame frame(nullptr);
        frame.resize(1088, 700);
        frame.show();
        bool done = false;
        QObject::connect(&frame, &TPicFrame::PreviewsLoaded, [&done] { done = true; });
        QElapsedTimer timer;
        timer.start();
        frame.LoadLibraryView();
        libraryMs = timer.nsecsElapsed() / 1e6;
        TIpodPhotoDb *library = frame.Library();
        if (!frame.Loader() || library->Photos.Count() == 0) {
            std::fprintf(stderr, "the library did not load\n");
            return 1;
        }
        // The first screen: every cell the list shows at the top.
        const QModelIndex last = frame.PictureList->indexAt(frame.PictureList->viewport()->rect().bottomRight()
                                                            - QPoint(4, 4));
        const int screen = last.isValid() ? last.row() + 1 : 40;
        // The window's own event loop runs; a look every 10 ms tells when
        // the first screen is complete (no busy polling next to the loader).
        QEventLoop running;
        QObject::connect(&frame, &TPicFrame::PreviewsLoaded, &running, &QEventLoop::quit);
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            int shown = 0;
            for (int i = 0; i < screen && i < library->Photos.Count(); ++i) {
                QMutexLocker locker(&ThumbnailLock);
                shown += library->Photos.GetItem(i).Thumb.isNull() ? 0 : 1;
            }
            if (shown >= std::min(screen, library->Photos.Count())) {
                firstScreenMs = timer.nsecsElapsed() / 1e6;
                look.stop();
            }
        });
        look.start(10);
        if (!done)
            running.exec();
        allMs = timer.nsecsElapsed() / 1e6;
        previewBytes = frame.Loader()->BytesRead.load();
        for (int i = 0; i < library->Photos.Count(); ++i) {
            loaded += library->Photos.GetItem(i).Thumb.isNull() ? 0 : 1;
            paths << library->FullSizeDevicePath(library->Photos.GetItem(i));
        }
        if (firstScreenMs < 0)
            firstScreenMs = allMs;
    }
    const qint64 peakKb = StatusKb("VmHWM:");
    const qint64 databaseBytes = QFileInfo(media + QStringLiteral("/PhotoData/Photos.sqlite")).size();

    // The bare loop over the same pictures.
    QElapsedTimer timer;
    timer.start();
    qint64 bareRead = 0;
    int bareDone = 0;
    for (const QString &path : paths)
        bareDone += BarePreview(device, path, bareRead) ? 1 : 0;
    const double bareMs = timer.nsecsElapsed() / 1e6;
    CurrentDevice = nullptr;

    const qint64 readTotal = previewBytes + databaseBytes;
    std::printf("library: %d pictures, %.1f GB in the camera folders\n", pictures, librarySize / 1e9);
    std::printf("library read (Photos.sqlite fetched and queried, camera roll listed): %.0f ms\n", libraryMs);
    std::printf("time to the first screen of previews: %.0f ms\n", firstScreenMs);
    std::printf("time to all previews: %.0f ms (%d of %lld pictures have one)\n", allMs, loaded, qlonglong(paths.size()));
    std::printf("bytes read over the file service: %.1f MB (previews %.1f MB, Photos.sqlite %.1f MB), %.3f %% of the "
                "library (goal at most 2 %%)\n",
                readTotal / 1e6, previewBytes / 1e6, databaseBytes / 1e6, 100.0 * double(readTotal) / double(librarySize));
    std::printf("peak memory: %.0f MB, %.0f MB above the baseline of %.0f MB (goal at most 300 MB)\n", peakKb / 1024.0,
                (peakKb - baselineKb) / 1024.0, baselineKb / 1024.0);
    std::printf("bare libexif/libheif loop: %.0f ms for %d pictures, %.1f MB read\n", bareMs, bareDone, bareRead / 1e6);
    // The bare loop starts from the list of paths: our side's time to all
    // previews without the library read before it.
    std::printf("ratio previews: %.2f\n", (allMs - libraryMs) / bareMs);
    return 0;
}
