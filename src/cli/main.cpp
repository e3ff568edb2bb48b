// morvane-cli: the converter from the command line, for scripts and tests.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#include "CoreStrings.h"
#include "Exceptions.h"
#include "FileOutput.h"
#include "PkToIconConverter.h"

using namespace morvane;

namespace {

// Exit codes, as the README lists them.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // a picture could not be read, or an icon not written
constexpr int kExitUsage = 2;   // the command line was not understood

bool ParseSize(const std::string& text, std::int32_t& w, std::int32_t& h) {
  const std::size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  try {
    std::size_t used = 0;
    const long long ww = std::stoll(text.substr(0, x), &used);
    if (used != x) return false;
    const std::string hs = text.substr(x + 1);
    const long long hh = std::stoll(hs, &used);
    if (used != hs.size()) return false;
    if (ww < 1 || hh < 1 || ww > 2000000000 || hh > 2000000000) return false;
    w = static_cast<std::int32_t>(ww);
    h = static_cast<std::int32_t>(hh);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

int Convert(const std::vector<std::string>& files, const std::string& size) {
  std::int32_t w = 32, h = 32;
  if (!ParseSize(size, w, h)) {
    std::cerr << "morvane-cli: --size wants WIDTHxHEIGHT with whole numbers from 1 to 2000000000, e.g. 48x48\n";
    return kExitUsage;
  }
  TPic2Icon converter(files.front());
  converter.SetFileList(files);
  converter.SetIconHeight(h);
  converter.SetIconWidth(w);
  try {
    converter.ConvertAll();
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return kExitFailed;
  }
  return kExitOk;
}

int Decode(const std::string& input, const std::string& output) {
  TPic2Icon converter(input);
  try {
    const TPictureKind kind = converter.DetectKind(input);
    if (kind == picUnknown || kind == picIcon) {
      // A file that cannot be read says so; otherwise the converter's own message.
      { TFileStream probe(input, fmOpenRead); }
      throw EInvalidGraphic(FormatMessage(CoreStrings::SUnsupportedPicture, {ExpandFileName(input)}));
    }
    TBitmap* picture = converter.GetPicture();
    if (picture == nullptr) TFileStream probe(input, fmOpenRead);
    // Written whole, as icons are: the output appears complete or not at all, and a file
    // already there is replaced only by a complete one.
    try {
      TMemoryStream out;
      picture->SaveToStream(out);
      SaveFileWhole(output, out.Data());
    } catch (const std::bad_alloc&) {
      throw EOutOfResources(FormatMessage(CoreStrings::SOutOfMemory, {ExpandFileName(input)}));
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  CLI::App app{
      "Morvane turns pictures into Windows icon files.\n"
      "The kind of each picture (Windows bitmap, JPEG, PNG, GIF, placeable Windows metafile)\n"
      "is told by its first bytes, never by its extension.",
      "morvane-cli"};
  app.require_subcommand(1);
  app.footer(
      "Examples:\n"
      "  morvane-cli convert photo.png logo.gif        writes photo.ico and logo.ico (32 x 32)\n"
      "  morvane-cli convert --size 48x48 pics/*.jpg   one 48 x 48 icon beside each picture\n"
      "  morvane-cli decode drawing.wmf drawing.bmp    the picture as loaded, as a Windows bitmap\n"
      "\n"
      "Exit codes: 0 done, 1 a picture could not be read or an icon not written, 2 bad command line.");

  std::vector<std::string> files;
  std::string size = "32x32";
  auto* convert = app.add_subcommand(
      "convert",
      "Write an icon beside every FILE: same folder and name, extension .ico (an existing icon is replaced).\n"
      "Each picture is stretched to the icon size with averaging; every pixel of the bottom-left\n"
      "pixel's colour becomes transparent. The first error stops the batch; icons already written stay.");
  convert->add_option("FILE", files, "Picture files to convert")->required();
  convert->add_option("-s,--size", size, "Icon size as WIDTHxHEIGHT")->capture_default_str();

  std::string input, output;
  auto* decode = app.add_subcommand(
      "decode", "Load INPUT as the converter does and write the picture, unchanged, as a Windows bitmap OUTPUT.");
  decode->add_option("INPUT", input, "Picture file to load")->required();
  decode->add_option("OUTPUT", output, "Windows bitmap file to write (.bmp)")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int rc = app.exit(e);
    return rc == 0 ? kExitOk : kExitUsage;
  }
  if (convert->parsed()) return Convert(files, size);
  if (decode->parsed()) return Decode(input, output);
  return kExitUsage;
}
