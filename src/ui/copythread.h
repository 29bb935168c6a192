#pragma once

#include <QString>
#include <QThread>

#include <functional>
#include <memory>

namespace velmora {

class TCoverArt;
class TIpodMusicDb;
class TIpodPhotoDb;

// A transfer running beside the window. Every change of the window is
// handed to the UI thread, and the worker waits until it has been made.
// Cancel is a request (requestInterruption) that the progress handler turns
// into the library's stop flag. The thread frees itself when it ends, after
// handing over the done state.
class TCopyThread : public QThread {
    Q_OBJECT
public:
    enum TStatusKind { StatusNone = 0, StatusBusy = 1, StatusDone = 2 };

    // uiContext: an object of the UI thread through which hand-overs run.
    explicit TCopyThread(QObject *uiContext);

    QString StepText;
    QString StatusText;
    // Shown under the status in the done state: the counts of the
    // transfer and, when something failed, why and what to check.
    QString DetailText;
    int StatusKind = StatusNone;
    int Copied = 0;
    std::function<void(const QString &text)> OnStep;
    std::function<void(const QString &text, int kind, const QString &detail)> OnStatus;

protected:
    void run() final;
    // The transfer itself, on the worker thread.
    virtual void Execute() = 0;
    // Called once at the end of run, on the worker thread, before the done
    // state is handed over.
    virtual void Finish() {}

    // The library's progress report: honours a cancel, shows the step.
    void Progress(const QString &text, bool &stopRequested);
    void HandOverStatus();

private:
    void HandOver(const std::function<void()> &change);

    QObject *FUiContext;
};

// Copies the checked tracks, then, if asked and anything was copied, adds
// them and the playlists to the music library.
class TMusicCopyThread : public TCopyThread {
    Q_OBJECT
public:
    // covers: the browser's cover reader, whose artwork database is read
    // already; a reader of its own when none is given.
    TMusicCopyThread(TIpodMusicDb &library, bool restore, QObject *uiContext,
                     std::shared_ptr<TCoverArt> covers = {});

    static inline const QString kRestoringText =
        QStringLiteral("Adding playlists to the music library (please do NOT stop MPD)");
    // The done state's status when the tracks were copied but none of them
    // reached the music library, or only some of them (or of the playlists).
    static inline const QString kRestoreFailedText =
        QStringLiteral("The tracks were copied, but adding them to MPD failed.");
    static inline const QString kRestorePartlyText =
        QStringLiteral("The tracks were copied, but not everything reached MPD.");

protected:
    void Execute() override;
    void Finish() override;

private:
    TIpodMusicDb &FLibrary;
    bool FRestore;
    std::shared_ptr<TCoverArt> FCovers;
};

// Writes the checked pictures, then, if asked, the checked camera-roll
// photos.
class TPhotoCopyThread : public TCopyThread {
    Q_OBJECT
public:
    TPhotoCopyThread(TIpodPhotoDb &library, bool copyCamera, QObject *uiContext);

    static inline const QString kCameraRollText = QStringLiteral("Transfer pictures in camera roll ...");

    bool CopyCamera;

protected:
    void Execute() override;
    void Finish() override;

private:
    // Runs one export; an error it raises ends that export with a log line
    // instead of silently ending the transfer. Its result, 0 after an error.
    int RunExport(const std::function<int()> &exportStep);

    TIpodPhotoDb &FLibrary;
};

} // namespace velmora
