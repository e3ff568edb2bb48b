#pragma once
// Converting pictures in tests and reading their icon files back.

#include <string>
#include <vector>

#include "Fixtures.h"
#include "IconEntries.h"
#include "IconParse.h"
#include "PkToIconConverter.h"

namespace morvane::icontest {

// Converts one picture with the given layout and answers its icon's entries.
inline std::vector<TEntry> Convert(const std::string& picture, const TIconFormat& format) {
  TPic2Icon converter(picture);
  converter.SetFileList({picture});
  converter.SetIconFormat(format);
  converter.ConvertAll();
  return ParseIcon(test::ReadFile(TPic2Icon::IconFileNameFor(picture)));
}

inline TIconFormat Format(std::vector<TStretchSize> sizes, TTransparencyMode mode, TFitMode fit = fmStretch) {
  TIconFormat f;
  f.Sizes = std::move(sizes);
  f.Transparency = mode;
  f.Fit = fit;
  return f;
}

}  // namespace morvane::icontest
