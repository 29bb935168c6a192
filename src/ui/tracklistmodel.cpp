/*
 * Presents a list of track indices as a seven-column table over a TIpodMusicDb. Every cell is read
 * from the library's track at the moment the view asks, and check edits go back to the library
 * through CheckItem and UncheckItem. Sorting reorders only FRows, comparing cached collation keys
 * for text columns and raw numbers for the others. It then moves persistent indices so that
 * selections follow their tracks. SetLibrary must come before the rows are used, because every row
 * value indexes FLibrary->Tracks.
 */
#include "tracklistmodel.h"

#include "musicdb.h"
#include "textorder.h"

#include <QColor>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <unordered_map>

namespace velmora {

namespace {
// Even rows of the list (counted in display order) are tinted.
const QColor kEvenRow(241, 245, 250);

// The transfer marks: failed, copied, book or copied without the library.
QIcon Mark(const QColor &colour, bool cross)
{
    QPixmap pixmap(10, 10);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRectF(0, 0, 10, 10));
    p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
    if (cross) {
        p.drawLine(QPointF(3, 3), QPointF(7, 7));
        p.drawLine(QPointF(7, 3), QPointF(3, 7));
    } else {
        p.drawLine(QPointF(2.6, 5.2), QPointF(4.4, 7));
        p.drawLine(QPointF(4.4, 7), QPointF(7.6, 3.2));
    }
    return QIcon(pixmap);
}

} // namespace

TTrackListModel::TTrackListModel(QObject *parent) : QAbstractTableModel(parent)
{
    // The array index is the transfer state that data() looks up: 0 is a red cross, 1 a green tick
    // and 2 a blue tick.
    FMarks[0] = Mark(QColor(214, 48, 49), true);
    FMarks[1] = Mark(QColor(46, 160, 67), false);
    FMarks[2] = Mark(QColor(38, 110, 196), false);
}

void TTrackListModel::SetLibrary(TIpodMusicDb *library)
{
    beginResetModel();
    FLibrary = library;
    FRows.clear();
    // Cached keys are indexed by track position in the old library, so they are cleared with it.
    for (auto &keys : FSortKeys)
        keys.clear();
    endResetModel();
}

void TTrackListModel::SetRows(std::vector<int> trackIndices)
{
    beginResetModel();
    FRows = std::move(trackIndices);
    endResetModel();
    // The sort runs after the reset, so its layout signals describe the new rows. A sort chosen
    // earlier stays in force for each new row set.
    if (FSortColumn >= 0)
        sort(FSortColumn, FSortOrder);
}

int TTrackListModel::rowCount(const QModelIndex &parent) const
{
    // The model is a flat table: only the invisible root has children.
    return parent.isValid() ? 0 : int(FRows.size());
}

int TTrackListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TTrackListModel::data(const QModelIndex &index, int role) const
{
    if (!FLibrary || !index.isValid() || index.row() >= int(FRows.size()))
        return {};
    const TTrackItem &track = FLibrary->Tracks[TrackAt(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        switch (index.column()) {
        case ColName: return track.Title;
        case ColTime: return track.TimeText;
        case ColArtist: return track.Artist;
        case ColAlbum: return track.Album;
        case ColGenre: return track.Genre;
        case ColSize: return track.SizeText;
        default: return {};
        }
    case Qt::DecorationRole:
        // Only states 0 to 2 have an icon, and any other value leaves the mark cell blank.
        if (const qint32 state = TransferStateOf(track); index.column() == ColMark && state >= 0 && state <= 2)
            return FMarks[state];
        return {};
    case Qt::CheckStateRole:
        if (index.column() == ColName)
            return track.Checked ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == ColTime || index.column() == ColSize)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::BackgroundRole:
        // Parity is taken from the display row, so the tint stays alternating after a sort. Rows
        // 0, 2 and 4 get kEvenRow, and rows 1, 3 and 5 are white.
        return index.row() % 2 == 0 ? QVariant(kEvenRow) : QVariant(QColor(Qt::white));
    default:
        return {};
    }
}

bool TTrackListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Only the check box in the Name column is editable, and every other edit is refused.
    if (!FLibrary || role != Qt::CheckStateRole || index.column() != ColName)
        return false;
    const int track = TrackAt(index.row());
    if (value.toInt() == Qt::Checked)
        FLibrary->CheckItem(track);
    else
        FLibrary->UncheckItem(track);
    // The library's check state changed, so the view is told to reread just this cell's check
    // state.
    Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags TTrackListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == ColName)
        result |= Qt::ItemIsUserCheckable;
    return result;
}

QVariant TTrackListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole) {
        // Column 0 holds the transfer mark and has no heading.
        static const char *const kTitles[ColumnCount] = {"", "Name", "Time", "Artist", "Album", "Genre", "Size"};
        return section >= 0 && section < ColumnCount ? QString::fromLatin1(kTitles[section]) : QString();
    }
    if (role == Qt::TextAlignmentRole)
        return int((section == ColTime || section == ColSize ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    return {};
}

void TTrackListModel::SetAllChecked(bool checked)
{
    if (!FLibrary || FRows.empty())
        return;
    for (int track : FRows) {
        if (checked)
            FLibrary->CheckItem(track);
        else
            FLibrary->UncheckItem(track);
    }
    // One signal covers the whole Name column instead of one signal per row.
    Q_EMIT dataChanged(index(0, ColName), index(int(FRows.size()) - 1, ColName), {Qt::CheckStateRole});
}

void TTrackListModel::RefreshAll()
{
    if (!FRows.empty())
        Q_EMIT dataChanged(index(0, 0), index(int(FRows.size()) - 1, ColumnCount - 1));
}

void TTrackListModel::SetRowsChecked(const std::vector<int> &rows, bool checked)
{
    if (!FLibrary || rows.empty())
        return;
    // The sentinels start inverted, so with no valid row last stays below first and no signal is
    // sent.
    int first = rowCount(), last = -1;
    for (const int row : rows) {
        // Rows outside the current row set are skipped silently.
        if (row < 0 || row >= rowCount())
            continue;
        if (checked)
            FLibrary->CheckItem(TrackAt(row));
        else
            FLibrary->UncheckItem(TrackAt(row));
        first = std::min(first, row);
        last = std::max(last, row);
    }
    // One range from the lowest to the highest touched row is reported. Rows in between that were
    // not ticked are reread as well, which is harmless.
    if (last >= first)
        Q_EMIT dataChanged(index(first, ColName), index(last, ColName), {Qt::CheckStateRole});
}

const std::vector<QCollatorSortKey> &TTrackListModel::SortKeys(int column)
{
    // A new collator is made on each call, so a change of the default locale is noticed at the
    // next sort.
    const QCollator collator = TextOrder::MakeCollator();
    const QString locale = collator.locale().name();
    if (locale != FSortKeysLocale) {
        for (auto &keys : FSortKeys)
            keys.clear();
        FSortKeysLocale = locale;
    }
    std::vector<QCollatorSortKey> &keys = FSortKeys[column];
    const TTrackList &tracks = FLibrary->Tracks;
    // The cache is rebuilt whenever its size differs from the track count. For example, a library
    // grown from 10 to 11 tracks rebuilds all 11 keys.
    if (int(keys.size()) != tracks.Count()) {
        keys.clear();
        keys.reserve(size_t(tracks.Count()));
        for (int i = 0; i < tracks.Count(); ++i) {
            const TTrackItem &track = tracks[i];
            // Only the four text columns call this, so the last branch is Genre.
            const QString &text = column == ColName     ? track.Title
                                  : column == ColArtist ? track.Artist
                                  : column == ColAlbum  ? track.Album
                                                        : track.Genre;
            keys.push_back(collator.sortKey(text));
        }
    }
    return keys;
}

void TTrackListModel::sort(int column, Qt::SortOrder order)
{
    if (!FLibrary || column < 0 || column >= ColumnCount)
        return;
    FSortColumn = column;
    FSortOrder = order;
    const TTrackList &tracks = FLibrary->Tracks;
    const bool text = column == ColName || column == ColArtist || column == ColAlbum || column == ColGenre;
    // The keys are indexed by track index, not row, matching the values stored in FRows.
    const std::vector<QCollatorSortKey> *keys = text ? &SortKeys(column) : nullptr;
    // The comparator returns -1, 0 or 1, like QCollatorSortKey::compare, so both sort directions
    // can share it.
    auto key = [&](int a, int b) -> int {
        if (keys)
            return (*keys)[size_t(a)].compare((*keys)[size_t(b)]);
        const TTrackItem &x = tracks[a];
        const TTrackItem &y = tracks[b];
        switch (column) {
        case ColMark: {
            const qint32 p = TransferStateOf(x), q = TransferStateOf(y);
            // A bool converts to 0 or 1 here, which completes the three-way result.
            return p < q ? -1 : p > q;
        }
        case ColTime: return x.DurationMs < y.DurationMs ? -1 : x.DurationMs > y.DurationMs;
        case ColSize: return x.Size < y.Size ? -1 : x.Size > y.Size;
        default: return 0;
        }
    };
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The persistent indices are read after layoutAboutToBeChanged, once views have stored their
    // selections as persistent indices.
    const QModelIndexList before = persistentIndexList();
    std::vector<int> oldRows;
    // The old order is copied only when some index needs remapping.
    if (!before.isEmpty())
        oldRows = FRows;
    // Equal keys keep their order, also when descending.
    if (order == Qt::AscendingOrder)
        std::stable_sort(FRows.begin(), FRows.end(), [&](int a, int b) { return key(a, b) < 0; });
    else
        std::stable_sort(FRows.begin(), FRows.end(), [&](int a, int b) { return key(a, b) > 0; });
    if (!before.isEmpty()) {
        // Keep selections and the current row on their tracks. A track may
        // stand twice in a playlist view; its rows are matched in order.
        std::vector<int> newOfOld(oldRows.size(), -1);
        // Each track maps to its new rows in ascending order. For example, track 7 at new rows 0
        // and 2 gives {7: [0, 2]}.
        std::unordered_map<int, std::vector<int>> byTrack;
        for (int row = 0; row < int(FRows.size()); ++row)
            byTrack[FRows[size_t(row)]].push_back(row);
        std::unordered_map<int, size_t> used;
        for (int row = 0; row < int(oldRows.size()); ++row) {
            auto &rowsOfTrack = byTrack[oldRows[size_t(row)]];
            // The k-th old occurrence of a track takes its k-th new row. Stable sorting keeps a
            // track's duplicates in order, so track 7 at old rows 1 and 4 maps to new rows 0 and
            // 2.
            newOfOld[size_t(row)] = rowsOfTrack[used[oldRows[size_t(row)]]++];
        }
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex &old : before)
            after << index(newOfOld[size_t(old.row())], old.column());
        changePersistentIndexList(before, after);
    }
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

} // namespace velmora
