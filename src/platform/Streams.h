#pragma once
// Byte streams: the abstract stream, files and memory.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace morvane {

enum TSeekOrigin : std::uint8_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
public:
  virtual ~TStream() = default;

  // Reads up to count bytes; answers how many were read (0 at the end).
  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  // Writes up to count bytes; answers how many were written.
  virtual std::size_t Write(const void* buffer, std::size_t count) = 0;
  // Moves the position; answers the new position. A position past the end is allowed.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  virtual std::int64_t Size() = 0;

  std::int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(std::int64_t position) { Seek(position, soBeginning); }
  // Bytes from the position to the end (0 when the position is past the end).
  std::int64_t Remaining();

  // Reads exactly count bytes, or raises EReadError ("Stream-Lesefehler").
  void ReadBuffer(void* buffer, std::size_t count);
  // Writes exactly count bytes, or raises EWriteError.
  void WriteBuffer(const void* buffer, std::size_t count);

  // Bytes lying somewhere in memory, for WriteParts.
  struct TPart {
    const void* Data;
    std::size_t Size;
  };
  // Writes the parts one after another, as WriteBuffer would each; a stream onto a file
  // may hand many of them to the system at once.
  virtual void WriteParts(const TPart* parts, std::size_t count);
};

enum TFileMode : std::uint8_t { fmOpenRead, fmCreate };

// A file on disk. Opening for reading fails with EFOpenError
// ("Datei %s kann nicht geöffnet werden. %s"), creating with EFCreateError
// ("Datei "%s" kann nicht erstellt werden. %s"), each with the full path and the
// system's text. Only a regular file is opened for reading, and without waiting on it: a
// folder gives the system's "Is a directory", a FIFO, device or socket "Not a regular file".
class TFileStream : public TStream {
public:
  TFileStream(const std::string& fileName, TFileMode mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override;

  const std::string& FileName() const { return FFileName; }
  // Flushes and closes; raises EWriteError when the data could not be written.
  void Close();

private:
  std::string FFileName;
  std::FILE* FFile = nullptr;  // a file created for writing
  // A file opened for reading: read at the stream's own position through one buffer, so
  // that the many small reads and skips of a reader cost no system call each.
  int FFd = -1;
  std::unique_ptr<std::uint8_t[]> FBuffer;
  std::int64_t FBufferStart = 0;  // file position of the buffer's first byte
  std::size_t FBufferFill = 0;    // bytes the buffer holds
  std::int64_t FPosition = 0;
};

// A stream over bytes in memory, growing as it is written.
class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<std::uint8_t> data) : FData(std::move(data)) {}

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(FData.size()); }

  const std::vector<std::uint8_t>& Data() const { return FData; }
  std::vector<std::uint8_t>& Data() { return FData; }

private:
  std::vector<std::uint8_t> FData;
  std::int64_t FPosition = 0;
};

// A read-only stream over bytes someone else owns (a fuzzer's input, a mapped file).
class TReadOnlyMemoryStream : public TStream {
public:
  TReadOnlyMemoryStream(const void* data, std::size_t size)
      : FData(static_cast<const std::uint8_t*>(data)), FSize(size) {}

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void*, std::size_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(FSize); }

private:
  const std::uint8_t* FData;
  std::size_t FSize;
  std::int64_t FPosition = 0;
};

// The full path of a file name, as messages show it.
std::string ExpandFileName(const std::string& fileName);

// Whether the name is an existing file (a folder does not count).
bool FileExists(const std::string& fileName);

}  // namespace morvane
