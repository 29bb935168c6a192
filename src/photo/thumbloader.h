#pragma once

#include <QImage>
#include <QSemaphore>
#include <QThread>

#include <array>
#include <atomic>
#include <functional>

namespace velmora {

class TIpodPhotoDb;
class TPreviewReader;

// Fills the previews (Thumb) of every picture in the background while the
// picture browser is already shown. Library mode decodes each picture's
// preview block of the device's thumbnail file; where there is none, and in
// camera mode, each picture file gives the thumbnail it embeds in its head
// (TPreviewReader): videos and unknown files get a placeholder of their kind
// and are not read. Reads go block by block and a stop request is honoured
// between two blocks. Pictures that already have a preview are passed over,
// so a run that was stopped (for a transfer) can be started again to finish
// the rest. It works on the current photo library.
//
// Reports reach the UI thread in order: OnProgress(index, total) after every
// item, OnDone(completed) once at the end. They pass through a small queue:
// the loader goes on with the next pictures while the UI thread serves the
// reports so far (all waiting ones in one pass), and waits only when
// kReportsInFlight of them are still unserved, so the loader never runs far
// ahead of the window and the window never waits for the device. The done
// report is awaited before the thread ends.
//
// The owner stops it with Terminate(); the destructor waits for the end
// while it keeps serving the loader's reports (the last OnProgress and the
// OnDone still run), then releases it. Create and destroy it on the UI thread.
class TLoadAllThumbnailThd : public QThread {
    Q_OBJECT
public:
    using TProgressHandler = std::function<void(int index, int total)>;
    using TDoneHandler = std::function<void(bool completed)>;

    // Starts at once, one step below normal priority.
    TLoadAllThumbnailThd(bool cameraMode, TProgressHandler onProgress, TDoneHandler onDone);
    ~TLoadAllThumbnailThd() override;

    const bool CameraMode;
    // Written by the loader only; the UI thread reads them inside the reports.
    int Index = -1;
    int Total = 0;
    bool Completed = true;
    // Bytes the run read from picture files (device thumbnail blocks not
    // counted); final once the run has ended.
    std::atomic<qint64> BytesRead{0};
    TProgressHandler OnProgress;
    TDoneHandler OnDone;

    // Asks the loader to stop after the current picture.
    void Terminate() { requestInterruption(); }
    // Waits for the end of the run, serving its reports meanwhile.
    void WaitServing();
    // The run's done report has been served (or it ended without one).
    bool Ended() const { return FEnded.load(); }

    // The camera placeholder: silver, with a white frame round its middle.
    static void DrawPlaceholder(QImage &bitmap);

protected:
    void run() override;

private:
    struct TReport {
        bool Done = false;
        int Index = 0;
        int Total = 0;
        bool Completed = true;
    };

    void LoadLibraryPreviews(TIpodPhotoDb &library);
    void LoadCameraPreviews(TIpodPhotoDb &library);
    // The preview of one device file, or the placeholder of its kind
    // (placeholder true); false when the run was asked to stop meanwhile.
    bool ReadFilePreview(TIpodPhotoDb &library, TPreviewReader &reader, const QString &path, QImage &preview,
                         bool &placeholder);
    void DoProgress();
    void DoDone();
    void HandOver(const TReport &report);
    // UI thread: runs the reports waiting, if any.
    void Serve();
    bool ServeOne();

public:
    // Reports the loader may be ahead of the window by. Each report costs
    // the window one repaint of a cell; serving them in batches keeps the
    // loader from waiting on every wake-up of the UI thread.
    static constexpr int kReportsInFlight = 128;

private:
    // A ring of reports with one writer (the loader) and one reader (the UI
    // thread); the semaphores order the slots' writes before their reads.
    std::array<TReport, kReportsInFlight> FReports;
    int FWriteAt = 0;             // loader only
    int FReadAt = 0;              // UI thread only
    QSemaphore FSlotFree{kReportsInFlight};
    QSemaphore FSlotFull{0};
    std::atomic<bool> FServePending{false};
    std::atomic<bool> FEnded{false};
    bool FWaited = false;
};

} // namespace velmora
