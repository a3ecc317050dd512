/*
 * Draws every program icon in code with QPainter on a 32 x 32 grid and turns each drawing into a
 * QIcon that holds pixmaps at six sizes. Small helpers paint a tile, badges and glyphs, and each
 * icon is a lambda that calls them in order, later strokes landing over earlier ones. Agent icons
 * sit in a map keyed by image number; BuildMainImage checks the four named main images first, then
 * that map, and falls back to a plain page. MainImage and CommandImage cache each built icon by
 * its number, so each is drawn once, and AddMainImageResources hands the main images to a text
 * document under "image:N" names.
 */
#include "ui/icons.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTextDocument>
#include <QUrl>
#include <functional>
#include <map>

namespace {

// Every icon is drawn on a 32 x 32 grid and rendered at the sizes views ask for.
using Painter = std::function<void(QPainter&)>;

// One painter function serves every size because the grid is scaled to the pixmap: at 16 pixels
// the scale is 0.5, so a point at (24.5, 24.5) lands at (12.25, 12.25).
QIcon Render(const Painter& paint) {
    QIcon icon;
    for (int size : {16, 20, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        // Filled transparent first, as a new QPixmap's pixels are not initialised and the icons
        // have see-through corners.
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 32.0, size / 32.0);
        paint(p);
        icon.addPixmap(pixmap);
    }
    return icon;
}

// Colours of the icon families.
const QColor FilesColour(214, 148, 40);
const QColor DataColour(32, 140, 140);
const QColor NetColour(46, 110, 200);
const QColor SystemColour(96, 96, 150);
const QColor ScriptColour(70, 150, 70);
const QColor ProcessColour(38, 90, 160);
const QColor White(255, 255, 255);

// Round caps and joins give the white glyph strokes rounded ends and corners.
QPen GlyphPen(const QColor& colour = White, qreal width = 2.2) {
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// A rounded tile with a soft gradient; glyphs are drawn on it in white.
void Tile(QPainter& p, const QColor& colour) {
    // The gradient runs top to bottom across the tile's height, lighter at the top.
    QLinearGradient g(0, 2, 0, 30);
    g.setColorAt(0, colour.lighter(125));
    g.setColorAt(1, colour.darker(110));
    p.setPen(QPen(colour.darker(150), 1));
    p.setBrush(g);
    // The rectangle spans 2.5 to 29.5, so the 1-unit outline sits on half coordinates with a
    // margin of about 2 units inside the grid.
    p.drawRoundedRect(QRectF(2.5, 2.5, 27, 27), 6, 6);
}

// A small round badge in the lower right corner.
void Badge(QPainter& p, const QColor& colour) {
    p.setPen(QPen(White, 1.5));
    p.setBrush(colour);
    // The badge spans 18 to 31, centred on (24.5, 24.5), the point each badge glyph below is drawn
    // around.
    p.drawEllipse(QRectF(18, 18, 13, 13));
}

void EyeBadge(QPainter& p) {
    Badge(p, QColor(40, 40, 40));
    QPainterPath eye;
    // Two quadratic curves meeting at x 20.5 and 28.5 form the almond outline of the eye, with the
    // pupil drawn at the badge centre.
    eye.moveTo(20.5, 24.5);
    eye.quadTo(24.5, 20, 28.5, 24.5);
    eye.quadTo(24.5, 29, 20.5, 24.5);
    p.setPen(QPen(White, 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(eye);
    p.setBrush(White);
    p.drawEllipse(QPointF(24.5, 24.5), 1.4, 1.4);
}

void PlusBadge(QPainter& p) {
    Badge(p, QColor(40, 150, 60));
    p.setPen(GlyphPen(White, 2));
    // Each arm of the plus is 7 units long and crosses at the badge centre.
    p.drawLine(QPointF(24.5, 21), QPointF(24.5, 28));
    p.drawLine(QPointF(21, 24.5), QPointF(28, 24.5));
}

void ArrowBadge(QPainter& p, bool out) {
    Badge(p, QColor(40, 40, 40));
    p.setPen(GlyphPen(White, 1.8));
    // Out draws the shaft left to right ending at 28; in reverses it, ending at 21, so the head is
    // always drawn at to.
    const qreal from = out ? 21 : 28, to = out ? 28 : 21;
    p.drawLine(QPointF(from, 24.5), QPointF(to, 24.5));
    // The two head strokes go 3 units back from the tip toward the shaft, one 3 units up and one 3
    // units down.
    const qreal back = out ? -3 : 3;
    p.drawLine(QPointF(to, 24.5), QPointF(to + back, 21.5));
    p.drawLine(QPointF(to, 24.5), QPointF(to + back, 27.5));
}

void Folder(QPainter& p, const QColor& colour) {
    QPainterPath path;
    // The outline has a tab from x 3 to 14 on top and a body from y 8 to 27, with corners rounded
    // by quadratic curves of 1.5 units.
    path.moveTo(3, 9);
    path.lineTo(3, 6.5);
    path.quadTo(3, 5, 4.5, 5);
    path.lineTo(11, 5);
    path.lineTo(14, 8);
    path.lineTo(27.5, 8);
    path.quadTo(29, 8, 29, 9.5);
    path.lineTo(29, 25.5);
    path.quadTo(29, 27, 27.5, 27);
    path.lineTo(4.5, 27);
    path.quadTo(3, 27, 3, 25.5);
    path.closeSubpath();
    QLinearGradient g(0, 5, 0, 27);
    g.setColorAt(0, colour.lighter(135));
    g.setColorAt(1, colour);
    p.setPen(QPen(colour.darker(150), 1));
    p.setBrush(g);
    p.drawPath(path);
    p.setPen(QPen(colour.lighter(160), 1));
    // A lighter line at y 11 marks the top edge of the folder's body.
    p.drawLine(QPointF(4, 11), QPointF(28, 11));
}

// A sheet of paper with a folded corner.
void Page(QPainter& p, const QColor& edge = QColor(90, 90, 90)) {
    QPainterPath sheet;
    sheet.moveTo(7, 3);
    sheet.lineTo(20, 3);
    // The top right corner is cut from (20, 3) to (26, 9); the fold triangle drawn next fills that
    // cut in grey.
    sheet.lineTo(26, 9);
    sheet.lineTo(26, 29);
    sheet.lineTo(7, 29);
    sheet.closeSubpath();
    p.setPen(QPen(edge, 1.2));
    p.setBrush(White);
    p.drawPath(sheet);
    QPainterPath fold;
    fold.moveTo(20, 3);
    fold.lineTo(20, 9);
    fold.lineTo(26, 9);
    p.setBrush(QColor(225, 225, 225));
    p.drawPath(fold);
}

void PageLines(QPainter& p, const QColor& colour, int lines = 4) {
    p.setPen(GlyphPen(colour, 1.6));
    for (int i = 0; i < lines; ++i)
        p.drawLine(QPointF(10, 13 + i * 4), QPointF(i % 2 ? 19 : 23, 13 + i * 4));
}

// A database drum centred in the tile.
void Cylinder(QPainter& p, const QColor& stroke, qreal top = 7, qreal bottom = 25) {
    p.setPen(GlyphPen(stroke, 2));
    p.setBrush(Qt::NoBrush);
    // The lid is a full ellipse 6 units high centred on top.
    const QRectF lid(8, top - 3, 16, 6);
    p.drawEllipse(lid);
    p.drawLine(QPointF(8, top), QPointF(8, bottom));
    p.drawLine(QPointF(24, top), QPointF(24, bottom));
    // Qt angles are in sixteenths of a degree; a start of 180 degrees with a span of 180 draws the
    // lower half of each ellipse, the front rim, at the bottom and at the middle, which is y 16
    // with the default top and bottom.
    p.drawArc(QRectF(8, bottom - 3, 16, 6), 180 * 16, 180 * 16);
    p.drawArc(QRectF(8, (top + bottom) / 2 - 3, 16, 6), 180 * 16, 180 * 16);
}

void Envelope(QPainter& p, const QColor& stroke) {
    p.setPen(GlyphPen(stroke, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(6, 9, 20, 14), 1.5, 1.5);
    // Both flap lines meet at (16, 17) below the envelope's top edge.
    p.drawLine(QPointF(6.5, 10), QPointF(16, 17));
    p.drawLine(QPointF(25.5, 10), QPointF(16, 17));
}

void Globe(QPainter& p, const QColor& stroke) {
    p.setPen(GlyphPen(stroke, 1.8));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(16, 16), 10, 10);
    // The narrow ellipse is the meridian, and the three lines are the equator and two parallels.
    p.drawEllipse(QPointF(16, 16), 4.5, 10);
    p.drawLine(QPointF(6, 16), QPointF(26, 16));
    p.drawLine(QPointF(7.5, 11), QPointF(24.5, 11));
    p.drawLine(QPointF(7.5, 21), QPointF(24.5, 21));
}

void Gear(QPainter& p, const QColor& stroke, const QColor& hole, QPointF c = {16, 16}, qreal r = 8) {
    QPainterPath teeth;
    // Eight teeth 45 degrees apart: each is a 4.4 by 5 rectangle from r + 2.5 to r - 2.5 above the
    // centre, so with r 8 a tooth reaches 10.5 out, 2.5 past the rim.
    for (int i = 0; i < 8; ++i) {
        QTransform t;
        t.translate(c.x(), c.y());
        t.rotate(i * 45);
        teeth.addPolygon(t.map(QPolygonF(QRectF(-2.2, -r - 2.5, 4.4, 5))));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(stroke);
    // simplified merges the overlapping teeth into one outline before filling; the disc drawn next
    // covers their inner ends.
    p.drawPath(teeth.simplified());
    p.drawEllipse(c, r, r);
    p.setBrush(hole);
    // The hole is 0.38 of the radius, about 3 units for r 8, painted in the hole colour so it
    // reads as a gap in the gear.
    p.drawEllipse(c, r * 0.38, r * 0.38);
}

void UpDownArrows(QPainter& p, const QColor& stroke) {
    p.setPen(GlyphPen(stroke, 2.2));
    p.drawLine(QPointF(11, 25), QPointF(11, 8));
    p.drawLine(QPointF(11, 8), QPointF(7, 12));
    p.drawLine(QPointF(11, 8), QPointF(15, 12));
    p.drawLine(QPointF(21, 7), QPointF(21, 24));
    p.drawLine(QPointF(21, 24), QPointF(17, 20));
    p.drawLine(QPointF(21, 24), QPointF(25, 20));
}

void Padlock(QPainter& p, const QColor& stroke) {
    p.setPen(GlyphPen(stroke, 2.2));
    p.setBrush(Qt::NoBrush);
    // A span from 0 to 180 degrees is the upper half of the ellipse, the shackle; the two short
    // lines carry it down to the body at y 14.
    p.drawArc(QRectF(10.5, 6, 11, 12), 0, 180 * 16);
    p.drawLine(QPointF(10.5, 12), QPointF(10.5, 14));
    p.drawLine(QPointF(21.5, 12), QPointF(21.5, 14));
    p.setBrush(stroke);
    p.drawRoundedRect(QRectF(8, 14, 16, 12), 2, 2);
    // The keyhole is translucent black, so it darkens whatever colour the body was filled with.
    p.setPen(GlyphPen(QColor(0, 0, 0, 110), 2));
    p.drawLine(QPointF(16, 18.5), QPointF(16, 21.5));
}

void Terminal(QPainter& p, const QColor& stroke) {
    p.setPen(GlyphPen(stroke, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(6, 7, 20, 18), 2, 2);
    p.drawLine(QPointF(10, 13), QPointF(13.5, 16));
    p.drawLine(QPointF(13.5, 16), QPointF(10, 19));
    p.drawLine(QPointF(16, 20), QPointF(21, 20));
}

void Braces(QPainter& p, const QColor& stroke) {
    p.setPen(GlyphPen(stroke, 2.2));
    p.setBrush(Qt::NoBrush);
    QPainterPath left;
    left.moveTo(13, 7);
    left.quadTo(10, 7, 10, 10);
    left.lineTo(10, 14);
    left.quadTo(10, 16, 7.5, 16);
    left.quadTo(10, 16, 10, 18);
    left.lineTo(10, 22);
    left.quadTo(10, 25, 13, 25);
    p.drawPath(left);
    // The mirror maps x to 32 - x, so the right brace is the left one reflected about the centre
    // line x 16.
    p.drawPath(QTransform().translate(32, 0).scale(-1, 1).map(left));
}

void Phone(QPainter& p, const QColor& stroke) {
    p.setPen(GlyphPen(stroke, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(10, 5, 12, 22), 2.5, 2.5);
    p.drawLine(QPointF(14, 23), QPointF(18, 23));
    p.setPen(GlyphPen(stroke, 1.4));
    // The screen is drawn with a thinner pen than the phone's outline.
    p.drawRect(QRectF(12.5, 8.5, 7, 10));
}

void Plug(QPainter& p, const QColor& stroke) {
    p.setPen(GlyphPen(stroke, 2.2));
    p.setBrush(stroke);
    p.drawLine(QPointF(13, 6), QPointF(13, 11));
    p.drawLine(QPointF(19, 6), QPointF(19, 11));
    QPainterPath body;
    body.moveTo(9, 11);
    body.lineTo(23, 11);
    body.lineTo(23, 15);
    body.quadTo(23, 21, 16, 21);
    body.quadTo(9, 21, 9, 15);
    body.closeSubpath();
    p.drawPath(body);
    // The brush is cleared so the cable below the plug body is a plain stroke.
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(16, 21), QPointF(16, 27));
}

void ZipBox(QPainter& p, const QColor& stroke) {
    p.setPen(GlyphPen(stroke, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(7, 6, 18, 20), 1.5, 1.5);
    p.setPen(GlyphPen(stroke, 1.6));
    for (int i = 0; i < 4; ++i) {
        // Zipper teeth fall at y 8, 11, 14 and 17, each with a second tooth 1.5 lower and 2 units
        // to the right, alternating down the box.
        const qreal y = 8 + i * 3;
        p.drawLine(QPointF(14, y), QPointF(16, y));
        p.drawLine(QPointF(16, y + 1.5), QPointF(18, y + 1.5));
    }
    p.setBrush(stroke);
    p.drawRoundedRect(QRectF(13.5, 20, 5, 4), 1, 1);
}

void Pencil(QPainter& p) {
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(QColor(240, 190, 60));
    // The pencil lies diagonally in the lower right, drawn last so it covers the page under it.
    QPolygonF body({QPointF(27, 12), QPointF(30, 15), QPointF(19, 26), QPointF(16, 23)});
    p.drawPolygon(body);
    p.setBrush(QColor(60, 60, 60));
    p.drawPolygon(QPolygonF({QPointF(16, 23), QPointF(19, 26), QPointF(14.5, 27.5)}));
}

// The process glyph: three steps joined by arrows.
void Flow(QPainter& p, const QColor& stroke) {
    p.setPen(GlyphPen(stroke, 2));
    p.setBrush(stroke);
    p.drawRoundedRect(QRectF(6, 6.5, 7, 6), 1.2, 1.2);
    p.drawRoundedRect(QRectF(19, 13, 7, 6), 1.2, 1.2);
    p.drawRoundedRect(QRectF(6, 19.5, 7, 6), 1.2, 1.2);
    p.setBrush(Qt::NoBrush);
    // The connectors run from the first box across and down to the second, then from the second
    // down and back to the third.
    p.drawLine(QPointF(13, 9.5), QPointF(22.5, 9.5));
    p.drawLine(QPointF(22.5, 9.5), QPointF(22.5, 12));
    p.drawLine(QPointF(22.5, 20), QPointF(22.5, 22.5));
    p.drawLine(QPointF(22.5, 22.5), QPointF(14, 22.5));
}

void Clock(QPainter& p, QPointF c, qreal r, const QColor& face) {
    p.setPen(QPen(QColor(50, 50, 50), 1.4));
    p.setBrush(face);
    p.drawEllipse(c, r, r);
    p.setPen(GlyphPen(QColor(40, 40, 40), 1.8));
    // One hand points up 0.65 of the radius and the other right 0.5 of it.
    p.drawLine(c, c + QPointF(0, -r * 0.65));
    p.drawLine(c, c + QPointF(r * 0.5, 0));
}

void Circle(QPainter& p, const QColor& colour) {
    // The highlight centre (13, 11) is up and left of the circle centre, giving a lit-from-above
    // look.
    QRadialGradient g(QPointF(13, 11), 16);
    g.setColorAt(0, colour.lighter(140));
    g.setColorAt(1, colour);
    p.setPen(QPen(colour.darker(140), 1));
    p.setBrush(g);
    p.drawEllipse(QPointF(16, 16), 12.5, 12.5);
}

void Check(QPainter& p) {
    p.setPen(GlyphPen(White, 3));
    p.drawLine(QPointF(10, 16.5), QPointF(14.5, 21));
    p.drawLine(QPointF(14.5, 21), QPointF(22.5, 11.5));
}

void Cross(QPainter& p, const QColor& colour = White, qreal width = 3, qreal inset = 11) {
    p.setPen(GlyphPen(colour, width));
    // The lines run from inset to 32 - inset: the default 11 gives a cross 10 units wide, and the
    // Delete command's 7 gives 18.
    p.drawLine(QPointF(inset, inset), QPointF(32 - inset, 32 - inset));
    p.drawLine(QPointF(32 - inset, inset), QPointF(inset, 32 - inset));
}

void Play(QPainter& p, const QColor& colour, QRectF box = QRectF(8, 6, 18, 20)) {
    p.setPen(QPen(colour.darker(140), 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(colour);
    // The triangle joins the box's top left, the middle of its right side and its bottom left.
    p.drawPolygon(QPolygonF({box.topLeft(), QPointF(box.right(), box.center().y()), box.bottomLeft()}));
}

void StopSquare(QPainter& p, const QColor& colour, QRectF box = QRectF(8, 8, 16, 16)) {
    p.setPen(QPen(colour.darker(140), 1));
    p.setBrush(colour);
    p.drawRoundedRect(box, 2, 2);
}

void Magnifier(QPainter& p, QPointF c, qreal r) {
    p.setPen(GlyphPen(QColor(50, 50, 50), 2.2));
    p.setBrush(QColor(210, 235, 255, 200));
    p.drawEllipse(c, r, r);
    p.setPen(GlyphPen(QColor(50, 50, 50), 3));
    // The handle starts 0.72 r along each axis, about 1.02 r from the centre on the diagonal, just
    // past the rim, and runs out to 1.6 r.
    p.drawLine(c + QPointF(r * 0.72, r * 0.72), c + QPointF(r * 1.6, r * 1.6));
}

// The agent glyphs by image number.
const std::map<int, Painter>& AgentPainters() {
    // Built once on first call as a function-local static; std::map keeps the keys sorted, so
    // AddMainImageResources walks them in ascending number whatever order they are listed in. None
    // of the keys is 0, 4, 15 or 17, the numbers BuildMainImage handles before looking here.
    static const std::map<int, Painter> painters = {
        {14,
         [](QPainter& p) {
             Tile(p, NetColour);
             UpDownArrows(p, White);
         }},
        {20,
         [](QPainter& p) {
             Tile(p, QColor(170, 130, 30));
             Padlock(p, White);
         }},
        {21,
         [](QPainter& p) {
             Tile(p, DataColour);
             Cylinder(p, White);
         }},
        {41,
         [](QPainter& p) {
             Tile(p, DataColour);
             Cylinder(p, White);
             // Entries 41 and 42 share the drum and differ only in the direction of the badge
             // arrow.
             ArrowBadge(p, false);
         }},
        {42,
         [](QPainter& p) {
             Tile(p, DataColour);
             Cylinder(p, White);
             ArrowBadge(p, true);
         }},
        {22,
         [](QPainter& p) {
             Folder(p, FilesColour);
             EyeBadge(p);
         }},
        {23,
         [](QPainter& p) {
             Tile(p, NetColour);
             UpDownArrows(p, White);
             EyeBadge(p);
         }},
        {24,
         [](QPainter& p) {
             Tile(p, QColor(200, 110, 40));
             Envelope(p, White);
             EyeBadge(p);
         }},
        {28,
         [](QPainter& p) {
             Tile(p, DataColour);
             Cylinder(p, White);
             EyeBadge(p);
         }},
        {29,
         [](QPainter& p) {
             Tile(p, SystemColour);
             Plug(p, White);
         }},
        {30,
         [](QPainter& p) {
             Tile(p, NetColour);
             Globe(p, White);
         }},
        {31,
         [](QPainter& p) {
             Tile(p, QColor(60, 60, 70));
             Terminal(p, White);
         }},
        {32,
         [](QPainter& p) {
             Tile(p, ScriptColour);
             Braces(p, White);
         }},
        {33,
         [](QPainter& p) {
             Tile(p, QColor(200, 110, 40));
             Envelope(p, White);
         }},
        {34,
         [](QPainter& p) {
             Tile(p, SystemColour);
             Gear(p, White, SystemColour);
         }},
        {35,
         [](QPainter& p) {
             Page(p);
             PageLines(p, QColor(120, 120, 120), 3);
             Pencil(p);
         }},
        {36, [](QPainter& p) { Folder(p, FilesColour); }},
        {37,
         [](QPainter& p) {
             Tile(p, QColor(150, 110, 60));
             ZipBox(p, White);
         }},
        {38,
         [](QPainter& p) {
             Page(p, QColor(170, 40, 40));
             // A red band across the lower page, with a white line through it drawn over the band.
             p.setPen(Qt::NoPen);
             p.setBrush(QColor(200, 40, 40));
             p.drawRect(QRectF(7, 18, 19, 8));
             p.setPen(GlyphPen(White, 1.4));
             p.drawLine(QPointF(10, 22), QPointF(23, 22));
         }},
        {39,
         [](QPainter& p) {
             Tile(p, QColor(120, 80, 160));
             Phone(p, White);
         }},
    };
    return painters;
}

QIcon BuildMainImage(int index) {
    // The four named main images are matched before the map lookup below.
    switch (index) {
    case MainImages::Process:
        return Render([](QPainter& p) {
            Tile(p, ProcessColour);
            Flow(p, White);
        });
    case MainImages::Root:
        return Render([](QPainter& p) {
            Tile(p, QColor(80, 80, 90));
            p.setPen(GlyphPen(White, 2));
            p.setBrush(Qt::NoBrush);
            for (int i = 0; i < 3; ++i)
                p.drawRoundedRect(QRectF(8, 7 + i * 6.5, 16, 5), 1.2, 1.2);
        });
    case MainImages::RunWithoutErrors:
        return Render([](QPainter& p) {
            Circle(p, QColor(40, 150, 60));
            Check(p);
        });
    case MainImages::RunWithErrors:
        return Render([](QPainter& p) {
            Circle(p, QColor(200, 40, 40));
            Cross(p);
        });
    default:
        break;
    }
    const auto& painters = AgentPainters();
    auto it = painters.find(index);
    if (it != painters.end()) return Render(it->second);
    // A number the list does not hold: a plain task sheet.
    return Render([](QPainter& p) {
        Page(p);
        PageLines(p, QColor(120, 120, 120));
    });
}

QIcon BuildCommandImage(CommandIcon which) {
    switch (which) {
    case CommandIcon::NewProcess:
        return Render([](QPainter& p) {
            Tile(p, ProcessColour);
            Flow(p, White);
            PlusBadge(p);
        });
    case CommandIcon::NewTask:
        return Render([](QPainter& p) {
            Page(p);
            PageLines(p, QColor(120, 120, 120), 3);
            PlusBadge(p);
        });
    case CommandIcon::Properties:
        return Render([](QPainter& p) {
            Page(p);
            p.setPen(GlyphPen(QColor(60, 90, 150), 1.8));
            for (int i = 0; i < 4; ++i) {
                const qreal y = 12 + i * 4.5;
                p.drawLine(QPointF(10, y), QPointF(23, y));
                p.setBrush(White);
                p.drawEllipse(QPointF(i % 2 ? 19 : 14, y), 1.6, 1.6);
            }
        });
    case CommandIcon::Delete:
        // A larger, thicker red cross than the default one used on the error circle.
        return Render([](QPainter& p) { Cross(p, QColor(200, 40, 40), 4.5, 7); });
    case CommandIcon::RunProcess:
        return Render([](QPainter& p) { Play(p, QColor(40, 160, 60)); });
    case CommandIcon::StopProcess:
        return Render([](QPainter& p) { StopSquare(p, QColor(200, 40, 40)); });
    case CommandIcon::Help:
        return Render([](QPainter& p) {
            Circle(p, QColor(46, 110, 200));
            QFont f;
            f.setPixelSize(20);
            f.setBold(true);
            p.setFont(f);
            p.setPen(White);
            p.drawText(QRectF(0, 0, 32, 32), Qt::AlignCenter, QStringLiteral("?"));
        });
    case CommandIcon::StartScheduler:
        return Render([](QPainter& p) {
            Clock(p, QPointF(14, 14), 11, White);
            // The play triangle is small and placed lower right, over the clock face.
            Play(p, QColor(40, 160, 60), QRectF(19, 17, 11, 13));
        });
    case CommandIcon::StopScheduler:
        return Render([](QPainter& p) {
            Clock(p, QPointF(14, 14), 11, White);
            StopSquare(p, QColor(200, 40, 40), QRectF(19, 19, 11, 11));
        });
    case CommandIcon::ViewLogDetails:
        return Render([](QPainter& p) {
            Page(p);
            PageLines(p, QColor(120, 120, 120));
            Magnifier(p, QPointF(17, 17), 5.5);
        });
    case CommandIcon::ClearEventLog:
        return Render([](QPainter& p) {
            Page(p);
            PageLines(p, QColor(120, 120, 120));
            p.setPen(GlyphPen(QColor(200, 40, 40), 3));
            p.drawLine(QPointF(18, 18), QPointF(28, 28));
            p.drawLine(QPointF(28, 18), QPointF(18, 28));
        });
    case CommandIcon::DataSources:
        return Render([](QPainter& p) { Cylinder(p, DataColour.darker(120)); });
    case CommandIcon::GlobalFields:
        return Render([](QPainter& p) { Braces(p, ScriptColour.darker(120)); });
    case CommandIcon::Cut:
        return Render([](QPainter& p) {
            p.setPen(GlyphPen(QColor(60, 60, 60), 2));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QPointF(10, 24), 4, 4);
            p.drawEllipse(QPointF(22, 24), 4, 4);
            p.drawLine(QPointF(12.5, 21), QPointF(22, 5));
            p.drawLine(QPointF(19.5, 21), QPointF(10, 5));
        });
    case CommandIcon::Copy:
        return Render([](QPainter& p) {
            // save and restore keep the back page's translate and scale from adding to the front
            // page's; the front page is then moved by (5, 4) and shrunk to 0.85 on its own.
            p.save();
            p.translate(-3, -2);
            p.scale(0.85, 0.85);
            Page(p);
            p.restore();
            p.translate(5, 4);
            p.scale(0.85, 0.85);
            Page(p);
            PageLines(p, QColor(120, 120, 120), 3);
        });
    case CommandIcon::Paste:
        return Render([](QPainter& p) {
            p.setPen(QPen(QColor(110, 80, 40), 1.2));
            p.setBrush(QColor(200, 160, 100));
            p.drawRoundedRect(QRectF(5, 5, 20, 24), 2, 2);
            p.setBrush(QColor(90, 90, 90));
            p.drawRoundedRect(QRectF(10, 3, 10, 5), 1.5, 1.5);
            // The sheet is shrunk to 0.7 by 0.65 and set onto the board, below the clip drawn at
            // the top.
            p.translate(9, 10);
            p.scale(0.7, 0.65);
            Page(p);
            PageLines(p, QColor(120, 120, 120), 3);
        });
    case CommandIcon::Export:
        return Render([](QPainter& p) {
            Tile(p, ProcessColour);
            Flow(p, White);
            ArrowBadge(p, true);
        });
    case CommandIcon::Import:
        return Render([](QPainter& p) {
            Tile(p, ProcessColour);
            Flow(p, White);
            ArrowBadge(p, false);
        });
    }
    // Reached only for a value outside the listed enumerators, which gets an empty icon.
    return {};
}

} // namespace

QIcon MainImage(int index) {
    // Icons are only made on the user-interface thread, so a plain cache will do.
    static QHash<int, QIcon> cache;
    auto it = cache.find(index);
    // insert returns an iterator to the new entry, so both paths leave it on a valid element; the
    // icon is built only on the first request for its number.
    if (it == cache.end()) it = cache.insert(index, BuildMainImage(index));
    return *it;
}

QIcon CommandImage(CommandIcon which) {
    static QHash<int, QIcon> cache;
    // Keyed by the enumerator's underlying int.
    const int key = int(which);
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.insert(key, BuildCommandImage(which));
    return *it;
}

QIcon ProgramIcon() {
    // A function-local static, so the icon is drawn on the first call only.
    static const QIcon icon = Render([](QPainter& p) {
        Tile(p, QColor(30, 45, 80));
        // A bird's head in profile over a clock face: the program works by the clock.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(235, 235, 240));
        p.drawEllipse(QPointF(15, 17), 9, 9);
        p.setBrush(QColor(30, 45, 80));
        // The inner disc in the tile colour hollows the face into a ring 2.5 units wide.
        p.drawEllipse(QPointF(15, 17), 6.5, 6.5);
        p.setPen(GlyphPen(QColor(235, 235, 240), 1.8));
        p.drawLine(QPointF(15, 17), QPointF(15, 12.5));
        p.drawLine(QPointF(15, 17), QPointF(18.5, 17));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(240, 180, 40));
        // The triangle on the right of the ring is the beak.
        p.drawPolygon(QPolygonF({QPointF(22, 11), QPointF(29, 13.5), QPointF(22.5, 15.5)}));
    });
    return icon;
}

void AddMainImageResources(QTextDocument* doc, int size) {
    for (int index :
         {MainImages::Process, MainImages::Root, MainImages::RunWithoutErrors, MainImages::RunWithErrors}) {
        // With the default size of 16, pixmap picks the 16-pixel image that Render already made.
        doc->addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("image:%1").arg(index)),
                         MainImage(index).pixmap(size, size));
    }
    // The second loop registers each agent image by its key; the plain-page fallback is never
    // registered under a number of its own.
    for (const auto& entry : AgentPainters()) {
        doc->addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("image:%1").arg(entry.first)),
                         MainImage(entry.first).pixmap(size, size));
    }
}
