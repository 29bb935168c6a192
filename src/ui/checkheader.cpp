/*
 * A header that paints a check box into one section and turns left clicks on that box into a
 * toggle signal instead of a section click. paintSection draws the box at the place CheckBoxRectIn
 * computes, and mousePressEvent hit-tests against the same geometry through CheckBoxRect.
 * FPressOnBox carries the press decision over to the release, so the base class never gets a
 * release without its press.
 */
#include "checkheader.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>

namespace velmora {

TCheckHeader::TCheckHeader(int checkSection, QWidget *parent)
    : QHeaderView(Qt::Horizontal, parent), FCheckSection(checkSection)
{
    setSectionsClickable(true);
    setSortIndicatorShown(false);
}

void TCheckHeader::SetChecked(bool checked)
{
    FChecked = checked;
    viewport()->update();
}

QRect TCheckHeader::CheckBoxRectIn(const QRect &sectionRect) const
{
    QStyleOptionButton option;
    const QRect box = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    // The box is 4 pixels in from the section's left edge and vertically centred, sized as the
    // style's check-box indicator.
    return QRect(sectionRect.left() + 4, sectionRect.center().y() - box.height() / 2, box.width(), box.height());
}

QRect TCheckHeader::CheckBoxRect(int logicalIndex) const
{
    // The section rectangle is built in viewport coordinates, as the painted one is, so the hit
    // test matches the drawing after horizontal scrolling.
    const QRect section(sectionViewportPosition(logicalIndex), 0, sectionSize(logicalIndex), height());
    return CheckBoxRectIn(section);
}

void TCheckHeader::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    if (logicalIndex != FCheckSection) {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        return;
    }
    // The section's title moves right of the box.
    painter->save();
    // The title starts at the box width plus 6. The box begins 4 pixels in, which leaves a 2-pixel
    // gap after it. Save and restore stop the base paint's painter changes from reaching the box
    // drawing.
    QHeaderView::paintSection(painter, rect.adjusted(CheckBoxRectIn(rect).width() + 6, 0, 0, 0), logicalIndex);
    painter->restore();
    QStyleOptionButton option;
    option.rect = CheckBoxRectIn(rect);
    option.state = QStyle::State_Enabled | (FChecked ? QStyle::State_On : QStyle::State_Off);
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, painter, this);
}

void TCheckHeader::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        // Presses of other buttons are accepted and dropped, so they start no section click and no
        // drag.
        event->accept();
        return;
    }
    const int section = logicalIndexAt(event->position().toPoint());
    if (section == FCheckSection && CheckBoxRect(section).contains(event->position().toPoint())) {
        FPressOnBox = true;
        SetChecked(!FChecked);
        Q_EMIT CheckToggled(FChecked);
        event->accept();
        return;
    }
    FPressOnBox = false;
    QHeaderView::mousePressEvent(event);
}

void TCheckHeader::mouseReleaseEvent(QMouseEvent *event)
{
    // A release that follows a box press is swallowed, so a toggle never also becomes a section
    // click, which would sort.
    if (event->button() != Qt::LeftButton || FPressOnBox) {
        FPressOnBox = false;
        event->accept();
        return;
    }
    QHeaderView::mouseReleaseEvent(event);
}

} // namespace velmora
