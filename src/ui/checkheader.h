#pragma once

#include <QHeaderView>

namespace velmora {

// A horizontal header that draws a check box in one section. A left click
// on the box toggles it (and does not sort); a left click elsewhere on a
// section is a plain section click; other buttons do nothing.
class TCheckHeader : public QHeaderView {
    Q_OBJECT
public:
    TCheckHeader(int checkSection, QWidget *parent = nullptr);

    bool IsChecked() const { return FChecked; }
    void SetChecked(bool checked);
    QRect CheckBoxRect(int logicalIndex) const;

Q_SIGNALS:
    void CheckToggled(bool checked);

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QRect CheckBoxRectIn(const QRect &sectionRect) const;

    int FCheckSection;
    bool FChecked = true;
    bool FPressOnBox = false;
};

} // namespace velmora
