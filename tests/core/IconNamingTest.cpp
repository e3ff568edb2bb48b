/*
 * Checks, row by row, the path a TIconRequest gives for a picture once its folder, file name and
 * cursor flag are set.
 */
#include <gtest/gtest.h>

#include "IconRequest.h"

using namespace morvane;

// Where the icon of a picture goes: beside it, in an output folder, or under its own name.
TEST(IconNaming, FolderFileAndCursor) {
  struct TCase {
    const char* Picture;
    // With or without a trailing slash the joined path is the same: out and out/ both give
    // out/photo.large.ico.
    const char* Folder;
    // When not empty, this is the whole result: named.ico comes back without the folder out.
    const char* File;
    bool Cursor;
    // Just the file name's last extension is replaced, so the dot in my.pics/photo stays out of
    // it.
    const char* Expected;
  } cases[] = {
      {"pics/photo.large.png", "", "", false, "pics/photo.large.ico"},
      {"pics/photo.large.png", "out", "", false, "out/photo.large.ico"},
      {"pics/photo.large.png", "out/", "", false, "out/photo.large.ico"},
      {"my.pics/photo", "out", "", false, "out/photo.ico"},
      {"photo", "/abs/out.d", "", false, "/abs/out.d/photo.ico"},
      {"pics/arrow.png", "", "", true, "pics/arrow.cur"},
      {"pics/arrow.png", "out", "", true, "out/arrow.cur"},
      {"pics/arrow.png", "out", "named.ico", false, "named.ico"},
  };
  for (const TCase& c : cases) {
    TIconRequest request;
    request.OutputFolder = c.Folder;
    request.OutputFile = c.File;
    request.Cursor = c.Cursor;
    EXPECT_EQ(request.IconFileNameFor(c.Picture), c.Expected) << c.Picture << " in '" << c.Folder << "'";
  }
}
