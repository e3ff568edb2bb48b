#pragma once
// The metafile's player: a libwmf session over the checked record stream, with a device
// layer of our own that paints into a bitmap through QPainter. Internal to the metafile
// library; nothing outside it sees libwmf or Qt.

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

  // Maps the picture frame onto the rectangle and plays the records into the bitmap.
  void Play(TBitmap& target, const TRect& rect) const;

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
