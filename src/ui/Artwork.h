#pragma once
// The program's own artwork, stored with it: the window icon, the banner picture and
// the tool bar's 32 x 32 glyphs.

class QIcon;

namespace morvane {

class TImageList;
class TPicture;

// The program's icon at every stored size.
QIcon ProgramIcon();
// The banner picture (a JPEG).
void LoadBanner(TPicture& picture);
// The two glyphs of the tool bar, in order: "Open File", "Create Icon".
void LoadToolGlyphs(TImageList& images);

}  // namespace morvane
