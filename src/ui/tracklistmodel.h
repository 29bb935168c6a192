#pragma once

#include <QAbstractTableModel>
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

    // Text order of the browser: letters a to z count as their capitals,
    // every other UTF-16 unit by its value; a prefix comes first.
    static int CompareFolded(const QString &a, const QString &b);
    // True when needle (already folded) occurs in text folded the same way.
    static bool ContainsFolded(const QString &text, const QString &foldedNeedle);
    static QString Fold(const QString &text);

private:
    TIpodMusicDb *FLibrary = nullptr;
    std::vector<int> FRows;
    int FSortColumn = -1;
    Qt::SortOrder FSortOrder = Qt::AscendingOrder;
    QIcon FMarks[3];
};

} // namespace velmora
