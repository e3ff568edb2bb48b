#include "WmfPlayer.h"

#include <QImage>
#include <QRect>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include <libwmf/api.h>
#include <libwmf/defs.h>
#include <libwmf/ipa.h>

#include "ByteOrder.h"
#include "Exceptions.h"
#include "VectorStrings.h"
#include "WmfCanvas.h"

namespace morvane {

namespace {

// Largest embedded bitmap decoded for drawing or as a brush pattern: 64 Mi pixels (256 MiB
// at 32 bits), far beyond clip-art, yet a tiny run-length record cannot make us allocate
// more than that for one image.
constexpr std::uint64_t kMaxEmbeddedPixels = std::uint64_t{1} << 26;
// All embedded bitmaps of one session together: four of the largest.
constexpr std::uint64_t kMaxDecodedPixels = 4 * kMaxEmbeddedPixels;

struct TInput {
  const std::uint8_t* Data = nullptr;
  long Size = 0;
  long Pos = 0;
};

int InputRead(void* context) {
  auto* in = static_cast<TInput*>(context);
  return in->Pos < in->Size ? in->Data[in->Pos++] : EOF;
}
int InputSeek(void* context, long pos) {
  auto* in = static_cast<TInput*>(context);
  if (pos < 0 || pos > in->Size) return -1;
  in->Pos = pos;
  return 0;
}
long InputTell(void* context) { return static_cast<TInput*>(context)->Pos; }

}  // namespace

// One libwmf session: the API handle, its input and the images decoded for it.
struct TWmfSession {
  TWmfImages Images;
  TCanvas* Canvas = nullptr;
  std::uint64_t DecodedPixels = 0;
  bool Played = false;
  // A callback met something other than running out of memory: a fault of this program,
  // which libwmf's C frames cannot carry; the play raises it once libwmf has returned.
  bool Fault = false;
  TInput Input;
  wmfAPI* API = nullptr;

  TWmfSession() = default;
  TWmfSession(const TWmfSession&) = delete;
  TWmfSession& operator=(const TWmfSession&) = delete;
  ~TWmfSession() {
    if (API) wmf_api_destroy(API);
  }
};

namespace {

using TSession = TWmfSession;

TSession* SessionOf(wmfAPI* api) { return static_cast<TSession*>(api->device_data); }

// Decodes a device-independent bitmap of a record with the platform's bitmap reader.
std::unique_ptr<QImage> DecodeDib(const std::uint8_t* dib, std::size_t length, std::uint64_t& decoded) {
  if (!dib || length < 16) return nullptr;
  const std::uint32_t headerSize = ReadLE32(dib);
  std::int64_t w, h;
  if (headerSize == 12) {
    w = ReadLE16(dib + 4);
    h = static_cast<std::int16_t>(ReadLE16(dib + 6));
  } else {
    w = static_cast<std::int32_t>(ReadLE32(dib + 4));
    h = static_cast<std::int32_t>(ReadLE32(dib + 8));
  }
  h = h < 0 ? -h : h;
  if (w <= 0 || h <= 0 || w > 0xFFFF || h > 0xFFFF ||
      static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > kMaxEmbeddedPixels ||
      decoded + static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > kMaxDecodedPixels)
    return nullptr;
  decoded += static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
  // A file header in front; its pixel offset of 0 lets the reader take what follows the
  // palette.
  std::vector<std::uint8_t> file(14 + length, 0);
  file[0] = 'B';
  file[1] = 'M';
  const std::size_t total = file.size();
  WriteLE32(file.data() + 2, static_cast<std::uint32_t>(total));
  std::memcpy(file.data() + 14, dib, length);
  TMemoryStream stream(std::move(file));
  TBitmap bitmap;
  try {
    bitmap.LoadFromStream(stream);
  } catch (const Exception&) {
    return nullptr;
  }
  if (bitmap.Empty()) return nullptr;
  auto image = std::make_unique<QImage>(bitmap.Width(), bitmap.Height(), QImage::Format_RGB32);
  if (image->isNull()) return nullptr;
  for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(image->scanLine(y));
    RowToBGRA(bitmap, y, reinterpret_cast<std::uint8_t*>(row));
    for (std::int32_t x = 0; x < bitmap.Width(); ++x) row[x] |= 0xFF000000u;
  }
  return image;
}

// The device layer's entry points. Exceptions never cross libwmf's C frames: a failure
// stops the play, and what was drawn so far stays; a fault is noted for the play to raise.
template <typename F>
void OnCanvas(wmfAPI* api, F&& f) {
  TSession* session = SessionOf(api);
  if (!session || !session->Canvas) return;
  try {
    f(*session->Canvas);
  } catch (const std::bad_alloc&) {
    api->err = wmf_E_DeviceError;
  } catch (...) {
    session->Fault = true;
    api->err = wmf_E_DeviceError;
  }
}

void CbFloodInterior(wmfAPI* a, wmfFlood_t* f) { OnCanvas(a, [&](TCanvas& c) { c.Flood(f); }); }
void CbFloodExterior(wmfAPI* a, wmfFlood_t* f) { OnCanvas(a, [&](TCanvas& c) { c.Flood(f); }); }
void CbPixel(wmfAPI* a, wmfDrawPixel_t* p) { OnCanvas(a, [&](TCanvas& c) { c.Pixel(p); }); }
void CbPie(wmfAPI* a, wmfDrawArc_t* p) { OnCanvas(a, [&](TCanvas& c) { c.Arc(p, TArcKind::Pie); }); }
void CbChord(wmfAPI* a, wmfDrawArc_t* p) { OnCanvas(a, [&](TCanvas& c) { c.Arc(p, TArcKind::Chord); }); }
void CbArc(wmfAPI* a, wmfDrawArc_t* p) { OnCanvas(a, [&](TCanvas& c) { c.Arc(p, TArcKind::Arc); }); }
void CbEllipse(wmfAPI* a, wmfDrawArc_t* p) { OnCanvas(a, [&](TCanvas& c) { c.Arc(p, TArcKind::Ellipse); }); }
void CbLine(wmfAPI* a, wmfDrawLine_t* p) { OnCanvas(a, [&](TCanvas& c) { c.Line(p); }); }
void CbPolyLine(wmfAPI* a, wmfPolyLine_t* p) { OnCanvas(a, [&](TCanvas& c) { c.PolyLine(p, false); }); }
void CbPolygon(wmfAPI* a, wmfPolyLine_t* p) { OnCanvas(a, [&](TCanvas& c) { c.PolyLine(p, true); }); }
void CbPolyPolygon(wmfAPI* a, wmfPolyPoly_t* p) { OnCanvas(a, [&](TCanvas& c) { c.PolyPolygon(p); }); }
void CbRectangle(wmfAPI* a, wmfDrawRectangle_t* p) { OnCanvas(a, [&](TCanvas& c) { c.Rectangle(p); }); }
void CbRopDraw(wmfAPI* a, wmfROP_Draw_t* p) { OnCanvas(a, [&](TCanvas& c) { c.RopDraw(p); }); }
void CbBmpDraw(wmfAPI* a, wmfBMP_Draw_t* p) { OnCanvas(a, [&](TCanvas& c) { c.BitmapDraw(p); }); }
void CbText(wmfAPI* a, wmfDrawText_t* p) { OnCanvas(a, [&](TCanvas& c) { c.Text(a, p); }); }
void CbRegionFrame(wmfAPI* a, wmfPolyRectangle_t* p) { OnCanvas(a, [&](TCanvas& c) { c.RegionFrame(p); }); }
void CbRegionPaint(wmfAPI* a, wmfPolyRectangle_t* p) { OnCanvas(a, [&](TCanvas& c) { c.RegionPaint(p); }); }
void CbRegionClip(wmfAPI* a, wmfPolyRectangle_t* p) { OnCanvas(a, [&](TCanvas& c) { c.RegionClip(p); }); }
void CbNothing(wmfAPI*) {}
void CbUserData(wmfAPI*, wmfUserData_t*) {}

void CbBmpRead(wmfAPI* api, wmfBMP_Read_t* r) {
  r->bmp.data = nullptr;
  r->bmp.width = 0;
  r->bmp.height = 0;
  TSession* session = SessionOf(api);
  if (!session || !r->buffer || r->length <= 0) return;
  try {
    auto image = DecodeDib(r->buffer, static_cast<std::size_t>(r->length), session->DecodedPixels);
    if (!image) return;
    r->bmp.width = static_cast<U16>(image->width());
    r->bmp.height = static_cast<U16>(image->height());
    r->bmp.data = image.get();
    session->Images.emplace(image.get(), std::move(image));
  } catch (const std::bad_alloc&) {
    r->bmp.data = nullptr;
  } catch (...) {
    r->bmp.data = nullptr;
    session->Fault = true;
  }
}

void CbBmpFree(wmfAPI* api, wmfBMP* bmp) {
  TSession* session = SessionOf(api);
  if (session && bmp->data) session->Images.erase(bmp->data);
  bmp->data = nullptr;
}

void SetupDevice(wmfAPI* api) {
  auto* fr = static_cast<wmfFunctionReference*>(api->function_reference);
  fr->device_open = CbNothing;
  fr->device_close = CbNothing;
  fr->device_begin = CbNothing;  // the picture is painted over what the bitmap holds
  fr->device_end = CbNothing;
  fr->flood_interior = CbFloodInterior;
  fr->flood_exterior = CbFloodExterior;
  fr->draw_pixel = CbPixel;
  fr->draw_pie = CbPie;
  fr->draw_chord = CbChord;
  fr->draw_arc = CbArc;
  fr->draw_ellipse = CbEllipse;
  fr->draw_line = CbLine;
  fr->poly_line = CbPolyLine;
  fr->draw_polygon = CbPolygon;
  fr->draw_polypolygon = CbPolyPolygon;
  fr->draw_rectangle = CbRectangle;
  fr->rop_draw = CbRopDraw;
  fr->bmp_draw = CbBmpDraw;
  fr->bmp_read = CbBmpRead;
  fr->bmp_free = CbBmpFree;
  fr->draw_text = CbText;
  fr->udata_init = CbUserData;
  fr->udata_copy = CbUserData;
  fr->udata_set = CbUserData;
  fr->udata_free = CbUserData;
  fr->region_frame = CbRegionFrame;
  fr->region_paint = CbRegionPaint;
  fr->region_clip = CbRegionClip;
  api->device_data = nullptr;
}

// Creates the libwmf session over the bytes and scans them; false when libwmf gives up.
bool StartSession(TSession& session, const std::vector<std::uint8_t>& bytes) {
  wmfAPI_Options options{};
  options.function = SetupDevice;
  const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
  if (wmf_api_create(&session.API, flags, &options) != wmf_E_None) return false;
  session.API->device_data = &session;
  session.Input.Data = bytes.data();
  session.Input.Size = static_cast<long>(bytes.size());
  session.Input.Pos = 0;
  if (wmf_bbuf_input(session.API, InputRead, InputSeek, InputTell, &session.Input) != wmf_E_None) return false;
  wmfD_Rect box;
  return wmf_scan(session.API, 0, &box) == wmf_E_None;
}

}  // namespace

TMetafile::TPlayer::TPlayer() = default;
TMetafile::TPlayer::~TPlayer() = default;

std::unique_ptr<TMetafile::TPlayer> TMetafile::TPlayer::Open(std::vector<std::uint8_t> bytes,
                                                             std::vector<std::size_t> recordStarts,
                                                             const TPlaceableHeader& header, bool hasWindowExt) {
  auto player = std::make_unique<TPlayer>();
  player->FHeader = header;
  player->FHasWindowExt = hasWindowExt;
  player->FBytes = std::move(bytes);
  player->FSession = std::make_unique<TSession>();
  if (StartSession(*player->FSession, player->FBytes)) return player;

  // Keep the records before the one libwmf stopped at, and try once more.
  if (!player->FSession->API) return nullptr;
  const long stop = player->FSession->Input.Pos - 1;
  player->FSession.reset();
  auto after = std::upper_bound(recordStarts.begin(), recordStarts.end(), static_cast<std::size_t>(std::max(stop, 0L)));
  if (after == recordStarts.begin()) return nullptr;  // the headers themselves
  std::vector<std::uint8_t>& b = player->FBytes;
  b.resize(*(after - 1));
  if (!AppendEndRecord(b)) return nullptr;  // cannot fail: shorter than the stream that passed
  player->FSession = std::make_unique<TSession>();
  if (!StartSession(*player->FSession, player->FBytes)) return nullptr;
  return player;
}

void TMetafile::TPlayer::Play(std::uint8_t* pixels, std::int32_t width, std::int32_t rows, std::ptrdiff_t stride,
                              const TRect& area) const {
  QImage image(pixels, width, rows, static_cast<qsizetype>(stride), QImage::Format_RGB32);
  const QRect frame(area.Left, area.Top, area.Right - area.Left, area.Bottom - area.Top);
  // The scanned session plays once; a further play gets a fresh one.
  if (!FSession || FSession->Played) {
    FSession = std::make_unique<TSession>();
    if (!StartSession(*FSession, FBytes)) FSession.reset();
  }
  if (FSession) {
    TCanvas canvas(image, frame, FHeader, FHasWindowExt, FSession->Images);
    FSession->Canvas = &canvas;
    FSession->Played = true;
    wmfD_Rect box;
    wmf_play(FSession->API, 0, &box);  // a record libwmf stops at ends the picture there
    FSession->Canvas = nullptr;
    if (FSession->Fault) throw EInternalError(VectorStrings::SMetafilePlayerFault);
  }
}

}  // namespace morvane
