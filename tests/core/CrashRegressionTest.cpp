#include <gtest/gtest.h>

#include <filesystem>

#include "Exceptions.h"
#include "FileErrors.h"
#include "Fixtures.h"
#include "PkToIconConverter.h"

using namespace morvane;
namespace fs = std::filesystem;

// Hostile inputs (files that once crashed, hung or overran a reader, or were built to)
// and public crash-test files: each loads, or is refused with a file error carrying a
// message of the system's own, and an icon can be made of what loaded. Any other
// exception (an internal fault, a standard library error) fails here.
TEST(CrashRegressions, EveryFileLoadsOrIsRefusedCleanly) {
  const fs::path data = test::FixtureDir();
  int files = 0;
  for (const fs::path& folder : {data / "hostile", data / "jpeg" / "jpeg-decoder" / "crashtest"}) {
    ASSERT_TRUE(fs::is_directory(folder)) << "test data missing: " << folder;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
      SCOPED_TRACE(entry.path().string());
      ++files;
      TPic2Icon converter(entry.path().string());
      try {
        TBitmap* picture = converter.GetPicture();
        if (picture != nullptr && !picture->Empty()) {
          converter.SetIconWidth(16);
          converter.SetIconHeight(16);
          converter.IconFileImage(*picture);
        }
      } catch (const std::exception& e) {
        EXPECT_TRUE(IsFileError(e)) << "not a clean refusal: " << e.what();
        EXPECT_FALSE(std::string(e.what()).empty());
      } catch (...) {
        ADD_FAILURE() << "an exception of no standard type";
      }
    }
  }
  EXPECT_GT(files, 0);
}
