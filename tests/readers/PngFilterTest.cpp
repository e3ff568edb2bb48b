// Row filters, row sizes and the zlib adapter of the PNG reader.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "PngGraphic.h"
#include "PngTestEncoder.h"

namespace morvane {
namespace {

using pngtest::Bytes;

struct FilterCase {
  const char* Name;
  std::uint8_t Type;
  int Stride;
  Bytes Row, Prior, Expected;
};

// Hand-worked rows; sums wrap modulo 256.
const FilterCase kFilterCases[] = {
    {"none", 0, 1, {1, 2, 3}, {9, 9, 9}, {1, 2, 3}},
    {"sub stride 1", 1, 1, {1, 2, 3, 250}, {0, 0, 0, 0}, {1, 3, 6, 0}},
    {"sub stride 3 keeps first pixel", 1, 3, {10, 20, 30, 1, 2, 3}, {}, {10, 20, 30, 11, 22, 33}},
    {"up", 2, 1, {1, 2, 200}, {5, 6, 100}, {6, 8, 44}},
    {"average first pixel halves the byte above", 3, 2, {1, 1, 1, 1}, {9, 7, 4, 4}, {5, 4, 5, 5}},
    {"average sum in nine bits", 3, 1, {0, 0}, {255, 255}, {127, 191}},
    {"paeth first pixel takes the byte above", 4, 1, {1, 1}, {10, 20}, {11, 21}},
    // Second byte: a = 6, b = 12, c = 10: pa = 2, pb = 4, pc = 2; the tie goes to a.
    {"paeth tie of left and upper left prefers left", 4, 1, {252, 0}, {10, 12}, {6, 6}},
    // a = 11, b = 8, c = 10: pa = 2, pb = 1, pc = 1; the tie goes to b.
    {"paeth tie of above and upper left prefers above", 4, 1, {1, 0}, {10, 8}, {11, 8}},
    // a = 10, b = 20, c = 15: pa = 5, pb = 5, pc = 0: c.
    {"paeth picks upper left", 4, 1, {251, 1}, {15, 20}, {10, 16}},
    // a = 2, b = 9, c = 0: pa = 9, pb = 2, pc = 11: b.
    {"paeth picks above", 4, 1, {2, 0}, {0, 9}, {2, 9}},
    {"type 5 leaves the row", 5, 1, {1, 2}, {3, 4}, {1, 2}},
    {"type 255 leaves the row", 255, 1, {1, 2}, {3, 4}, {1, 2}},
};

TEST(PngFilter, HandWorkedRows) {
  for (const FilterCase& c : kFilterCases) {
    SCOPED_TRACE(c.Name);
    Bytes row = c.Row;
    Bytes prior = c.Prior.empty() ? Bytes(row.size(), 0) : c.Prior;
    TPNGGraphic::UndoFilter(c.Type, row.data(), prior.data(), c.Stride, static_cast<std::int32_t>(row.size()));
    EXPECT_EQ(row, c.Expected);
  }
}

TEST(PngFilter, PaethPredictorOrderOfTies) {
  EXPECT_EQ(TPNGGraphic::PaethPredictor(7, 7, 7), 7);
  EXPECT_EQ(TPNGGraphic::PaethPredictor(6, 12, 10), 6);   // pa = pc = 2: left
  EXPECT_EQ(TPNGGraphic::PaethPredictor(11, 8, 10), 8);   // pb = pc = 1: above
  EXPECT_EQ(TPNGGraphic::PaethPredictor(10, 20, 15), 15); // pc = 0
  EXPECT_EQ(TPNGGraphic::PaethPredictor(2, 9, 0), 9);
}

// Every filter reversed against the encoder's filter, for every stride the reader uses
// and a few rows of noise, including rows shorter than one stride.
TEST(PngFilter, RoundTripsEveryStride) {
  for (int stride : {1, 2, 3, 4, 6, 8}) {
    for (std::size_t n : {std::size_t{1}, std::size_t{5}, std::size_t{8}, std::size_t{33}, std::size_t{97}}) {
      Bytes prior(n), raw(n);
      std::uint32_t s = static_cast<std::uint32_t>(stride * 131 + n);
      for (std::size_t i = 0; i < n; ++i) {
        s = s * 1103515245u + 12345u;
        prior[i] = static_cast<std::uint8_t>(s >> 16);
        raw[i] = static_cast<std::uint8_t>(s >> 24);
      }
      for (std::uint8_t type = 0; type <= 4; ++type) {
        SCOPED_TRACE(testing::Message() << "stride " << stride << " n " << n << " type " << int{type});
        Bytes row = pngtest::FilterRow(type, raw, prior, stride);
        TPNGGraphic::UndoFilter(type, row.data(), prior.data(), stride, static_cast<std::int32_t>(n));
        EXPECT_EQ(row, raw);
      }
    }
  }
}

TEST(PngFilter, RowSizes) {
  struct Case {
    std::uint64_t Width;
    std::uint8_t Depth;
    std::int32_t Factor;
    std::uint64_t Bytes;
  } cases[] = {
      {1, 1, 1, 2},     {8, 1, 1, 2},      {9, 1, 1, 3},    {3, 2, 1, 2},       {5, 4, 1, 4},
      {10, 8, 3, 31},   {10, 16, 3, 61},   {7, 8, 4, 29},   {7, 16, 2, 29},     {7, 16, 4, 57},
      {0x1000000, 8, 3, 0x3000000 + 1},
  };
  for (const Case& c : cases) {
    const auto size = TPNGGraphic::RowSize(c.Width, c.Depth, c.Factor);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(*size, c.Bytes) << c.Width << " x " << int{c.Depth};
  }
  // Rows beyond the cap are refused rather than allocated.
  EXPECT_FALSE(TPNGGraphic::RowSize(0x7FFFFFFF, 16, 4).has_value());
  EXPECT_FALSE(TPNGGraphic::RowSize(0x7FFFFFFF, 1, 1).has_value());
}

}  // namespace
}  // namespace morvane
