#pragma once

#include "browserframe.h"

#include <QPointer>
#include <QThread>

#include <functional>
#include <memory>

class QCheckBox;
class QEventLoop;
class QLabel;
class QListView;
class QTreeWidget;
class QTreeWidgetItem;

namespace velmora {

class TIpodPhotoDb;
class TLoadAllThumbnailThd;
class TPictureDelegate;
class TPictureListModel;

// The picture browser: albums (and the camera roll) on the left, the
// pictures of the selected one as a grid of previews with check boxes on the
// right, previews loading in the background, and the Transfer command.
class TPicFrame : public TBrowserFrame {
    Q_OBJECT
public:
    // A camera roll longer than this is not listed: the user is sent to the
    // file manager instead.
    static constexpr int kMaxListedCameraPhotos = 300;

    explicit TPicFrame(QWidget *owner);
    ~TPicFrame() override;

    void LoadLibraryView() override;
    bool StartTransfer() override;
    bool SearchNext(const QString &text) override;
    QString LastReport() const override;
    bool Loaded() const override { return FLoaded; }
    // The library has been read and is shown (its previews may still be
    // loading): a transfer may start.
    bool LibraryShown() const { return FLibraryShown; }
    bool TransferReady() const override { return FLoaded || FLibraryShown; }
    bool Busy() const override;

    void BuildAlbumTree();
    // The status text of an album's view ("N pictures").
    QString FillPictureList(int album);
    QString FillCameraRoll();
    void ShowCameraHint();
    void AllPicCbClick();
    // AllPicCb shows whether all, some or none of the view's items are ticked.
    void ShowAllPicState();

    TIpodPhotoDb *Library() const { return FLibrary.get(); }
    TPictureListModel *Model() const { return FModel; }
    TPictureDelegate *Delegate() const { return FDelegate; }
    TLoadAllThumbnailThd *Loader() const { return FLoader.get(); }
    QTreeWidgetItem *AlbumsNode() const { return FAlbumsNode; }
    QTreeWidgetItem *CameraNode() const { return FCameraNode; }
    QString ViewText;

    QTreeWidget *PicList = nullptr;
    QWidget *HeaderPnl = nullptr;
    QCheckBox *AllPicCb = nullptr;
    QListView *PictureList = nullptr;
    QLabel *Sb = nullptr;

    // Shows the device's camera folder in the file manager; tests replace it.
    std::function<void(const QString &folder)> ShowFolder;

Q_SIGNALS:
    // A thumbnail run ended (after its done report was handled).
    void PreviewsLoaded(bool completed);

private:
    void PicListSelectionChanged();
    void StartLoader(bool cameraMode);
    void ResumeLoader(bool cameraMode);
    bool RunTransfer();
    void LoaderProgress(int index, int total);
    void LoaderDone(bool completed);
    void SetThumbnailsLoading(bool loading);

    std::unique_ptr<TIpodPhotoDb> FLibrary;
    std::unique_ptr<TLoadAllThumbnailThd> FLoader;
    std::unique_ptr<QThread> FLibraryReader; // reads the library, then goes
    QEventLoop *FWaitingLoop = nullptr; // the wait for it, while it runs
    TPictureListModel *FModel = nullptr;
    TPictureDelegate *FDelegate = nullptr;
    QTreeWidgetItem *FAlbumsNode = nullptr;
    QTreeWidgetItem *FCameraNode = nullptr;
    bool FLoaded = false;
    bool FLibraryShown = false;
    bool FPausingLoader = false;
    bool FCameraPreviewsStarted = false;
    bool FTransferring = false;
    QPointer<QThread> FCopyThread; // the last transfer's, until it has ended
};

} // namespace velmora
