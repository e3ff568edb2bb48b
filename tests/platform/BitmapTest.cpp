#include <gtest/gtest.h>

#include "Bitmap.h"
#include "Exceptions.h"

using namespace morvane;

TEST(Bitmap, NewBitmapIsEmptyDeviceFormat) {
  TBitmap b;
  EXPECT_TRUE(b.Empty());
  EXPECT_EQ(b.PixelFormat(), pfDevice);
  EXPECT_FALSE(b.Transparent());
}
