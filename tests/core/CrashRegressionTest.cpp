#include <gtest/gtest.h>

#include <filesystem>

#include "Exceptions.h"
#include "Fixtures.h"
#include "PkToIconConverter.h"

using namespace morvane;
namespace fs = std::filesystem;

// Files that once crashed a reader, and public crash-test files: each loads, or fails
// with a message of the system's own, and an icon can be made of what loaded.
TEST(CrashRegressions, EveryFileLoadsOrFailsCleanly) {
  const fs::path data = test::FixtureDir();
  int files = 0;
  for (const fs::path& folder : {data / "crashers", data / "jpeg" / "jpeg-decoder" / "crashtest"}) {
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
      } catch (const Exception& e) {
        EXPECT_FALSE(std::string(e.what()).empty());
      }
    }
  }
  EXPECT_GT(files, 0);
}
