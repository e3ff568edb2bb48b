/*
 * Prints what icon and cursor files hold, and writes their entries out as PNG files. Both commands
 * map the file into memory and give that view to the lenient reader, so one damaged entry does not
 * hide the others. The mapping must outlive the reader, which points into it. Failures travel as
 * exceptions up to each command, which turns them into messages on stderr and exit code 1. The
 * listing then goes on to the next file, while extraction stops at its first failure.
 */
#include "IconTools.h"

#include <iostream>
#include <map>
#include <new>
#include <span>
#include <sstream>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CoreStrings.h"
#include "Exceptions.h"
#include "FileOutput.h"
#include "IconFileEntries.h"
#include "IconFileInfo.h"
#include "IconFileReader.h"
#include "IconStrings.h"
#include "MultiSizeIcon.h"
#include "Streams.h"

namespace morvane {

namespace {

// Largest file looked at, as for icon files as sources: every entry is at most 256 x 256
// by its directory, so a real file of many entries stays far below it.
constexpr std::int64_t kMaxIconFileBytes = std::int64_t{64} << 20;

// The file's bytes, which the reader's views point into: mapped, so that only what the
// reader looks at is read.
class TFileBytes {
public:
  // A constructor that throws gets no destructor call, so each failing path below closes the
  // descriptor itself.
  explicit TFileBytes(const std::string& file) {
    { TFileStream probe(file, fmOpenRead); }  // the converter's own message when it cannot be opened
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // The descriptor is tested first, so fstat never sees a negative one. Folders and devices are
    // refused here, before their size is used.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (fd >= 0) ::close(fd);
      throw EInvalidGraphic(IconStrings::SNotIconFile);
    }
    if (st.st_size > kMaxIconFileBytes) {
      ::close(fd);
      throw EInvalidGraphic(PlatformStrings::SInvalidIcon);
    }
    FSize = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of zero, so an empty file keeps the null pointer and gives an empty
    // span.
    if (FSize > 0) {
      void* p = ::mmap(nullptr, FSize, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (p == MAP_FAILED) {
        ::close(fd);
        // The commands catch this apart from other errors and report it as lack of memory.
        throw std::bad_alloc();
      }
      // The mapping stays valid after the descriptor is closed.
      FData = static_cast<const std::uint8_t*>(p);
    }
    ::close(fd);
  }
  ~TFileBytes() {
    if (FData != nullptr) ::munmap(const_cast<std::uint8_t*>(FData), FSize);
  }
  // A copy would unmap the same pages a second time.
  TFileBytes(const TFileBytes&) = delete;
  TFileBytes& operator=(const TFileBytes&) = delete;
  std::span<const std::uint8_t> Span() const { return {FData, FSize}; }

private:
  const std::uint8_t* FData = nullptr;
  std::size_t FSize = 0;
};

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would be taken for a control
    // character without this cast.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      static const char* const kHex = "0123456789abcdef";
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// An unreadable entry has one field fewer, as a single word replaces format and bit count: "1
// 32x32 bmp 32 4264 22" against "1 32x32 unreadable 4264 22".
std::string EntryText(const TIconEntryReport& e) {
  std::ostringstream line;
  line << e.Index << ' ' << e.Width << 'x' << e.Height << ' ';
  if (e.Error.empty()) line << (e.Png ? "png " : "bmp ") << e.BitCount << ' ';
  else line << "unreadable ";
  line << e.Bytes << ' ' << e.Offset;
  return line.str();
}

std::string ReportJson(const std::string& file, const TIconFileReport& report) {
  std::ostringstream out;
  out << "{\"file\":" << JsonString(file) << ",\"type\":\"" << (report.Type == itCursor ? "cursor" : "icon")
      << "\",\"entries\":[";
  for (std::size_t k = 0; k < report.Entries.size(); ++k) {
    const TIconEntryReport& e = report.Entries[k];
    out << (k ? "," : "") << "{\"index\":" << e.Index << ",\"width\":" << e.Width << ",\"height\":" << e.Height;
    // Format and bits are left out for an unreadable entry, which carries an error member instead.
    if (e.Error.empty()) out << ",\"format\":\"" << (e.Png ? "png" : "bmp") << "\",\"bits\":" << e.BitCount;
    out << ",\"bytes\":" << e.Bytes << ",\"offset\":" << e.Offset;
    if (!e.Error.empty()) out << ",\"error\":" << JsonString(e.Error);
    out << '}';
  }
  out << "],\"warnings\":[";
  for (std::size_t k = 0; k < report.Warnings.size(); ++k) out << (k ? "," : "") << JsonString(report.Warnings[k]);
  out << "]}";
  return out.str();
}

// Whether a PNG entry is 8-bit RGBA, not interlaced: its header's depth, colour type and
// interlace method (the reader has checked that the header is there).
bool IsRgbaPng(const TIconEntry& e) {
  // The signature, the chunk's length and type, and width and height take 8 bytes each, which puts
  // the depth at 24. The size test keeps index 28 in range.
  return e.Format == efPng && e.Data.size() > 28 && e.Data[24] == 8 && e.Data[25] == 6 && e.Data[28] == 0;
}

}  // namespace

int ShowIconFiles(const std::vector<std::string>& files, bool json) {
  int code = 0;
  std::string out;
  for (const std::string& file : files) {
    try {
      const TFileBytes bytes(file);
      const TIconFileReader reader(bytes.Span(), TIconFileReader::TLenient{});
      const TIconFileReport report = InspectIconFile(reader);
      if (json) {
        out += ReportJson(file, report) + '\n';
      } else {
        // Added only once the report is complete, so a file that fails leaves no heading behind.
        if (files.size() > 1) out += file + ":\n";
        for (const TIconEntryReport& e : report.Entries) out += EntryText(e) + '\n';
        for (const std::string& w : report.Warnings) out += "warning: " + w + '\n';
      }
    } catch (const std::bad_alloc&) {
      // Earlier results are flushed before the message, so both streams keep the order of the
      // files on a terminal.
      std::cout << out << std::flush;
      out.clear();
      std::cerr << FormatMessage(CoreStrings::SOutOfMemory, {ExpandFileName(file)}) << '\n';
      code = 1;
    } catch (const std::exception& e) {
      std::cout << out << std::flush;
      out.clear();
      std::cerr << file << ": " << e.what() << '\n';
      code = 1;
    }
  }
  std::cout << out << std::flush;
  return code;
}

// PNG files written before a failure stay in place.
int ExtractIconFile(const std::string& file, const std::string& folder) {
  std::size_t written = 0;
  // Declared outside the try block, like the count, so that the handlers can tell how far the work
  // came.
  std::string current;
  try {
    const TFileBytes bytes(file);
    const TIconFileReader reader(bytes.Span(), TIconFileReader::TLenient{});
    // BASE: the file's name without its folder and extension.
    std::string base = file.substr(file.find_last_of('/') == std::string::npos ? 0 : file.find_last_of('/') + 1);
    // A leading dot does not start an extension: ".ico" stays whole, while "a.b.ico" gives "a.b".
    if (const std::size_t dot = base.find_last_of('.'); dot != std::string::npos && dot > 0) base.resize(dot);
    // Either empty or ending in a slash, so the name can be appended directly: "pics/app.ico"
    // gives "pics/", and "app.ico" the current folder.
    std::string into = folder.empty() ? file.substr(0, file.find_last_of('/') == std::string::npos ? 0 : file.find_last_of('/') + 1)
                                      : folder + (folder.back() == '/' ? "" : "/");
    std::map<std::pair<std::int32_t, std::int32_t>, int> seen;
    for (std::size_t k = 0; k < reader.Count(); ++k) {
      current = "entry " + std::to_string(k + 1);
      if (!reader.Problem(k).empty()) throw EInvalidGraphic(reader.Problem(k));
      const TIconEntry& entry = reader.Entry(k);
      // A new size starts at zero and counts to 1, which adds no suffix. A second 32 x 32 entry of
      // app.ico becomes app-32x32-2.png.
      const int n = ++seen[{entry.ImageWidth, entry.ImageHeight}];
      const std::string name = into + base + '-' + std::to_string(entry.ImageWidth) + 'x' +
                               std::to_string(entry.ImageHeight) + (n > 1 ? '-' + std::to_string(n) : std::string()) +
                               ".png";
      current += " (" + name + ")";
      // An entry that is an 8-bit RGBA PNG already is that file, once it is seen to decode.
      const TRgbaImage image = DecodeIconEntry(reader, k);
      // Entries of any other form are encoded anew from the decoded pixels.
      if (IsRgbaPng(entry)) SaveFileWhole(name, std::vector<std::uint8_t>(entry.Data.begin(), entry.Data.end()));
      else SaveFileWhole(name, EncodePng(image, true));
      ++written;
    }
  } catch (const std::bad_alloc&) {
    std::cerr << "morvane-cli: extract of " << file << " stopped at " << current << "; " << written << " written\n"
              << FormatMessage(CoreStrings::SOutOfMemory, {ExpandFileName(file)}) << '\n';
    return 1;
  } catch (const std::exception& e) {
    // Still empty when the file could not be opened or its directory not read; then only the error
    // itself is printed.
    if (!current.empty())
      std::cerr << "morvane-cli: extract of " << file << " stopped at " << current << "; " << written
                << (written == 1 ? " PNG" : " PNGs") << " written\n";
    std::cerr << file << ": " << e.what() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace morvane
