#include "copythread.h"

#include "coverart.h"

#include "musicdb.h"
#include "photodb.h"

#include <QLoggingCategory>

namespace velmora {

Q_LOGGING_CATEGORY(lcTransfer, "velmora.transfer")

TCopyThread::TCopyThread(QObject *uiContext) : FUiContext(uiContext)
{
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void TCopyThread::HandOver(const std::function<void()> &change)
{
    QMetaObject::invokeMethod(FUiContext, change, Qt::BlockingQueuedConnection);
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
        HandOver([this] { OnStatus(StatusText, StatusKind); });
}

void TCopyThread::run()
{
    try {
        Execute();
    } catch (const std::exception &error) {
        // The transfer ends here; the window still reaches its done state.
        qCWarning(lcTransfer) << "Transfer ended by an error:" << error.what();
    } catch (...) {
        qCWarning(lcTransfer) << "Transfer ended by an unknown error";
    }
    Finish();
    StatusKind = StatusDone;
    HandOverStatus();
}

TMusicCopyThread::TMusicCopyThread(TIpodMusicDb &library, bool restore, QObject *uiContext)
    : TCopyThread(uiContext), FLibrary(library), FRestore(restore)
{
    FLibrary.OnProgress = [this](const QString &text) { Progress(text, FLibrary.StopRequested); };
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
        TCoverArt covers(FLibrary.Device);
        FLibrary.AddLog(QStringLiteral("Album covers: ") + QString::number(covers.SaveAlbumCovers(FLibrary)));
    }
    if (Copied > 0 && FRestore) {
        StatusText = kRestoringText;
        StatusKind = StatusBusy;
        HandOverStatus();
        const int synced = FLibrary.RestoreToITunes();
        FLibrary.AddLog(QStringLiteral("Sync: ") + QString::number(synced));
    }
    StatusText = QStringLiteral("Done.");
}

void TMusicCopyThread::Finish()
{
    // The handler points at this thread, which is about to go.
    FLibrary.OnProgress = nullptr;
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
        // The phase is announced without a busy bar: the steps go on counting.
        StatusText = kCameraRollText;
        StatusKind = StatusNone;
        HandOverStatus();
        const int camera = RunExport([this] { return FLibrary.ExportCameraRoll(); });
        Copied += camera;
        FLibrary.AddLog(QStringLiteral("Copy camera photos: ") + QString::number(FLibrary.CameraPhotos.CheckedCount)
                        + u'/' + QString::number(camera));
    }
    StatusText = QStringLiteral("Done.");
}

void TPhotoCopyThread::Finish()
{
    // The handler points at this thread, which is about to go.
    FLibrary.OnProgress = nullptr;
}

} // namespace velmora
