#include "PictureSource.h"

namespace morvane {

namespace {

// Icon files are recognised, so that one is never read as another kind, but the
// converter makes no icon of an icon.
class TIconSource final : public TPictureSource {
public:
  TPictureKind Kind() const override { return picIcon; }
  bool Recognises(const std::string& fileName) const override { return TCommonPicFunctions::IsIcon(fileName); }
  bool Loads() const override { return false; }
  void Load(const std::string&, const TIconRequest&, TLoadedPicture&) const override {}
};

}  // namespace

const TPictureSource& IconSource() {
  static const TIconSource source;
  return source;
}

}  // namespace morvane
