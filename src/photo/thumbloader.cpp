#include "thumbloader.h"

#include "ipoddevice.h"
#include "photodb.h"
#include "previewreader.h"
#include "thumbnail.h"
#include "threadhandover.h"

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

// Hands a preview over to the window: a placeholder is shared by every item
// of its kind, a picture is packed at the cell's size.
void StorePreview(TPreview &slot, const QImage &preview, bool placeholder)
{
    TPreview packed;
    if (placeholder)
        packed.SetShared(preview);
    else
        packed.Set(preview);
    QMutexLocker locker(&ThumbnailLock);
    slot = std::move(packed);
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
    // The device's own thumbnail file first; where it holds no block of a
    // picture (or there is none), the picture's full-size file is asked for
    // the thumbnail it embeds. A classic iPod's library keeps to its file.
    const TPhotoInfo &format = library.PreviewFormat;
    const bool hasPreviewFile = format.BlockSize > 0 && !(format.NamedFile && format.FileName.isEmpty())
        && library.OpenPreviewFile();
    const bool fromFullSize = library.HasFullSizeFiles && (format.NamedFile || !hasPreviewFile);
    if (!hasPreviewFile && !fromFullSize)
        return;
    int w = photos.ThumbnailWidth, h = photos.ThumbnailHeight;
    TPreviewReader reader(w > 0 ? w : kDefaultCell, h > 0 ? h : kDefaultCell);
    reader.StopRequested = [this] { return isInterruptionRequested(); };
    QByteArray block;
    for (int i = 0; i < Total; ++i) {
        TPhotoItem &photo = photos.GetItem(i);
        // A run that resumes (after a transfer) keeps what it has.
        if (photo.Thumb.isNull()) {
            // The device read and the decoding happen outside the lock; the
            // lock covers only handing the finished preview to the picture.
            QImage preview;
            bool placeholder = false;
            if (hasPreviewFile && library.ReadPreviewBlock(photo, block))
                preview = library.DecodePreviewBlock(block);
            block.clear();
            if (preview.isNull() && fromFullSize
                && !ReadFilePreview(library, reader, library.FullSizeDevicePath(photo), preview, placeholder))
                break;
            if (!preview.isNull())
                StorePreview(photo.Thumb, preview, placeholder);
        }
        ++Index;
        DoProgress();
        if (isInterruptionRequested()) {
            Completed = false;
            break;
        }
    }
    BytesRead += reader.BytesRead;
    library.CloseThumbFile();
}

bool TLoadAllThumbnailThd::ReadFilePreview(TIpodPhotoDb &library, TPreviewReader &reader, const QString &path,
                                           QImage &preview, bool &placeholder)
{
    placeholder = false;
    preview = QImage();
    if (!library.Device || path.isEmpty())
        return true;
    TPictureKind kind = KindFromExtension(path);
    // A video is never read for its preview.
    if (kind == TPictureKind::Video) {
        preview = reader.Placeholder(kind);
        placeholder = true;
        return true;
    }
    const std::unique_ptr<TDevicePieces> file = library.Device->OpenPieces(path);
    if (isInterruptionRequested()) {
        Completed = false;
        return false;
    }
    if (file) {
        if (kind == TPictureKind::Unknown)
            kind = reader.KindOf(path, file.get());
        switch (reader.Read(*file, kind, preview)) {
        case TPreviewReader::TOutcome::Picture: return true;
        case TPreviewReader::TOutcome::Stopped: Completed = false; return false;
        case TPreviewReader::TOutcome::NotRead:
        case TPreviewReader::TOutcome::Failed: break;
        }
    }
    // Not on the device, unreadable, no picture: the placeholder of its kind.
    preview = reader.Placeholder(kind);
    placeholder = true;
    return true;
}

void TLoadAllThumbnailThd::LoadCameraPreviews(TIpodPhotoDb &library)
{
    int w = library.Photos.ThumbnailWidth, h = library.Photos.ThumbnailHeight;
    if (w <= 0)
        w = kDefaultCell;
    if (h <= 0)
        h = kDefaultCell;
    TCamPhotoList &camera = library.CameraPhotos;
    Total = camera.Count();
    TPreviewReader reader(w, h);
    reader.StopRequested = [this] { return isInterruptionRequested(); };
    for (int i = 0; i < Total; ++i) {
        TCamPhotoItem &item = camera.GetItem(i);
        if (item.Thumb.isNull()) {
            QImage preview;
            bool placeholder = true;
            if (library.Device) {
                if (!ReadFilePreview(library, reader, CameraDevicePath(*library.Device, item.Path), preview,
                                     placeholder))
                    break;
            } else {
                preview = reader.Placeholder(TPictureKind::Unknown);
            }
            StorePreview(item.Thumb, preview, placeholder);
        }
        ++Index;
        DoProgress();
        if (isInterruptionRequested()) {
            Completed = false;
            break;
        }
    }
    BytesRead += reader.BytesRead;
}

void TLoadAllThumbnailThd::DoProgress()
{
    HandOver({false, Index, Total, Completed});
}

void TLoadAllThumbnailThd::DoDone()
{
    HandOver({true, Index, Total, Completed});
    // The done report is awaited: the loader returns only once every report
    // has been served, the done report last, and serving it marked the run
    // ended (ServeOne).
    FSlotFree.acquire(kReportsInFlight);
    HandOverAcquire(&FSlotFree);
    FSlotFree.release(kReportsInFlight);
}

void TLoadAllThumbnailThd::HandOver(const TReport &report)
{
    FSlotFree.acquire(); // fewer than kReportsInFlight are unserved
    HandOverAcquire(&FSlotFree);
    FReports[size_t(FWriteAt)] = report;
    FWriteAt = (FWriteAt + 1) % kReportsInFlight;
    HandOverRelease(&FSlotFull);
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
    HandOverAcquire(&FSlotFull);
    const TReport report = FReports[size_t(FReadAt)];
    FReadAt = (FReadAt + 1) % kReportsInFlight;
    if (report.Done) {
        // Ended as soon as the done report is served, so that whoever it
        // reaches finds the run over (the loader only returns after this).
        FEnded.store(true);
        if (OnDone)
            OnDone(report.Completed);
    } else if (OnProgress) {
        OnProgress(report.Index, report.Total);
    }
    HandOverRelease(&FSlotFree);
    FSlotFree.release();
    return true;
}

} // namespace velmora
