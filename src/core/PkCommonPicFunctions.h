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
};

// Class-level signature tests; never instantiated.
class TCommonPicFunctions {
public:
  TCommonPicFunctions() = delete;

  // True when the file's bytes from the offset equal the signature. A file that cannot be
  // opened or is shorter reads as zero bytes; an empty signature answers false.
  static bool CheckSignature(const std::string& fileName, std::vector<std::uint8_t> signature,
                             std::int32_t offset);

  static bool IsBitmap(const std::string& fileName);
  static bool IsJpeg(const std::string& fileName);
  static bool IsPng(const std::string& fileName);
  static bool IsIcon(const std::string& fileName);
  static bool IsMetafile(const std::string& fileName);
  static bool IsGif(const std::string& fileName);
  // Not a fixed signature: the document's root element is svg (SvgScreen.h), in plain or
  // gzip-compressed text.
  static bool IsSvg(const std::string& fileName);
};

}  // namespace morvane
