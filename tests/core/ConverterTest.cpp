#include <gtest/gtest.h>

#include "PkToIconConverter.h"

using namespace morvane;

TEST(Converter, NewConverterDefaults) {
  TPic2Icon c("x");
  EXPECT_EQ(c.IconWidth(), 0);
  EXPECT_EQ(c.IconHeight(), 0);
  EXPECT_EQ(c.Kind(), picUnknown);
  EXPECT_TRUE(c.FileList().empty());
  EXPECT_TRUE(c.Bitmap().Empty());
}
