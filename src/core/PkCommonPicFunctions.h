#pragma once
// Picture kind detection: the file's first bytes, never its extension.

#include <cstdint>
#include <string>
#include <vector>

namespace morvane {

// The numeric values are fixed: the converter's loader table is indexed by them.
enum TPictureKind : std::uint8_t {
  picUnknown = 0,
  picBitmap = 1,
  picJpeg = 2,
  picPng = 3,
  picMetafile = 4,
  picGif = 5,
  picIcon = 6,
  picSvg = 7,  // tried after every other kind: a file none of them claims
  picWebp = 8,
  picAvif = 9,
  picHeif = 10,
  picTiff = 11,
  picJxl = 12,
  picCursor = 13,
};

// Class-level signature tests; never instantiated.
class TCommonPicFunctions {
public:
  TCommonPicFunctions() = delete;

  // True when the file's bytes from the offset equal the signature. A file that cannot be
  // opened or is shorter reads as zero bytes; an empty signature answers false.
  static bool CheckSignature(const std::string& fileName, std::vector<std::uint8_t> signature,
                             std::int32_t offset);

  // Up to count bytes from the start of the file, fewer when it is shorter; none when it
  // cannot be opened or read (no error is raised). A peek costs no stream buffer.
  static std::vector<std::uint8_t> ReadHead(const std::string& fileName, std::size_t count);

  static bool IsBitmap(const std::string& fileName);
  static bool IsJpeg(const std::string& fileName);
  static bool IsPng(const std::string& fileName);
  static bool IsIcon(const std::string& fileName);
  static bool IsMetafile(const std::string& fileName);
  static bool IsGif(const std::string& fileName);
  // The kinds after the six signatures, each told by its first bytes as well.
  static bool IsWebp(const std::string& fileName);  // "RIFF" ???? "WEBP"
  // ISO base media files: an ftyp box at byte 4 whose major or a compatible brand is one of
  // the kind's: avif or avis for AVIF; heic, heix, hevc, heim, heis, mif1 or msf1 for HEIF
  // when the file is not AVIF (AVIF files list mif1 too).
  static bool IsAvif(const std::string& fileName);
  static bool IsHeif(const std::string& fileName);
  static bool IsTiff(const std::string& fileName);  // II*\0, MM\0*, and BigTIFF II+\0, MM\0+
  static bool IsJxl(const std::string& fileName);   // a bare codestream FF 0A, or the container
  static bool IsCursor(const std::string& fileName);  // 00 00 02 00
  // Not a fixed signature: the document's root element is svg (SvgScreen.h), in plain or
  // gzip-compressed text.
  static bool IsSvg(const std::string& fileName);
};

}  // namespace morvane
