/*
 * Paints the program's pictures with QPainter on transparent pixmaps, without image files. Small
 * helpers each draw one shape into the place the caller gives them, and the public methods combine
 * them. The helpers leave their pen, brush or font set on the painter, so a step that follows one
 * must set what it needs itself. State icons and header images use fixed pixel coordinates, while
 * action pictures and the logo are measured in fractions of the edge length and scale with it.
 * Only header images are cached; the rest is painted anew on each call.
 */
#include "app/appicons.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QtMath>
#include <array>

namespace {

// The fill is required: a new QPixmap has undefined content, and the shapes do not cover all of
// it.
QPixmap blank(int size)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    return pm;
}

// Centres bold text in r, with scale as the share of the height used for the font. A 13 pixel high
// rectangle at 0.7 gives int(9.1) = 9 pixels; the lower limit of 6 keeps tiny icons from asking
// for a font size of 0.
void glyph(QPainter &p, const QRectF &r, const QString &text, const QColor &color, qreal scale = 0.7)
{
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(qMax(6, int(r.height() * scale)));
    p.setFont(f);
    p.setPen(color);
    p.drawText(r, Qt::AlignCenter, text);
}

void disc(QPainter &p, const QRectF &r, const QColor &fill)
{
    p.setPen(QPen(fill.darker(140), 1));
    p.setBrush(fill);
    p.drawEllipse(r);
}

// Returns a null pixmap for an unknown code, which stateIcon turns into a null icon. A new code
// needs a case here and nothing else.
QPixmap drawState(int code)
{
    const int s = 16;
    QPixmap pm = blank(s);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // A one pixel outline is centred on the edge of its shape, so starting at 1.5 makes it cover
    // the pixel from 1 to 2 fully instead of blurring over two.
    const QRectF r(1.5, 1.5, s - 3, s - 3);
    switch (code) {
    case 1: // information
        disc(p, r, QColor(0x2f, 0x6f, 0xc9));
        glyph(p, r, QStringLiteral("i"), Qt::white);
        break;
    case 2: { // error
        disc(p, r, QColor(0xd0, 0x2b, 0x2b));
        // disc() has left its thin dark outline pen on the painter, so the white pen must be set
        // after it.
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(5, 5), QPointF(11, 11));
        p.drawLine(QPointF(11, 5), QPointF(5, 11));
        break;
    }
    case 3: { // warning
        QPolygonF tri({QPointF(8, 1.5), QPointF(15, 14.5), QPointF(1, 14.5)});
        p.setPen(QPen(QColor(0x9a, 0x73, 0x00), 1));
        p.setBrush(QColor(0xf4, 0xc4, 0x20));
        p.drawPolygon(tri);
        glyph(p, QRectF(1, 4, 14, 11), QStringLiteral("!"), Qt::black, 0.85);
        break;
    }
    case 4: { // a record created or changed
        disc(p, r, QColor(0x2e, 0x9e, 0x4f));
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(4.5, 8.5), QPointF(7, 11), QPointF(11.5, 5)}));
        break;
    }
    case 5: disc(p, QRectF(4, 4, 8, 8), QColor(0x80, 0x80, 0x80)); break;
    case 6: { // arrow
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x1f, 0x8a, 0xb0));
        p.drawPolygon(QPolygonF({QPointF(3, 6), QPointF(9, 6), QPointF(9, 2.5), QPointF(14, 8), QPointF(9, 13.5),
                                 QPointF(9, 10), QPointF(3, 10)}));
        break;
    }
    case 7: // diamond
        p.setPen(QPen(QColor(0x5b, 0x2c, 0x8a), 1));
        p.setBrush(QColor(0x8e, 0x5c, 0xc2));
        p.drawPolygon(QPolygonF({QPointF(8, 1.5), QPointF(14.5, 8), QPointF(8, 14.5), QPointF(1.5, 8)}));
        break;
    case 8: // verbose
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x90, 0x90, 0x90));
        // Dot centres lie at x = 3.5, 8 and 12.5, which is symmetric about the middle of the 16
        // pixel icon.
        for (int i = 0; i < 3; ++i)
            p.drawEllipse(QPointF(3.5 + i * 4.5, 8), 1.6, 1.6);
        break;
    case 9: // debug
        p.setPen(QPen(QColor(0x60, 0x60, 0x60), 1));
        p.setBrush(QColor(0xe0, 0xe0, 0xe0));
        p.drawRoundedRect(QRectF(2.5, 2.5, 11, 11), 2, 2);
        glyph(p, QRectF(2.5, 2.5, 11, 11), QStringLiteral("D"), QColor(0x40, 0x40, 0x40));
        break;
    default: return QPixmap();
    }
    return pm;
}

// Header images: a coloured tile with a symbol; the index order follows the
// phases that name them (0 connect, 4 registers, 5 documents, 9 articles,
// 14 offers, ...).
struct HeaderTile {
    QColor color;
    // Decoded with fromUtf8 when drawn, so the literals below must be compiled to UTF-8.
    const char *symbol;
};
// The position is the image number that callers pass, so inserting or moving a tile renumbers
// those after it. A tile added at the end needs the array size raised; headerImageCount and the
// cache follow it.
const std::array<HeaderTile, 16> kHeaderTiles = {{
    {QColor(0x2f, 0x6f, 0xc9), "\u21c4"}, // 0 connect
    {QColor(0x2e, 0x9e, 0x4f), "\u2193"}, // 1 import
    {QColor(0xc9, 0x6f, 0x2f), "\u2191"}, // 2 export
    {QColor(0x6a, 0x6a, 0x6a), "\u2713"}, // 3 done
    {QColor(0x1f, 0x8a, 0xb0), "\u263a"}, // 4 customers, suppliers
    {QColor(0x8a, 0x5c, 0x2c), "\u2261"}, // 5 documents
    {QColor(0x5b, 0x2c, 0x8a), "\u2605"}, // 6
    {QColor(0xb0, 0x1f, 0x5a), "\u2665"}, // 7
    {QColor(0x3c, 0x7a, 0x3c), "\u270e"}, // 8
    {QColor(0xa0, 0x80, 0x10), "\u25a6"}, // 9 articles, registers, inventory
    {QColor(0x30, 0x60, 0x90), "\u2709"}, // 10
    {QColor(0x70, 0x40, 0x40), "\u231a"}, // 11
    {QColor(0x40, 0x70, 0x70), "\u2699"}, // 12
    {QColor(0x90, 0x30, 0x30), "\u26a0"}, // 13
    {QColor(0x4a, 0x4a, 0x9a), "\u00a4"}, // 14 offers
    {QColor(0x50, 0x50, 0x50), "?"},      // 15
}};

// A sheet whose top right corner is cut off at 30 percent of the width. The outline grows with the
// sheet but is never thinner than one pixel.
void page(QPainter &p, const QRectF &r)
{
    QPainterPath path;
    const qreal fold = r.width() * 0.3;
    path.moveTo(r.topLeft());
    path.lineTo(r.right() - fold, r.top());
    path.lineTo(r.right(), r.top() + fold);
    path.lineTo(r.bottomRight());
    path.lineTo(r.bottomLeft());
    path.closeSubpath();
    p.setPen(QPen(QColor(0x55, 0x55, 0x55), qMax(1.0, r.width() / 16)));
    p.setBrush(Qt::white);
    p.drawPath(path);
}

// The outline runs low along the left 38 percent, then slants up to the full height at 46 percent,
// so the raised part is on the right.
void folder(QPainter &p, const QRectF &r, const QColor &color)
{
    QPainterPath path;
    const qreal tab = r.height() * 0.18;
    path.moveTo(r.left(), r.top() + tab);
    path.lineTo(r.left() + r.width() * 0.38, r.top() + tab);
    path.lineTo(r.left() + r.width() * 0.46, r.top());
    path.lineTo(r.right(), r.top());
    path.lineTo(r.bottomRight());
    path.lineTo(r.bottomLeft());
    path.closeSubpath();
    p.setPen(QPen(color.darker(150), qMax(1.0, r.width() / 20)));
    p.setBrush(color);
    p.drawPath(path);
}

// The head is two strokes running back from the tip, 0.6 radians to either side of the shaft and
// 2.2 pen widths long. For an arrow pointing right with width 2 they are 4.4 long and end about
// 3.6 behind the tip and 2.5 above and below it.
void arrow(QPainter &p, QPointF from, QPointF to, const QColor &color, qreal width)
{
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(from, to);
    const qreal angle = qAtan2(to.y() - from.y(), to.x() - from.x());
    const qreal head = width * 2.2;
    p.drawLine(to, to - QPointF(qCos(angle - 0.6) * head, qSin(angle - 0.6) * head));
    p.drawLine(to, to - QPointF(qCos(angle + 0.6) * head, qSin(angle + 0.6) * head));
}

void gear(QPainter &p, const QRectF &r)
{
    const QPointF c = r.center();
    const qreal outer = r.width() / 2, inner = outer * 0.72;
    QPolygonF teeth;
    // 32 points, 11.25 degrees apart, change radius in pairs: i = 0 and 1 are outer, 2 and 3
    // inner, 4 and 5 outer again. Four points make one tooth and its gap, which gives eight teeth.
    for (int i = 0; i < 32; ++i) {
        const qreal a = i * M_PI / 16;
        const qreal rad = (i / 2) % 2 ? inner : outer;
        teeth << c + QPointF(qCos(a) * rad, qSin(a) * rad);
    }
    p.setPen(QPen(QColor(0x44, 0x55, 0x66), qMax(1.0, r.width() / 20)));
    p.setBrush(QColor(0x8c, 0x9e, 0xb0));
    p.drawPolygon(teeth);
    p.setBrush(Qt::white);
    p.drawEllipse(c, outer * 0.3, outer * 0.3);
}

} // namespace

QIcon TAppIcons::stateIcon(int code)
{
    const QPixmap pm = drawState(code);
    return pm.isNull() ? QIcon() : QIcon(pm);
}

int TAppIcons::headerImageCount() { return int(kHeaderTiles.size()); }

// Paints a tile on the first request for its index and returns the stored pixmap after that. The
// cache is filled without a lock, so calls belong on the GUI thread, as pixmap work does in
// general.
QPixmap TAppIcons::headerImage(int idx)
{
    if (idx < 0 || idx >= headerImageCount())
        return QPixmap();
    // Drawn once: a run sets the header of every step of every file. Kept
    // to the end of the process (a pixmap may not outlive the application
    // object, so none is destroyed at exit).
    static auto *drawn = new std::array<QPixmap, kHeaderTiles.size()>;
    // A reference into the cache, so the assignment below fills the slot; a null pixmap marks a
    // tile not drawn yet.
    QPixmap &cached = (*drawn)[size_t(idx)];
    if (!cached.isNull())
        return cached;
    const int s = 24;
    QPixmap pm = blank(s);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const HeaderTile &tile = kHeaderTiles.at(size_t(idx));
    p.setPen(QPen(tile.color.darker(140), 1));
    p.setBrush(tile.color);
    p.drawRoundedRect(QRectF(1.5, 1.5, s - 3, s - 3), 4, 4);
    // The tile is 21 pixels high, so 0.68 gives int(14.28) = 14 pixel symbols.
    glyph(p, QRectF(1.5, 1.5, s - 3, s - 3), QString::fromUtf8(tile.symbol), Qt::white, 0.68);
    // Painting ends before the pixmap is copied, so the cached copy and the returned one can share
    // their pixels.
    p.end();
    cached = pm;
    return pm;
}

QPixmap TAppIcons::actionImage(Action action, int size)
{
    QPixmap pm = blank(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // Margin of one twelfth of the edge: at size 24 it is 2, leaving 20 pixels for the drawing.
    const qreal m = s / 12;
    switch (action) {
    case Settings: gear(p, QRectF(m, m, s - 2 * m, s - 2 * m)); break;
    case Import:
    // Both share the sheet and differ in the arrow: import runs level from the left edge into the
    // sheet, export from its middle towards the lower right.
    case Export: {
        page(p, QRectF(s * 0.34, m, s * 0.58, s * 0.78));
        const QColor c = action == Import ? QColor(0x2e, 0x9e, 0x4f) : QColor(0xc9, 0x6f, 0x2f);
        if (action == Import)
            arrow(p, QPointF(m, s * 0.55), QPointF(s * 0.62, s * 0.55), c, s / 9);
        else
            arrow(p, QPointF(s * 0.5, s * 0.55), QPointF(s - m, s * 0.85), c, s / 9);
        break;
    }
    case Script: {
        const QRectF r(s * 0.18, m, s * 0.64, s - 2 * m);
        page(p, r);
        p.setPen(QPen(QColor(0x2f, 0x6f, 0xc9), qMax(1.0, s / 18)));
        // Text lines at 35, 50, 65 and 80 percent of the sheet's height; the odd ones start
        // further in, like indented code.
        for (int i = 0; i < 4; ++i) {
            const qreal y = r.top() + r.height() * (0.35 + i * 0.15);
            p.drawLine(QPointF(r.left() + r.width() * (i % 2 ? 0.3 : 0.15), y),
                       QPointF(r.right() - r.width() * 0.15, y));
        }
        break;
    }
    case ImportFolder:
    // y grows downwards, so the import arrow points down into the folder and the export arrow up
    // out of it.
    case ExportFolder: {
        folder(p, QRectF(m, s * 0.2, s - 2 * m, s * 0.65), QColor(0xf0, 0xc0, 0x50));
        const QColor c = action == ImportFolder ? QColor(0x2e, 0x9e, 0x4f) : QColor(0xc9, 0x6f, 0x2f);
        if (action == ImportFolder)
            arrow(p, QPointF(s * 0.5, s * 0.28), QPointF(s * 0.5, s * 0.72), c, s / 10);
        else
            arrow(p, QPointF(s * 0.5, s * 0.75), QPointF(s * 0.5, s * 0.3), c, s / 10);
        break;
    }
    case Update:
        disc(p, QRectF(m, m, s - 2 * m, s - 2 * m), QColor(0x2e, 0x9e, 0x4f));
        arrow(p, QPointF(s / 2, s * 0.25), QPointF(s / 2, s * 0.75), Qt::white, s / 10);
        break;
    case About:
        disc(p, QRectF(m, m, s - 2 * m, s - 2 * m), QColor(0x2f, 0x6f, 0xc9));
        glyph(p, QRectF(m, m, s - 2 * m, s - 2 * m), QStringLiteral("i"), Qt::white);
        break;
    }
    return pm;
}

QIcon TAppIcons::actionIcon(Action action)
{
    QIcon icon;
    // Each size is painted separately, so lines stay crisp where scaling one picture would blur
    // them.
    for (int size : {16, 24, 48})
        icon.addPixmap(actionImage(action, size));
    return icon;
}

QPixmap TAppIcons::logo(int size)
{
    // A mill wheel: the rim, eight paddles and the hub.
    QPixmap pm = blank(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    const QPointF c(s / 2, s / 2);
    // Leaves room for the paddles, which reach from 0.42 to 0.49 of the edge while the picture
    // ends at 0.5. At size 96 the rim is at 40.3 and the paddles end at 47 of 48 pixels.
    const qreal rim = s * 0.42;
    const QColor wood(0x8a, 0x5c, 0x2c);
    p.setPen(QPen(wood, s / 16));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, rim, rim);
    for (int i = 0; i < 8; ++i) {
        const qreal a = i * M_PI / 4;
        const QPointF dir(qCos(a), qSin(a));
        p.setPen(QPen(wood, s / 28));
        p.drawLine(c + dir * rim * 0.2, c + dir * rim);
        // The flat cap matters: a square or round one would lengthen the paddle by half its pen
        // width, about 0.04 of the edge, and push it out of the picture.
        p.setPen(QPen(QColor(0x2f, 0x6f, 0xc9), s / 12, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(c + dir * rim, c + dir * (rim + s * 0.07));
    }
    // The hub comes last so that it covers the inner ends of the spokes.
    p.setPen(Qt::NoPen);
    p.setBrush(wood.darker(120));
    p.drawEllipse(c, s * 0.08, s * 0.08);
    return pm;
}
