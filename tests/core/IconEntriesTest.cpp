#include <gtest/gtest.h>

#include <filesystem>

#include <png.h>

#include "ByteWriter.h"
#include "Exceptions.h"
#include "GifTestFiles.h"
#include "IconFileParse.h"
#include "IconEntries.h"
#include "PkToIconConverter.h"
#include "PngTestEncoder.h"
#include "TempDir.h"

using namespace morvane;
namespace fs = std::filesystem;
using namespace morvane::icontest;

namespace {

// A 32-bit Windows bitmap with a version 5 header and an alpha mask; pixels BGRA, top first.
Bytes Bmp32WithAlpha(std::int32_t w, std::int32_t h, const std::vector<std::uint32_t>& pixels) {
  Bytes b = {'B', 'M'};
  test::PutLE32(b, static_cast<std::uint32_t>(14 + 124 + 4 * w * h));
  test::PutLE32(b, 0);
  test::PutLE32(b, 14 + 124);
  test::PutLE32(b, 124);
  test::PutLE32(b, static_cast<std::uint32_t>(w));
  test::PutLE32(b, static_cast<std::uint32_t>(h));
  test::PutLE16(b, 1);
  test::PutLE16(b, 32);
  test::PutLE32(b, 3);  // bit fields
  test::PutLE32(b, static_cast<std::uint32_t>(4 * w * h));
  for (int i = 0; i < 4; ++i) test::PutLE32(b, 0);
  for (std::uint32_t m : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}) test::PutLE32(b, m);
  b.resize(14 + 124, 0);
  for (std::int32_t y = h - 1; y >= 0; --y)
    for (std::int32_t x = 0; x < w; ++x) test::PutLE32(b, pixels[static_cast<std::size_t>(y * w + x)]);
  return b;
}

}  // namespace

// Each kind of transparency a picture may carry gives exactly its mask, at the picture's
// own size, and its colours where it is opaque.
TEST(IconEntries, PictureTransparencyOfEveryKind) {
  const test::TTempDir dir("morvane-entries");
  struct Case {
    std::string Name;
    Bytes File;
    std::int32_t Width, Height;
    std::vector<std::uint8_t> Alpha;  // expected, rows top first; empty: opaque
  };
  std::vector<Case> cases;

  // PNG with tRNS, every colour type and depth: the key sample is 1 (palette: the table).
  for (const auto& [type, depth] : std::vector<std::pair<int, int>>{{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8},
                                                                     {2, 16}, {3, 1}, {3, 2}, {3, 4}, {3, 8}}) {
    for (bool interlaced : {false, true}) {
      pngtest::Image img = pngtest::Pattern(11, 9, static_cast<std::uint8_t>(depth), static_cast<std::uint8_t>(type), 3);
      const int spp = pngtest::SamplesPerPixel(img.ColorType);
      const std::uint16_t maxSample = static_cast<std::uint16_t>(depth == 16 ? 0xFFFF : (1 << depth) - 1);
      std::vector<std::uint8_t> alpha(11 * 9);
      Bytes trns, before;
      const Bytes table = {0, 77};  // palette: index 0 clear, 1 at 77, the rest opaque
      for (std::uint32_t i = 0; i < 11 * 9; ++i) {
        // Every third pixel takes the key value.
        for (int s = 0; s < spp; ++s)
          if (i % 3 == 0) img.Samples[i * spp + s] = static_cast<std::uint16_t>(std::min<int>(1, maxSample));
          else if (img.Samples[i * spp + s] == 1 && type != 3) img.Samples[i * spp + s] = 0;
        const std::uint16_t v = img.Samples[i * spp];
        alpha[i] = type == 3 ? (v < table.size() ? table[v] : 255) : (i % 3 == 0 ? 0 : 255);
      }
      if (type == 3) {
        Bytes plte;
        for (int i = 0; i < (1 << depth); ++i) plte.insert(plte.end(), {static_cast<std::uint8_t>(i * 20), 100, 200});
        pngtest::Append(before, pngtest::Chunk("PLTE", plte));
        trns = table;
      } else {
        for (int s = 0; s < (type == 2 ? 3 : 1); ++s) test::PutBE16(trns, 1);
      }
      pngtest::Append(before, pngtest::Chunk("tRNS", trns));
      pngtest::PngOptions o;
      o.Before = before;
      o.Interlaced = interlaced;
      cases.push_back({"png type " + std::to_string(type) + " depth " + std::to_string(depth) + (interlaced ? " adam7" : ""),
                       pngtest::EncodePng(img, o), 11, 9, alpha});
    }
  }
  // PNG alpha channels: grey with alpha and RGBA, 8 and 16 bits.
  for (const auto& [type, depth] : std::vector<std::pair<int, int>>{{4, 8}, {4, 16}, {6, 8}, {6, 16}}) {
    pngtest::Image img = pngtest::Pattern(7, 5, static_cast<std::uint8_t>(depth), static_cast<std::uint8_t>(type), 9);
    const int spp = pngtest::SamplesPerPixel(img.ColorType);
    std::vector<std::uint8_t> alpha;
    for (std::size_t i = 0; i < 35; ++i) {
      std::uint16_t& a = img.Samples[i * spp + spp - 1];
      if (i % 4 == 0) a = 0;
      alpha.push_back(static_cast<std::uint8_t>(depth == 16 ? a / 257 : a));
    }
    cases.push_back({"png type " + std::to_string(type) + " depth " + std::to_string(depth), pngtest::EncodePng(img), 7, 5, alpha});
  }
  // GIF: the transparent index of the graphic control extension (index 2), or none when
  // its flag is clear.
  for (bool flag : {true, false}) {
    morvane::testing::TGifLayout g;
    g.Width = 6;
    g.Height = 4;
    g.BeforeImage = {0x21, 0xF9, 4, static_cast<std::uint8_t>(flag ? 1 : 0), 0, 0, 2, 0};
    std::vector<std::uint8_t> alpha;
    for (std::size_t i = 0; i < 24; ++i) alpha.push_back(i % 4 == 2 && flag ? 0 : 255);
    cases.push_back({flag ? "gif transparent index" : "gif flag clear", morvane::testing::MakeGif(g), 6, 4,
                     flag ? alpha : std::vector<std::uint8_t>{}});
  }
  // A 32-bit bitmap with an alpha mask, and one whose alpha is all 0 (taken as opaque).
  {
    std::vector<std::uint32_t> px;
    std::vector<std::uint8_t> alpha;
    for (std::uint32_t i = 0; i < 15; ++i) {
      const std::uint8_t a = static_cast<std::uint8_t>(i % 5 == 0 ? 0 : 255 - i);
      px.push_back((std::uint32_t{a} << 24) | 0x00336699u);
      alpha.push_back(a);
    }
    cases.push_back({"bmp alpha", Bmp32WithAlpha(5, 3, px), 5, 3, alpha});
    for (auto& p : px) p &= 0x00FFFFFF;
    cases.push_back({"bmp alpha all zero", Bmp32WithAlpha(5, 3, px), 5, 3, {}});
  }

  for (std::size_t c = 0; c < cases.size(); ++c) {
    const Case& k = cases[c];
    SCOPED_TRACE(k.Name);
    // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "p" + std::string.
    const std::string path = dir.Write(std::string("p").append(std::to_string(c)).append(".pic"), k.File);
    // Decoded as the classic path decodes it: the colours to expect.
    TPic2Icon plain(path);
    TBitmap* picture = plain.GetPicture();
    ASSERT_NE(picture, nullptr);
    ASSERT_EQ(picture->Width(), k.Width);
    const auto entries = Convert(path, Format({{k.Width, k.Height}}, tmAlpha));
    ASSERT_EQ(entries.size(), 1u);
    const TEntry& e = entries[0];
    for (std::int32_t y = 0; y < k.Height; ++y)
      for (std::int32_t x = 0; x < k.Width; ++x) {
        const std::uint8_t a = k.Alpha.empty() ? 255 : k.Alpha[static_cast<std::size_t>(y * k.Width + x)];
        const std::uint32_t px = e.At(x, y);
        ASSERT_EQ(AlphaOf(px), a) << x << "," << y;
        if (a == 0) {
          ASSERT_EQ(px, 0u);
        } else {
          const TColor c2 = picture->Pixel(x, y);
          ASSERT_EQ(px & 0xFFFFFF, (GetRValue(c2) << 16) | (GetGValue(c2) << 8) | GetBValue(c2)) << x << "," << y;
        }
      }
  }
}

// The modes on a picture with transparency (an RGBA PNG) and one without (a 24-bit
// bitmap whose bottom-left colour also fills its top row).
TEST(IconEntries, TransparencyModes) {
  const test::TTempDir dir("morvane-entries");
  pngtest::Image rgba = pngtest::Pattern(4, 4, 8, 6, 5);
  for (std::size_t i = 0; i < 16; ++i) rgba.Samples[i * 4 + 3] = i < 4 ? 0 : 255;  // top row clear
  const std::string png = dir.Write("a.png", pngtest::EncodePng(rgba));
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(4, 4);
  b.FillRect({0, 0, 4, 4}, RGBColor(1, 2, 3));
  b.FillRect({0, 0, 4, 1}, RGBColor(9, 9, 9));
  b.FillRect({0, 3, 4, 4}, RGBColor(9, 9, 9));
  const std::string bmp = dir.Write("b.bmp", {});
  b.SaveToFile(bmp);

  struct Case {
    std::string Picture;
    TTransparencyMode Mode;
    int TopRowAlpha, MiddleAlpha, BottomRowAlpha;
  };
  const Case cases[] = {
      {png, tmAuto, 0, 255, 255},  {png, tmAlpha, 0, 255, 255}, {png, tmNone, 255, 255, 255},
      {bmp, tmAuto, 0, 255, 0},    {bmp, tmKey, 0, 255, 0},     {bmp, tmAlpha, 255, 255, 255},
      {bmp, tmNone, 255, 255, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Picture + " mode " + std::to_string(c.Mode));
    const auto e = Convert(c.Picture, Format({{4, 4}}, c.Mode))[0];
    EXPECT_EQ(AlphaOf(e.At(1, 0)), c.TopRowAlpha);
    EXPECT_EQ(AlphaOf(e.At(1, 1)), c.MiddleAlpha);
    EXPECT_EQ(AlphaOf(e.At(1, 3)), c.BottomRowAlpha);
  }
  // Key on an RGBA picture takes the bottom-left colour, whatever its alpha.
  const auto key = Convert(png, Format({{4, 4}}, tmKey))[0];
  EXPECT_EQ(AlphaOf(key.At(0, 3)), 0);
}

// Pad keeps proportions: 200 x 50 into 32 x 32 is 32 x 8 in rows 12 to 19, transparent
// above and below; stretch fills the entry.
TEST(IconEntries, PadKeepsProportions) {
  const test::TTempDir dir("morvane-entries");
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(200, 50);
  b.FillRect({0, 0, 200, 50}, RGBColor(200, 10, 10));
  const std::string path = dir.Write("wide.bmp", {});
  b.SaveToFile(path);
  for (TTransparencyMode mode : {tmNone, tmAuto}) {
    const auto e = Convert(path, Format({{32, 32}, {16, 24}}, mode, fmPad));
    for (std::int32_t y = 0; y < 32; ++y)
      for (std::int32_t x = 0; x < 32; ++x) {
        const bool inside = y >= 12 && y < 20;
        const bool opaque = inside && mode == tmNone;  // auto keys the uniform picture away
        ASSERT_EQ(AlphaOf(e[0].At(x, y)), opaque ? 255 : 0) << x << "," << y;
      }
    ASSERT_EQ(e[1].Width, 16);
    ASSERT_EQ(e[1].Height, 24);
    EXPECT_EQ(AlphaOf(e[1].At(8, 11)), mode == tmNone ? 255 : 0);
    EXPECT_EQ(AlphaOf(e[1].At(8, 9)), 0);  // 16 x 4 in rows 10 to 13
  }
  const auto stretched = Convert(path, Format({{32, 32}}, tmNone));
  for (const std::uint32_t px : stretched[0].Pixels) EXPECT_EQ(px, 0xFFC80A0Au);
}

// JPEG pictures decoded at a reduced scale for icons give nearly the icons of the full
// decode: within 2 levels, mean absolute difference per channel, on the corpus JPEGs, at
// sizes that reach each of the scales for some of them.
TEST(IconEntries, ReducedJpegScaleKeepsTheIcon) {
  const fs::path corpus = test::FixturePath("jpeg");
  ASSERT_TRUE(fs::is_directory(corpus)) << "test data missing";
  const test::TTempDir dir("morvane-entries");
  int compared = 0;
  for (const auto& folder : fs::directory_iterator(corpus)) {
    if (!folder.is_directory()) continue;
    for (const auto& file : fs::directory_iterator(folder.path())) {
      // A file cut short decodes to what libjpeg fills in after the cut, which depends on
      // the scale: nothing to compare there.
      if (file.path().extension() != ".jpg" || file.path().filename() == "truncated_jpeg.jpg") continue;
      const std::string picture = dir.Write(file.path().filename().string(), test::ReadFile(file.path()));
      for (const TStretchSize size : {TStretchSize{16, 16}, TStretchSize{24, 24}, TStretchSize{32, 32},
                                      TStretchSize{48, 32}, TStretchSize{64, 64}}) {
      std::vector<TEntry> icons[2];
      bool loaded = true;
      for (int reduced = 0; reduced < 2 && loaded; ++reduced) {
        TPic2Icon converter(picture);
        converter.SetIconFormat(Format({size}, tmNone));
        converter.SetReducedJpegScale(reduced == 1);
        try {
          converter.ConvertAll();
        } catch (const morvane::Exception&) {
          loaded = false;  // pictures the reader refuses are refused either way
          continue;
        }
        icons[reduced] = ParseIcon(test::ReadFile(TPic2Icon::IconFileNameFor(picture)));
      }
      if (!loaded) continue;
      for (std::size_t k = 0; k < icons[0].size(); ++k) {
        double diff[3] = {0, 0, 0};
        for (std::size_t i = 0; i < icons[0][k].Pixels.size(); ++i)
          for (int c = 0; c < 3; ++c)
            diff[c] += std::abs(static_cast<int>((icons[0][k].Pixels[i] >> (8 * c)) & 0xFF) -
                                static_cast<int>((icons[1][k].Pixels[i] >> (8 * c)) & 0xFF));
        for (int c = 0; c < 3; ++c)
          EXPECT_LE(diff[c] / static_cast<double>(icons[0][k].Pixels.size()), 2.0)
              << file.path().filename() << " at " << size.Width << "x" << size.Height << " channel " << c;
        ++compared;
      }
      }
    }
  }
  EXPECT_GT(compared, 20);
}
