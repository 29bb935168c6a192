/*
 * Draws the interface's pictures with QPainter at run time instead of loading image files. Each
 * public function creates its own pixmap, paints it with antialiasing and returns it, so callers
 * may use them in any order and share no painter state. Helpers in the anonymous namespace supply
 * a transparent canvas, three shared colours, a reusable player drawing and a wrapper that turns a
 * 32×32 painting routine into an icon. Only the banner scales to a requested size; every other
 * picture uses fixed pixel coordinates.
 */
#include "artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace velmora::Artwork {

namespace {
const QColor kAccent(38, 110, 196);
const QColor kAccentDark(24, 72, 140);
const QColor kInk(60, 64, 72);

// Fills with transparent first because a new QPixmap's pixels are uninitialised; whatever a caller
// leaves unpainted then shows the widget behind.
QPixmap Canvas(const QSize &size)
{
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// A small portable player: rounded body, screen, click wheel.
void DrawPlayer(QPainter &p, const QRectF &body)
{
    p.setPen(QPen(kInk, 2));
    p.setBrush(QColor(250, 250, 252));
    // The corner radius is 14% of the width on both axes, so the 90-wide body in ConnectTip gets a
    // radius of 12.6.
    p.drawRoundedRect(body, body.width() * 0.14, body.width() * 0.14);
    // The screen spans the middle 76% of the width and 8% to 46% of the height; for the body (40,
    // 40, 90, 150) that is (50.8, 52, 68.4, 57).
    const QRectF screen(body.left() + body.width() * 0.12, body.top() + body.height() * 0.08,
                        body.width() * 0.76, body.height() * 0.38);
    QLinearGradient glass(screen.topLeft(), screen.bottomRight());
    glass.setColorAt(0, QColor(120, 180, 240));
    glass.setColorAt(1, kAccentDark);
    p.setBrush(glass);
    // The pen is cleared so the glass has no outline; it is set again for the wheel.
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(screen, 3, 3);
    // The wheel's diameter is 56% of the body width and its centre sits 72% down the body: 50.4
    // and y 148 for the ConnectTip body.
    const qreal wheel = body.width() * 0.56;
    const QPointF centre(body.center().x(), body.top() + body.height() * 0.72);
    p.setBrush(QColor(228, 230, 236));
    p.setPen(QPen(kInk, 1.2));
    p.drawEllipse(centre, wheel / 2, wheel / 2);
    p.setBrush(QColor(250, 250, 252));
    // The centre button has a radius of one fifth of the wheel's diameter and uses the body
    // colour.
    p.drawEllipse(centre, wheel / 5, wheel / 5);
}

// Gives each tool-bar glyph the same transparent 32×32 canvas with antialiasing, so the lambdas
// below only draw shapes in that space.
QIcon GlyphIcon(const std::function<void(QPainter &)> &draw)
{
    QPixmap pixmap = Canvas(QSize(32, 32));
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
    return QIcon(pixmap);
}
} // namespace

// Paints over the whole pixmap, so unlike the other pictures it needs no transparent start.
QPixmap Banner(const QSize &size)
{
    QPixmap pixmap(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient background(0, 0, 0, size.height());
    background.setColorAt(0, QColor(252, 252, 252));
    background.setColorAt(1, QColor(236, 238, 242));
    p.fillRect(pixmap.rect(), background);
    // Soft waves in the brand colour towards the right end.
    for (int i = 0; i < 3; ++i) {
        QPainterPath wave;
        // Later waves sit lower: for a height of 66 the bases are 36.3, 44.2 and 52.1.
        const qreal base = size.height() * (0.55 + 0.12 * i);
        wave.moveTo(size.width() * 0.45, size.height());
        // Each curve starts on the bottom edge at 45% of the width and ends at the right edge; its
        // control offsets of 30 and 20 are fixed pixels and do not scale with height.
        wave.cubicTo(size.width() * 0.6, base - 30, size.width() * 0.8, base + 20, size.width(), base - 10);
        wave.lineTo(size.width(), size.height());
        wave.closeSubpath();
        QColor tint = kAccent;
        // Alpha rises with the index (28, 42, 56), so the overlapping waves deepen towards the
        // bottom right.
        tint.setAlpha(28 + 14 * i);
        p.fillPath(wave, tint);
    }
    p.setPen(QColor(210, 212, 218));
    // A one-pixel rule on the last row separates the banner from the panel below.
    p.drawLine(0, size.height() - 1, size.width(), size.height() - 1);
    return pixmap;
}

QPixmap ConnectTip()
{
    // Fixed 420×260 canvas; every coordinate below is in that space and does not scale.
    QPixmap pixmap = Canvas(QSize(420, 260));
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Player, cable, computer.
    DrawPlayer(p, QRectF(40, 40, 90, 150));
    p.setPen(QPen(kInk, 3, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    QPainterPath cable;
    // The cable leaves the player's bottom edge (y 190) at x 85, the middle of its 40 to 130 span,
    // and ends at the computer's left side.
    cable.moveTo(85, 190);
    cable.cubicTo(85, 240, 200, 240, 230, 170);
    p.drawPath(cable);
    p.setBrush(QColor(250, 250, 252));
    p.setPen(QPen(kInk, 2));
    // The screen drawn next sits 10 pixels inside this frame on each side.
    p.drawRoundedRect(QRectF(220, 50, 170, 110), 6, 6);
    QLinearGradient screen(230, 60, 380, 150);
    screen.setColorAt(0, QColor(235, 242, 252));
    screen.setColorAt(1, QColor(200, 220, 245));
    p.setBrush(screen);
    p.setPen(Qt::NoPen);
    p.drawRect(QRectF(230, 60, 150, 90));
    p.setBrush(kInk);
    // The stand starts at the frame's bottom edge, y 160.
    p.drawRect(QRectF(290, 160, 30, 14));
    p.drawRoundedRect(QRectF(260, 172, 90, 8), 3, 3);
    // A down arrow on the computer's screen: files come off the device.
    p.setBrush(kAccent);
    QPainterPath arrow;
    // The arrow is centred on x 305, the screen's midline, with its shaft from 295 to 315 and its
    // tip at y 128.
    arrow.moveTo(295, 75);
    arrow.lineTo(315, 75);
    arrow.lineTo(315, 100);
    arrow.lineTo(328, 100);
    arrow.lineTo(305, 128);
    arrow.lineTo(282, 100);
    arrow.lineTo(295, 100);
    arrow.closeSubpath();
    p.drawPath(arrow);
    QFont font = p.font();
    font.setPixelSize(17);
    font.setBold(true);
    p.setFont(font);
    p.setPen(kInk);
    p.drawText(QRectF(0, 222, 420, 24), Qt::AlignCenter, QStringLiteral("Connect your iPod, iPhone or iPad"));
    font.setBold(false);
    font.setPixelSize(12);
    p.setFont(font);
    p.setPen(QColor(110, 114, 122));
    p.drawText(QRectF(0, 244, 420, 16), Qt::AlignCenter, QStringLiteral("Click here for help"));
    return pixmap;
}

QIcon ProductGlyph()
{
    return GlyphIcon([](QPainter &p) {
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        // A 2×2 grid of 11-pixel tiles on a 13-pixel pitch covers x and y from 4 to 28.
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 2; ++col)
                p.drawRoundedRect(QRectF(4 + col * 13, 4 + row * 13, 11, 11), 2.5, 2.5);
    });
}

QIcon TransferGlyph()
{
    return GlyphIcon([](QPainter &p) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(46, 150, 80));
        // Down arrow: the shaft spans 12 to 20 down to y 15, and the head spans 5 to 27 and meets
        // at (16, 27), just above the bar at y 28.
        QPainterPath arrow;
        arrow.moveTo(12, 3);
        arrow.lineTo(20, 3);
        arrow.lineTo(20, 15);
        arrow.lineTo(27, 15);
        arrow.lineTo(16, 27);
        arrow.lineTo(5, 15);
        arrow.lineTo(12, 15);
        arrow.closeSubpath();
        p.drawPath(arrow);
        p.setBrush(kInk);
        p.drawRect(QRectF(4, 28, 24, 2.5));
    });
}

QIcon MoreGlyph()
{
    return GlyphIcon([](QPainter &p) {
        p.setPen(Qt::NoPen);
        p.setBrush(kInk);
        // Three 3-pixel bars placed 7 pixels apart, at y 8, 15 and 22.
        for (int i = 0; i < 3; ++i)
            p.drawRoundedRect(QRectF(6, 8 + i * 7, 20, 3), 1.5, 1.5);
    });
}

QIcon FindGlyph()
{
    return GlyphIcon([](QPainter &p) {
        p.setPen(QPen(kInk, 3, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // The handle starts at (19, 19), just outside the lens's 8-pixel radius.
        p.drawEllipse(QPointF(13, 13), 8, 8);
        p.drawLine(QPointF(19, 19), QPointF(27, 27));
    });
}

QPixmap MusicRowPicture()
{
    // The three row pictures share a 42×42 canvas and a 40-pixel rounded tile inset by one pixel;
    // only the tile colour and the white mark differ.
    QPixmap pixmap = Canvas(QSize(42, 42));
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kAccent);
    p.drawRoundedRect(QRectF(1, 1, 40, 40), 8, 8);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(15, 29), 5, 4);
    p.drawEllipse(QPointF(29, 26), 5, 4);
    p.drawRect(QRectF(18.5, 10, 2.5, 19));
    p.drawRect(QRectF(32.5, 7, 2.5, 19));
    // The beam joins the stem tops: x 18.5 is the left stem's edge, and 35 is the right stem's far
    // edge (32.5 + 2.5).
    p.drawPolygon(QPolygonF({QPointF(18.5, 10), QPointF(35, 7), QPointF(35, 12), QPointF(18.5, 15)}));
    return pixmap;
}

QPixmap PhotoRowPicture()
{
    QPixmap pixmap = Canvas(QSize(42, 42));
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(232, 122, 40));
    p.drawRoundedRect(QRectF(1, 1, 40, 40), 8, 8);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(7, 12, 28, 20), 3, 3);
    p.setBrush(QColor(232, 122, 40));
    // The lens is filled with the tile colour over the white body, so it reads as a hole.
    p.drawEllipse(QPointF(21, 22), 6, 6);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(15, 9, 10, 4));
    return pixmap;
}

QPixmap BackupRowPicture()
{
    QPixmap pixmap = Canvas(QSize(42, 42));
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(110, 90, 180));
    p.drawRoundedRect(QRectF(1, 1, 40, 40), 8, 8);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(8, 10, 26, 17), 5, 5);
    // A triangle hangs from the rounded box's lower edge at y 26 to form its tail.
    p.drawPolygon(QPolygonF({QPointF(14, 26), QPointF(12, 33), QPointF(20, 26)}));
    return pixmap;
}

} // namespace velmora::Artwork
