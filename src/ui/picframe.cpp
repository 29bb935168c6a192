#include "picframe.h"

#include "ipoddevice.h"
#include "messages.h"
#include "photodb.h"
#include "picturelistmodel.h"
#include "progressdialog.h"
#include "textorder.h"
#include "thumbloader.h"
#include "transform.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QEventLoop>

#include <atomic>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QScopedValueRollback>
#include <QSplitter>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace velmora {

namespace {
// Node images; the camera-roll node is told from the others by its image.
enum TNodeImage { ImgAlbums, ImgAlbum, ImgCameraRoll };
constexpr int kImageRole = Qt::UserRole + 1;

const QString kPicturesText = QStringLiteral(" pictures");
// The usual length of a camera's file names (DCF: four letters, four digits),
// with the widest extension iPhones write.
const QString kCameraNameSample = QStringLiteral("IMG_0000.HEIC");

QIcon NodeIcon(TNodeImage image)
{
    QPixmap pixmap(16, 20);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    static const QColor colours[] = {QColor(70, 80, 96), QColor(38, 140, 110), QColor(200, 90, 60)};
    p.setPen(Qt::NoPen);
    p.setBrush(colours[image]);
    p.drawRoundedRect(QRectF(1, 3, 14, 14), 3, 3);
    p.setPen(QPen(Qt::white, 1.3));
    p.setBrush(Qt::NoBrush);
    switch (image) {
    case ImgAlbums:
        p.drawRect(QRectF(3.5, 7.5, 7, 6));
        p.drawLine(QPointF(5.5, 5.5), QPointF(12.5, 5.5));
        p.drawLine(QPointF(12.5, 5.5), QPointF(12.5, 11.5));
        break;
    case ImgAlbum:
        p.drawRect(QRectF(4, 6, 8, 8));
        p.drawLine(QPointF(4.5, 13), QPointF(7.5, 9.5));
        p.drawLine(QPointF(7.5, 9.5), QPointF(11.5, 13));
        break;
    case ImgCameraRoll:
        p.drawRoundedRect(QRectF(3.5, 7, 9, 7), 1.5, 1.5);
        p.drawEllipse(QPointF(8, 10.5), 2, 2);
        p.drawLine(QPointF(6, 6.5), QPointF(10, 6.5));
        break;
    }
    return QIcon(pixmap);
}

QTreeWidgetItem *MakeNode(const QString &caption, TNodeImage image)
{
    auto *node = new QTreeWidgetItem({caption});
    node->setIcon(0, NodeIcon(image));
    node->setData(0, kImageRole, int(image));
    return node;
}

int NodeImage(const QTreeWidgetItem *node)
{
    return node->data(0, kImageRole).toInt();
}

// Shows the camera folder in the file manager: a folder of a mounted iPod is
// opened locally; an iOS device's camera folder has no local path.
void OpenCameraFolder(const QString &folder)
{
    if (folder.startsWith(u'/') && QFileInfo(folder).isDir())
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}
} // namespace

TPicFrame::TPicFrame(QWidget *owner) : TBrowserFrame(owner)
{
    // The list's captions are in the desktop's own font.
    auto *splitter = MakeBody(Sb);
    PicList = MakeCategoryTree(splitter, QStringLiteral("PicList"));
    FAlbumsNode = MakeNode(QStringLiteral("Albums"), ImgAlbums);
    PicList->addTopLevelItem(FAlbumsNode);
    FAlbumsNode->setExpanded(true);

    auto *mainPnl = new QWidget(splitter);
    mainPnl->setObjectName(QStringLiteral("MainPnl"));
    auto *mainLayout = new QVBoxLayout(mainPnl);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);
    HeaderPnl = new QWidget(mainPnl);
    HeaderPnl->setObjectName(QStringLiteral("HeaderPnl"));
    HeaderPnl->setFixedHeight(22);
    HeaderPnl->setAutoFillBackground(true);
    QPalette headerColours = HeaderPnl->palette();
    headerColours.setColor(QPalette::Window, QColor(251, 252, 253));
    HeaderPnl->setPalette(headerColours);
    auto *headerLayout = new QVBoxLayout(HeaderPnl);
    headerLayout->setContentsMargins(6, 0, 0, 0);
    headerLayout->setSpacing(0);
    AllPicCb = new QCheckBox(QStringLiteral("All pictures"), HeaderPnl);
    AllPicCb->setObjectName(QStringLiteral("AllPicCb"));
    AllPicCb->setChecked(true);
    headerLayout->addWidget(AllPicCb, 1);
    auto *lineShp = new QFrame(HeaderPnl);
    lineShp->setObjectName(QStringLiteral("LineShp"));
    lineShp->setFixedHeight(1);
    lineShp->setStyleSheet(QStringLiteral("QFrame#LineShp { background: rgb(236,245,255); }"));
    headerLayout->addWidget(lineShp);
    mainLayout->addWidget(HeaderPnl);

    PictureList = new QListView(mainPnl);
    PictureList->setObjectName(QStringLiteral("PictureList"));
    PictureList->setFrameShape(QFrame::NoFrame);
    PictureList->setViewMode(QListView::IconMode);
    PictureList->setMovement(QListView::Static);
    PictureList->setResizeMode(QListView::Adjust);
    PictureList->setFlow(QListView::LeftToRight);
    PictureList->setWrapping(true);
    // Every cell has the same size, which keeps the layout of 10,000
    // pictures a matter of arithmetic.
    PictureList->setUniformItemSizes(true);
    PictureList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    PictureList->setSelectionRectVisible(true);
    PictureList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    PictureList->setSpacing(0);
    FModel = new TPictureListModel(this);
    FDelegate = new TPictureDelegate(this);
    PictureList->setItemDelegate(FDelegate);
    PictureList->setModel(FModel);
    mainLayout->addWidget(PictureList, 1);

    splitter->addWidget(PicList);
    splitter->addWidget(mainPnl);
    splitter->setSizes({225, 800});
    splitter->setStretchFactor(1, 1);

    ShowFolder = OpenCameraFolder;

    FLibrary = std::make_unique<TIpodPhotoDb>(CurrentDevice, true);
    FModel->SetLibrary(FLibrary.get());
    CurrentPhotoDb = FLibrary.get();

    connect(AllPicCb, &QCheckBox::clicked, this, &TPicFrame::AllPicCbClick);
    // The "All" box shows the ticks of the view's items.
    connect(FModel, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &, const QModelIndex &, const QList<int> &roles) {
                if (roles.isEmpty() || roles.contains(Qt::CheckStateRole))
                    ShowAllPicState();
            });
    connect(FModel, &QAbstractItemModel::modelReset, this, &TPicFrame::ShowAllPicState);
    AddTickCommands(
        PictureList,
        [this](int row) { return FModel->data(FModel->index(row), Qt::CheckStateRole).toInt() == Qt::Checked; },
        [this](const std::vector<int> &rows, bool checked) { FModel->SetRowsChecked(rows, checked); });
}

TPicFrame::~TPicFrame()
{
    // A library still being read goes first: the reader works on it.
    if (FLibraryReader) {
        FLibraryReader->wait();
        FLibraryReader.reset();
    }
    // Freed from inside LoadLibraryView's wait: that wait ends too.
    if (FWaitingLoop)
        FWaitingLoop->quit();
    // The loader stops after its current picture; its last reports still
    // reach this frame while it is whole.
    if (FLoader) {
        FLoader->Terminate();
        FLoader->WaitServing();
        FLoader.reset();
    }
    FModel->Clear();
    if (CurrentPhotoDb == FLibrary.get())
        CurrentPhotoDb = nullptr;
    PictureList->setModel(nullptr);
    FModel->SetLibrary(nullptr);
}

void TPicFrame::LoadLibraryView()
{
    // A phone's library (fetching Photos.sqlite over the file service,
    // opening it, the queries) takes seconds: it is read on a thread of its
    // own while the window goes on painting and answering.
    bool loaded = false;
    if (FLibrary->Device) {
        Sb->setText(QStringLiteral("Loading, please wait ..."));
        auto result = std::make_shared<std::atomic<bool>>(false);
        QEventLoop waiting;
        FLibraryReader.reset(QThread::create([library = FLibrary.get(), result] { *result = library->LoadPhotoLibrary(); }));
        FLibraryReader->setObjectName(QStringLiteral("PhotoLibraryReader"));
        connect(FLibraryReader.get(), &QThread::finished, &waiting, &QEventLoop::quit, Qt::QueuedConnection);
        QPointer<TPicFrame> self(this);
        FLibraryReader->start();
        FWaitingLoop = &waiting;
        waiting.exec();
        // The window may have let the browser go meanwhile (the device was
        // lost); its destructor waited for the reader.
        if (!self)
            return;
        FWaitingLoop = nullptr;
        FLibraryReader->wait();
        FLibraryReader.reset();
        loaded = result->load();
    }
    if (!loaded) {
        Messages::Information(this, QStringLiteral("Either the photo library is empty or it cannot be accessed currently."));
        Sb->clear();
        return;
    }
    // Cell: the preview, its border twice on each side, two lines of caption.
    // A library of camera photos only has no preview cell; its previews are
    // drawn at the loader's default size.
    QSize thumb(FLibrary->Photos.ThumbnailWidth, FLibrary->Photos.ThumbnailHeight);
    if (thumb.width() <= 0)
        thumb.setWidth(100);
    if (thumb.height() <= 0)
        thumb.setHeight(100);
    const int border = TPictureDelegate::kItemBorder;
    FDelegate->SetThumbnailSize(thumb);
    // The cell is wide enough for a camera's file name ("IMG_0000.HEIC") beside
    // the check box, so camera photos show their names whole.
    FDelegate->SetCellSize(QSize(std::max(4 * border + thumb.width(),
                                          TPictureDelegate::CaptionCellWidth(PictureList->fontMetrics(), kCameraNameSample)),
                                 4 * border + thumb.height() + 2 * PictureList->fontMetrics().height()));
    BuildAlbumTree();
    FLibraryShown = true;
    StartLoader(false);
    AllPicCb->setEnabled(false);
}

void TPicFrame::BuildAlbumTree()
{
    disconnect(PicList, &QTreeWidget::itemSelectionChanged, this, &TPicFrame::PicListSelectionChanged);
    for (int a = 1; a < FLibrary->Albums.Count(); ++a)
        FAlbumsNode->addChild(MakeNode(FLibrary->Albums.GetItem(a).Name, ImgAlbum));
    if (FLibrary->Device && FLibrary->Device->HasDcim()) {
        FCameraNode = MakeNode(QStringLiteral("Camera roll"), ImgCameraRoll);
        PicList->addTopLevelItem(FCameraNode);
    }
    FAlbumsNode->setExpanded(true);
    connect(PicList, &QTreeWidget::itemSelectionChanged, this, &TPicFrame::PicListSelectionChanged);
    PicList->setCurrentItem(FAlbumsNode);
    if (!FAlbumsNode->isSelected())
        FAlbumsNode->setSelected(true);
    PicListSelectionChanged();
}

void TPicFrame::PicListSelectionChanged()
{
    const QList<QTreeWidgetItem *> selected = PicList->selectedItems();
    if (selected.isEmpty())
        return;
    QTreeWidgetItem *node = selected.first();
    node->setExpanded(true);
    if (NodeImage(node) == ImgCameraRoll) {
        if (FLibrary->CameraPhotos.Count() > kMaxListedCameraPhotos) {
            ShowCameraHint();
            PicList->setCurrentItem(FAlbumsNode);
            return;
        }
        AllPicCb->setText(node->text(0));
        ViewText = FillCameraRoll();
        Sb->setText(ViewText);
        return;
    }
    AllPicCb->setText(node->text(0));
    // The album index is the node's position in the whole tree.
    const int album = node == FAlbumsNode ? 0 : FAlbumsNode->indexOfChild(node) + 1;
    ViewText = FillPictureList(album);
    Sb->setText(ViewText);
}

QString TPicFrame::FillPictureList(int album)
{
    std::vector<int> tags;
    if (album >= 0 && album < FLibrary->Albums.Count()) {
        const TPhotoAlbumItem &entry = FLibrary->Albums.GetItem(album);
        const int count = std::min<int>(entry.Count, int(entry.Indices.size()));
        tags.reserve(size_t(std::max(0, count)));
        for (int k = 0; k < count; ++k) {
            const int index = entry.Indices[size_t(k)];
            if (index >= 0 && index < FLibrary->Photos.Count())
                tags.push_back(index);
        }
    }
    const QString text = QString::number(tags.size()) + kPicturesText;
    FModel->SetItems(std::move(tags), false);
    return text;
}

QString TPicFrame::FillCameraRoll()
{
    const int count = FLibrary->CameraPhotos.Count();
    std::vector<int> tags(size_t(std::max(0, count)));
    for (int i = 0; i < count; ++i)
        tags[size_t(i)] = i;
    FModel->SetItems(std::move(tags), true);
    if (count > 0 && !FCameraPreviewsStarted) {
        FCameraPreviewsStarted = true;
        PicList->setEnabled(false);
        FLoaded = false;
        AllPicCb->setEnabled(false);
        StartLoader(true);
    }
    return QString::number(count) + kPicturesText;
}

void TPicFrame::StartLoader(bool cameraMode)
{
    // One loader at a time: the finished one goes before the next starts.
    FLoader.reset();
    SetThumbnailsLoading(true);
    FLoader = std::make_unique<TLoadAllThumbnailThd>(
        cameraMode, [this](int index, int total) { LoaderProgress(index, total); },
        [this](bool completed) { LoaderDone(completed); });
}

void TPicFrame::SetThumbnailsLoading(bool loading)
{
    if (FLibrary->Device)
        FLibrary->Device->ThumbnailsLoading = loading;
}

void TPicFrame::LoaderProgress(int index, int total)
{
    // The report comes after a preview is loaded: index 0 is the first done,
    // so the count reads 1 / N up to N / N.
    Sb->setText(QStringLiteral("Loading preview:  ") + QString::number(index + 1) + QStringLiteral(" / ")
                + QString::number(total));
    FModel->PreviewArrived(index);
}

void TPicFrame::LoaderDone(bool completed)
{
    SetThumbnailsLoading(false);
    FLoaded = true;
    PicList->setEnabled(true);
    AllPicCb->setEnabled(true);
    // A run stopped for a transfer is taken up again after it: no failure.
    if (FPausingLoader) {
        Sb->setText(ViewText);
        return;
    }
    Sb->setText(completed ? ViewText : QStringLiteral("Some pictures cannot be loaded this time"));
    Q_EMIT PreviewsLoaded(completed);
}

void TPicFrame::ShowCameraHint()
{
    QString name = FLibrary->Device ? FLibrary->Device->GetDeviceName() : QString();
    if (name.isEmpty())
        name = QStringLiteral("device");
    Messages::Information(this, QStringLiteral("Please open the file manager, select the \"") + name
                                    + QStringLiteral("\".\r\rYou can find all the photos in its \"DCIM\" folder."));
    if (ShowFolder && FLibrary->Device)
        ShowFolder(FLibrary->Device->DcimPath());
}

void TPicFrame::AllPicCbClick()
{
    // A click ticks every item unless every one is ticked already: the
    // first click on a partly ticked or unticked view ticks it all.
    FModel->SetAllChecked(FModel->CheckState() != Qt::Checked);
    ShowAllPicState();
}

void TPicFrame::ShowAllPicState()
{
    AllPicCb->setCheckState(FModel->CheckState());
}

bool TPicFrame::SearchNext(const QString &text)
{
    if (!PicList->isEnabled() || PicList->topLevelItemCount() == 0)
        return false;
    const QString needle = TextOrder::SearchFold(text);
    for (int k = 0; k < FAlbumsNode->childCount(); ++k) {
        QTreeWidgetItem *album = FAlbumsNode->child(k);
        if (TextOrder::ContainsFolded(album->text(0), needle)) {
            PicList->setCurrentItem(album);
            return true;
        }
    }
    return false;
}

QString TPicFrame::LastReport() const
{
    return FLibrary ? FLibrary->ErrorLog : QString();
}

bool TPicFrame::Busy() const
{
    // A running preview loader is not: the main window frees this browser
    // on a loss, which stops the loader and waits for it.
    return FTransferring || (FCopyThread && !FCopyThread->isFinished());
}

bool TPicFrame::StartTransfer()
{
    const QScopedValueRollback transferring(FTransferring, true);
    // Previews still loading: the loader stops (it asks between two blocks
    // of a file, so within a moment) and takes up the pictures it has not
    // done once the transfer has ended. The copy has the device to itself.
    int resume = -1;
    if (FLoader && !FLoader->Ended()) {
        resume = FLoader->CameraMode ? 1 : 0;
        const QScopedValueRollback pausing(FPausingLoader, true);
        FLoader->Terminate();
        FLoader->WaitServing();
    }
    const bool ran = RunTransfer();
    if (resume >= 0) {
        const bool camera = resume == 1;
        if (FCopyThread && !FCopyThread->isFinished())
            connect(FCopyThread.data(), &QThread::finished, this, [this, camera] { ResumeLoader(camera); },
                    Qt::QueuedConnection);
        else
            ResumeLoader(camera);
    }
    return ran;
}

void TPicFrame::ResumeLoader(bool cameraMode)
{
    FLoaded = false;
    PicList->setEnabled(false);
    AllPicCb->setEnabled(false);
    StartLoader(cameraMode);
}

bool TPicFrame::RunTransfer()
{
    if (FLibrary->Device && FLibrary->Device->ThumbnailsLoading) {
        Messages::Show(this, Messages::TIcon::Information, QStringLiteral("Loading preview of pictures, please wait."));
        return false;
    }
    const int camera = FLibrary->CameraPhotos.CheckedCount;
    const int total = camera + FLibrary->Photos.CheckedCount;
    if (total <= 0) {
        Messages::Information(this, QStringLiteral("Please select photos you want to transfer by checking their checkboxes."));
        return false;
    }
    QString folder;
    {
        TTransForm options(this);
        // Read after "Transfer selected ": "7 pictures, 2 of them in the camera roll".
        QString summary = QString::number(total) + kPicturesText;
        if (camera > 0)
            summary += QStringLiteral(", ") + QString::number(camera) + QStringLiteral(" of them in the camera roll");
        options.ShowTransferOptions(summary, TTransForm::TMode::Pictures);
        if (options.DestEdt->text().isEmpty()) {
            QString proposed;
            TIpodPhotoDb::DefaultPictureFolder(proposed);
            options.DestEdt->setText(proposed);
        }
        if (options.exec() != QDialog::Accepted)
            return false;
        folder = options.Folder();
        if (!FLibrary->PrepareTarget(folder)) {
            Messages::Warning(this, folder);
            return false;
        }
        FLibrary->UseAlbumFolders = options.SchemeIndex == 0;
    }
    {
        TProgressDialog progress(this);
        progress.RunTransfer(folder, false, false, total);
        // "Done" can be pressed a moment before the thread has returned.
        FCopyThread = progress.Thread();
    }
    return true;
}

} // namespace velmora
