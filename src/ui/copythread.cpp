#include "copythread.h"

#include "coverart.h"

#include "musicdb.h"
#include "photodb.h"
#include "threadhandover.h"

#include <QLoggingCategory>

namespace velmora {

Q_LOGGING_CATEGORY(lcTransfer, "velmora.transfer")

TCopyThread::TCopyThread(QObject *uiContext) : FUiContext(uiContext)
{
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void TCopyThread::HandOver(const std::function<void()> &change)
{
    // The copy thread waits while the UI thread runs the change: both sides
    // see what the other wrote before.
    HandOverRelease(this);
    QMetaObject::invokeMethod(FUiContext, [this, &change] {
        HandOverAcquire(this);
        change();
        HandOverRelease(this);
    }, Qt::BlockingQueuedConnection);
    HandOverAcquire(this);
}

void TCopyThread::Progress(const QString &text, bool &stopRequested)
{
    if (isInterruptionRequested())
        stopRequested = true;
    StepText = text;
    if (OnStep)
        HandOver([this] { OnStep(StepText); });
}

void TCopyThread::HandOverStatus()
{
    if (OnStatus)
        HandOver([this] { OnStatus(StatusText, StatusKind, DetailText); });
}

void TCopyThread::run()
{
    try {
        Execute();
    } catch (const std::exception &error) {
        // The transfer ends here; the window still reaches its done state,
        // and says why it ended.
        qCWarning(lcTransfer) << "Transfer ended by an error:" << error.what();
        DetailText = QStringLiteral("The transfer stopped: ") + QString::fromLocal8Bit(error.what());
    } catch (...) {
        qCWarning(lcTransfer) << "Transfer ended by an unknown error";
        DetailText = QStringLiteral("The transfer stopped by an unknown error.");
    }
    Finish();
    StatusKind = StatusDone;
    HandOverStatus();
}

TMusicCopyThread::TMusicCopyThread(TIpodMusicDb &library, bool restore, QObject *uiContext,
                                   std::shared_ptr<TCoverArt> covers)
    : TCopyThread(uiContext), FLibrary(library), FRestore(restore), FCovers(std::move(covers))
{
    FLibrary.OnProgress = [this](const QString &text) { Progress(text, FLibrary.StopRequested); };
    // Cancel while the restore runs (it calls no progress handler).
    FLibrary.StopAsked = [this] { return isInterruptionRequested(); };
    // The log holds this transfer's lines only.
    FLibrary.ErrorLog.clear();
}

void TMusicCopyThread::Execute()
{
    Copied = FLibrary.ExportTracks();
    FLibrary.AddLog(QStringLiteral("Copy tracks: ") + QString::number(Copied) + u'/'
                    + QString::number(FLibrary.Tracks.CheckedCount));
    if (FLibrary.PlaylistFormats != 0 && !FLibrary.StopRequested)
        FLibrary.AddLog(QStringLiteral("Playlist files: ")
                        + QString::number(FLibrary.WritePlaylistFiles(FLibrary.PlaylistFormats)));
    if (FLibrary.SaveAlbumCovers && FLibrary.NamingScheme == 0 && !FLibrary.StopRequested) {
        if (!FCovers)
            FCovers = std::make_shared<TCoverArt>(FLibrary.Device);
        FLibrary.AddLog(QStringLiteral("Album covers: ") + QString::number(FCovers->SaveAlbumCovers(FLibrary)));
    }
    if (Copied > 0 && FRestore) {
        StatusText = kRestoringText;
        StatusKind = StatusBusy;
        HandOverStatus();
        const int synced = FLibrary.RestoreToITunes();
        FLibrary.AddLog(QStringLiteral("Sync: ") + QString::number(synced));
    }
    // "Done." when every part reached its place; the counts below it.
    const TIpodMusicDb::TRestoreResult &restore = FLibrary.RestoreResult;
    QStringList detail{FLibrary.ExportCountsLine()};
    if (FLibrary.PlaylistFilesFailed > 0)
        detail << QStringLiteral("%1 playlist files could not be written (see the error log).")
                      .arg(FLibrary.PlaylistFilesFailed);
    if (restore.Failed())
        detail << restore.Failure;
    DetailText = detail.join(u'\n');
    StatusText = !restore.Failed()   ? QStringLiteral("Done.")
        : restore.Total() == 0        ? kRestoreFailedText
                                      : kRestorePartlyText;
}

void TMusicCopyThread::Finish()
{
    // The handlers point at this thread, which is about to go.
    FLibrary.OnProgress = nullptr;
    FLibrary.StopAsked = nullptr;
}

TPhotoCopyThread::TPhotoCopyThread(TIpodPhotoDb &library, bool copyCamera, QObject *uiContext)
    : TCopyThread(uiContext), CopyCamera(copyCamera), FLibrary(library)
{
    FLibrary.OnProgress = [this](const QString &text) { Progress(text, FLibrary.StopRequested); };
    // The log holds this transfer's lines only.
    FLibrary.ErrorLog.clear();
}

int TPhotoCopyThread::RunExport(const std::function<int()> &exportStep)
{
    try {
        return exportStep();
    } catch (const std::exception &error) {
        FLibrary.AddLog(QStringLiteral("[X]Transfer stopped: ") + QString::fromLocal8Bit(error.what()));
    }
    return 0;
}

void TPhotoCopyThread::Execute()
{
    Copied = RunExport([this] { return FLibrary.ExportPictures(); });
    // The ticked count first, then the copied one.
    FLibrary.AddLog(QStringLiteral("Copy pictures: ") + QString::number(FLibrary.Photos.CheckedCount) + u'/'
                    + QString::number(Copied));
    if (CopyCamera) {
        // A cancel given after the last picture's report stops the camera
        // roll as well: its export copies nothing once a stop is requested.
        if (isInterruptionRequested())
            FLibrary.StopRequested = true;
        if (!FLibrary.StopRequested) {
            // The phase is announced without a busy bar: the steps go on counting.
            StatusText = kCameraRollText;
            StatusKind = StatusNone;
            HandOverStatus();
        }
        const int camera = RunExport([this] { return FLibrary.ExportCameraRoll(); });
        Copied += camera;
        FLibrary.AddLog(QStringLiteral("Copy camera photos: ") + QString::number(FLibrary.CameraPhotos.CheckedCount)
                        + u'/' + QString::number(camera));
    }
    DetailText = FLibrary.ExportCountsLine();
    StatusText = QStringLiteral("Done.");
}

void TPhotoCopyThread::Finish()
{
    // The handler points at this thread, which is about to go.
    FLibrary.OnProgress = nullptr;
}

} // namespace velmora
