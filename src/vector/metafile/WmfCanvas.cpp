/*
 * Paints the drawing calls of libwmf into a QImage through one QPainter that stays open as long as
 * the canvas. A drawing call first gets a TMap from its device context, turns its points into
 * whole pixels of the target rectangle, and pays for the area it touches out of a shared work
 * budget before painting. Outlined and filled shapes meet in FillAndStroke, while bitmaps, text
 * and flood fills paint on their own. The painter's clip, composition mode and antialiasing are
 * shared state: the clip lasts until the next RegionClip, and the other two are put back after use
 * because later calls rely on them.
 */
#include "WmfCanvas.h"

#include <QBrush>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QRegion>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>
#include <utility>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <libwmf/api.h>
#include <libwmf/defs.h>
#include <libwmf/font.h>
#include <libwmf/ipa.h>
#include <libwmf/macro.h>

#include "Checked.h"
#include "Exceptions.h"

namespace morvane {

namespace {

// Device coordinates beyond this are far outside any picture the bitmap cap allows; they
// are clamped so that rounding them stays defined.
constexpr double kCoordLimit = 536870912.0;  // 2^29

// Dash patterns are applied only to outlines within this margin of the picture; a
// dashed line reaching millions of pixels away would make millions of dashes.
constexpr double kDashReach = 16384;

// Painting work allowed per play, in pixels touched: a hostile file of many huge shapes
// is cut off instead of keeping the program busy. Ordinary pictures cover their area a
// few times over; 16 times, and at least 2^26 pixels, leaves them far from the limit,
// while a frame of the largest size painted over and over stays within a second or two.
constexpr double kWorkPerArea = 16.0;
// The floor matters for small pictures: 100 x 100 visible pixels would earn only 160000 by area
// and get 67108864 instead.
constexpr double kMinWork = 67108864.0;

QColor ToQColor(const wmfRGB& c) { return QColor(c.r, c.g, c.b); }

// NaN and both infinities become 0, not the limit, because std::clamp would let NaN through and a
// later conversion to int would be undefined.
double Clamp(double v) {
  if (!std::isfinite(v)) return 0;
  return std::clamp(v, -kCoordLimit, kCoordLimit);
}

// Hatch patterns, eight rows of eight pixels, leftmost pixel in the top bit.
const std::uint8_t kHatches[6][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF},  // HS_HORIZONTAL
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01},  // HS_VERTICAL
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},  // HS_FDIAGONAL
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},  // HS_BDIAGONAL
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0xFF},  // HS_CROSS
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81},  // HS_DIAGCROSS
};

// The binary raster operations of the pen and brush, as Qt's composition modes. R2_NOP
// draws nothing and is handled before.
QPainter::CompositionMode ModeForRop2(unsigned rop) {
  // Source means the pen or brush colour here. Clear ignores it and leaves zero in the colour
  // channels, which is black. The default serves R2_COPYPEN: SourceOver with an opaque colour is a
  // plain copy, yet it still lets the transparent gaps of a hatch show what lies below.
  switch (rop) {
    case R2_BLACK: return QPainter::CompositionMode_Clear;
    case R2_NOTMERGEPEN: return QPainter::RasterOp_NotSourceAndNotDestination;
    case R2_MASKNOTPEN: return QPainter::RasterOp_NotSourceAndDestination;
    case R2_NOTCOPYPEN: return QPainter::RasterOp_NotSource;
    case R2_MASKPENNOT: return QPainter::RasterOp_SourceAndNotDestination;
    case R2_NOT: return QPainter::RasterOp_NotDestination;
    case R2_XORPEN: return QPainter::RasterOp_SourceXorDestination;
    case R2_NOTMASKPEN: return QPainter::RasterOp_NotSourceOrNotDestination;
    case R2_MASKPEN: return QPainter::RasterOp_SourceAndDestination;
    case R2_NOTXORPEN: return QPainter::RasterOp_NotSourceXorDestination;
    case R2_MERGENOTPEN: return QPainter::RasterOp_NotSourceOrDestination;
    case R2_MERGEPENNOT: return QPainter::RasterOp_SourceOrNotDestination;
    case R2_MERGEPEN: return QPainter::RasterOp_SourceOrDestination;
    case R2_WHITE: return QPainter::RasterOp_SetDestination;
    default: return QPainter::CompositionMode_SourceOver;
  }
}

// The ternary raster operations of bitmaps and pattern blocks that have a Qt counterpart;
// the rest are drawn as plain copies.
QPainter::CompositionMode ModeForRop3(std::uint32_t rop) {
  // The whole 32-bit code is compared, not just its operation byte. Source is whatever the painter
  // draws with, the image in BitmapDraw and the brush in RopDraw, which is why SRCINVERT and
  // PATINVERT share a mode.
  switch (rop) {
    case 0x008800C6: return QPainter::RasterOp_SourceAndDestination;      // SRCAND
    case 0x00EE0086: return QPainter::RasterOp_SourceOrDestination;       // SRCPAINT
    case 0x00660046: return QPainter::RasterOp_SourceXorDestination;      // SRCINVERT
    case 0x00440328: return QPainter::RasterOp_SourceAndNotDestination;   // SRCERASE
    case 0x00330008: return QPainter::RasterOp_NotSource;                 // NOTSRCCOPY
    case 0x001100A6: return QPainter::RasterOp_NotSourceAndNotDestination;  // NOTSRCERASE
    case 0x00BB0226: return QPainter::RasterOp_NotSourceOrDestination;    // MERGEPAINT
    case 0x005A0049: return QPainter::RasterOp_SourceXorDestination;      // PATINVERT
    default: return QPainter::CompositionMode_SourceOver;
  }
}

// The map modes whose scale follows the window and viewport extents.
constexpr unsigned kMapIsotropic = 7, kMapAnisotropic = 8;

}  // namespace

// Rounding to whole pixels makes shapes that share a logical edge share a pixel edge too. With Ox
// 10 and Sx 0.5, x = 7 gives 13.5 and lands on 14.
QPointF TMap::operator()(const wmfD_Coord& c) const {
  return QPointF(std::round(Clamp(Ox + double{c.x} * Sx)), std::round(Clamp(Oy + double{c.y} * Sy)));
}

// The image must outlive the canvas, since the painter is opened on it here. The box sides are
// subtracted as doubles, so the 16-bit fields cannot overflow, and they must not be zero because
// MapFor divides by them; TMetafile refuses such frames when loading.
TCanvas::TCanvas(QImage& image, const QRect& rect, const TPlaceableHeader& header, bool hasWindowExt,
                 const TWmfImages& images)
    : FImage(image), FRect(rect), FImages(images), FHasWindowExt(hasWindowExt),
      FBoxLeft(header.Left), FBoxTop(header.Top),
      FBoxWidth(double(header.Right) - header.Left), FBoxHeight(double(header.Bottom) - header.Top),
      FPainter(&image) {
  const QRect visible = rect.intersected(image.rect());
  // Only the part of the rectangle inside the image counts. 2048 x 2048 visible pixels earn
  // exactly the floor, 4096 x 4096 earn four times as much.
  FWorkLeft = std::max(kMinWork, kWorkPerArea * double(visible.width()) * double(visible.height()));
  FPainter.setRenderHint(QPainter::Antialiasing, false);
  FPainter.setClipRect(FRect);
}

TCanvas::~TCanvas() { FPainter.end(); }

// libwmf's device coordinates are logical coordinates less the window origin, times a
// scale that depends on the map mode. The frame is mapped onto the rectangle: the
// metafile's window when it sets one, else the header's bounding box.
TMap TCanvas::MapFor(const wmfDC* dc) const {
  // Callers must test Valid before using the map: they draw nothing without it, and RegionClip
  // falls back to the full rectangle.
  TMap m;
  const bool scaled = dc->map_mode == kMapIsotropic || dc->map_mode == kMapAnisotropic;
  double ex = dc->pixel_width, ey = dc->pixel_height;
  // In the other map modes a negative window extent also turns the sign of the pixel size, so with
  // a positive pixel size the product with the extent below comes out positive.
  if (!scaled) {
    if (dc->Window.width < 0) ex = -ex;
    if (dc->Window.height < 0) ey = -ey;
  }
  if (!std::isfinite(ex) || !std::isfinite(ey) || ex == 0 || ey == 0) return m;
  const double rw = FRect.width(), rh = FRect.height();
  if (FHasWindowExt && dc->Window.width != 0 && dc->Window.height != 0) {
    // With a window 1000 wide, a pixel size of 0.5 and a rectangle 200 wide starting at 10, Sx is
    // 200 / 500 = 0.4. A point 250 units from the window origin has device coordinate 125 and
    // lands on 10 + 50 = 60, a quarter of the way across.
    m.Sx = rw / (ex * dc->Window.width);
    m.Sy = rh / (ey * dc->Window.height);
    m.Ox = FRect.left();
    m.Oy = FRect.top();
  } else {
    m.Sx = rw / (ex * FBoxWidth);
    m.Sy = rh / (ey * FBoxHeight);
    // libwmf has already taken off the window origin, so it is added back here and the box corner
    // taken off instead. With origin 0, a box from -100 to 300 and a rectangle 200 wide, logical 0
    // lands 50 pixels from the left edge.
    m.Ox = FRect.left() + (dc->Window.Ox - FBoxLeft) * rw / FBoxWidth;
    m.Oy = FRect.top() + (dc->Window.Oy - FBoxTop) * rh / FBoxHeight;
  }
  // A very small pixel size can push the quotients to infinity even though the inputs were finite.
  m.Valid = std::isfinite(m.Sx) && std::isfinite(m.Sy) && std::isfinite(m.Ox) && std::isfinite(m.Oy);
  return m;
}

// Charges the visible part of the bounds and says whether to paint. The extra pixel on each side
// gives a flat line an area, and the fixed 64 gives tiny shapes a price. A fully visible 100 x 50
// shape without margin costs 102 * 52 + 64 = 5368. A shape that cannot show costs nothing and is
// refused as well.
bool TCanvas::Afford(QRectF bounds, double margin) {
  bounds = bounds.normalized().adjusted(-margin - 1, -margin - 1, margin + 1, margin + 1);
  const QRectF hit = bounds.intersected(QRectF(FRect));
  if (hit.isEmpty()) return false;  // nothing of it can show
  const double cost = hit.width() * hit.height() + 64;
  if (cost > FWorkLeft) {
    // Emptying the budget also refuses all later visible shapes, since each costs more than 64.
    // The picture is cut off at one point instead of losing big shapes and keeping small ones
    // drawn after them.
    FWorkLeft = 0;
    return false;
  }
  FWorkLeft -= cost;
  return true;
}

// Returns false, with the painter's pen switched off, when there is no pen or a null one; the
// caller then skips the outline.
bool TCanvas::SetPen(const wmfDC* dc, const TMap& m, bool dashes) {
  const wmfPen* pen = dc->pen;
  if (!pen || (pen->lopnStyle & PS_STYLE_MASK) == PS_NULL) {
    FPainter.setPen(Qt::NoPen);
    return false;
  }
  QPen q(ToQColor(pen->lopnColor));
  const double width = std::round(std::min(m.W(pen->width), kCoordLimit));
  // A scaled width of 1.4 rounds to 1 and may carry dashes, while 1.6 rounds to 2 and is drawn
  // solid. Cosmetic pens of width 1 measure the dash patterns in pixels, so {18, 6} is 18 pixels
  // drawn and 6 left out.
  if (width <= 1) {
    q.setWidth(1);
    q.setCosmetic(true);
    // Styled lines exist only for pens one pixel wide, as in the system's own drawing.
    switch (dashes ? pen->lopnStyle & PS_STYLE_MASK : PS_SOLID) {
      case PS_DASH: q.setDashPattern({18, 6}); break;
      case PS_DOT: q.setDashPattern({3, 3}); break;
      case PS_DASHDOT: q.setDashPattern({9, 6, 3, 6}); break;
      case PS_DASHDOTDOT: q.setDashPattern({9, 3, 3, 3, 3, 3}); break;
      default: break;
    }
  } else {
    q.setWidthF(width);
  }
  switch (pen->lopnStyle & PS_ENDCAP_MASK) {
    case PS_ENDCAP_SQUARE: q.setCapStyle(Qt::SquareCap); break;
    case PS_ENDCAP_FLAT: q.setCapStyle(Qt::FlatCap); break;
    default: q.setCapStyle(Qt::RoundCap); break;
  }
  switch (pen->lopnStyle & PS_JOIN_MASK) {
    case PS_JOIN_BEVEL: q.setJoinStyle(Qt::BevelJoin); break;
    case PS_JOIN_MITER: q.setJoinStyle(Qt::MiterJoin); break;
    default: q.setJoinStyle(Qt::RoundJoin); break;
  }
  FPainter.setPen(q);
  return true;
}

// Sets the painter's brush from the device context. False means that nothing is to be filled; an
// unknown style still returns true and fills with the plain colour.
bool TCanvas::SetBrush(const wmfDC* dc) {
  const wmfBrush* brush = dc->brush;
  if (!brush || brush->lbStyle == BS_NULL) {
    FPainter.setBrush(Qt::NoBrush);
    return false;
  }
  const QColor color = ToQColor(brush->lbColor);
  switch (brush->lbStyle) {
    case BS_HATCHED: {
      // A hatch number above 5 is drawn as the last pattern, which keeps the index inside the
      // table.
      const std::uint8_t* bits = kHatches[std::min<unsigned>(brush->lbHatch, 5)];
      QImage tile(8, 8, QImage::Format_ARGB32);
      const QRgb fg = color.rgb();
      // Without an opaque background the gaps get alpha 0, so SourceOver leaves the pixels below
      // them alone.
      const QRgb bg = dc->bgmode == OPAQUE ? ToQColor(dc->bgcolor).rgb() : qRgba(0, 0, 0, 0);
      // Bit 0x80 is x = 0. HS_FDIAGONAL has 0x80 in row 0 and 0x40 in row 1, so its line falls to
      // the right.
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) tile.setPixel(x, y, (bits[y] & (0x80 >> x)) ? fg : bg);
      QBrush b(tile);
      // Pins the tiles to the corner of the target rectangle, so the pattern moves with the
      // picture and not with the image around it.
      b.setTransform(QTransform::fromTranslate(FRect.left(), FRect.top()));
      FPainter.setBrush(b);
      return true;
    }
    case BS_PATTERN:
    case BS_DIBPATTERN:
    case BS_DIBPATTERNPT: {
      // Images are found by the address of their libwmf pixel data. One that is absent from the
      // map or null falls back to the brush colour.
      auto it = FImages.find(brush->bmp.data);
      if (it != FImages.end() && !it->second->isNull()) {
        QBrush b(*it->second);
        b.setTransform(QTransform::fromTranslate(FRect.left(), FRect.top()));
        FPainter.setBrush(b);
        return true;
      }
      FPainter.setBrush(color);
      return true;
    }
    default:
      FPainter.setBrush(color);
      return true;
  }
}

// The fill and the outline are separate paths because Rectangle needs slightly different ones, and
// either may be empty. The fill goes first so that the outline lies on top, and both are paid for
// once by their joint bounds.
void TCanvas::FillAndStroke(const wmfDC* dc, const TMap& m, const QPainterPath& fill, const QPainterPath& outline) {
  if (dc->ROPmode == R2_NOP) return;
  const double penWidth = dc->pen ? m.W(dc->pen->width) : 0;
  // The margin is the full pen width, so an outline whose centre lies just outside the rectangle
  // is still drawn.
  if (!Afford(outline.boundingRect().united(fill.boundingRect()), std::min(penWidth, kCoordLimit))) return;
  FPainter.setCompositionMode(ModeForRop2(dc->ROPmode));
  if (!fill.isEmpty() && SetBrush(dc)) {
    FPainter.setPen(Qt::NoPen);
    FPainter.drawPath(fill);
  }
  // An outline reaching beyond the margin is still drawn, only solid.
  const bool dashes = QRectF(FRect).adjusted(-kDashReach, -kDashReach, kDashReach, kDashReach)
                          .contains(outline.boundingRect());
  if (!outline.isEmpty() && SetPen(dc, m, dashes)) {
    FPainter.setBrush(Qt::NoBrush);
    FPainter.drawPath(outline);
  }
  // Pixel, Text and RegionFrame paint without choosing a mode, so they need this one back.
  FPainter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// Fills spans of a row from a stack of seed points instead of recursing, so a large area cannot
// exhaust the call stack. It writes the image's pixels directly, not through the painter.
void TCanvas::Flood(wmfFlood_t* f) {
  const TMap m = MapFor(f->dc);
  if (!m.Valid) return;
  const QPointF p = m(f->pt);
  const QRect area = FRect.intersected(FImage.rect());
  const int sx = static_cast<int>(p.x()), sy = static_cast<int>(p.y());
  // How far the fill will spread is not known yet, so the whole area is charged in advance.
  if (!area.contains(sx, sy) || !Afford(QRectF(area))) return;
  const QRgb target = qRgb(f->color.r, f->color.g, f->color.b) & 0xFFFFFF;
  const QRgb fill = (f->dc->brush ? ToQColor(f->dc->brush->lbColor).rgb() : qRgb(0, 0, 0));
  // FLOODFILLSURFACE fills the area of the given colour, else fill up to a border of it.
  const bool surface = f->type == 1;
  // Treats a row as an array of QRgb, which requires an image with 32 bits per pixel.
  auto at = [&](int x, int y) -> QRgb& { return reinterpret_cast<QRgb*>(FImage.scanLine(y))[x]; };
  // Colours are compared without their alpha byte. In border mode the fill colour stops the fill
  // as well, so pixels already painted are not visited again.
  auto fillable = [&](int x, int y) {
    const QRgb c = at(x, y) & 0xFFFFFF;
    return surface ? c == target : (c != target && c != (fill & 0xFFFFFF));
  };
  // Filling a surface with its own colour would leave every pixel fillable and the loop would
  // never end.
  if (!fillable(sx, sy) || (surface && (fill & 0xFFFFFF) == target)) return;
  std::vector<QPoint> stack{QPoint(sx, sy)};
  while (!stack.empty()) {
    const QPoint q = stack.back();
    stack.pop_back();
    int x0 = q.x(), x1 = q.x();
    const int y = q.y();
    // A seed may have been covered by another span since it was pushed.
    if (!fillable(x0, y)) continue;
    while (x0 > area.left() && fillable(x0 - 1, y)) --x0;
    while (x1 < area.right() && fillable(x1 + 1, y)) ++x1;
    for (int x = x0; x <= x1; ++x) at(x, y) = fill;
    // Pushes one seed for each unbroken run in the rows above and below. For a span from 3 to 9
    // with only 6 blocked, the seeds are 3 and 7.
    for (int ny : {y - 1, y + 1}) {
      if (ny < area.top() || ny > area.bottom()) continue;
      bool run = false;
      for (int x = x0; x <= x1; ++x) {
        const bool ok = fillable(x, ny);
        if (ok && !run) stack.emplace_back(x, ny);
        run = ok;
      }
    }
  }
}

void TCanvas::Pixel(wmfDrawPixel_t* p) {
  const TMap m = MapFor(p->dc);
  if (!m.Valid) return;
  const QPointF pt = m(p->pt);
  // A pixel of the metafile covers at least one pixel of the image, however far the picture is
  // scaled down.
  const double w = std::max(1.0, std::round(std::min(m.W(p->pixel_width), kCoordLimit)));
  const double h = std::max(1.0, std::round(std::min(m.H(p->pixel_height), kCoordLimit)));
  const QRectF r(pt, QSizeF(w, h));
  if (!Afford(r)) return;
  FPainter.fillRect(r, ToQColor(p->color));
}

// Arcs run counter-clockwise from the start radial to the end radial; equal radials give
// the whole ellipse.
void TCanvas::Arc(wmfDrawArc_t* a, TArcKind kind) {
  const TMap m = MapFor(a->dc);
  if (!m.Valid) return;
  // A map that flips an axis swaps the corners, so the box is put in order first. An empty box
  // must stop here because its sides are divisors below.
  const QRectF box = QRectF(m(a->TL), m(a->BR)).normalized();
  if (box.isEmpty()) return;
  QPainterPath path;
  if (kind == TArcKind::Ellipse) {
    path.addEllipse(box);
    FillAndStroke(a->dc, m, path, path);
    return;
  }
  const QPointF c = box.center();
  const QPointF s = m(a->start);
  const QPointF e = m(a->end);
  // Dividing by the sides turns the ellipse into a circle, which gives the angle arcTo expects;
  // the minus is there because y grows downwards. In a box 200 x 100, a point 100 right of and 50
  // above the centre gives 0.5 and 0.5, so 45 degrees.
  const double start = std::atan2(-(s.y() - c.y()) / box.height(), (s.x() - c.x()) / box.width()) * 180 / M_PI;
  const double end = std::atan2(-(e.y() - c.y()) / box.height(), (e.x() - c.x()) / box.width()) * 180 / M_PI;
  // From 90 to 0 degrees the difference is -90 and becomes 270; a difference of 0 becomes 360.
  double sweep = end - start;
  while (sweep <= 0) sweep += 360;
  if (kind == TArcKind::Pie) {
    path.moveTo(c);
    path.arcTo(box, start, sweep);
    path.closeSubpath();
  } else {
    // Moves to the start of the arc first, otherwise arcTo would draw a line to it from the path's
    // origin.
    path.arcMoveTo(box, start);
    path.arcTo(box, start, sweep);
    if (kind == TArcKind::Chord) path.closeSubpath();
  }
  // An open arc has no interior, so it passes an empty fill.
  FillAndStroke(a->dc, m, kind == TArcKind::Arc ? QPainterPath() : path, path);
}

void TCanvas::Line(wmfDrawLine_t* l) {
  const TMap m = MapFor(l->dc);
  if (!m.Valid) return;
  QPainterPath path;
  path.moveTo(m(l->from));
  path.lineTo(m(l->to));
  FillAndStroke(l->dc, m, QPainterPath(), path);
}

// Open lines are only stroked; closed ones are also filled.
void TCanvas::PolyLine(wmfPolyLine_t* p, bool closed) {
  if (!p->pt || p->count == 0) return;
  const TMap m = MapFor(p->dc);
  if (!m.Valid) return;
  QPolygonF poly;
  poly.reserve(p->count);
  for (unsigned i = 0; i < p->count; ++i) poly << m(p->pt[i]);
  QPainterPath path;
  path.addPolygon(poly);
  if (!closed) {
    FillAndStroke(p->dc, m, QPainterPath(), path);
    return;
  }
  path.closeSubpath();
  // The rule shows where the outline crosses itself: in a five-pointed star drawn in one stroke,
  // winding fills the middle and odd-even leaves it empty.
  path.setFillRule(p->dc->polyfillmode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
  FillAndStroke(p->dc, m, path, path);
}

// All polygons go into one path so that the fill rule works across them: under odd-even, a polygon
// inside another becomes a hole. Polygons without points are skipped and the rest still drawn.
void TCanvas::PolyPolygon(wmfPolyPoly_t* p) {
  if (!p->pt || !p->count || p->npoly == 0) return;
  const TMap m = MapFor(p->dc);
  if (!m.Valid) return;
  QPainterPath path;
  for (unsigned i = 0; i < p->npoly; ++i) {
    if (!p->pt[i] || p->count[i] == 0) continue;
    QPolygonF poly;
    for (unsigned j = 0; j < p->count[i]; ++j) poly << m(p->pt[i][j]);
    path.addPolygon(poly);
    path.closeSubpath();
  }
  path.setFillRule(p->dc->polyfillmode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
  FillAndStroke(p->dc, m, path, path);
}

// The interior covers the pixels from the left and top edges up to, not including, the
// right and bottom ones; a one-pixel outline runs on the outermost of those pixels.
void TCanvas::Rectangle(wmfDrawRectangle_t* r) {
  const TMap m = MapFor(r->dc);
  if (!m.Valid) return;
  QRectF box = QRectF(m(r->TL), m(r->BR)).normalized();
  if (box.isEmpty()) return;
  const wmfPen* pen = r->dc->pen;
  double penWidth = pen && (pen->lopnStyle & PS_STYLE_MASK) != PS_NULL ? std::max(1.0, std::round(m.W(pen->width))) : 0;
  penWidth = std::min(penWidth, kCoordLimit);
  // A wide inside-frame pen pulls the box in by half its width. With a pen of 5 a box from 0 to
  // 100 becomes 2 to 98, and the left stroke, centred on 2.5, covers exactly 0 to 5.
  if (pen && (pen->lopnStyle & PS_STYLE_MASK) == PS_INSIDEFRAME && penWidth > 1) {
    const double in = std::floor(penWidth / 2);
    box.adjust(in, in, -in, -in);
    if (box.isEmpty()) return;
  }
  QPainterPath fill, outline;
  // The record gives the full width and height of the corner ellipse, so half of each is the
  // radius, limited to half the box. If either radius is 0 the corners are square.
  const double rx = std::min(m.W(r->width) / 2, box.width() / 2), ry = std::min(m.H(r->height) / 2, box.height() / 2);
  // For a box from 10 to 20 the line runs from 10.5 to 19.5, through the centres of pixels 10 and
  // 19.
  const QRectF line = box.adjusted(0.5, 0.5, -0.5, -0.5);
  if (rx > 0 && ry > 0) {
    fill.addRoundedRect(box, rx, ry);
    outline.addRoundedRect(line, rx, ry);
  } else {
    fill.addRect(box);
    outline.addRect(line);
  }
  FillAndStroke(r->dc, m, fill, outline);
}

void TCanvas::RopDraw(wmfROP_Draw_t* r) {
  const TMap m = MapFor(r->dc);
  if (!m.Valid) return;
  const QRectF box = QRectF(m(r->TL), m(r->BR)).normalized();
  if (box.isEmpty() || !Afford(box)) return;
  switch (r->ROP) {
    case 0x00000042: FPainter.fillRect(box, Qt::black); return;  // BLACKNESS
    case 0x00FF0062: FPainter.fillRect(box, Qt::white); return;  // WHITENESS
    // The operation ignores the source, so black is only there because fillRect needs a colour.
    case 0x00550009:                                             // DSTINVERT
      FPainter.setCompositionMode(QPainter::RasterOp_NotDestination);
      FPainter.fillRect(box, Qt::black);
      break;
    case 0x00AA0029: return;  // the destination stays
    default:
      // The remaining operations paint with the brush, so a null brush draws nothing.
      if (!SetBrush(r->dc)) return;
      FPainter.setCompositionMode(ModeForRop3(r->ROP));
      FPainter.setPen(Qt::NoPen);
      FPainter.drawRect(box);
      break;
  }
  FPainter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void TCanvas::BitmapDraw(wmfBMP_Draw_t* b) {
  auto it = FImages.find(b->bmp.data);
  if (it == FImages.end()) return;
  const QImage& image = *it->second;
  const TMap m = MapFor(b->dc);
  if (!m.Valid) return;
  // The crop counts rows from the bottom, as the bitmap is stored.
  const int x = std::min<int>(b->crop.x, image.width()), w = std::min<int>(b->crop.w, image.width() - x);
  const int yb = std::min<int>(b->crop.y, image.height()), h = std::min<int>(b->crop.h, image.height() - yb);
  if (w <= 0 || h <= 0) return;
  // QImage counts rows from the top: in an image 100 rows high, a crop of 30 rows starting 10 from
  // the bottom begins at row 100 - 10 - 30 = 60.
  const QRect source(x, image.height() - yb - h, w, h);
  const QPointF p = m(b->pt);
  // The products keep their sign, because a negative width or height means that the bitmap is
  // drawn mirrored from its reference point.
  const double dw = Clamp(double(w) * b->pixel_width * m.Sx), dh = Clamp(double(h) * b->pixel_height * m.Sy);
  QRectF target(p, QSizeF(std::round(dw), std::round(dh)));
  QImage part = image.copy(source);
  if (target.width() < 0 || target.height() < 0) {
    // The part is mirrored before the target is put in order, since normalizing the rectangle
    // loses the signs.
    part = part.mirrored(target.width() < 0, target.height() < 0);
    target = target.normalized();
  }
  if (target.isEmpty() || !Afford(target)) return;
  // For a bitmap, the type field carries the ternary raster operation.
  FPainter.setCompositionMode(ModeForRop3(b->type));
  FPainter.drawImage(target, part);
  FPainter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// Glyphs are kept in unscaled font units, so one cached outline serves every size and angle of a
// face. A glyph that fails to load is stored too and not tried again.
const TGlyph* TCanvas::Glyph(FT_Face face, FT_UInt index) {
  const auto key = std::make_pair(face, index);
  auto it = FGlyphs.find(key);
  if (it != FGlyphs.end()) return &it->second;
  TGlyph glyph;
  if (FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) == 0) {
    glyph.Advance = double(face->glyph->advance.x);
    if (face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
      FT_Outline_Funcs funcs{};
      // FreeType takes plain C callbacks, so the path travels through the user pointer and the
      // lambdas capture nothing. Each returns 0, as any other value would stop the decomposition.
      funcs.move_to = [](const FT_Vector* to, void* user) {
        static_cast<QPainterPath*>(user)->moveTo(double(to->x), double(to->y));
        return 0;
      };
      funcs.line_to = [](const FT_Vector* to, void* user) {
        static_cast<QPainterPath*>(user)->lineTo(double(to->x), double(to->y));
        return 0;
      };
      // Quadratic curves come from TrueType outlines, cubic ones from PostScript outlines.
      funcs.conic_to = [](const FT_Vector* c, const FT_Vector* to, void* user) {
        static_cast<QPainterPath*>(user)->quadTo(double(c->x), double(c->y), double(to->x), double(to->y));
        return 0;
      };
      funcs.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
        static_cast<QPainterPath*>(user)->cubicTo(double(c1->x), double(c1->y), double(c2->x), double(c2->y),
                                                  double(to->x), double(to->y));
        return 0;
      };
      FT_Outline_Decompose(&face->glyph->outline, &funcs, &glyph.Path);
      glyph.Path.closeSubpath();
      glyph.Path.setFillRule((face->glyph->outline.flags & FT_OUTLINE_EVEN_ODD_FILL) ? Qt::OddEvenFill
                                                                                     : Qt::WindingFill);
    }
  }
  return &FGlyphs.emplace(key, std::move(glyph)).first->second;
}

// Text: the background box when the mode is opaque, then the glyph outlines of the mapped
// font, laid out along the escapement from the reference point libwmf has aligned.
void TCanvas::Text(wmfAPI*, wmfDrawText_t* t) {
  const TMap m = MapFor(t->dc);
  if (!m.Valid || !t->str) return;
  if (t->dc->bgmode == OPAQUE) {
    QPolygonF box;
    // The rectangle given with the text is used when it has an area. Otherwise the background is
    // the text's own box, passed as four corners because rotated text does not fit an upright
    // rectangle.
    if (t->BR.x > t->TL.x && t->BR.y > t->TL.y) {
      box = QPolygonF(QRectF(m(t->TL), m(t->BR)));
    } else {
      box << m(t->bbox.TL) << m(t->bbox.TR) << m(t->bbox.BR) << m(t->bbox.BL);
    }
    if (Afford(box.boundingRect())) {
      FPainter.setPen(Qt::NoPen);
      FPainter.setBrush(ToQColor(t->dc->bgcolor));
      FPainter.drawPolygon(box);
    }
  }
  const wmfFont* font = t->dc->font;
  FT_Face face = font ? WMF_FONT_FTFACE(font) : nullptr;
  // The background is already painted by now, so text without a usable face still covers what lay
  // below.
  if (!face) return;
  const double height = m.H(t->font_height);
  const double width = m.W(t->font_height * t->font_ratio);
  // Written as negated comparisons so that NaN is refused too.
  if (!(height > 0) || !(width > 0) || height > kCoordLimit || width > kCoordLimit) return;
  const double units = face->units_per_EM > 0 ? face->units_per_EM : 1000;
  const QPointF origin = m(t->pt);
  // The steps apply to a glyph in reverse: scale from font units, turn, then move to the reference
  // point. The height is negated because font outlines have y upwards. The escapement is in tenths
  // of a degree counter-clockwise, so 900 becomes -90 for Qt. At 2048 units and a height of 20
  // pixels, a point 1024 units up lies 10 pixels above the baseline.
  QTransform base;
  base.translate(origin.x(), origin.y());
  base.rotate(-double(font->lfEscapement) / 10);
  base.scale(width / units, -height / units);

  const std::size_t length = std::strlen(t->str);
  FPainter.setRenderHint(QPainter::Antialiasing, true);
  FPainter.setPen(Qt::NoPen);
  FPainter.setBrush(ToQColor(t->dc->textcolor));
  const bool kerning = FT_HAS_KERNING(face);
  double advance = 0;
  FT_UInt previous = 0;
  for (std::size_t i = 0; i < length; ++i) {
    // Without the cast a byte such as 0xE4 could be negative and would look up a huge code instead
    // of 228.
    const FT_UInt index = FT_Get_Char_Index(face, static_cast<unsigned char>(t->str[i]));
    // Index 0 is the missing glyph, which takes no part in kerning. The correction is asked for in
    // font units, like the advance it is added to.
    if (kerning && previous && index) {
      FT_Vector delta{};
      if (FT_Get_Kerning(face, previous, index, FT_KERNING_UNSCALED, &delta) == 0) advance += double(delta.x);
    }
    const TGlyph* glyph = Glyph(face, index);
    if (!glyph->Path.isEmpty()) {
      QTransform at = base;
      at.translate(advance, 0);
      const QPainterPath path = at.map(glyph->Path);
      // A glyph that is not painted, such as a space or one outside the rectangle, still moves the
      // ones after it, because the advance is added regardless.
      if (Afford(path.boundingRect())) FPainter.drawPath(path);
    }
    advance += glyph->Advance;
    previous = index;
  }
  // Underline and strike-out as bars along the baseline, as thick as the font says.
  const double thickness = face->underline_thickness > 0 ? double(face->underline_thickness) : units / 20;
  // Works in font units through the same transform as the glyphs, so the bar turns with the text.
  // It is centred on y and runs over the whole advance, with the text brush still set.
  auto bar = [&](double y) {
    const QPolygonF polygon = base.map(QPolygonF(QRectF(0, y - thickness / 2, advance, thickness)));
    if (Afford(polygon.boundingRect())) FPainter.drawPolygon(polygon);
  };
  // Positions below the baseline are negative; a font without one gets a tenth of an em below it.
  if (font->lfUnderline) bar(face->underline_position < 0 ? double(face->underline_position) : -units / 10);
  if (font->lfStrikeOut) bar(units * 0.28);
  FPainter.setRenderHint(QPainter::Antialiasing, false);
}

// Paints the borders of the region's rectangles with the brush, not the pen, and ignores the
// raster operation.
void TCanvas::RegionFrame(wmfPolyRectangle_t* r) {
  if (!r->TL || !r->BR || r->count == 0) return;
  const TMap m = MapFor(r->dc);
  if (!m.Valid || !SetBrush(r->dc)) return;
  const double w = std::max(1.0, std::round(std::min(m.W(r->width), kCoordLimit)));
  const double h = std::max(1.0, std::round(std::min(m.H(r->height), kCoordLimit)));
  QPainterPath path;
  for (unsigned i = 0; i < r->count; ++i) {
    const QRectF box = QRectF(m(r->TL[i]), m(r->BR[i])).normalized();
    QPainterPath frame;
    frame.addRect(box);
    QPainterPath inner;
    inner.addRect(box.adjusted(w, h, -w, -h));
    // Each border is its box less a smaller one. All are gathered in one path, so they are paid
    // for and painted together or not at all.
    path.addPath(frame.subtracted(inner));
  }
  if (!Afford(path.boundingRect())) return;
  FPainter.setPen(Qt::NoPen);
  FPainter.drawPath(path);
}

// Passes an empty outline, so the brush and raster operation apply but no pen is drawn.
void TCanvas::RegionPaint(wmfPolyRectangle_t* r) {
  if (!r->TL || !r->BR || r->count == 0) return;
  const TMap m = MapFor(r->dc);
  if (!m.Valid) return;
  QPainterPath path;
  for (unsigned i = 0; i < r->count; ++i) path.addRect(QRectF(m(r->TL[i]), m(r->BR[i])).normalized());
  FillAndStroke(r->dc, m, path, QPainterPath());
}

// The clip region libwmf has worked out, as rectangles; none means no clipping beyond the
// rectangle played into.
void TCanvas::RegionClip(wmfPolyRectangle_t* r) {
  const TMap m = MapFor(r->dc);
  if (!r->TL || !r->BR || r->count == 0 || !m.Valid) {
    FPainter.setClipRect(FRect);
    return;
  }
  // The rectangles are cut to the target rectangle first because the new clip replaces the old
  // one, including the limit set by the constructor.
  QRegion region;
  for (unsigned i = 0; i < r->count; ++i)
    region += QRectF(m(r->TL[i]), m(r->BR[i])).normalized().intersected(QRectF(FRect)).toAlignedRect();
  FPainter.setClipRegion(region);
}

}  // namespace morvane
