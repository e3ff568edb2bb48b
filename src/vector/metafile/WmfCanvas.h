#pragma once
// The metafile player's drawing device: paints libwmf's drawing calls into a QImage over
// the bitmap's rows. The libwmf session that calls it is in WmfPlayer.cpp.

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRect>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <libwmf/api.h>
#include <libwmf/defs.h>
#include <libwmf/ipa.h>

#include "Metafile.h"

namespace morvane {

// The bitmaps a session has decoded from its records, by the handle libwmf keeps for them.
using TWmfImages = std::unordered_map<const void*, std::unique_ptr<QImage>>;

// The shapes of libwmf's arc call.
enum class TArcKind { Ellipse, Arc, Pie, Chord };

// Mapping from libwmf's device coordinates to our pixels, valid for one call.
struct TMap {
  double Sx = 0, Sy = 0, Ox = 0, Oy = 0;
  bool Valid = false;
  QPointF operator()(const wmfD_Coord& c) const;
  double W(double d) const { return std::fabs(d * Sx); }
  double H(double d) const { return std::fabs(d * Sy); }
};

struct TGlyph {
  QPainterPath Path;  // in font units, y up
  double Advance = 0;
};

// The device layer: paints libwmf's drawing calls into a QImage over the bitmap's rows.
class TCanvas {
public:
  TCanvas(QImage& image, const QRect& rect, const TPlaceableHeader& header, bool hasWindowExt,
          const TWmfImages& images);
  ~TCanvas();

  void Flood(wmfFlood_t* f);
  void Pixel(wmfDrawPixel_t* p);
  void Arc(wmfDrawArc_t* a, TArcKind kind);
  void Line(wmfDrawLine_t* l);
  void PolyLine(wmfPolyLine_t* p, bool closed);
  void PolyPolygon(wmfPolyPoly_t* p);
  void Rectangle(wmfDrawRectangle_t* r);
  void RopDraw(wmfROP_Draw_t* r);
  void BitmapDraw(wmfBMP_Draw_t* b);
  void Text(wmfAPI* api, wmfDrawText_t* t);
  void RegionFrame(wmfPolyRectangle_t* r);
  void RegionPaint(wmfPolyRectangle_t* r);
  void RegionClip(wmfPolyRectangle_t* r);

private:
  TMap MapFor(const wmfDC* dc) const;
  bool Afford(QRectF bounds, double margin = 0);
  bool SetPen(const wmfDC* dc, const TMap& m, bool dashes = true);
  bool SetBrush(const wmfDC* dc);
  void FillAndStroke(const wmfDC* dc, const TMap& m, const QPainterPath& fill, const QPainterPath& outline);
  const TGlyph* Glyph(FT_Face face, FT_UInt index);

  QImage& FImage;
  QRect FRect;
  const TWmfImages& FImages;  // the session's decoded bitmaps, by libwmf's handle
  bool FHasWindowExt;
  double FBoxLeft, FBoxTop, FBoxWidth, FBoxHeight;
  QPainter FPainter;
  double FWorkLeft = 0;
  std::map<std::pair<FT_Face, FT_UInt>, TGlyph> FGlyphs;
};

}  // namespace morvane
