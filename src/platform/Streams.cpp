/*
 * Moves bytes between callers and files or memory behind one stream interface. The exact-count
 * calls rest on each stream's own Read and Write and turn a short count into an exception. A file
 * stream holds either a descriptor, read through a buffer at a position it tracks itself, or a C
 * FILE for writing, and whichever is open decides what a call does. The memory streams keep a
 * position that may lie past their last byte.
 */
#include "Streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Exceptions.h"

namespace morvane {

namespace {
// The read buffer of a file stream: a picture's headers, chunks and sub-blocks are read
// from it; reads of at least this much go straight to the caller.
constexpr std::size_t kReadBufferBytes = 64 * 1024;
}  // namespace

std::int64_t TStream::Remaining() {
  const std::int64_t pos = Position();
  const std::int64_t size = Size();
  return pos < size ? size - pos : 0;
}

void TStream::ReadBuffer(void* buffer, std::size_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError(PlatformStrings::SReadError);
}

void TStream::WriteBuffer(const void* buffer, std::size_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError(PlatformStrings::SWriteError);
}

// An exception from one part leaves the parts before it written.
void TStream::WriteParts(const TPart* parts, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) WriteBuffer(parts[i].Data, parts[i].Size);
}

std::string ExpandFileName(const std::string& fileName) {
  std::error_code ec;
  auto full = std::filesystem::absolute(fileName, ec);
  // Called while another error's message is being built, so a failure gives back the name as it
  // came instead of throwing.
  if (ec) return fileName;
  return full.lexically_normal().string();
}

bool FileExists(const std::string& fileName) {
  struct stat st {};
  // stat follows symbolic links, so a dangling link does not count. A FIFO does count here,
  // although opening it with fmOpenRead is refused.
  return !fileName.empty() && ::stat(fileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

TFileStream::TFileStream(const std::string& fileName, TFileMode mode) : FFileName(fileName) {
  if (mode == fmOpenRead) {
    // Opened without blocking, so that a FIFO or a device put where a picture was found
    // cannot hold the program; only a regular file is then read, in blocking mode.
    const auto fail = [&](const std::string& reason) {
      throw EFOpenError(FormatMessage(PlatformStrings::SFOpenErrorEx, {ExpandFileName(fileName), reason}));
    };
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) fail(SystemErrorText(errno));
    struct stat st {};
    std::string reason;
    if (::fstat(fd, &st) != 0) {
      reason = SystemErrorText(errno);
    } else if (S_ISDIR(st.st_mode)) {
      reason = SystemErrorText(EISDIR);
    } else if (!S_ISREG(st.st_mode)) {
      reason = PlatformStrings::SNotRegularFile;
    } else {
      const int flags = ::fcntl(fd, F_GETFL);
      // Clears O_NONBLOCK alone and keeps the other status flags as they were read.
      if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) reason = SystemErrorText(errno);
    }
    // The destructor does not run when a constructor throws, so the descriptor has to be closed
    // here; FFd takes it over only after every check has passed.
    if (!reason.empty()) {
      ::close(fd);
      fail(reason);
    }
    FFd = fd;
    FBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(kReadBufferBytes);
  } else {
    FFile = std::fopen(fileName.c_str(), "wb");
    if (FFile == nullptr) {
      // Saved first, because ExpandFileName runs before SystemErrorText in the list below and may
      // change errno.
      const int err = errno;
      throw EFCreateError(FormatMessage(PlatformStrings::SFCreateErrorEx,
                                        {ExpandFileName(fileName), SystemErrorText(err)}));
    }
  }
}

TFileStream::~TFileStream() {
  // The result is dropped because a destructor must not throw; a writer that needs to know whether
  // the last flush worked calls Close.
  if (FFile != nullptr) std::fclose(FFile);
  if (FFd >= 0) ::close(FFd);
}

void TFileStream::Close() {
  if (FFd >= 0) {
    ::close(FFd);
    FFd = -1;
  }
  if (FFile == nullptr) return;
  const int rc = std::fclose(FFile);
  // Cleared before the throw, since fclose ends the FILE even when it fails and the destructor
  // would otherwise close it again.
  FFile = nullptr;
  if (rc != 0) throw EWriteError(PlatformStrings::SWriteError);
}

namespace {

// Reads up to count bytes at the position; fewer only at the end of the file or on an
// error.
std::size_t ReadAt(int fd, std::uint8_t* buffer, std::size_t count, std::int64_t position) {
  std::size_t got = 0;
  while (got < count) {
    // pread leaves the descriptor's own offset alone, so FPosition is the one position that
    // counts. A short result goes round again for the rest.
    const ssize_t n = ::pread(fd, buffer + got, count - got, static_cast<off_t>(position) + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
  if (FFd < 0 || count == 0) return 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    // A read may straddle the buffer's end: with bytes 0 to 65535 buffered, 10 bytes at 65530 take
    // 6 from here, then the refill at 65536 supplies the other 4.
    if (FPosition >= FBufferStart && FPosition < FBufferStart + static_cast<std::int64_t>(FBufferFill)) {
      const auto offset = static_cast<std::size_t>(FPosition - FBufferStart);
      const std::size_t n = std::min(count - done, FBufferFill - offset);
      std::memcpy(out + done, FBuffer.get() + offset, n);
      done += n;
      FPosition += static_cast<std::int64_t>(n);
      continue;
    }
    // Large reads go straight to the caller's memory; small ones refill the buffer.
    if (count - done >= kReadBufferBytes) {
      // The buffer keeps its old range, which stays valid for a later seek back. ReadAt has
      // already retried short reads, so there is nothing to loop for.
      const std::size_t n = ReadAt(FFd, out + done, count - done, FPosition);
      done += n;
      FPosition += static_cast<std::int64_t>(n);
      break;
    }
    FBufferStart = FPosition;
    FBufferFill = ReadAt(FFd, FBuffer.get(), kReadBufferBytes, FPosition);
    if (FBufferFill == 0) break;
  }
  return done;
}

std::size_t TFileStream::Write(const void* buffer, std::size_t count) {
  if (FFile == nullptr || count == 0) return 0;
  // The bytes may still sit in the C library's buffer, so a full disk can show up as late as
  // Close.
  return std::fwrite(buffer, 1, count, FFile);
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  if (FFd >= 0) {
    // A position before the start stays where it was, as the platform's streams do.
    const std::int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPosition : Size();
    std::int64_t position;
    // Overflow or a negative result leaves FPosition alone: at 3, moving by -5 from the current
    // position answers 3.
    if (!__builtin_add_overflow(base, offset, &position) && position >= 0) FPosition = position;
    return FPosition;
  }
  if (FFile == nullptr) return 0;
  const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  // A plain query for the position skips fseeko, which would write out the buffered data each
  // time.
  if (!(origin == soCurrent && offset == 0)) {
    if (::fseeko(FFile, static_cast<off_t>(offset), whence) != 0) {
      // A position before the start stays where it was, as the platform's streams do.
    }
  }
  return static_cast<std::int64_t>(::ftello(FFile));
}

std::int64_t TFileStream::Size() {
  const int fd = FFd >= 0 ? FFd : FFile != nullptr ? fileno(FFile) : -1;
  if (fd < 0) return 0;
  // Without the flush, fstat would miss bytes that were written but are still buffered.
  if (FFile != nullptr) std::fflush(FFile);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_size);
}

namespace {
std::int64_t NewPosition(std::int64_t current, std::int64_t size, std::int64_t offset,
                         TSeekOrigin origin) {
  std::int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? current : size;
  std::int64_t pos;
  // At 10 of 100 bytes, -20 from the current position would be -10 and answers 10, while -20 from
  // the end gives 80.
  if (__builtin_add_overflow(base, offset, &pos) || pos < 0) return current;
  return pos;
}
}  // namespace

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
  const auto size = static_cast<std::int64_t>(FData.size());
  if (FPosition >= size || count == 0) return 0;
  const std::size_t n = std::min<std::size_t>(count, static_cast<std::size_t>(size - FPosition));
  std::memcpy(buffer, FData.data() + FPosition, n);
  FPosition += static_cast<std::int64_t>(n);
  return n;
}

std::size_t TMemoryStream::Write(const void* buffer, std::size_t count) {
  if (count == 0) return 0;
  const std::size_t end = static_cast<std::size_t>(FPosition) + count;
  // Growing also fills a gap left by seeking past the end: with 4 bytes held, writing 2 at
  // position 10 makes 12, and bytes 4 to 9 are zero.
  if (end > FData.size()) FData.resize(end);
  std::memcpy(FData.data() + FPosition, buffer, count);
  FPosition = static_cast<std::int64_t>(end);
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  FPosition = NewPosition(FPosition, Size(), offset, origin);
  return FPosition;
}

std::size_t TReadOnlyMemoryStream::Read(void* buffer, std::size_t count) {
  const auto size = static_cast<std::int64_t>(FSize);
  if (FPosition >= size || count == 0) return 0;
  const std::size_t n = std::min<std::size_t>(count, static_cast<std::size_t>(size - FPosition));
  // FData is borrowed, so the owner must keep the bytes alive and in place as long as the stream
  // is read.
  std::memcpy(buffer, FData + FPosition, n);
  FPosition += static_cast<std::int64_t>(n);
  return n;
}

std::int64_t TReadOnlyMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  // A position past the end is kept, and the next Read then answers 0.
  FPosition = NewPosition(FPosition, Size(), offset, origin);
  return FPosition;
}

}  // namespace morvane
