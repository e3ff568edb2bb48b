/*
 * Tells picture kinds apart by comparing a file's leading bytes with known marks. Fixed marks go
 * through CheckSignature, which compares a zero-filled buffer of the mark's own length. The kinds
 * with alternatives or gaps in their marks take their bytes from ReadHead, whose result shrinks to
 * what was really read, so they check its length before comparing. IsSvg reads a larger block
 * itself and leaves the verdict to LooksLikeSvg. No state is kept between calls: each test opens
 * and closes the file again.
 */
#include "PkCommonPicFunctions.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ByteOrder.h"
#include "SvgScreen.h"

namespace morvane {

bool TCommonPicFunctions::CheckSignature(const std::string& fileName, std::vector<std::uint8_t> signature,
                                         std::int32_t offset) {
  if (signature.empty()) return false;
  std::vector<std::uint8_t> buffer(signature.size(), 0);
  // Failures are not reported: bytes that were not read stay zero and take part.
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    // A negative offset skips reading, so the signature is then compared with zeros alone.
    if (offset >= 0) {
      std::size_t got = 0;
      while (got < buffer.size()) {
        // pread may return fewer bytes than asked, so each round continues where the last ended:
        // after 3 of 4 bytes at offset 0, it asks for 1 byte at offset 3.
        const ssize_t n = ::pread(fd, buffer.data() + got, buffer.size() - got, offset + static_cast<off_t>(got));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
    }
    ::close(fd);
  }
  return buffer == signature;
}

bool TCommonPicFunctions::IsBitmap(const std::string& f) { return CheckSignature(f, {0x42, 0x4D}, 0); }
bool TCommonPicFunctions::IsJpeg(const std::string& f) { return CheckSignature(f, {0xFF, 0xD8}, 0); }
bool TCommonPicFunctions::IsPng(const std::string& f) { return CheckSignature(f, {0x89, 0x50}, 0); }
// The last byte is zero, as unread bytes are, so a three-byte file 00 00 01 matches too.
bool TCommonPicFunctions::IsIcon(const std::string& f) { return CheckSignature(f, {0x00, 0x00, 0x01, 0x00}, 0); }
bool TCommonPicFunctions::IsMetafile(const std::string& f) { return CheckSignature(f, {0xD7, 0xCD, 0xC6, 0x9A}, 0); }
bool TCommonPicFunctions::IsGif(const std::string& f) { return CheckSignature(f, {0x47, 0x49, 0x46, 0x38}, 0); }

namespace {

}  // namespace

std::vector<std::uint8_t> TCommonPicFunctions::ReadHead(const std::string& fileName, std::size_t count) {
  std::vector<std::uint8_t> buffer(count);
  std::size_t got = 0;
  // O_NONBLOCK keeps the open from waiting on a named pipe that has no writer.
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  while (got < buffer.size()) {
    const ssize_t n = ::pread(fd, buffer.data() + got, buffer.size() - got, static_cast<off_t>(got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // Cutting the buffer to the bytes read lets callers tell a short file from one that holds zeros.
  buffer.resize(got);
  return buffer;
}

namespace {

// Whether the file's ftyp box names one of the brands as its major or a compatible brand.
// The box is read as far as the file's first 256 bytes hold it.
bool HasBrand(const std::string& fileName, std::initializer_list<const char*> brands) {
  const std::vector<std::uint8_t> head = TCommonPicFunctions::ReadHead(fileName, 256);
  // Sixteen bytes cover the box header, the major brand and its version, so named(8) stays within
  // the data.
  if (head.size() < 16 || std::memcmp(head.data() + 4, "ftyp", 4) != 0) return false;
  const std::size_t boxSize = ReadBE32(head.data());
  // A box size below 16 leaves no compatible brands to test. With a size of 28, those at 16, 20
  // and 24 are tested.
  const std::size_t end = std::min(head.size(), boxSize < 16 ? std::size_t{16} : boxSize);
  const auto named = [&](std::size_t at) {
    for (const char* brand : brands)
      if (std::memcmp(head.data() + at, brand, 4) == 0) return true;
    return false;
  };
  if (named(8)) return true;  // the major brand; bytes 12 to 15 are its version
  for (std::size_t at = 16; at + 4 <= end; at += 4)
    if (named(at)) return true;
  return false;
}

}  // namespace

bool TCommonPicFunctions::IsWebp(const std::string& f) {
  const std::vector<std::uint8_t> head = ReadHead(f, 12);
  // Bytes 4 to 7 are left out of the comparison because they hold the RIFF length, which differs
  // from file to file.
  return head.size() == 12 && std::memcmp(head.data(), "RIFF", 4) == 0 && std::memcmp(head.data() + 8, "WEBP", 4) == 0;
}
bool TCommonPicFunctions::IsAvif(const std::string& f) { return HasBrand(f, {"avif", "avis"}); }
bool TCommonPicFunctions::IsHeif(const std::string& f) {
  return !IsAvif(f) && HasBrand(f, {"heic", "heix", "hevc", "heim", "heis", "mif1", "msf1"});
}
bool TCommonPicFunctions::IsTiff(const std::string& f) {
  const std::vector<std::uint8_t> h = ReadHead(f, 4);
  if (h.size() < 4) return false;
  // The number 42 or 43 is stored in the byte order the two letters announce: low byte first after
  // II, high byte first after MM.
  return (h[0] == 'I' && h[1] == 'I' && (h[2] == 0x2A || h[2] == 0x2B) && h[3] == 0) ||
         (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && (h[3] == 0x2A || h[3] == 0x2B));
}
bool TCommonPicFunctions::IsJxl(const std::string& f) {
  static constexpr std::uint8_t kContainer[12] = {0x00, 0x00, 0x00, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  const std::vector<std::uint8_t> h = ReadHead(f, 12);
  // Tested before the full length is required, so two bytes are enough for a bare codestream.
  if (h.size() >= 2 && h[0] == 0xFF && h[1] == 0x0A) return true;
  return h.size() == 12 && std::memcmp(h.data(), kContainer, 12) == 0;
}
bool TCommonPicFunctions::IsCursor(const std::string& f) { return CheckSignature(f, {0x00, 0x00, 0x02, 0x00}, 0); }

// Only as much of the file is read as can hold the first kSvgSniffBytes of the document,
// also when it is gzip data (deflate output is never much smaller than its input here).
bool TCommonPicFunctions::IsSvg(const std::string& f) {
  constexpr std::size_t kRead = 16 * kSvgSniffBytes;
  std::vector<std::uint8_t> buffer(kRead);
  std::size_t got = 0;
  const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  // Anything but a regular file is left unread, and LooksLikeSvg then gets a length of zero.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    while (got < buffer.size()) {
      const ssize_t n = ::pread(fd, buffer.data() + got, buffer.size() - got, static_cast<off_t>(got));
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  return LooksLikeSvg(buffer.data(), got);
}

}  // namespace morvane
