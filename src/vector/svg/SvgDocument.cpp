#include "SvgDocument.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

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

}  // namespace

// The renderer process of one document: started on construction, asked over a socket,
// killed and waited for on destruction. A request that gets no answer (the renderer
// passed its processor-time or memory bound, or crashed) raises the document's error
// naming what happened.
class TSvgDocument::TRenderer {
public:
  explicit TRenderer(const std::string& fileName) : FFileName(fileName) {
    std::string error;
    const std::string path = FindProgramFile(MORVANE_SVG_RENDERER_NAME, MORVANE_SVG_RENDERER_RELDIR, error);
    if (path.empty()) throw EComponentMissing(FormatMessage(VectorStrings::SSvgRendererMissing, {error}));
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
      throw EComponentMissing(FormatMessage(VectorStrings::SSvgRendererMissing, {SystemErrorText(errno)}));
    FSocket = sockets[0];
    // The renderer's end becomes its standard input; what the libraries print goes nowhere.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sockets[1], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    const int rc = ::posix_spawn(&FPid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(sockets[1]);
    if (rc != 0) {
      ::close(FSocket);
      throw EComponentMissing(FormatMessage(VectorStrings::SSvgRendererMissing, {path + ": " + SystemErrorText(rc)}));
    }
  }

  ~TRenderer() {
    ::close(FSocket);
    Reap(true);
  }

  TRenderer(const TRenderer&) = delete;
  TRenderer& operator=(const TRenderer&) = delete;

  TSvgIntrinsicSize Open(const std::vector<std::uint8_t>& bytes) {
    const std::uint32_t request = srOpen;
    const std::uint64_t size = bytes.size();
    Send(&request, sizeof request);
    Send(&size, sizeof size);
    Send(bytes.data(), bytes.size());
    Answer();
    TSvgIntrinsicSize intrinsic{};
    Receive(&intrinsic, sizeof intrinsic);
    return intrinsic;
  }

  void Render(const TSvgRenderRequest& r, std::uint32_t* pixels) {
    const std::uint32_t request = srRender;
    Send(&request, sizeof request);
    Send(&r, sizeof r);
    Answer();
    Receive(pixels, static_cast<std::size_t>(r.Width) * static_cast<std::size_t>(r.Height) * 4);
  }

private:
  std::string FFileName;
  int FSocket = -1;
  pid_t FPid = -1;

  void Send(const void* buffer, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    while (size > 0) {
      const ssize_t n = ::send(FSocket, p, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) Failed();
      p += n;
      size -= static_cast<std::size_t>(n);
    }
  }

  void Receive(void* buffer, std::size_t size) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
      pollfd fd{FSocket, POLLIN, 0};
      const int ready = ::poll(&fd, 1, kSvgRenderWaitSeconds * 1000);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        Reap(true);
        RefuseSvg(FFileName, FormatMessage(VectorStrings::SSvgRenderTooSlow, {std::to_string(kSvgRenderCpuSeconds)}));
      }
      const ssize_t n = ::recv(FSocket, p, size, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) Failed();
      p += n;
      size -= static_cast<std::size_t>(n);
    }
  }

  // The status byte of an answer; the renderer's reason when it is a failure.
  void Answer() {
    std::uint8_t status = 0;
    Receive(&status, 1);
    if (status == 1) return;
    std::uint32_t length = 0;
    Receive(&length, sizeof length);
    std::string reason(std::min<std::uint32_t>(length, 4096), '\0');
    Receive(reason.data(), reason.size());
    throw EInvalidGraphic(FormatMessage(VectorStrings::SInvalidSvg, {FFileName, reason}));
  }

  // Ends the renderer (killed first, when asked) and waits for it; answers how it ended.
  int Reap(bool kill) {
    if (FPid <= 0) return 0;  // never kill(-1, ...): that would reach every process of the user
    if (kill) ::kill(FPid, SIGKILL);
    int status = 0;
    while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
    }
    FPid = -1;  // waited for: the number is no longer ours
    return status;
  }

  // The renderer is gone: how it ended is the document's error.
  [[noreturn]] void Failed() {
    const int status = Reap(false);
    if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL))
      RefuseSvg(FFileName, FormatMessage(VectorStrings::SSvgRenderTooSlow, {std::to_string(kSvgRenderCpuSeconds)}));
    const std::string how = WIFSIGNALED(status) ? std::string(::strsignal(WTERMSIG(status)))
                                                : "exit " + std::to_string(WEXITSTATUS(status));
    RefuseSvg(FFileName, FormatMessage(VectorStrings::SSvgRendererFailed, {how}));
  }
};

TSvgDocument::TSvgDocument() = default;
TSvgDocument::~TSvgDocument() = default;

void TSvgDocument::LoadFromFile(const std::string& fileName) {
  FRenderer.reset();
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
  FFilterSteps = work.FilterSteps;
  FFilterPixels = std::make_shared<std::atomic<std::uint64_t>>(0);
  FText = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  Parse();
}

void TSvgDocument::LoadFromDocument(const TSvgDocument& other) {
  FRenderer.reset();
  FFileName = other.FFileName;
  FFilterSteps = other.FFilterSteps;
  FFilterPixels = other.FFilterPixels;
  FText = other.FText;
  Parse();
}

void TSvgDocument::Parse() {
  auto renderer = std::make_unique<TRenderer>(FFileName);
  const TSvgIntrinsicSize intrinsic = renderer->Open(*FText);
  if (intrinsic.HasSize && intrinsic.Width > 0 && intrinsic.Height > 0) {
    FIntrinsicWidth = intrinsic.Width;
    FIntrinsicHeight = intrinsic.Height;
  } else if (intrinsic.HasViewBox && intrinsic.ViewBoxWidth > 0 && intrinsic.ViewBoxHeight > 0) {
    FIntrinsicWidth = intrinsic.ViewBoxWidth;
    FIntrinsicHeight = intrinsic.ViewBoxHeight;
  } else {
    throw EInvalidGraphic(FormatMessage(VectorStrings::SSvgWithoutSize, {FFileName}));
  }
  // At least a pixel each way. A bitmap of this size is bounded by the bitmap's own cap
  // when it is made; drawn into icon entries, the document may be of any size.
  FWidth = std::max(WholePixels(FIntrinsicWidth), 1);
  FHeight = std::max(WholePixels(FIntrinsicHeight), 1);
  FRenderer = std::move(renderer);
}

std::vector<std::uint32_t> TSvgDocument::Paint(std::int32_t width, std::int32_t height, const TRect& rect,
                                               bool transparent) const {
  // Filters may cover the whole surface; their cost grows with it.
  const std::uint64_t area = FFilterSteps * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (FFilterPixels->fetch_add(area) + area > kMaxSvgFilterPixels)
    RefuseSvg(FFileName, FormatMessage(VectorStrings::SSvgFiltersTooLarge, {std::to_string(kMaxSvgFilterPixels)}));
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  const TSvgRenderRequest request{width,      height,   transparent ? 1 : 0, double(rect.Left), double(rect.Top),
                                  double(rect.Right), double(rect.Bottom), FIntrinsicWidth, FIntrinsicHeight};
  FRenderer->Render(request, pixels.data());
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
