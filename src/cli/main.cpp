// morvane-cli: the converter from the command line, for scripts and tests.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <new>
#include <string>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "CombinedIcon.h"
#include "CoreStrings.h"
#include "Exceptions.h"
#include "FileOutput.h"
#include "IconEntries.h"
#include "IconRequest.h"
#include "IconTools.h"
#include "MultiSizeIcon.h"
#include "PkToIconConverter.h"
#include "UserLocale.h"

using namespace morvane;

namespace {

// Exit codes, as the README lists them.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // a picture could not be read, or an icon not written
constexpr int kExitUsage = 2;   // the command line was not understood

// What `convert` was asked for, as the command line gave it.
struct TConvertOptions {
  std::vector<std::string> Files;
  std::string Size = "32x32";
  bool SizeGiven = false;
  std::string Sizes, Transparency, Fit, PngFrom;
  std::string Jobs;
  bool JobsGiven = false;
  std::string OutputDir, Output, HotSpot;
  bool Cursor = false;
  bool KeepGoing = false;
  bool Quiet = false;
  // Options given with an empty value ('' on the command line), which are refused.
  std::vector<std::string> EmptyValues;
};

// The processors this process may run on.
int AvailableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the processors in the affinity mask, which can be fewer than the machine has, for
  // example under taskset. If the call fails, one job is assumed.
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
  return 1;
}

// Returns the exit code so that a caller can report and leave in one statement.
int Usage(const std::string& message) {
  std::cerr << "morvane-cli: " << message << '\n';
  return kExitUsage;
}

std::string IconsWritten(std::size_t n) { return std::to_string(n) + (n == 1 ? " icon written" : " icons written"); }

// Where a failing batch stopped: "morvane-cli: stopped at FILE (I of N); K icons written".
std::string StoppedAt(const TPic2Icon& converter) {
  const std::size_t count = converter.FileList().size();
  return "morvane-cli: stopped at " + converter.FileName() + " (" + std::to_string(converter.Position() + 1) + " of " +
         std::to_string(count) + "); " + IconsWritten(converter.IconsWritten());
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool EndsWithCur(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".cur";
}

// The hot spot "X,Y" in the picture's pixels.
bool ParseHotSpot(const std::string& text, long long& x, long long& y) {
  const std::size_t comma = text.find(',');
  return comma != std::string::npos && ParseWholeNumber(text.substr(0, comma), 0, 65535, x) &&
         ParseWholeNumber(text.substr(comma + 1), 0, 65535, y);
}

// One icon or cursor OUT of all the pictures: each entry from the best of them.
int Combine(const std::vector<std::string>& files, const TIconRequest& request, const std::string& out) {
  const bool cursor = request.Cursor;
  std::size_t at = 0;
  try {
    try {
      const std::vector<TCombinedEntry> entries = CombinedIconEntries(files, request, at);
      std::vector<TRgbaImage> images;
      std::vector<THotSpot> hotSpots;
      for (const TCombinedEntry& e : entries) {
        images.push_back(e.Image);
        hotSpots.push_back(ScaledHotSpot(request.HotSpot, e.SourceSize, {e.Image.Width, e.Image.Height}, request.Format.Fit));
      }
      const std::vector<std::uint8_t> bytes = cursor ? CursorFileOf(images, request.Format.PngFrom, hotSpots)
                                                     : IconFileOf(images, request.Format.PngFrom);
      at = files.size() - 1;
      SaveFileWhole(out, bytes);
    } catch (const std::bad_alloc&) {
      throw EOutOfResources(FormatMessage(CoreStrings::SOutOfMemory, {ExpandFileName(files[at])}));
    }
  } catch (const std::exception& e) {
    std::cerr << "morvane-cli: stopped at " << files[at] << " (" << at + 1 << " of " << files.size() << "); "
              << IconsWritten(0) << '\n'
              << e.what() << '\n';
    return kExitFailed;
  }
  return kExitOk;
}

// The icon request of the command line; a usage message when it cannot be built.
int Convert(const TConvertOptions& options) {
  // An empty value is a slip (an unset shell variable, say), not a request for the default.
  if (!options.EmptyValues.empty()) return Usage(options.EmptyValues.front() + " wants a value; it was given an empty one");
  std::int32_t w = 32, h = 32;
  if (!ParseIconSize(options.Size, w, h))
    return Usage("--size wants WIDTHxHEIGHT with whole numbers from 1 to 2000000000, e.g. 48x48");
  if (options.SizeGiven && !options.Sizes.empty()) return Usage("--size and --sizes exclude each other; give one of them");

  // Any of the multi-size options makes a multi-size icon; --sizes alone picks "auto".
  const bool cursor = options.Cursor || (!options.Output.empty() && EndsWithCur(options.Output));
  // Any of the multi-size options, or a cursor, makes a multi-size icon.
  const bool modern = cursor ||
      !options.Sizes.empty() || !options.Transparency.empty() || !options.Fit.empty() || !options.PngFrom.empty();
  TIconFormat format;
  if (!options.Sizes.empty()) {
    if (!ParseIconSizes(options.Sizes, format.Sizes))
      return Usage("--sizes wants a comma-separated list of N or WxH (each side 1 to 256), or windows or favicon, "
                   "e.g. 16,32,48x48");
  } else if (modern) {
    if (w > kMaxIconEntrySide || h > kMaxIconEntrySide)
      return Usage("--transparency, --fit, --png-from and cursors make icons of at most 256 x 256; --size is " +
                   std::to_string(w) + "x" + std::to_string(h));
    format.Sizes.push_back({w, h});
    format.Transparency = tmKey;
  }
  if (!options.Transparency.empty()) {
    static const std::pair<const char*, TTransparencyMode> kModes[] = {
        {"key", tmKey}, {"alpha", tmAlpha}, {"none", tmNone}, {"auto", tmAuto}};
    bool known = false;
    for (const auto& [name, mode] : kModes)
      if (options.Transparency == name) {
        format.Transparency = mode;
        known = true;
      }
    if (!known) return Usage("--transparency wants key, alpha, none or auto");
  }
  if (!options.Fit.empty()) {
    if (options.Fit == "stretch") format.Fit = fmStretch;
    else if (options.Fit == "pad") format.Fit = fmPad;
    else return Usage("--fit wants stretch or pad");
  }
  if (!options.PngFrom.empty()) {
    long long n = 0;
    if (!ParseWholeNumber(options.PngFrom, 1, 1000000, n))
      return Usage("--png-from wants a whole number from 1 (every entry PNG) up; 257 or more stores none as PNG");
    format.PngFrom = static_cast<std::int32_t>(n);
  } else if (cursor) {
    // Cursor readers outside Windows (gdk-pixbuf, Qt) skip PNG entries of a cursor; bitmaps
    // are read everywhere, so a cursor stores none as PNG unless asked to.
    format.PngFrom = kMaxIconEntrySide + 1;
  }
  // Where the icons go: a folder of them, or one named file.
  if (!options.OutputDir.empty() && !options.Output.empty()) return Usage("-o and --output-dir exclude each other; give one of them");
  if (!options.OutputDir.empty()) {
    struct stat st {};
    if (::stat(options.OutputDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return Usage("--output-dir wants an existing folder; " + options.OutputDir + " is none");
  }
  long long hotX = 0, hotY = 0;
  if (!options.HotSpot.empty()) {
    if (!cursor) return Usage("--hotspot is for cursors: give --cursor or an OUT ending in .cur");
    if (!ParseHotSpot(options.HotSpot, hotX, hotY)) return Usage("--hotspot wants X,Y in the picture's pixels, e.g. 3,5");
  }
  if (!options.Output.empty())
    for (const std::string& file : options.Files)
      if (file == options.Output || SameFile(file, options.Output))
        return Usage("-o " + options.Output + " is one of the pictures; the icon would replace it");
  // Several pictures into one icon (or any cursor) take each entry from the best of them.
  const bool combine = !options.Output.empty() && (options.Files.size() > 1 || cursor);
  if (combine && options.SizeGiven && (w > kMaxIconEntrySide || h > kMaxIconEntrySide))
    return Usage("-o makes entries of at most 256 x 256; --size is " + std::to_string(w) + "x" + std::to_string(h));

  int jobs = AvailableProcessors();
  if (options.JobsGiven) {
    long long n = 0;
    if (!ParseWholeNumber(options.Jobs, 1, 1024, n)) return Usage("-j wants the number of files to work on at once, 1 to 1024");
    jobs = static_cast<int>(n);
  }
  // Only the commands that read pictures take the user's locale: a batch takes it before
  // its workers start; a decode only where it needs it.
  AllowUserLocale();
  NeedUserLocale();
  if (!modern && (w > kMaxIconEntrySide || h > kMaxIconEntrySide))
    std::cerr << "morvane-cli: warning: " << w << " x " << h
              << " icons are wider or taller than 256 pixels; most programs cannot show them\n";

  if (combine) {
    TIconRequest request;
    request.Format = format;
    // Without --sizes each picture gives an entry at its own size, unless --size names one.
    request.Format.Sizes.clear();
    if (options.Transparency.empty()) request.Format.Transparency = tmAuto;
    if (!options.Sizes.empty()) request.Format.Sizes = format.Sizes;
    else if (options.SizeGiven) request.Format.Sizes = {{w, h}};
    request.Cursor = cursor;
    request.HotSpot = {static_cast<std::uint16_t>(hotX), static_cast<std::uint16_t>(hotY)};
    return Combine(options.Files, request, options.Output);
  }

  TIconRequest request;
  request.Width = w;
  request.Height = h;
  if (modern) request.Format = format;
  request.ReducedJpegScale = true;
  request.OutputFolder = options.OutputDir;
  request.OutputFile = options.Output;
  request.Cursor = cursor;
  request.HotSpot = {static_cast<std::uint16_t>(hotX), static_cast<std::uint16_t>(hotY)};
  // Two pictures whose icons would share a name are a slip in the command line.
  if (const auto pair = FindSharedIconName(request, options.Files))
    return Usage(SharedIconNameMessage(request, options.Files, *pair));
  TPic2Icon converter(options.Files.front());
  converter.SetFileList(options.Files);
  converter.SetIconRequest(request);
  converter.SetJobs(jobs);
  // Progress only for a person watching: on a terminal, and not with --quiet.
  const bool progress = !options.Quiet && ::isatty(STDERR_FILENO) == 1;
  bool progressShown = false;
  const auto clearProgress = [&] {
    if (progressShown) std::cerr << "\r\033[K" << std::flush;
    progressShown = false;
  };
  if (progress)
    converter.SetProgress([&](std::size_t done, std::size_t count, const std::string& file) {
      std::cerr << "\r\033[Kmorvane-cli: " << done << " of " << count << " (" << file << ")" << std::flush;
      progressShown = true;
    });
  if (options.KeepGoing)
    converter.SetKeepGoing([&](std::size_t index, const std::exception& e) {
      clearProgress();
      std::cerr << "morvane-cli: skipped " << converter.FileList()[index] << " (" << index + 1 << " of "
                << converter.FileList().size() << ")\n"
                << e.what() << '\n';
    });
  try {
    converter.ConvertAll();
    clearProgress();
    if (converter.Failures() > 0) return kExitFailed;
  } catch (const std::exception& e) {
    clearProgress();
    // The message stays the last line (scripts read it); the line before says where the
    // batch stood.
    std::cerr << StoppedAt(converter) << '\n' << e.what() << '\n';
    return kExitFailed;
  }
  return kExitOk;
}

int Decode(const std::string& input, const std::string& output) {
  AllowUserLocale();
  TPic2Icon converter(input);
  try {
    // An output that is the picture itself, under any name (the same, another spelling,
    // a hard or a symbolic link), would replace it: the same device and inode are refused.
    struct stat in {}, out {};
    if (::stat(input.c_str(), &in) == 0 && ::stat(output.c_str(), &out) == 0 && in.st_dev == out.st_dev &&
        in.st_ino == out.st_ino)
      throw EInvalidOperation(FormatMessage(CoreStrings::SDecodeWouldReplaceInput, {ExpandFileName(input)}));
    TPic2Icon::CheckSupported(input, converter.DetectKind(input));
    TBitmap* picture = converter.GetPicture();
    if (picture == nullptr) TFileStream probe(input, fmOpenRead);
    // Written whole, as icons are: the output appears complete or not at all, and a file
    // already there is replaced only by a complete one.
    try {
      SaveFileWhole(output, [picture](TStream& stream) { picture->SaveToStream(stream); });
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
  // A file beyond the size limit (ulimit -f) fails its write, which is reported with the
  // old file kept, instead of ending the process without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  CLI::App app{
      "Morvane turns pictures into Windows icon files.\n"
      "The kind of each picture (Windows bitmap, JPEG, PNG, GIF, placeable Windows metafile,\n"
      "WebP, AVIF, HEIF/HEIC, TIFF, JPEG XL, SVG; icon and cursor files for --sizes) is told\n"
      "by its first bytes, never by its extension.",
      "morvane-cli"};
  app.set_version_flag("--version", "morvane-cli " MORVANE_VERSION);
  app.require_subcommand(1);
  app.footer(
      "Examples:\n"
      "  morvane-cli convert photo.png logo.gif        writes photo.ico and logo.ico (32 x 32)\n"
      "  morvane-cli convert --size 48x48 pics/*.jpg   one 48 x 48 icon beside each picture\n"
      "  morvane-cli convert --sizes windows logo.png  16 to 256 in one icon, the picture's own transparency\n"
      "  morvane-cli convert --sizes favicon --fit pad banner.jpg   proportions kept, transparent around\n"
      "  morvane-cli convert --sizes 32 --transparency none photo.jpg   one opaque entry\n"
      "  morvane-cli convert --sizes 48,256 --png-from 48 logo.png   both entries stored as PNG\n"
      "  morvane-cli convert --sizes windows logo.svg  each entry drawn at its own size\n"
      "  morvane-cli convert -d icons photos/*.png     every icon into the folder icons\n"
      "  morvane-cli convert -k -q pics/*              every picture that can be read; no progress line\n"
      "  morvane-cli convert -o app.ico 16.png 32.png 48.png   one icon, an entry per picture\n"
      "  morvane-cli convert -o app.ico --sizes windows logo.svg small.png   each size from the best picture\n"
      "  morvane-cli convert -o arrow.cur --hotspot 3,2 --sizes 32,48 arrow.png   a cursor\n"
      "  morvane-cli info app.ico                      the entries of an icon, and warnings\n"
      "  morvane-cli info --json *.ico                 the same, one JSON object per file\n"
      "  morvane-cli extract app.ico -d out            every entry as out/app-WxH.png\n"
      "  morvane-cli decode drawing.wmf drawing.bmp    the picture as loaded, as a Windows bitmap\n"
      "\n"
      "Exit codes: 0 done, 1 a picture could not be read or an icon not written, 2 bad command line.");

  TConvertOptions options;
  auto* convert = app.add_subcommand(
      "convert",
      "Write an icon beside every FILE (or in --output-dir): same name, extension .ico (an existing icon is\n"
      "replaced).\n"
      "Each picture is stretched to the icon size with averaging; every pixel of the bottom-left\n"
      "pixel's colour becomes transparent. The first error stops the batch; icons already written stay.\n"
      "With --sizes (or any of --transparency, --fit, --png-from) each icon holds one entry per size,\n"
      "with real transparency.");
  convert->add_option("FILE", options.Files, "Picture files to convert")->required();
  convert->add_option("-s,--size", options.Size, "Icon size as WIDTHxHEIGHT (one entry)")->capture_default_str();
  convert->add_option("--sizes", options.Sizes,
                      "Multi-size icon: comma-separated N or WxH (each side 1 to 256), in file order;\n"
                      "windows = 16,24,32,48,64,256, favicon = 16,32,48");
  convert->add_option("--transparency", options.Transparency,
                      "key (the bottom-left colour), alpha (the picture's own), none, or auto\n"
                      "(alpha when the picture has transparency, else key, or none for lossily coded\n"
                      "pictures such as JPEG; the default with --sizes)");
  convert->add_option("--fit", options.Fit, "stretch (default) or pad (keep proportions, centred, transparent around)");
  convert->add_option("--png-from", options.PngFrom, "Store entries this wide or tall as PNG (default 256; cursors: none)");
  convert->add_option("-d,--output-dir", options.OutputDir,
                      "Write every icon into this existing folder, named after its picture");
  convert->add_option("-o,--output", options.Output,
                      "One icon OUT of all the FILEs: with --sizes each size takes the best picture\n"
                      "(one of that size as it is, else an icon's entry of that size, else a vector\n"
                      "picture drawn at it, else the smallest larger picture, else the largest);\n"
                      "without, one entry per FILE at its own size. With one FILE it only names the icon");
  convert->add_flag("--cursor", options.Cursor, "Write cursors, NAME.cur (also when OUT ends in .cur)");
  convert->add_option("--hotspot", options.HotSpot,
                      "The cursor's hot spot X,Y in the picture's pixels (default 0,0), scaled to each entry");
  convert->add_flag("-k,--keep-going", options.KeepGoing,
                    "Go on past a picture that fails: each failure is reported and the others written;\n"
                    "the exit code is 1 when any failed");
  convert->add_flag("-q,--quiet", options.Quiet, "No progress line (shown only on a terminal)");
  convert->add_option("-j,--jobs", options.Jobs,
                      "Files worked on at once (default: the processors available); icons are still\n"
                      "written in list order and the first error stops the batch");

  std::string input, output;
  auto* decode = app.add_subcommand(
      "decode", "Load INPUT as the converter does and write the picture, unchanged, as a Windows bitmap OUTPUT.");
  decode->add_option("INPUT", input, "Picture file to load")->required();
  decode->add_option("OUTPUT", output, "Windows bitmap file to write (.bmp)")->required();

  std::vector<std::string> infoFiles;
  bool json = false;
  auto* info = app.add_subcommand(
      "info", "Show every entry of each icon or cursor FILE: index, width x height, png or bmp with bits per\n"
              "pixel, bytes, offset; then warnings of what readers may show otherwise than meant.");
  info->add_option("FILE", infoFiles, "Icon or cursor files")->required();
  info->add_flag("--json", json, "One JSON object per file, one a line");

  std::string extractFile, extractDir;
  auto* extract = app.add_subcommand(
      "extract", "Write every entry of the icon or cursor FILE as an RGBA PNG, BASE-WxH.png (BASE-WxH-N.png for a\n"
                 "further entry of one size), beside FILE or in DIR.");
  extract->add_option("FILE", extractFile, "Icon or cursor file")->required();
  extract->add_option("-d,--output-dir", extractDir, "Existing folder for the PNG files");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int rc = app.exit(e);
    return rc == 0 ? kExitOk : kExitUsage;
  }
  if (convert->parsed()) {
    options.SizeGiven = convert->count("--size") > 0;
    options.JobsGiven = convert->count("--jobs") > 0;
    for (const auto& [name, value] : {std::pair<const char*, const std::string*>{"--size", &options.Size},
                                      {"--sizes", &options.Sizes},
                                      {"--transparency", &options.Transparency},
                                      {"--fit", &options.Fit},
                                      {"--png-from", &options.PngFrom},
                                      {"--jobs", &options.Jobs},
                                      {"--output-dir", &options.OutputDir},
                                      {"--output", &options.Output},
                                      {"--hotspot", &options.HotSpot}})
      if (convert->count(name) > 0 && value->empty()) options.EmptyValues.push_back(name);
    return Convert(options);
  }
  if (decode->parsed()) return Decode(input, output);
  if (info->parsed()) return ShowIconFiles(infoFiles, json);
  if (extract->parsed()) {
    if (extract->count("--output-dir") > 0) {
      struct stat st {};
      if (extractDir.empty()) return Usage("--output-dir wants a value; it was given an empty one");
      if (::stat(extractDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Usage("--output-dir wants an existing folder; " + extractDir + " is none");
    }
    return ExtractIconFile(extractFile, extractDir);
  }
  return kExitUsage;
}
