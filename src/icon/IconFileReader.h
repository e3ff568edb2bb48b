#pragma once
// Reading icon and cursor files: the directory, what each entry holds, and the pixels of
// bitmap entries. PNG entries are handed back as their bytes, for the PNG reader.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "AlphaStretch.h"

namespace morvane {

// The directory's resource type.
enum TIconFileType : std::uint16_t { itIcon = 1, itCursor = 2 };

// What an entry's data is: a Windows bitmap (header, palette, colour rows, mask rows) or
// a PNG file, told apart by the PNG signature.
enum TIconEntryFormat : std::uint8_t { efBitmap = 0, efPng };

struct TIconEntry {
  // As the directory lists it.
  std::int32_t Width = 0;   // 1 to 256 (a stored 0 means 256)
  std::int32_t Height = 0;  // likewise
  std::uint8_t ColorCount = 0;
  std::uint16_t Planes = 0;    // icons only
  std::uint16_t BitCount = 0;  // icons only
  std::uint16_t HotSpotX = 0;  // cursors only
  std::uint16_t HotSpotY = 0;  // cursors only
  std::uint32_t BytesInRes = 0;
  std::uint32_t ImageOffset = 0;

  // As its data says.
  TIconEntryFormat Format = efBitmap;
  // The bitmap header's width and half its height (colour and mask rows together), or
  // the PNG header's size.
  std::int32_t ImageWidth = 0;
  std::int32_t ImageHeight = 0;
  // Bits per pixel: the bitmap's, or a PNG's bit depth times its samples per pixel.
  std::uint16_t ImageBitCount = 0;
  // The entry's bytes as the directory gives them; for a PNG entry, the PNG file.
  std::span<const std::uint8_t> Data;
};

// Reads an icon or cursor file held in memory; the bytes must outlive the reader. The
// constructor checks the directory and every entry: a file that is no icon or cursor
// file, or whose directory, offsets or entry headers do not hold, raises EInvalidGraphic
// with the reason. Nothing is allocated before the file is seen to hold what it claims.
//
// The lenient reader (for showing what a damaged file holds) refuses only a file that is
// no icon or cursor file at all: an entry that does not hold gets its reason in Problem()
// and the others are read; of overlapping entries the first in the file is read; a directory
// longer than the file is read as far as the file goes.
class TIconFileReader {
public:
  explicit TIconFileReader(std::span<const std::uint8_t> file);
  struct TLenient {};
  TIconFileReader(std::span<const std::uint8_t> file, TLenient);
  // The reader keeps views into the bytes: a temporary buffer would leave them dangling.
  explicit TIconFileReader(std::vector<std::uint8_t>&&) = delete;

  // Whether the first bytes are an icon or cursor directory with at least one entry.
  static bool LooksLikeIconFile(std::span<const std::uint8_t> head);

  TIconFileType Type() const { return FType; }
  std::size_t Count() const { return FEntries.size(); }
  const std::vector<TIconEntry>& Entries() const { return FEntries; }
  const TIconEntry& Entry(std::size_t index) const { return FEntries.at(index); }

  // The pixels of bitmap entry index: straight alpha, rows top first, transparent pixels
  // 0, 0, 0, 0. A 32-bit entry takes its fourth bytes as alpha, unless all of them are 0;
  // then, as every other depth, it takes its mask. A PNG entry raises EInvalidOperation.
  TRgbaImage DecodeBitmap(std::size_t index) const;

  // Lenient reading: why entry index could not be read (empty when it could), and why the
  // directory could not be read whole.
  const std::string& Problem(std::size_t index) const { return FProblems.at(index); }
  const std::string& DirectoryProblem() const { return FDirectoryProblem; }
  // Pairs of entries (indices, the lower first) whose data overlap; the later one in the
  // file is not read.
  const std::vector<std::pair<std::size_t, std::size_t>>& Overlaps() const { return FOverlaps; }

  // What a bitmap entry's pixels say of its transparency.
  struct TBitmapFacts {
    bool FourthBytesAllZero = false;  // a 32-bit entry whose alpha bytes are all 0
    // Pixels of a 32-bit entry with alpha whose alpha is 0 but whose mask bit is opaque:
    // a reader that takes the mask shows them. (A mask bit set over a pixel of some
    // opacity is the usual threshold of a writer, not counted.)
    std::uint64_t MaskDisagreements = 0;
    // The bytes the bitmap's header says it takes: header, palette, colour and mask rows.
    std::uint64_t Bytes = 0;
  };
  TBitmapFacts BitmapFacts(std::size_t index) const;

private:
  // Where a bitmap entry's parts lie, from the start of its data.
  struct TBitmapLayout {
    std::uint32_t PaletteOffset = 0;
    std::uint32_t PaletteColors = 0;
    std::uint64_t ColorOffset = 0;
    std::uint64_t ColorRowBytes = 0;
    std::uint64_t MaskOffset = 0;
    std::uint64_t MaskRowBytes = 0;
    std::span<const std::uint8_t> Bytes;  // from the entry's offset to the next entry's
  };

  [[noreturn]] void Refuse(const char* reason, std::initializer_list<std::string> args) const;
  void ReadDirectory();
  void ReadBitmapHeader(std::size_t index, std::span<const std::uint8_t> bytes);
  void ReadPngHeader(std::size_t index);

  std::span<const std::uint8_t> FFile;
  TIconFileType FType = itIcon;
  std::vector<TIconEntry> FEntries;
  std::vector<TBitmapLayout> FLayouts;  // one per entry; unused for PNG entries
  bool FLenient = false;
  std::vector<std::string> FProblems;   // one per entry
  std::string FDirectoryProblem;
  std::vector<std::pair<std::size_t, std::size_t>> FOverlaps;
};

}  // namespace morvane
