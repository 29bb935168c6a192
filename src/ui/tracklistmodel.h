#pragma once

#include <QAbstractTableModel>
#include <QCollatorSortKey>
#include <QIcon>

#include <vector>

namespace velmora {

class TIpodMusicDb;

// The rows of the music browser's track list. A row holds only the index of
// its track in the library; texts, marks and check states are read from the
// track when the view asks for them, so a view of 100,000 tracks costs 400
// kilobytes of rows.
class TTrackListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn { ColMark, ColName, ColTime, ColArtist, ColAlbum, ColGenre, ColSize, ColumnCount };

    explicit TTrackListModel(QObject *parent = nullptr);

    void SetLibrary(TIpodMusicDb *library);
    // Replaces the rows in one update, then sorts them as the list is sorted.
    void SetRows(std::vector<int> trackIndices);
    const std::vector<int> &Rows() const { return FRows; }
    int TrackAt(int row) const { return FRows[size_t(row)]; }

    // Ticks or unticks every row of the view that is not so already.
    void SetAllChecked(bool checked);
    // Stable sort by a column's key; -1 until a column is chosen.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    int SortColumn() const { return FSortColumn; }
    Qt::SortOrder SortOrder() const { return FSortOrder; }
    // Repaints every row (after a transfer changed the marks).
    void RefreshAll();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Ticks or unticks the given rows in one update.
    void SetRowsChecked(const std::vector<int> &rows, bool checked);

private:
    // The collation keys of a text column, one per track, made on first use
    // (a sort of 100,000 rows compares keys, not texts) and kept while the
    // library and the locale stay.
    const std::vector<QCollatorSortKey> &SortKeys(int column);

    TIpodMusicDb *FLibrary = nullptr;
    std::vector<int> FRows;
    int FSortColumn = -1;
    Qt::SortOrder FSortOrder = Qt::AscendingOrder;
    QIcon FMarks[3];
    std::vector<QCollatorSortKey> FSortKeys[ColumnCount];
    QString FSortKeysLocale;
};

} // namespace velmora
