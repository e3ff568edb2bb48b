#pragma once
// TMetafile: a placeable Windows metafile, its size and its playing into a bitmap.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "ByteOrder.h"
#include "Graphics.h"
#include "Streams.h"

namespace morvane {

// (a * b) / c rounded to the nearest integer, halves away from zero; -1 when c is 0 or the
// result does not fit in 32 bits.
std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c);

// The 22-byte header that makes a metafile placeable.
struct TPlaceableHeader {
  std::uint32_t Key = 0;
  std::uint16_t Handle = 0;
  std::int16_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  std::uint16_t Inch = 0;  // metafile units per inch; 0 counts as 96
  std::uint32_t Reserved = 0;
  std::uint16_t Checksum = 0;
};

inline constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
inline constexpr std::size_t kPlaceableHeaderSize = 22;

// Exclusive or of the first ten 16-bit words of a placeable header (little-endian bytes).
std::uint16_t PlaceableChecksum(const std::uint8_t* header);

// Ends a stream of checked records (after the placeable and the metafile header) with an
// end record and makes the metafile header's file size, in 16-bit words, true. False when
// that size does not fit its 32-bit field. The metafile class and its player both cut
// streams short this way.
inline bool AppendEndRecord(std::vector<std::uint8_t>& bytes) {
  bytes.insert(bytes.end(), {3, 0, 0, 0, 0, 0});
  const std::size_t words = (bytes.size() - kPlaceableHeaderSize) / 2;
  if (words > UINT32_MAX) return false;
  WriteLE32(bytes.data() + kPlaceableHeaderSize + 6, static_cast<std::uint32_t>(words));
  return true;
}

// libwmf keeps state of its own: metafiles are read and played one at a time, each
// under this one lock, held from loading to the last play.
std::mutex& MetafilePlayerLock();

class TMetafile {
public:
  TMetafile();
  ~TMetafile();
  TMetafile(const TMetafile&) = delete;
  TMetafile& operator=(const TMetafile&) = delete;

  // Reads a placeable metafile. A wrong key or checksum, a broken record stream or a
  // picture that cannot be played fails with EInvalidGraphic ("Metadatei ist ungültig");
  // the metafile is then empty.
  void LoadFromFile(const std::string& fileName);
  void LoadFromStream(TStream& stream);
  void Clear();

  bool Empty() const { return FPlayer == nullptr; }
  const TPlaceableHeader& Header() const { return FHeader; }
  // Size in hundredths of a millimetre.
  std::int32_t MMWidth() const { return FMMWidth; }
  std::int32_t MMHeight() const { return FMMHeight; }
  // Size in pixels of the display.
  std::int32_t Width() const { return FWidth; }
  std::int32_t Height() const { return FHeight; }

  // Plays the metafile into the rectangle of the bitmap: the picture frame is mapped onto
  // the rectangle, and pixels the metafile does not paint keep what they held.
  void Draw(TBitmap& target, const TRect& rect) const;

  class TPlayer;  // the libwmf session and its device layer, in the player module

private:
  // A player of the module, released through the module.
  struct TPlayerClose {
    void operator()(void* player) const;
  };

  TPlaceableHeader FHeader;
  std::int32_t FMMWidth = 0, FMMHeight = 0, FWidth = 0, FHeight = 0;
  std::unique_ptr<void, TPlayerClose> FPlayer;
};

}  // namespace morvane
