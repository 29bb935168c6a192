#pragma once

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <vector>

namespace velmora {

class TIpodPhotoDb;
struct TPhotoItem;

// The items of the picture browser's thumbnail list. An item holds only its
// tag: an index into the library's pictures, or into the camera roll in the
// camera-roll view. Captions and check marks are read from the picture when
// the view asks; the preview is drawn by TPictureDelegate.
class TPictureListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit TPictureListModel(QObject *parent = nullptr);

    void SetLibrary(TIpodPhotoDb *library);
    // Replaces the items in one update.
    void SetItems(std::vector<int> tags, bool cameraRoll);
    void Clear() { SetItems({}, false); }
    bool CameraRoll() const { return FCameraRoll; }
    int TagAt(int row) const { return FTags[size_t(row)]; }
    const std::vector<int> &Tags() const { return FTags; }

    // Ticks or unticks every item of the view.
    void SetAllChecked(bool checked);
    // Ticks or unticks the items of the given rows in one update.
    void SetRowsChecked(const std::vector<int> &rows, bool checked);
    // Checked when every item of the view is ticked, unchecked when none is
    // (or the view is empty), partly checked otherwise.
    Qt::CheckState CheckState() const;
    // The preview of picture (or camera photo) index arrived: repaints the
    // items that show it.
    void PreviewArrived(int index);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    TIpodPhotoDb *Library() const { return FLibrary; }
    // The caption of a picture of the library: the name of its own file
    // where it has one, else its name in the database.
    static QString Caption(const TPhotoItem &photo);

private:
    bool IsChecked(int tag) const;
    void SetChecked(int tag, bool checked);

    TIpodPhotoDb *FLibrary = nullptr;
    std::vector<int> FTags;
    // Row of each picture in the view (first one when a picture is listed
    // twice), -1 when not listed; previews are reported by picture.
    std::vector<int> FRowOfTag;
    bool FCameraRoll = false;
};

// Draws a cell of the thumbnail list: the preview (copied under
// ThumbnailLock, unpacked and drawn after it), the caption and a small check
// box; a click on the box ticks the picture.
class TPictureDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // Space round the preview and between cells.
    static constexpr int kItemBorder = 3;
    static constexpr int kCheckSize = 13;

    explicit TPictureDelegate(QObject *parent = nullptr);

    // The preview cell of the library (ThumbnailWidth x ThumbnailHeight).
    void SetThumbnailSize(QSize size) { FThumb = size; }
    void SetCellSize(QSize size) { FCell = size; }
    QSize CellSize() const { return FCell; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

    // Where the check box of a cell lies.
    QRect CheckRect(const QRect &cell) const;
    QRect ThumbRect(const QRect &cell) const;
    // Where the caption of a cell lies, right of its check box.
    QRect CaptionRect(const QRect &cell) const;
    // A caption as it fits into width: whole, or with its middle left out.
    static QString CaptionText(const QFontMetrics &fontMetrics, const QString &text, int width);
    // The width a cell needs for its check box and the whole of a caption
    // text in the given font.
    static int CaptionCellWidth(const QFontMetrics &fontMetrics, const QString &text);

private:
    QSize FThumb{64, 64};
    QSize FCell{76, 100};
};

} // namespace velmora
