#include "thumbloader.h"

#include "ipoddevice.h"
#include "photodb.h"
#include "thumbnail.h"

#include <QLoggingCategory>
#include <QMutexLocker>
#include <QPainter>

namespace velmora {

Q_LOGGING_CATEGORY(lcPreview, "velmora.preview")

namespace {
// A camera cell whose size the library does not give.
constexpr int kDefaultCell = 100;
constexpr int kPlaceholderPen = 5;
// How long the waiting owner sleeps between looks at the loader's reports.
constexpr int kServeSliceMs = 5;

// The camera-roll listing of a mounted iPod holds full local paths; the
// device reads files by their path below its root.
QString CameraDevicePath(const TIpodDevice &device, const QString &path)
{
    if (!device.IsIosDevice && !device.DriveRoot.isEmpty() && path.startsWith(device.DriveRoot + u'/'))
        return path.mid(device.DriveRoot.size());
    return path;
}
} // namespace

TLoadAllThumbnailThd::TLoadAllThumbnailThd(bool cameraMode, TProgressHandler onProgress, TDoneHandler onDone)
    : CameraMode(cameraMode), OnProgress(std::move(onProgress)), OnDone(std::move(onDone))
{
    setObjectName(QStringLiteral("PreviewLoader"));
    start(QThread::LowPriority);
}

TLoadAllThumbnailThd::~TLoadAllThumbnailThd()
{
    Terminate();
    WaitServing();
}

void TLoadAllThumbnailThd::WaitServing()
{
    if (FWaited)
        return;
    // The loader may be waiting for its last reports to be served; serve
    // them here rather than through the event loop, so that nothing else
    // (a timer, a device notice) runs while the owner is half torn down.
    while (!FEnded.load()) {
        if (FSlotFull.tryAcquire(1, kServeSliceMs)) {
            FSlotFull.release();
            Serve();
        } else if (isFinished()) {
            break; // ended without a report (cannot happen; never hang on it)
        }
    }
    wait();
    FWaited = true;
}

void TLoadAllThumbnailThd::DrawPlaceholder(QImage &bitmap)
{
    const int w = bitmap.width(), h = bitmap.height();
    const QColor silver(192, 192, 192);
    bitmap.fill(silver);
    QPainter p(&bitmap);
    p.setPen(QPen(Qt::white, kPlaceholderPen, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(silver);
    const int left = w / 4, top = h / 4;
    p.drawRect(QRect(QPoint(left, top), QPoint(3 * (w / 4), 3 * (h / 4))));
}

void TLoadAllThumbnailThd::run()
{
    try {
        if (TIpodPhotoDb *library = CurrentPhotoDb) {
            if (CameraMode)
                LoadCameraPreviews(*library);
            else
                LoadLibraryPreviews(*library);
        }
    } catch (const std::exception &error) {
        // A decoder that throws ends the run; the lock was released by its
        // locker and the done report still goes out.
        qCWarning(lcPreview) << "Preview loading ended by an error:" << error.what();
        Completed = false;
    } catch (...) {
        qCWarning(lcPreview) << "Preview loading ended by an unknown error";
        Completed = false;
    }
    DoDone();
}

void TLoadAllThumbnailThd::LoadLibraryPreviews(TIpodPhotoDb &library)
{
    TPhotoList &photos = library.Photos;
    Total = photos.Count();
    if (Total <= 0)
        return;
    // A library without a preview format (full-size files only) has its
    // previews made from those files.
    const TPhotoInfo &format = library.PreviewFormat;
    const bool fromFullSize = format.BlockSize <= 0 || (format.NamedFile && format.FileName.isEmpty());
    if (fromFullSize ? !library.HasFullSizeFiles : !library.OpenPreviewFile())
        return;
    QByteArray block;
    for (int i = 0; i < Total; ++i) {
        TPhotoItem &photo = photos.GetItem(i);
        // The device read and the decoding happen outside the lock; the
        // lock covers only handing the finished preview to the picture.
        QImage preview;
        if (fromFullSize)
            preview = library.ReadFullSizePreview(photo);
        else if (library.ReadPreviewBlock(photo, block))
            preview = library.DecodePreviewBlock(block);
        if (!preview.isNull()) {
            QMutexLocker locker(&ThumbnailLock);
            photo.Thumb.swap(preview);
        }
        block.clear();
        ++Index;
        DoProgress();
        if (isInterruptionRequested()) {
            Completed = false;
            break;
        }
    }
    library.CloseThumbFile();
}

void TLoadAllThumbnailThd::LoadCameraPreviews(TIpodPhotoDb &library)
{
    int w = library.Photos.ThumbnailWidth, h = library.Photos.ThumbnailHeight;
    if (w <= 0)
        w = kDefaultCell;
    if (h <= 0)
        h = kDefaultCell;
    QImage placeholder(w, h, QImage::Format_RGB32);
    DrawPlaceholder(placeholder);
    TCamPhotoList &camera = library.CameraPhotos;
    Total = camera.Count();
    TThumbnail thumbnail(w, h);
    for (int i = 0; i < Total; ++i) {
        TCamPhotoItem &item = camera.GetItem(i);
        // A whole camera file can be megabytes: it is read and shrunk
        // outside the lock, so the browser never waits on it while painting.
        QImage preview = placeholder;
        if (library.Device) {
            TMemoryStream stream;
            const int kind = library.Device->ReadImageFile(CameraDevicePath(*library.Device, item.Path), stream);
            if (kind != 0 && thumbnail.LoadFromStream(stream.Bytes(), kind))
                preview = thumbnail.Thumb().copy();
        }
        {
            QMutexLocker locker(&ThumbnailLock);
            item.Thumb.swap(preview);
        }
        ++Index;
        DoProgress();
        if (isInterruptionRequested()) {
            Completed = false;
            break;
        }
    }
}

void TLoadAllThumbnailThd::DoProgress()
{
    HandOver({false, Index, Total, Completed});
}

void TLoadAllThumbnailThd::DoDone()
{
    HandOver({true, Index, Total, Completed});
    // The done report is awaited: the run ends only once every report has
    // been served.
    FSlotFree.acquire(kReportsInFlight);
    FSlotFree.release(kReportsInFlight);
    FEnded.store(true);
}

void TLoadAllThumbnailThd::HandOver(const TReport &report)
{
    FSlotFree.acquire(); // fewer than kReportsInFlight are unserved
    FReports[size_t(FWriteAt)] = report;
    FWriteAt = (FWriteAt + 1) % kReportsInFlight;
    FSlotFull.release();
    // One queued call serves every report that waits by the time it runs;
    // another is posted only when none is pending.
    if (!FServePending.exchange(true))
        QMetaObject::invokeMethod(this, [this] { Serve(); }, Qt::QueuedConnection);
}

void TLoadAllThumbnailThd::Serve()
{
    // Cleared before the queue is looked at: a report handed over after
    // this point either is seen below or posts a call of its own.
    FServePending.store(false);
    while (ServeOne()) {
    }
}

bool TLoadAllThumbnailThd::ServeOne()
{
    if (!FSlotFull.tryAcquire())
        return false; // none waiting (or already served by the waiting owner)
    const TReport report = FReports[size_t(FReadAt)];
    FReadAt = (FReadAt + 1) % kReportsInFlight;
    if (report.Done) {
        if (OnDone)
            OnDone(report.Completed);
    } else if (OnProgress) {
        OnProgress(report.Index, report.Total);
    }
    FSlotFree.release();
    return true;
}

} // namespace velmora
