#include "SvgDocument.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "Checked.h"
#include "Exceptions.h"
#include "PluginModule.h"
#include "Streams.h"
#include "SvgRenderProtocol.h"
#include "SvgScreen.h"
#include "VectorStrings.h"

extern char** environ;

namespace morvane {

namespace {

// A side in whole pixels: rounded up, so that a fractional edge is not cut off.
std::int32_t WholePixels(double v) {
  if (!(v > 0)) return 0;
  return v >= 2147483647.0 ? 2147483647 : static_cast<std::int32_t>(std::ceil(v - 1e-9));
}

// What the renderer's address space must hold, measured on this build: the libraries and
// their threads (about 70 MiB), librsvg's tree of about 2.5 KiB an element (190,000
// rectangles take 475 MiB), copies of the text, and each embedded picture decoded and
// copied to a surface (8 bytes a pixel); for each drawing, its surface and up to three
// layers of that size (groups, masks, filter results).
constexpr std::uint64_t kRendererBaseBytes = std::uint64_t{96} << 20;
constexpr std::uint64_t kRendererBytesPerElement = 4096;
constexpr std::uint64_t kRendererCopiesOfText = 3;
constexpr std::uint64_t kRendererBytesPerImagePixel = 8;
constexpr std::uint64_t kRendererSurfaces = 4;

std::uint64_t ParseBytes(std::size_t textBytes, const TSvgWork& work) {
  return kRendererBaseBytes + kRendererCopiesOfText * textBytes + kRendererBytesPerElement * work.Elements +
         kRendererBytesPerImagePixel * work.ImagePixels;
}

// The limit for a renderer that needs bytes: kSvgRenderStartBytes doubled until it holds
// them, at most kSvgRenderMemoryBytes (few steps, so that few renderers are started again).
std::uint64_t LimitFor(std::uint64_t bytes) {
  std::uint64_t limit = kSvgRenderStartBytes;
  while (limit < bytes && limit < kSvgRenderMemoryBytes) limit *= 2;
  return std::min(limit, kSvgRenderMemoryBytes);
}

// The address space granted to the renderers running, within kSvgRenderBudgetBytes.
// Requests are served in the order they come: one that waits holds back the later ones,
// so that a large request is not passed over for ever by small ones. Whoever waits here
// holds no grant that another waits for (a document parsed from another one never waits).
class TRenderBudget {
public:
  void Take(std::uint64_t bytes) {
    std::unique_lock lock(FMutex);
    const std::uint64_t ticket = FNextTicket++;
    FChanged.wait(lock, [&] { return ticket == FServing && FInUse + bytes <= kSvgRenderBudgetBytes; });
    FInUse += bytes;
    ++FServing;
    FChanged.notify_all();
  }
  // Takes the bytes only when they fit now and nobody waits.
  bool TryTake(std::uint64_t bytes) {
    const std::lock_guard lock(FMutex);
    if (FNextTicket != FServing || FInUse + bytes > kSvgRenderBudgetBytes) return false;
    FInUse += bytes;
    return true;
  }
  void Give(std::uint64_t bytes) {
    {
      const std::lock_guard lock(FMutex);
      FInUse -= bytes;
    }
    FChanged.notify_all();
  }
  std::uint64_t InUse() {
    const std::lock_guard lock(FMutex);
    return FInUse;
  }

private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::uint64_t FInUse = 0, FNextTicket = 0, FServing = 0;
};

TRenderBudget& Budget() {
  static TRenderBudget budget;
  return budget;
}

// Address space taken from the budget, given back when its holder (a renderer, after it
// has ended) lets it go.
class TGrant {
public:
  TGrant() = default;
  static TGrant Take(std::uint64_t bytes) {
    Budget().Take(bytes);
    return TGrant(bytes);
  }
  static TGrant TryTake(std::uint64_t bytes) { return Budget().TryTake(bytes) ? TGrant(bytes) : TGrant(); }
  TGrant(TGrant&& other) noexcept : FBytes(std::exchange(other.FBytes, 0)) {}
  TGrant& operator=(TGrant&& other) noexcept {
    if (this != &other) {
      Release();
      FBytes = std::exchange(other.FBytes, 0);
    }
    return *this;
  }
  ~TGrant() { Release(); }
  std::uint64_t Bytes() const { return FBytes; }

private:
  explicit TGrant(std::uint64_t bytes) : FBytes(bytes) {}
  void Release() {
    if (FBytes != 0) Budget().Give(FBytes);
    FBytes = 0;
  }
  std::uint64_t FBytes = 0;
};

// How a request to a renderer came out.
enum TOutcome { oDone, oFailed, oOutOfMemory, oEnded };

// One renderer process: started with its limits on construction, asked over a socket,
// killed and waited for on destruction. A renderer that ends before it answers is waited
// for at once; how it ended is kept for the message.
class THelper {
public:
  THelper(const std::string& fileName, TGrant grant, int cpuSeconds)
      : FGrant(std::move(grant)), FFileName(fileName), FCpuSeconds(cpuSeconds) {
    std::string error;
    const std::string path = FindProgramFile(MORVANE_SVG_RENDERER_NAME, MORVANE_SVG_RENDERER_RELDIR, error);
    if (path.empty()) throw EComponentMissing(FormatMessage(VectorStrings::SSvgRendererMissing, {error}));
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
      throw EComponentMissing(FormatMessage(VectorStrings::SSvgRendererMissing, {SystemErrorText(errno)}));
    FSocket = sockets[0];
    // The renderer's end becomes its standard input; what the libraries print goes nowhere.
    // Every other descriptor is closed before it starts (glibc uses close_range there, and
    // closes them one by one where the kernel lacks it): whatever the program has open
    // without close-on-exec, a file, a socket or another renderer's end, is not passed on.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sockets[1], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::string addressSpace = std::to_string(FGrant.Bytes()), seconds = std::to_string(cpuSeconds);
    char* argv[] = {const_cast<char*>(path.c_str()), addressSpace.data(), seconds.data(), nullptr};
    const int rc = ::posix_spawn(&FPid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(sockets[1]);
    if (rc != 0) {
      FPid = -1;
      ::close(FSocket);
      throw EComponentMissing(FormatMessage(VectorStrings::SSvgRendererMissing, {path + ": " + SystemErrorText(rc)}));
    }
  }

  ~THelper() {
    ::close(FSocket);
    Reap(true);
  }

  // Ends the renderer, if it still runs, and waits for it.
  void Stop() { Reap(true); }

  THelper(const THelper&) = delete;
  THelper& operator=(const THelper&) = delete;

  std::uint64_t Limit() const { return FGrant.Bytes(); }
  const std::string& Reason() const { return FReason; }  // of oFailed
  pid_t Pid() const { return FPid; }
  double CpuSecondsUsed() const { return FCpuUsed; }

  TOutcome Open(const std::vector<std::uint8_t>& bytes, TSvgIntrinsicSize& intrinsic) {
    const std::uint32_t request = srOpen;
    const std::uint64_t size = bytes.size();
    if (!Send(&request, sizeof request) || !Send(&size, sizeof size) || !Send(bytes.data(), bytes.size()))
      return Ended();
    const TOutcome outcome = Answer();
    if (outcome == oDone && !Receive(&intrinsic, sizeof intrinsic)) return Ended();
    return outcome;
  }

  TOutcome Render(const TSvgRenderRequest& r, std::uint32_t* pixels) {
    const std::uint32_t request = srRender;
    if (!Send(&request, sizeof request) || !Send(&r, sizeof r)) return Ended();
    const TOutcome outcome = Answer();
    if (outcome == oDone &&
        !Receive(pixels, static_cast<std::size_t>(r.Width) * static_cast<std::size_t>(r.Height) * 4))
      return Ended();
    return outcome;
  }

  // Whether the renderer may have ended for want of address space: an allocation that
  // fails aborts librsvg's code, and may make C code touch a null pointer.
  bool EndedOutOfMemory() const {
    return WIFSIGNALED(FStatus) &&
           (WTERMSIG(FStatus) == SIGABRT || WTERMSIG(FStatus) == SIGSEGV || WTERMSIG(FStatus) == SIGBUS);
  }

  // How the renderer ended, as the document's error.
  [[noreturn]] void Failed() const {
    if (WIFSIGNALED(FStatus)) {
      const int signal = WTERMSIG(FStatus);
      // SIGXCPU at the processor-time limit; SIGKILL a second later, should it go on.
      if (signal == SIGXCPU || (signal == SIGKILL && FCpuUsed >= FCpuSeconds)) TooSlow();
      RefuseSvg(FFileName, FormatMessage(VectorStrings::SSvgRendererFailed, {std::string(::strsignal(signal))}));
    }
    RefuseSvg(FFileName,
              FormatMessage(VectorStrings::SSvgRendererFailed, {"exit " + std::to_string(WEXITSTATUS(FStatus))}));
  }

  [[noreturn]] void TooSlow() const {
    RefuseSvg(FFileName, FormatMessage(VectorStrings::SSvgRenderTooSlow, {std::to_string(kSvgRenderCpuSeconds)}));
  }

private:
  TGrant FGrant;  // given back after the process has been waited for (members end last)
  std::string FFileName;
  int FCpuSeconds;
  int FSocket = -1;
  pid_t FPid = -1;
  int FStatus = 0;
  double FCpuUsed = 0;
  std::string FReason;

  bool Send(const void* buffer, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    while (size > 0) {
      const ssize_t n = ::send(FSocket, p, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  bool Receive(void* buffer, std::size_t size) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
      pollfd fd{FSocket, POLLIN, 0};
      const int ready = ::poll(&fd, 1, kSvgRenderWaitSeconds * 1000);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        Reap(true);
        TooSlow();
      }
      const ssize_t n = ::recv(FSocket, p, size, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  // The status byte of an answer, and the renderer's reason when it is a failure.
  TOutcome Answer() {
    std::uint8_t status = ssFailed;
    if (!Receive(&status, 1)) return Ended();
    if (status == ssDone) return oDone;
    if (status == ssOutOfMemory) return oOutOfMemory;
    std::uint32_t length = 0;
    if (!Receive(&length, sizeof length)) return Ended();
    std::string reason(std::min<std::uint32_t>(length, 4096), '\0');
    if (!Receive(reason.data(), reason.size())) return Ended();
    FReason = std::move(reason);
    return oFailed;
  }

  TOutcome Ended() {
    Reap(false);
    return oEnded;
  }

  // Ends the renderer (killed first, when asked) and waits for it, keeping how it ended
  // and the processor time it took.
  void Reap(bool kill) {
    if (FPid <= 0) return;  // never kill(-1, ...): that would reach every process of the user
    if (kill) ::kill(FPid, SIGKILL);
    rusage usage{};
    while (::wait4(FPid, &FStatus, 0, &usage) < 0 && errno == EINTR) {
    }
    FCpuUsed = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    FPid = -1;  // waited for: the number is no longer ours
  }
};

}  // namespace

// The renderer of one document: a helper process with the address space its drawings
// need. It starts with what parsing needs; a drawing that needs more, or a renderer that
// runs out of address space below kSvgRenderMemoryBytes, has the renderer started again
// with more (the document is kept here). The processor time of all of them together is
// bounded by kSvgRenderCpuSeconds.
class TSvgDocument::TRenderer {
public:
  TRenderer(const std::string& fileName, std::shared_ptr<const std::vector<std::uint8_t>> text,
            std::uint64_t parseBytes, bool mayWait)
      : FFileName(fileName), FText(std::move(text)), FParseBytes(parseBytes), FMayWait(mayWait) {}

  std::mutex& Mutex() { return FMutex; }
  pid_t Process() const { return FHelper ? FHelper->Pid() : -1; }

  // Starts the renderer on the document and answers its size; false (for one that may not
  // wait) when its address space does not fit the budget now.
  bool Start(TSvgIntrinsicSize& intrinsic) { return Restart(LimitFor(FParseBytes), &intrinsic); }

  // Draws the request; false (for one that may not wait) when that needs more address
  // space than the budget has now.
  bool Render(const TSvgRenderRequest& r, std::uint32_t* pixels) {
    const std::uint64_t surface = std::uint64_t{4} * static_cast<std::uint64_t>(r.Width) *
                                  static_cast<std::uint64_t>(r.Height);
    const std::uint64_t needed = LimitFor(FParseBytes + kRendererSurfaces * surface);
    if ((!FHelper || needed > FHelper->Limit()) && !Restart(needed, nullptr)) return false;
    TOutcome outcome = FHelper->Render(r, pixels);
    // librsvg reports a surface it could not allocate as a failure of the drawing.
    const bool retry = MayRetry(outcome) || (outcome == oFailed && FHelper->Limit() < kSvgRenderMemoryBytes);
    if (outcome != oDone && retry) {
      if (!Restart(kSvgRenderMemoryBytes, nullptr)) return false;
      outcome = FHelper->Render(r, pixels);
    }
    if (outcome != oDone) Failed(outcome);
    return true;
  }

private:
  std::mutex FMutex;  // one drawing at a time, when documents share the renderer
  std::string FFileName;
  std::shared_ptr<const std::vector<std::uint8_t>> FText;
  std::uint64_t FParseBytes;
  bool FMayWait;
  std::unique_ptr<THelper> FHelper;
  double FCpuUsed = 0;  // by the renderers of this document that have ended

  // Ends the renderer running, if any, and starts one with the limit, which parses the
  // document (its size into intrinsic, when asked).
  bool Restart(std::uint64_t limit, TSvgIntrinsicSize* intrinsic) {
    if (FHelper) {
      FHelper->Stop();
      FCpuUsed += FHelper->CpuSecondsUsed();
      FHelper.reset();  // its grant goes back to the budget
    }
    TGrant grant = FMayWait ? TGrant::Take(limit) : TGrant::TryTake(limit);
    if (grant.Bytes() == 0) return false;
    const double left = static_cast<double>(kSvgRenderCpuSeconds) - FCpuUsed;
    FHelper = std::make_unique<THelper>(FFileName, std::move(grant), std::max(1, static_cast<int>(std::ceil(left))));
    TSvgIntrinsicSize size{};
    const TOutcome outcome = FHelper->Open(*FText, size);
    if (outcome == oDone) {
      if (intrinsic) *intrinsic = size;
      return true;
    }
    if (MayRetry(outcome)) return Restart(kSvgRenderMemoryBytes, intrinsic);
    Failed(outcome);
  }

  // Whether the renderer may have failed for want of address space that a larger limit
  // gives: it said so, or it was aborted, or its reason names memory.
  bool MayRetry(TOutcome outcome) const {
    if (FHelper->Limit() >= kSvgRenderMemoryBytes) return false;
    if (outcome == oFailed) {
      const std::string reason = FHelper->Reason();
      return std::search(reason.begin(), reason.end(), std::begin(kMemory), std::end(kMemory) - 1, [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
             }) != reason.end();
    }
    return outcome == oOutOfMemory || (outcome == oEnded && FHelper->EndedOutOfMemory());
  }
  static constexpr char kMemory[] = "memory";

  [[noreturn]] void Failed(TOutcome outcome) {
    if (outcome == oFailed)
      throw EInvalidGraphic(FormatMessage(VectorStrings::SInvalidSvg, {FFileName, FHelper->Reason()}));
    if (outcome == oOutOfMemory)
      RefuseSvg(FFileName, FormatMessage(VectorStrings::SSvgRendererFailed, {SystemErrorText(ENOMEM)}));
    FHelper->Failed();
  }
};

std::uint64_t SvgRenderersAddressSpace() { return Budget().InUse(); }

TSvgDocument::TSvgDocument() = default;
TSvgDocument::~TSvgDocument() = default;

void TSvgDocument::LoadFromFile(const std::string& fileName) {
  FRenderer.reset();
  FOrigin.reset();
  FWidth = FHeight = 0;
  FFileName = ExpandFileName(fileName);
  std::vector<std::uint8_t> bytes;
  {
    TFileStream stream(fileName, fmOpenRead);
    const std::int64_t size = stream.Size();
    // A document is at most this large plain, so its compressed form is smaller still.
    if (size < 0 || static_cast<std::uint64_t>(size) > kMaxSvgDocumentBytes)
      RefuseSvg(FFileName, FormatMessage(VectorStrings::SSvgTooLarge, {std::to_string(kMaxSvgDocumentBytes)}));
    bytes.resize(static_cast<std::size_t>(size));
    stream.ReadBuffer(bytes.data(), bytes.size());
  }
  if (IsGzipData(bytes.data(), bytes.size())) {
    std::vector<std::uint8_t> plain;
    std::string reason;
    if (!InflateGzip(bytes.data(), bytes.size(), kMaxSvgDocumentBytes, plain, reason))
      throw EInvalidGraphic(FormatMessage(VectorStrings::SInvalidSvg, {FFileName, reason}));
    bytes = std::move(plain);
  }
  const TSvgWork work = ScreenSvgDocument(bytes.data(), bytes.size(), FFileName);
  FParseBytes = ParseBytes(bytes.size(), work);
  FSizeGiven = work.SizeGiven;
  FFilterSteps = work.FilterSteps;
  FFilterPixels = std::make_shared<std::atomic<std::uint64_t>>(0);
  FText = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  Parse();
}

void TSvgDocument::LoadFromDocument(const TSvgDocument& other) {
  FRenderer.reset();
  FOrigin.reset();
  FFileName = other.FFileName;
  FFilterSteps = other.FFilterSteps;
  FFilterPixels = other.FFilterPixels;
  FText = other.FText;
  FParseBytes = other.FParseBytes;
  FSizeGiven = other.FSizeGiven;
  FIntrinsicWidth = other.FIntrinsicWidth;
  FIntrinsicHeight = other.FIntrinsicHeight;
  FWidth = other.FWidth;
  FHeight = other.FHeight;
  if (!other.FRenderer) return;
  FOrigin = other.FOrigin ? other.FOrigin : other.FRenderer;
  auto own = std::make_shared<TRenderer>(FFileName, FText, FParseBytes, false);
  TSvgIntrinsicSize intrinsic{};
  FRenderer = own->Start(intrinsic) ? own : FOrigin;
}

pid_t TSvgDocument::RendererProcess() const { return FRenderer ? FRenderer->Process() : -1; }

void TSvgDocument::Parse() {
  auto renderer = std::make_shared<TRenderer>(FFileName, FText, FParseBytes, true);
  TSvgIntrinsicSize intrinsic{};
  renderer->Start(intrinsic);
  if (intrinsic.HasSize && intrinsic.Width > 0 && intrinsic.Height > 0) {
    FIntrinsicWidth = intrinsic.Width;
    FIntrinsicHeight = intrinsic.Height;
  } else if (intrinsic.HasViewBox && intrinsic.ViewBoxWidth > 0 && intrinsic.ViewBoxHeight > 0) {
    FIntrinsicWidth = intrinsic.ViewBoxWidth;
    FIntrinsicHeight = intrinsic.ViewBoxHeight;
  } else {
    // A size that the renderer does not take (beyond its number range, not finite, not
    // positive) is not the same as none.
    throw EInvalidGraphic(
        FormatMessage(FSizeGiven ? VectorStrings::SSvgSizeUnusable : VectorStrings::SSvgWithoutSize, {FFileName}));
  }
  // At least a pixel each way. A bitmap of this size is bounded by the bitmap's own cap
  // when it is made; drawn into icon entries, the document may be of any size.
  FWidth = std::max(WholePixels(FIntrinsicWidth), 1);
  FHeight = std::max(WholePixels(FIntrinsicHeight), 1);
  FRenderer = std::move(renderer);
}

// The renderer's surface is a cairo image surface, and the pixels come back whole.
void TSvgDocument::CheckDrawable(std::int32_t width, std::int32_t height) const {
  if (width > kSvgMaxSurfaceSide || height > kSvgMaxSurfaceSide || !WithinPixelCap(width, height))
    RefuseSvg(FFileName, FormatMessage(VectorStrings::SSvgSurfaceTooLarge,
                                       {std::to_string(width), std::to_string(height),
                                        std::to_string(kSvgMaxSurfaceSide), std::to_string(kMaxBitmapPixels)}));
}

std::vector<std::uint32_t> TSvgDocument::Paint(std::int32_t width, std::int32_t height, const TRect& rect,
                                               bool transparent) const {
  CheckDrawable(width, height);
  // Filters may cover the whole surface; their cost grows with it.
  const std::uint64_t area = FFilterSteps * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (FFilterPixels->fetch_add(area) + area > kMaxSvgFilterPixels)
    RefuseSvg(FFileName, FormatMessage(VectorStrings::SSvgFiltersTooLarge, {std::to_string(kMaxSvgFilterPixels)}));
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  const TSvgRenderRequest request{width,      height,   transparent ? 1 : 0, double(rect.Left), double(rect.Top),
                                  double(rect.Right), double(rect.Bottom), FIntrinsicWidth, FIntrinsicHeight};
  // A document parsed from another one does not wait for the budget: it draws through
  // the other's renderer when its own would need more than the budget has now.
  for (;;) {
    const std::shared_ptr<TRenderer> renderer = FRenderer;
    const std::lock_guard lock(renderer->Mutex());
    if (renderer->Render(request, pixels.data())) break;
    FRenderer = FOrigin;
  }
  return pixels;
}

void TSvgDocument::Draw(TBitmap& target, const TRect& rect) const {
  if (!FRenderer || target.Empty() || rect.Right <= rect.Left || rect.Bottom <= rect.Top) return;
  const std::int32_t width = target.Width(), height = target.Height();
  const std::vector<std::uint32_t> drawn = Paint(width, height, rect, true);
  // Over what the bitmap holds: each colour c + d * (255 - alpha) / 255, rounded; the
  // fourth byte of each pixel is kept. Over white this is exactly c + 255 - alpha.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4);
  for (std::int32_t y = 0; y < height; ++y) {
    RowToBGRA(target, y, row.data());
    const std::uint32_t* src = drawn.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    for (std::int32_t x = 0; x < width; ++x) {
      const std::uint32_t s = src[x], a = s >> 24;
      if (a == 0) continue;
      std::uint8_t* d = row.data() + 4 * static_cast<std::size_t>(x);
      for (int c = 0; c < 3; ++c) {
        const std::uint32_t under = (d[c] * (255 - a) + 127) / 255;
        d[c] = static_cast<std::uint8_t>(std::min<std::uint32_t>(((s >> (8 * c)) & 0xFF) + under, 255));
      }
    }
    RowFromBGRA(target, y, row.data());
  }
}

TRgbaImage TSvgDocument::Render(std::int32_t width, std::int32_t height, const TRect& rect, bool transparent) const {
  TRgbaImage image;
  image.Width = width;
  image.Height = height;
  if (!FRenderer || width <= 0 || height <= 0) {
    image.Pixels.assign(static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0)),
                        transparent ? 0u : 0xFFFFFFFFu);
    return image;
  }
  image.Pixels = Paint(width, height, rect, transparent);
  if (!transparent) return image;
  // Premultiplied to straight alpha; a pixel of alpha 0 is 0, 0, 0, 0.
  for (std::uint32_t& px : image.Pixels) {
    const std::uint32_t a = px >> 24;
    if (a == 0 || a == 255) {
      if (a == 0) px = 0;
      continue;
    }
    std::uint32_t out = a << 24;
    for (int shift = 0; shift < 24; shift += 8) {
      const std::uint32_t c = (px >> shift) & 0xFF;
      out |= std::min<std::uint32_t>((c * 255 + a / 2) / a, 255) << shift;
    }
    px = out;
  }
  return image;
}

}  // namespace morvane
