/*
 * Presents the library's pictures, or the camera roll, to a list view and draws each cell. The
 * model holds only tags, which index either the library's Photos or its CameraPhotos list
 * depending on the camera-roll flag. It reads captions and check marks from those items on each
 * request, and FRowOfTag maps a tag back to its first row so PreviewArrived can repaint that one
 * cell. SetLibrary must come before SetItems, because the reverse map is sized from the library's
 * count. The delegate lays each cell out from FThumb and kItemBorder, copies the preview under
 * ThumbnailLock, and turns left clicks on the check box into setData calls.
 */
#include "picturelistmodel.h"

#include "photodb.h"

#include <QApplication>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace velmora {

namespace {
const QColor kItemBorderColour(238, 238, 238);
const QColor kSelectedColour(61, 128, 223);
} // namespace

// ---- model ----

TPictureListModel::TPictureListModel(QObject *parent) : QAbstractListModel(parent) {}

// The items and the camera-roll flag are reset as well, so no tag from an earlier library is left
// pointing into the new one.
void TPictureListModel::SetLibrary(TIpodPhotoDb *library)
{
    beginResetModel();
    FLibrary = library;
    FTags.clear();
    FRowOfTag.clear();
    FCameraRoll = false;
    endResetModel();
}

// FRowOfTag gets one slot per picture of the selected list. For example, tags {5, 2, 5} with 10
// photos give FRowOfTag[5] = 0 and FRowOfTag[2] = 1; the second 5 leaves row 0 in place, since
// only the first listing is recorded.
void TPictureListModel::SetItems(std::vector<int> tags, bool cameraRoll)
{
    beginResetModel();
    FTags = std::move(tags);
    FCameraRoll = cameraRoll;
    int count = 0;
    // Without a library the count stays 0 and the map is empty, so no preview repaints any row.
    if (FLibrary)
        count = cameraRoll ? FLibrary->CameraPhotos.Count() : FLibrary->Photos.Count();
    FRowOfTag.assign(size_t(count), -1);
    for (size_t row = 0; row < FTags.size(); ++row) {
        const int tag = FTags[row];
        // Tags outside 0..count-1 get no slot and are still listed, but PreviewArrived ignores
        // them.
        if (tag >= 0 && tag < count && FRowOfTag[size_t(tag)] < 0)
            FRowOfTag[size_t(tag)] = int(row);
    }
    endResetModel();
}

// Reads the tick from whichever list the view shows; with no library every item reads as unticked.
bool TPictureListModel::IsChecked(int tag) const
{
    if (!FLibrary)
        return false;
    return FCameraRoll ? FLibrary->CameraPhotos.GetItem(tag).Checked : FLibrary->Photos.GetItem(tag).Checked;
}

void TPictureListModel::SetChecked(int tag, bool checked)
{
    // PictureListItemCheckChange: the camera roll's list in its view, the
    // pictures' list in every other.
    if (FCameraRoll) {
        if (checked)
            FLibrary->CameraPhotos.CheckItem(tag);
        else
            FLibrary->CameraPhotos.UncheckItem(tag);
    } else {
        if (checked)
            FLibrary->Photos.CheckItem(tag);
        else
            FLibrary->Photos.UncheckItem(tag);
    }
}

void TPictureListModel::SetAllChecked(bool checked)
{
    // The empty check also keeps rowCount() - 1 below from becoming -1.
    if (!FLibrary || FTags.empty())
        return;
    // A picture listed twice is simply set twice, with the same result.
    for (const int tag : FTags)
        SetChecked(tag, checked);
    Q_EMIT dataChanged(index(0), index(rowCount() - 1), {Qt::CheckStateRole});
}

void TPictureListModel::SetRowsChecked(const std::vector<int> &rows, bool checked)
{
    if (!FLibrary)
        return;
    // first starts past the end and last before the start, so when no row is valid last stays
    // below first and nothing is signalled. For example, rows {7, 2, 40} in a 10-row view tick
    // rows 7 and 2, skip 40, and report rows 2 to 7.
    int first = rowCount(), last = -1;
    for (const int row : rows) {
        if (row < 0 || row >= rowCount())
            continue;
        SetChecked(FTags[size_t(row)], checked);
        first = std::min(first, row);
        last = std::max(last, row);
    }
    if (last >= first)
        Q_EMIT dataChanged(index(first), index(last), {Qt::CheckStateRole});
}

Qt::CheckState TPictureListModel::CheckState() const
{
    if (!FLibrary || FTags.empty())
        return Qt::Unchecked;
    bool any = false, all = true;
    for (const int tag : FTags) {
        if (IsChecked(tag))
            any = true;
        else
            all = false;
        // Stops at the first mix of ticked and unticked items; otherwise the loop sees every item
        // and all decides between checked and unchecked.
        if (any && !all)
            return Qt::PartiallyChecked;
    }
    return all ? Qt::Checked : Qt::Unchecked;
}

void TPictureListModel::PreviewArrived(int tag)
{
    // Tags without a slot in the map are ignored; only the first row that lists the picture is
    // repainted.
    if (tag < 0 || size_t(tag) >= FRowOfTag.size())
        return;
    const int row = FRowOfTag[size_t(tag)];
    if (row >= 0)
        Q_EMIT dataChanged(index(row), index(row), {Qt::DecorationRole});
}

QString TPictureListModel::Caption(const TPhotoItem &photo)
{
    // A picture with a file of its own (the photo library of an iOS device
    // names one for each) is known to its owner by that file's name, not by
    // its number in the database.
    if (!photo.Path.isEmpty()) {
        // Cuts after the last '/' or ':', whichever comes later. With neither, both give -1 and
        // mid(0) keeps the whole path; "a:b/c.jpg" gives "c.jpg".
        const qsizetype cut = std::max(photo.Path.lastIndexOf(u'/'), photo.Path.lastIndexOf(u':'));
        const QString name = photo.Path.mid(cut + 1);
        // A path ending in a separator leaves an empty name, and the database name is used
        // instead.
        if (!name.isEmpty())
            return name;
    }
    return photo.Name;
}

int TPictureListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(FTags.size());
}

QVariant TPictureListModel::data(const QModelIndex &index, int role) const
{
    // checkIndex ensures the row is in range before FTags is indexed below.
    if (!FLibrary || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const int tag = FTags[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        // Camera photos are captioned by their FileName; library pictures go through Caption.
        return FCameraRoll ? FLibrary->CameraPhotos.GetItem(tag).FileName : Caption(FLibrary->Photos.GetItem(tag));
    case Qt::CheckStateRole:
        return IsChecked(tag) ? Qt::Checked : Qt::Unchecked;
    default:
        return {};
    }
}

bool TPictureListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!FLibrary || role != Qt::CheckStateRole
        || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return false;
    // Any value other than Qt::Checked, PartiallyChecked included, unticks the picture.
    const bool checked = value.toInt() == Qt::Checked;
    const int tag = FTags[size_t(index.row())];
    SetChecked(tag, checked);
    // The same picture may be listed twice in one album.
    Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags TPictureListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren;
}

// ---- delegate ----

TPictureDelegate::TPictureDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

QSize TPictureDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    // Every cell has the same size, set by SetCellSize, whatever the option or index.
    return FCell;
}

QRect TPictureDelegate::ThumbRect(const QRect &cell) const
{
    // The preview starts two borders in from the cell's corner; for a cell at (0,0), the default
    // 64x64 thumbnail spans (6,6) to (69,69).
    return QRect(cell.left() + 2 * kItemBorder, cell.top() + 2 * kItemBorder, FThumb.width(), FThumb.height());
}

QRect TPictureDelegate::CheckRect(const QRect &cell) const
{
    const QRect thumb = ThumbRect(cell);
    // The box is centred vertically in the strip between one border below the thumbnail and one
    // border above the cell's bottom. For a cell from top 0 to bottom 99: the thumbnail's bottom
    // is 69, captionTop is 73, captionHeight is 99 - 73 - 3 = 23, and the box top is 73 + (23 -
    // 13) / 2 = 78.
    const int captionTop = thumb.bottom() + 1 + kItemBorder;
    const int captionHeight = cell.bottom() - captionTop - kItemBorder;
    return QRect(thumb.left(), captionTop + (captionHeight - kCheckSize) / 2, kCheckSize, kCheckSize);
}

QRect TPictureDelegate::CaptionRect(const QRect &cell) const
{
    const QRect box = CheckRect(cell);
    // The caption starts four pixels right of the box and ends one border short of the cell's
    // right edge. It is eight pixels taller than the box, so text centred in it lines up with the
    // box.
    return QRect(box.right() + 4, box.top() - 4, cell.right() - box.right() - 4 - kItemBorder, box.height() + 8);
}

QString TPictureDelegate::CaptionText(const QFontMetrics &fontMetrics, const QString &text, int width)
{
    // File names keep their start and their extension ("Holi…0001.JPG").
    return fontMetrics.elidedText(text, Qt::ElideMiddle, width);
}

int TPictureDelegate::CaptionCellWidth(const QFontMetrics &fontMetrics, const QString &text)
{
    // As paint lays the cell out: the cell's inner edge, the box where the
    // preview starts, four pixels, the caption, the border.
    return 2 * (kItemBorder / 2) + 2 * kItemBorder + kCheckSize + 4 + fontMetrics.horizontalAdvance(text) + kItemBorder + 1;
}

void TPictureDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const TPictureListModel *>(index.model());
    // A model of another type, or one without a library, leaves the cell unpainted.
    if (!model || !model->Library())
        return;
    // The drawn cell is inset by kItemBorder / 2 (one pixel) on each side so neighbouring cells
    // keep a gap; editorEvent uses the same inset so clicks match the painted box.
    const QRect cell = option.rect.adjusted(kItemBorder / 2, kItemBorder / 2, -(kItemBorder / 2), -(kItemBorder / 2));
    const bool selected = option.state & QStyle::State_Selected;
    painter->save();
    painter->setPen(selected ? kSelectedColour : kItemBorderColour);
    painter->setBrush(selected ? QColor(225, 236, 252) : Qt::white);
    // The outline is drawn one pixel in from the right and bottom so it stays inside the cell.
    painter->drawRect(cell.adjusted(0, 0, -1, -1));

    // PictureListItemThumbnailDraw: the preview with its top-left corner at
    // the thumbnail area's; the loader writes previews under the same lock.
    const QRect thumbArea = ThumbRect(cell);
    {
        const int tag = model->TagAt(index.row());
        TPreview preview;
        {
            // Only the copy is made under the lock (its bytes are shared):
            // the preview loader waits for the lock with every preview.
            QMutexLocker locker(&ThumbnailLock);
            TIpodPhotoDb *library = model->Library();
            preview = model->CameraRoll() ? library->CameraPhotos.GetItem(tag).Thumb
                                          : library->Photos.GetItem(tag).Thumb;
        }
        // Previews are kept packed; a visible cell unpacks its own.
        const QImage thumb = preview.Image();
        // A picture whose preview has not arrived yet shows an empty thumbnail area.
        if (!thumb.isNull()) {
            // Clipping keeps a preview larger than the thumbnail size from spilling onto the
            // caption.
            painter->setClipRect(thumbArea);
            painter->drawImage(thumbArea.topLeft(), thumb);
            painter->setClipping(false);
        }
    }

    const QRect box = CheckRect(cell);
    QStyleOptionButton check;
    check.rect = box;
    // The box shows only on or off; partly checked is never drawn per item.
    check.state = QStyle::State_Enabled
        | (index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off);
    const QWidget *widget = option.widget;
    // Falls back to the application style when the view passes no widget.
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &check, painter, widget);

    const QRect caption = CaptionRect(cell);
    painter->setPen(option.palette.color(QPalette::Text));
    painter->setFont(option.font);
    const QString text = CaptionText(option.fontMetrics, index.data(Qt::DisplayRole).toString(), caption.width());
    painter->drawText(caption, Qt::AlignLeft | Qt::AlignVCenter, text);
    // Restoring undoes the pen, brush, font and clip changes before the next cell is painted.
    painter->restore();
}

bool TPictureDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                   const QModelIndex &index)
{
    // Other events, button presses included, go to the base class.
    if (event->type() != QEvent::MouseButtonRelease && event->type() != QEvent::MouseButtonDblClick)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const auto *mouse = static_cast<QMouseEvent *>(event);
    const QRect cell = option.rect.adjusted(kItemBorder / 2, kItemBorder / 2, -(kItemBorder / 2), -(kItemBorder / 2));
    // The hit area is the box grown by two pixels on each side; a click elsewhere in the cell
    // returns false, so the view handles it as a selection.
    if (mouse->button() != Qt::LeftButton || !CheckRect(cell).adjusted(-2, -2, 2, 2).contains(mouse->position().toPoint()))
        return false;
    if (event->type() == QEvent::MouseButtonDblClick)
        return true; // a double click on the box toggles once, not twice
    // Toggles from the current state as read through the model, so a picture listed twice flips
    // consistently.
    const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    return model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

} // namespace velmora
