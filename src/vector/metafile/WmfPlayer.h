#pragma once
// The metafile's player: a libwmf session over the checked record stream, with a device
// layer of our own (WmfCanvas.h) that paints into 32-bit rows through QPainter. It lives
// in the player module; the metafile class reaches it only through WmfPlugin.h.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Metafile.h"

namespace morvane {

struct TWmfSession;

class TMetafile::TPlayer {
public:
  // Scans the records with libwmf. When libwmf gives up on a record, the picture keeps
  // the records before it; nullptr when not even that can be scanned.
  static std::unique_ptr<TPlayer> Open(std::vector<std::uint8_t> bytes, std::vector<std::size_t> recordStarts,
                                       const TPlaceableHeader& header, bool hasWindowExt);

  // Plays the records into rows of opaque 32-bit pixels (blue, green, red, 255), width by
  // rows, the picture frame mapped onto area (relative to the first row).
  void Play(std::uint8_t* pixels, std::int32_t width, std::int32_t rows, std::ptrdiff_t stride,
            const TRect& area) const;

  TPlayer();
  ~TPlayer();
  TPlayer(const TPlayer&) = delete;
  TPlayer& operator=(const TPlayer&) = delete;

private:
  std::vector<std::uint8_t> FBytes;  // placeable header, metafile header, records, end record
  TPlaceableHeader FHeader;
  bool FHasWindowExt = false;
  // The session of the scan, kept for plays: scanning loads the fonts, the larger part of
  // the cost of a small picture.
  mutable std::unique_ptr<TWmfSession> FSession;
};

}  // namespace morvane
