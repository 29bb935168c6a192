/*
 * The music browser: a category tree of media kinds and playlists, beside a checkable track list
 * and the cover pane. The constructor creates the library for CurrentDevice, binds it to the track
 * model and publishes it as CurrentMusicDb. LoadLibraryView loads the library; BuildCategoryTree
 * then adds the playlist nodes and selects the Library node. Its selection handler uses
 * FillTrackList to turn the chosen node into the model's rows and the status text. Ticks go
 * through the model (from the header box and the tick commands), sorting goes through header
 * section clicks, and StartTransfer runs the options dialog and then the progress dialog, while
 * FTransferring and FCopyThread feed Busy.
 */
#include "mediaframe.h"

#include "checkheader.h"
#include "copythread.h"
#include "coverpane.h"
#include "ipoddevice.h"
#include "messages.h"
#include "musicdb.h"
#include "progressdialog.h"
#include "textorder.h"
#include "tracklistmodel.h"
#include "transform.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScopedValueRollback>
#include <QSplitter>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace velmora {

namespace {
// Node images, in the order of the category tree.
enum TNodeImage { ImgMusic, ImgMovies, ImgBooks, ImgTones, ImgPlaylist, ImgLibrary, ImgSmart };
// The first view number that stands for a playlist (playlist = view - 3).
constexpr int kFirstPlaylistView = 4;

QIcon NodeIcon(TNodeImage image)
{
    // Each icon is a 16x20 pixmap: a coloured rounded square with a white glyph drawn on top.
    QPixmap pixmap(16, 20);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    static const QColor colours[] = {QColor(38, 110, 196), QColor(180, 80, 160), QColor(200, 120, 40),
                                     QColor(60, 160, 150), QColor(90, 100, 120), QColor(70, 80, 96),
                                     QColor(130, 90, 200)};
    p.setPen(Qt::NoPen);
    // The colour array has seven entries in TNodeImage order, so the enum value indexes it
    // directly.
    p.setBrush(colours[image]);
    p.drawRoundedRect(QRectF(1, 3, 14, 14), 3, 3);
    p.setPen(QPen(Qt::white, 1.4));
    p.setBrush(Qt::NoBrush);
    switch (image) {
    case ImgMusic:
        p.drawLine(QPointF(10, 6), QPointF(10, 13));
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(7.5, 13), 2.2, 1.8);
        break;
    case ImgMovies:
        p.drawRect(QRectF(4, 7, 8, 6));
        break;
    case ImgBooks:
        p.drawLine(QPointF(8, 6), QPointF(8, 14));
        p.drawRect(QRectF(4, 6, 8, 8));
        break;
    case ImgTones:
        // Qt arc angles are in sixteenths of a degree, so each arc runs from 30 to 150 degrees.
        p.drawArc(QRectF(4, 6, 8, 8), 30 * 16, 120 * 16);
        p.drawArc(QRectF(6, 8, 4, 4), 30 * 16, 120 * 16);
        break;
    case ImgPlaylist:
    case ImgSmart:
        for (int i = 0; i < 3; ++i)
            p.drawLine(QPointF(4, 7 + i * 3), QPointF(12, 7 + i * 3));
        if (image == ImgSmart) {
            p.setBrush(Qt::white);
            p.drawEllipse(QPointF(12, 13), 1.6, 1.6);
        }
        break;
    case ImgLibrary:
        p.drawRect(QRectF(4, 6, 3, 8));
        p.drawRect(QRectF(8, 6, 4, 8));
        break;
    }
    return QIcon(pixmap);
}

QString CountText(qsizetype count, qint64 bytes)
{
    // Example: 12 tracks give "12 tracks " followed by the library's size text for the bytes.
    return QString::number(count) + QStringLiteral(" tracks ") + TIpodMusicDb::FormatSizeText(bytes);
}
} // namespace

TMediaFrame::TMediaFrame(QWidget *owner) : TBrowserFrame(owner)
{
    auto *splitter = MakeBody(Sb);
    MediaList = MakeCategoryTree(splitter, QStringLiteral("MediaList"));

    FLibraryNode = new QTreeWidgetItem(MediaList, {QStringLiteral("Library")});
    FLibraryNode->setIcon(0, NodeIcon(ImgLibrary));
    // The four kind nodes become children 0 to 3, which FillTrackList reads as view numbers and
    // takes as TMediaKind values. Playlist nodes follow from child 4 on.
    const std::pair<const char *, TNodeImage> categories[] = {
        {"Music", ImgMusic}, {"Movies", ImgMovies}, {"Books", ImgBooks}, {"Tones", ImgTones}};
    for (const auto &[caption, image] : categories)
        (new QTreeWidgetItem(FLibraryNode, {QString::fromLatin1(caption)}))->setIcon(0, NodeIcon(image));
    FLibraryNode->setExpanded(true);

    auto *listPanel = new QWidget(splitter);
    listPanel->setObjectName(QStringLiteral("MainPnl"));
    auto *listLayout = new QVBoxLayout(listPanel);
    listLayout->setContentsMargins(0, 0, 0, 0);
    MusicList = new QTreeView(listPanel);
    MusicList->setObjectName(QStringLiteral("MusicList"));
    MusicList->setFrameShape(QFrame::NoFrame);
    MusicList->setRootIsDecorated(false);
    MusicList->setUniformRowHeights(true);
    MusicList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    MusicList->setSelectionBehavior(QAbstractItemView::SelectRows);
    MusicList->setAllColumnsShowFocus(false);
    MusicList->setFocusPolicy(Qt::StrongFocus);
    MusicList->setIconSize(QSize(10, 10));
    MusicList->setStyleSheet(QStringLiteral(
        "QTreeView#MusicList::item { height: 20px; }"
        "QTreeView#MusicList::item:selected:active { background: rgb(61,128,223); color: white;"
        " border-top: 1px solid rgb(125,170,234); border-bottom: 1px solid rgb(125,170,234); }"
        "QTreeView#MusicList::item:selected:!active { background: rgb(215,214,218); color: black;"
        " border-top: 1px solid rgb(224,223,227); border-bottom: 1px solid rgb(224,223,227); }"));
    FModel = new TTrackListModel(this);
    MusicList->setModel(FModel);
    // The header's check box sits in the name column and starts ticked. Its toggle is connected to
    // SetAllChecked below.
    Header = new TCheckHeader(TTrackListModel::ColName, MusicList);
    Header->setFixedHeight(22);
    MusicList->setHeader(Header);
    Header->setSectionsClickable(true);
    Header->setSortIndicatorShown(false);
    Header->setStretchLastSection(false);
    // The mark column is fixed at 22 pixels, and the name column stretches over the width the
    // other columns leave.
    Header->setSectionResizeMode(TTrackListModel::ColMark, QHeaderView::Fixed);
    Header->setSectionResizeMode(TTrackListModel::ColName, QHeaderView::Stretch);
    Header->resizeSection(TTrackListModel::ColMark, 22);
    Header->resizeSection(TTrackListModel::ColTime, 60);
    Header->resizeSection(TTrackListModel::ColArtist, 120);
    Header->resizeSection(TTrackListModel::ColAlbum, 120);
    Header->resizeSection(TTrackListModel::ColSize, 80);
    Header->SetChecked(true);
    MusicList->setEnabled(false);
    // The selected track's cover stands beside the list.
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(MusicList, 1);
    auto *coverColumn = new QVBoxLayout;
    coverColumn->setContentsMargins(8, 8, 8, 8);
    CoverPane = new TCoverPane(CurrentDevice, listPanel);
    coverColumn->addWidget(CoverPane);
    coverColumn->addStretch();
    row->addLayout(coverColumn);
    listLayout->addLayout(row);

    splitter->addWidget(MediaList);
    splitter->addWidget(listPanel);
    splitter->setSizes({225, 800});
    splitter->setStretchFactor(1, 1);

    // The frame owns the library. CurrentMusicDb points at it until the destructor clears it.
    FLibrary = std::make_unique<TIpodMusicDb>(CurrentDevice);
    FModel->SetLibrary(FLibrary.get());
    CurrentMusicDb = FLibrary.get();

    connect(Header, &TCheckHeader::CheckToggled, FModel, &TTrackListModel::SetAllChecked);
    AddTickCommands(
        MusicList,
        [this](int row) {
            // A row's tick is read through the model's check role on the name column.
            return FModel->data(FModel->index(row, TTrackListModel::ColName), Qt::CheckStateRole).toInt() == Qt::Checked;
        },
        [this](const std::vector<int> &rows, bool checked) { FModel->SetRowsChecked(rows, checked); });
    connect(MusicList->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) {
                // The view row goes through TrackAt to the track's index in the library. ShowTrack
                // gets a pointer into Tracks and copies the track before the worker uses it.
                CoverPane->ShowTrack(current.isValid() ? &FLibrary->Tracks[FModel->TrackAt(current.row())] : nullptr);
            });
    // Box clicks never reach sectionClicked, because TCheckHeader swallows them. Other section
    // clicks sort.
    connect(Header, &QHeaderView::sectionClicked, this, &TMediaFrame::HeaderClicked);
}

TMediaFrame::~TMediaFrame()
{
    // The global is cleared only if it still points at this frame's library.
    if (CurrentMusicDb == FLibrary.get())
        CurrentMusicDb = nullptr;
    // FLibrary, a member, is destroyed right after this body, while the model, a child of the
    // frame, lives until the base destructor. Detaching both first keeps the model from holding
    // the freed library.
    MusicList->setModel(nullptr);
    FModel->SetLibrary(nullptr);
}

void TMediaFrame::LoadLibraryView()
{
    // Without a device nothing is loaded, so Tracks stays empty and the message below appears.
    if (FLibrary->Device)
        FLibrary->LoadMediaLibrary(true);
    if (FLibrary->Tracks.Count() == 0) {
        Messages::Information(this, QStringLiteral("Either the media library is empty or it cannot be accessed currently."));
        // This clears "Loading ...". The tree and list stay disabled and FLoaded stays false.
        Sb->clear();
        return;
    }
    BuildCategoryTree();
    MediaList->setEnabled(true);
    MusicList->setEnabled(true);
    FLoaded = true;
}

void TMediaFrame::BuildCategoryTree()
{
    // The handler is disconnected while nodes are added and connected once afterwards. A repeated
    // call therefore leaves exactly one connection, and the handler runs once, explicitly, at the
    // end.
    disconnect(MediaList, &QTreeWidget::itemSelectionChanged, this, &TMediaFrame::MediaListSelectionChanged);
    // Playlist 0 gets no node, since the Library node lists all tracks. Playlist p becomes child p
    // + 3: playlist 1 is child 4, and FillTrackList maps 4 back to 4 - 3 = 1.
    for (int p = 1; p < FLibrary->Playlists.Count(); ++p) {
        const TPlayListItem &playlist = FLibrary->Playlists.GetItem(p);
        auto *node = new QTreeWidgetItem(FLibraryNode, {playlist.Name});
        node->setIcon(0, NodeIcon(playlist.Smart ? ImgSmart : ImgPlaylist));
    }
    connect(MediaList, &QTreeWidget::itemSelectionChanged, this, &TMediaFrame::MediaListSelectionChanged);
    MediaList->setCurrentItem(FLibraryNode);
    // The node is also selected explicitly, so that MediaListSelectionChanged finds a selected
    // item.
    if (!FLibraryNode->isSelected())
        FLibraryNode->setSelected(true);
    // This is called directly because selecting a node that is already selected emits no change.
    MediaListSelectionChanged();
}

void TMediaFrame::MediaListSelectionChanged()
{
    const QList<QTreeWidgetItem *> selected = MediaList->selectedItems();
    if (selected.isEmpty())
        return;
    QTreeWidgetItem *node = selected.first();
    // The Library node gives -1, the kind nodes 0 to 3, and the playlist nodes 4 and up.
    const int view = node == FLibraryNode ? -1 : FLibraryNode->indexOfChild(node);
    ViewText = FillTrackList(view);
    Sb->setText(ViewText);
}

QString TMediaFrame::FillTrackList(int view)
{
    const TTrackList &tracks = FLibrary->Tracks;
    std::vector<int> rows;
    qint64 bytes = 0;
    auto addKind = [&](TMediaKind kind) {
        for (int i = 0; i < tracks.Count(); ++i)
            if (tracks[i].Kind == kind) {
                rows.push_back(i);
                bytes += tracks[i].Size;
            }
    };
    QString text;
    if (view < 0) {
        // All tracks in library order. The byte total comes from TotalSize instead of a sum.
        rows.resize(size_t(tracks.Count()));
        for (int i = 0; i < tracks.Count(); ++i)
            rows[size_t(i)] = i;
        bytes = FLibrary->TotalSize;
    } else if (view < kFirstPlaylistView) {
        addKind(TMediaKind(view));
    } else {
        const int p = view - 3;
        // An index beyond the playlists leaves the list empty.
        if (p < FLibrary->Playlists.Count()) {
            const TPlayListItem &playlist = FLibrary->Playlists.GetItem(p);
            if (playlist.VoiceMemos) {
                addKind(mkVoiceMemo);
            } else {
                // Members are found through the id index, first match as a
                // scan from the start would find it.
                for (int j = 0; j < playlist.TrackCount && j < int(playlist.TrackIds.size()); ++j) {
                    const int index = tracks.IndexOfTrackId(playlist.GetTrackId(j));
                    if (index < 0)
                        continue;
                    rows.push_back(index);
                    bytes += tracks[index].Size;
                }
            }
        }
    }
    // The text is built before the rows are moved into the model.
    text = CountText(qsizetype(rows.size()), bytes);
    FModel->SetRows(std::move(rows));
    return text;
}

void TMediaFrame::HeaderClicked(int section)
{
    // Clicking the sorted column again reverses the order. A different column starts ascending.
    Qt::SortOrder order = Qt::AscendingOrder;
    if (FModel->SortColumn() == section)
        order = FModel->SortOrder() == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    FModel->sort(section, order);
    Header->setSortIndicatorShown(true);
    Header->setSortIndicator(section, order);
}

bool TMediaFrame::SearchNext(const QString &text)
{
    const int count = FModel->rowCount();
    // Before loading, the tree is disabled, so a search finds nothing.
    if (!MediaList->isEnabled() || count == 0)
        return false;
    const QString needle = TextOrder::SearchFold(text);
    QItemSelectionModel *selection = MusicList->selectionModel();
    int selected = -1;
    // The search starts from the topmost selected row.
    const QModelIndexList rows = selection->selectedRows();
    if (!rows.isEmpty()) {
        selected = rows.first().row();
        for (const QModelIndex &row : rows)
            selected = std::min(selected, row.row());
    }
    const TTrackList &tracks = FLibrary->Tracks;
    auto matches = [&](int row) {
        const TTrackItem &track = tracks[FModel->TrackAt(row)];
        return TextOrder::ContainsFolded(track.Title, needle) || TextOrder::ContainsFolded(track.Album, needle)
            || TextOrder::ContainsFolded(track.Artist, needle);
    };
    // Example with 5 rows: with row 2 selected, rows 3, 4, 0 and 1 are tested. With the last row,
    // 4, selected, the start is 0 and rows 0 to 3 are tested. With no selection, rows 0 to 4 are
    // tested.
    const int start = selected < 0 || selected == count - 1 ? 0 : selected + 1;
    for (int step = 0, row = start; step < count; ++step, row = (row + 1) % count) {
        if (row == selected)
            break; // back at the selected row: it is never tested
        if (selected < 0 && step > 0 && row == 0)
            break; // without a selection the walk does not wrap
        if (!matches(row))
            continue;
        const QModelIndex found = FModel->index(row, TTrackListModel::ColName);
        // Only the topmost selected row is deselected; any other selected rows stay selected.
        if (selected >= 0)
            selection->select(FModel->index(selected, 0),
                              QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
        selection->select(found, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // NoUpdate moves the current index without changing the selection. The currentChanged
        // connection then shows the found track's cover.
        selection->setCurrentIndex(found, QItemSelectionModel::NoUpdate);
        MusicList->scrollTo(found, QAbstractItemView::PositionAtCenter);
        return true;
    }
    return false;
}

QString TMediaFrame::LastReport() const
{
    return FLibrary ? FLibrary->ErrorLog : QString();
}

bool TMediaFrame::Busy() const
{
    return FTransferring || (FCopyThread && !FCopyThread->isFinished());
}

bool TMediaFrame::StartTransfer()
{
    // FTransferring is true for the whole call and goes back to its old value on every return, so
    // Busy covers the dialogs.
    const QScopedValueRollback transferring(FTransferring, true);
    TTrackList &tracks = FLibrary->Tracks;
    if (tracks.CheckedCount == 0) {
        Messages::Information(this, QStringLiteral("Please select tracks you want to transfer by checking their checkboxes."));
        return false;
    }
    QString folder;
    bool restore = false;
    {
        // The options dialog lives in its own scope, so it is gone before the progress dialog
        // opens.
        TTransForm options(this);
        options.ShowTransferOptions(QString::number(tracks.CheckedCount) + QStringLiteral(" tracks, about ")
                                        + TIpodMusicDb::FormatSizeText(tracks.CheckedSize),
                                    TTransForm::TMode::Music);
        // The default folder is filled in only when the dialog left the field empty.
        if (options.DestEdt->text().isEmpty())
            options.DestEdt->setText(FLibrary->DefaultMusicFolder());
        if (options.exec() != QDialog::Accepted)
            return false;
        folder = options.Folder();
        if (!FLibrary->PrepareTarget(folder)) {
            Messages::Warning(this, folder);
            return false;
        }
        FLibrary->NamingScheme = quint8(options.SchemeIndex);
        restore = options.RestoreToLibrary();
        // Playlist files are either both M3U8 and XSPF, or none.
        FLibrary->PlaylistFormats =
            options.SavePlaylistFiles() ? quint8(TIpodMusicDb::pfM3u8 | TIpodMusicDb::pfXspf) : quint8(0);
        FLibrary->SaveAlbumCovers = options.SaveAlbumCovers();
    }
    {
        TProgressDialog progress(this);
        progress.RunTransfer(folder, true, restore, tracks.CheckedCount, CoverPane->Art());
        // "Done" can be pressed a moment before the thread has returned.
        FCopyThread = progress.Thread();
    }
    // All rows are refreshed after the transfer.
    FModel->RefreshAll();
    return true;
}

} // namespace velmora
