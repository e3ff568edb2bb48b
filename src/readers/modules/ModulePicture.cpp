/*
 * Loads picture files through the decoder module of their kind and turns the decoded pixels into a
 * bitmap. Each module is opened once per process, and its function table, or the error that
 * prevented loading, is kept in a map under a lock. LoadFromFile has to succeed before AssignTo,
 * which uses the decoder it opened. The module reads from a block of bytes or from a file kept
 * open, so both outlive the decoder. Modules call back here to silence standard error and to read
 * parts of a file.
 */
#include "ModulePicture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__; Clang answers through __has_feature, tested in a nested #if
// because a preprocessor without it could not parse the call.
#define MORVANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MORVANE_SANITIZED 1
#endif
#endif
#if defined(MORVANE_SANITIZED)
#include <sanitizer/common_interface_defs.h>
#endif

#include "Checked.h"
#include "Exceptions.h"
#include "GraphicStrings.h"
#include "Orientation.h"
#include "PluginModule.h"
#include "Streams.h"

namespace morvane {

namespace {

// One count for the whole process: the first module at work sends fd 2 to /dev/null, the
// last one done brings it back. A sanitizer's report goes to the real stream meanwhile.
struct TQuietState {
  std::mutex Mutex;
  int Users = 0;
  // Stays -1 while no copy of the real stream is held, which tells QuietStandardErrorEnd that
  // there is nothing to restore.
  int Saved = -1;
};

TQuietState& QuietState() {
  static TQuietState state;
  return state;
}

void QuietStandardErrorBegin() {
  TQuietState& q = QuietState();
  const std::lock_guard lock(q.Mutex);
  if (q.Users++ > 0) return;
  // Text buffered so far still goes to the real stream; flushed after the switch it would be lost.
  std::fflush(stderr);
  // Not inherited by a helper program another thread starts meanwhile.
  q.Saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // With standard error closed the copy fails, and with no /dev/null there is nothing to switch
  // to: the stream then stays as it is and the count still balances.
  if (q.Saved >= 0 && null >= 0) {
    ::dup2(null, STDERR_FILENO);
#if defined(MORVANE_SANITIZED)
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(q.Saved)));
#endif
  }
  if (null >= 0) ::close(null);
}

void QuietStandardErrorEnd() {
  TQuietState& q = QuietState();
  const std::lock_guard lock(q.Mutex);
  if (--q.Users > 0 || q.Saved < 0) return;
  std::fflush(stderr);
  ::dup2(q.Saved, STDERR_FILENO);
#if defined(MORVANE_SANITIZED)
  // Comes before the copy is closed, so that a report never goes to a closed descriptor.
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(STDERR_FILENO)));
#endif
  ::close(q.Saved);
  q.Saved = -1;
}

const TModuleHost kHost = {&QuietStandardErrorBegin, &QuietStandardErrorEnd};

struct TLoaded {
  const TPictureModuleApi* Api = nullptr;
  std::string Error;
};

TLoaded Load(const TModuleKind& kind) {
  TLoaded loaded;
  void* entry = OpenPluginModule(kind.ModuleFile, MORVANE_PICTURE_MODULE_RELDIR, "morvane_picture_module", loaded.Error);
  if (entry == nullptr) return loaded;
  const TPictureModuleApi* api = reinterpret_cast<TPictureModuleEntry>(entry)();
  // The version is compared before any other member is used, since another version may lay the
  // table out differently.
  if (api == nullptr || api->Version != kPictureModuleVersion) {
    loaded.Error = std::string(kind.ModuleFile) + ": not a decoder module of this version";
    return loaded;
  }
  if (api->SetHost != nullptr) api->SetHost(&kHost);
  loaded.Api = api;
  return loaded;
}

// The module's reads of a file kept open (TModuleReader).
std::int32_t ReadFilePart(void* context, std::uint64_t offset, void* buffer, std::size_t bytes) {
  auto& file = *static_cast<TFileStream*>(context);
  try {
    // A larger offset would turn negative in the signed cast below.
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return 0;
    if (file.Seek(static_cast<std::int64_t>(offset), soBeginning) != static_cast<std::int64_t>(offset)) return 0;
    return file.Read(buffer, bytes) == bytes ? 1 : 0;
  } catch (...) {
    return 0;  // a read error is a short file to the module
  }
}

// A bitmap whose storage the module fills itself: no white fill before it.
class TDecodedBitmap : public TBitmap {
public:
  using TBitmap::NewImage;
};

}  // namespace

// The lock is held while a module loads, so threads asking at once load it a single time. A
// failure is kept too: later calls raise the same error without trying again.
const TPictureModuleApi& PictureModule(const TModuleKind& kind) {
  static std::mutex mutex;
  static std::map<std::string, TLoaded> modules;
  const std::lock_guard lock(mutex);
  auto it = modules.find(kind.ModuleFile);
  if (it == modules.end()) it = modules.emplace(kind.ModuleFile, Load(kind)).first;
  if (it->second.Api == nullptr)
    throw EComponentMissing(FormatMessage(GraphicStrings::SModuleMissing, {kind.Name, it->second.Error, kind.Package}));
  return *it->second.Api;
}

TModulePicture::~TModulePicture() {
  // Runs before the members are destroyed, while the bytes, file and reader the decoder may use
  // still exist.
  if (FDecoder != nullptr) FApi->Close(FDecoder);
}

void TModulePicture::LoadFromFile(const std::string& fileName, const TModuleKind& kind) {
  // The old decoder goes first, through its own module's table, before FApi and its input are
  // replaced. Clearing the pointer keeps a throw further down from leading to a second Close.
  if (FDecoder != nullptr) {
    FApi->Close(FDecoder);
    FDecoder = nullptr;
  }
  // Only the address is kept, and AssignTo reads the name through it, so the kind must outlive
  // this picture.
  FKind = &kind;
  FFileName = fileName;
  FApi = &PictureModule(kind);
  FBytes.reset();
  FFile = std::make_unique<TFileStream>(fileName, fmOpenRead);
  const std::int64_t size = FFile->Size();
  if (size < 0 || static_cast<std::uint64_t>(size) > kMaxModuleFileBytes)
    throw EInvalidGraphic(FormatMessage(GraphicStrings::SModuleFileTooLarge,
                                        {kind.Name, ExpandFileName(fileName), std::to_string(kMaxModuleFileBytes)}));
  char message[kModuleMessageBytes] = {};
  FInfo = {};
  if (FApi->OpenReader != nullptr) {
    // The reader is a member because the module may use its address until Close, long after this
    // call returns.
    FReader = {FFile.get(), static_cast<std::uint64_t>(size), &ReadFilePart};
    FDecoder = FApi->OpenReader(&FReader, &FInfo, message);
  } else {
    // The extra byte keeps the request above zero for an empty file; the module is told the true
    // size.
    FBytes = AllocateLargeBlock(static_cast<std::size_t>(size) + 1);
    FFile->ReadBuffer(FBytes.get(), static_cast<std::size_t>(size));
    FFile.reset();
    FDecoder = FApi->Open(FBytes.get(), static_cast<std::size_t>(size), &FInfo, message);
  }
  if (FDecoder == nullptr)
    throw EInvalidGraphic(FormatMessage(GraphicStrings::SModuleRefused, {kind.Name, ExpandFileName(fileName), message}));
}

std::uint32_t TModulePicture::Width(bool upright) const {
  // Orientations 5 to 8 exchange the axes: a picture stored 4000 x 3000 with orientation 6 is 3000
  // wide upright, and 4000 with orientation 3.
  return upright && FInfo.Orientation >= 5 ? FInfo.Height : FInfo.Width;
}
std::uint32_t TModulePicture::Height(bool upright) const {
  return upright && FInfo.Orientation >= 5 ? FInfo.Width : FInfo.Height;
}

void TModulePicture::AssignTo(TBitmap& bitmap, bool upright) {
  if (FDecoder == nullptr) throw EInternalError("decoder module picture decoded before it was loaded");
  TDecodedBitmap result;
  // Sized as stored, not upright, because the module writes the rows untransformed; turning
  // follows once they are complete.
  result.NewImage(static_cast<std::int32_t>(FInfo.Width), static_cast<std::int32_t>(FInfo.Height),
                  FInfo.HasAlpha ? pf32bit : pf24bit, false);
  TModuleTarget target{};
  target.Pixels = result.ScanLine(0);
  // A picture of one row still has a row's length between rows, as far as the module knows.
  target.Stride = FInfo.Height > 1 ? result.ScanLine(1) - result.ScanLine(0) : static_cast<std::ptrdiff_t>(result.RowBytes());
  char message[kModuleMessageBytes] = {};
  if (FApi->Decode(FDecoder, &target, message) == 0)
    throw EInvalidGraphic(FormatMessage(GraphicStrings::SModuleRefused, {FKind->Name, ExpandFileName(FFileName), message}));
  if (upright) TurnUpright(result, FInfo.Orientation);
  bitmap.Assign(result);
}

}  // namespace morvane
