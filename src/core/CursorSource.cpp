#include "PictureSource.h"

namespace morvane {

namespace {

// Cursor files are recognised, so that one is never read as another kind; the converter
// makes no icon of a cursor.
class TCursorSource final : public TPictureSource {
public:
  TPictureKind Kind() const override { return picCursor; }
  bool Recognises(const std::string& fileName) const override { return TCommonPicFunctions::IsCursor(fileName); }
  bool Loads() const override { return false; }
  void Load(const std::string&, const TIconRequest&, TLoadedPicture&) const override {}
};

}  // namespace

const TPictureSource& CursorSource() {
  static const TCursorSource source;
  return source;
}

}  // namespace morvane
