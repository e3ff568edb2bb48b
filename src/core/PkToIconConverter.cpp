#include "PkToIconConverter.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <sys/stat.h>

#include "CoreStrings.h"
#include "Exceptions.h"
#include "FileOutput.h"
#include "ImageList.h"
#include "Stretch.h"
#include "UserLocale.h"

namespace morvane {

namespace {

// Letter-case-insensitive comparison of two names, by their decoded characters.
bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
  NeedUserLocale();
  std::mbstate_t sa{}, sb{};
  const char* pa = a.data();
  const char* pb = b.data();
  const char* ea = pa + a.size();
  const char* eb = pb + b.size();
  while (pa < ea && pb < eb) {
    wchar_t ca = 0, cb = 0;
    const std::size_t na = std::mbrtowc(&ca, pa, static_cast<std::size_t>(ea - pa), &sa);
    const std::size_t nb = std::mbrtowc(&cb, pb, static_cast<std::size_t>(eb - pb), &sb);
    if (na == static_cast<std::size_t>(-1) || na == static_cast<std::size_t>(-2) ||
        nb == static_cast<std::size_t>(-1) || nb == static_cast<std::size_t>(-2) || na == 0 || nb == 0) {
      // Not decodable in this locale: compare the rest byte for byte.
      return std::string(pa, ea) == std::string(pb, eb);
    }
    if (std::towlower(static_cast<wint_t>(ca)) != std::towlower(static_cast<wint_t>(cb))) return false;
    pa += na;
    pb += nb;
  }
  return pa == ea && pb == eb;
}

// Runs one step of a file's conversion. Running out of memory, wherever it happens in
// the step, becomes a message that names the file instead of a bare exception name.
template <class TStep>
void ForFile(const std::string& fileName, TStep&& step) {
  try {
    step();
  } catch (const std::bad_alloc&) {
    throw EOutOfResources(FormatMessage(CoreStrings::SOutOfMemory, {ExpandFileName(fileName)}));
  }
}

bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace

// Beside their pictures, icons of one name come from pictures of one folder and base name
// (a.png, a.jpg), which writes the later over the earlier as before; an output folder
// gathers pictures of many folders, where that is a slip that would lose icons.
std::optional<std::pair<std::size_t, std::size_t>> FindSharedIconName(const TIconRequest& request,
                                                                      const std::vector<std::string>& files) {
  if (request.OutputFolder.empty()) return std::nullopt;
  std::map<std::string, std::size_t> byIcon;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto [it, added] = byIcon.emplace(request.IconFileNameFor(files[i]), i);
    if (!added && !SameFile(files[it->second], files[i])) return std::make_pair(it->second, i);
  }
  return std::nullopt;
}

std::string SharedIconNameMessage(const TIconRequest& request, const std::vector<std::string>& files,
                                  const std::pair<std::size_t, std::size_t>& pair) {
  return FormatMessage(CoreStrings::SIconsWouldShareAName,
                       {files[pair.first], files[pair.second], request.IconFileNameFor(files[pair.first])});
}

TPic2Icon::TPic2Icon(const std::string& fileName)
    : FFileName(fileName), FBitmap(std::make_unique<TBitmap>()) {}

TPic2Icon::~TPic2Icon() = default;

void TPic2Icon::SetFileList(const std::vector<std::string>& fileList) {
  if (fileList.empty()) return;
  FFileList = fileList;
}

TBitmap* TPic2Icon::GetPicture() {
  if (!FileExists(FFileName) && !FFileList.empty()) FFileName = FFileList.front();
  if (!FileExists(FFileName)) return nullptr;
  FKind = DetectKind(FFileName);
  ForFile(FFileName, [&] { LoadPicture(FKind); });
  return FBitmap.get();
}

std::string TPic2Icon::IconFileNameFor(const std::string& fileName) {
  return TIconRequest{}.IconFileNameFor(fileName);
}

TIconRequest TPic2Icon::IconRequest() const {
  TIconRequest request = FRequest;
  request.Width = FIconWidth;
  request.Height = FIconHeight;
  return request;
}

void TPic2Icon::SetIconRequest(const TIconRequest& request) {
  FRequest = request;
  FIconWidth = request.Width;
  FIconHeight = request.Height;
}

void TPic2Icon::ConvertAll() {
  bool listed = false;
  for (const auto& name : FFileList)
    if (SameTextIgnoringCase(name, FFileName)) listed = true;
  if (!listed) FFileList.push_back(FFileName);
  FPosition = 0;
  FIconsWritten = 0;
  FFailures = 0;

  CheckNoIconReplacesAPicture();

  FStopped = false;
  const std::size_t count = FFileList.size();
  // Several files at once only where no file depends on the one before it: -1 takes the
  // first picture's size for the rest of the batch.
  if (FJobs > 1 && count > 1 && FIconWidth != -1 && FIconHeight != -1) {
    ConvertInParallel();
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      if (StopRequested()) {
        FStopped = true;
        break;
      }
      FPosition = i;
      try {
        const std::vector<std::uint8_t> icon = PrepareIcon(FFileList[i]);
        ForFile(FFileName, [&] { SaveFileWhole(FIconFileName, icon); });
        ++FIconsWritten;
      } catch (...) {
        FileFailed(i);
        continue;
      }
      IconWritten(i);
      FileDone(i);
    }
  }
  // A stopped batch keeps its list, as one that failed does.
  if (!FStopped) FFileList.clear();
}

void TPic2Icon::IconWritten(std::size_t index) {
  if (OnIconWritten) OnIconWritten(index, FIconFileName);
}

// A picture of the batch whose icon would replace another picture of the batch would lose
// that picture, written over before (or after) its own turn. Such a batch is refused
// before anything is written, the same whatever the number of workers. Each name is
// looked up once, so a long batch costs no more than a look-up a file.
void TPic2Icon::CheckNoIconReplacesAPicture() {
  if (const auto pair = FindSharedIconName(FRequest, FFileList)) {
    FFileName = FFileList[pair->second];
    FPosition = pair->second;
    throw EInvalidOperation(SharedIconNameMessage(FRequest, FFileList, *pair));
  }
  std::map<std::pair<dev_t, ino_t>, std::size_t> byFile;
  std::map<std::string, std::size_t> byName;
  for (std::size_t i = 0; i < FFileList.size(); ++i) {
    byName.emplace(FFileList[i], i);
    struct stat st {};
    if (::stat(FFileList[i].c_str(), &st) == 0) byFile.emplace(std::make_pair(st.st_dev, st.st_ino), i);
  }
  for (std::size_t i = 0; i < FFileList.size(); ++i) {
    const std::string icon = FRequest.IconFileNameFor(FFileList[i]);
    std::optional<std::size_t> other;
    if (const auto it = byName.find(icon); it != byName.end()) other = it->second;
    struct stat st {};
    if (!other && ::stat(icon.c_str(), &st) == 0)
      if (const auto it = byFile.find({st.st_dev, st.st_ino}); it != byFile.end()) other = it->second;
    // Its own picture is the file's own turn to refuse.
    if (!other || SameFile(FFileList[*other], FFileList[i])) continue;
    FFileName = FFileList[i];
    FPosition = i;
    throw EInvalidGraphic(FormatMessage(CoreStrings::SIconWouldReplaceOtherInput,
                                        {ExpandFileName(FFileName), ExpandFileName(FFileList[*other])}));
  }
}

void TPic2Icon::NameIcon() {
  FIconFileName = FRequest.IconFileNameFor(FFileName);
  // An input named *.ico would be replaced by its own icon.
  if (SameFile(FIconFileName, FFileName))
    throw EInvalidGraphic(FormatMessage(CoreStrings::SIconWouldReplaceInput, {ExpandFileName(FFileName)}));
}

void TPic2Icon::CheckSupported(const std::string& fileName, TPictureKind kind, bool multiSize) {
  const TPictureSource* source = SourceOf(kind);
  if (source != nullptr && (source->Loads() || (multiSize && source->MakesEntries()))) return;
  // A file that cannot be read (missing, not permitted, not a regular file) says so.
  { TFileStream probe(fileName, fmOpenRead); }
  throw EInvalidGraphic(FormatMessage(CoreStrings::SUnsupportedPicture, {ExpandFileName(fileName)}));
}

std::vector<std::uint8_t> TPic2Icon::PrepareIcon(const std::string& fileName) {
  FFileName = fileName;
  FKind = DetectKind(FFileName);
  // A file with no loader would otherwise become an icon of the previous picture.
  CheckSupported(FFileName, FKind, FRequest.MultiSize());
  std::vector<std::uint8_t> icon;
  if (FRequest.MultiSize() && SourceOf(FKind)->MakesEntries()) {
    // The file holds icon entries itself; it is named once it is read.
    ForFile(FFileName, [&] {
      std::vector<TRgbaImage> entries = SourceOf(FKind)->MakeEntries(FFileName, FRequest.Format);
      NameIcon();
      // An icon file has no one picture size: a cursor's hot spot is taken in the pixels of
      // the first entry made.
      const TStretchSize own = entries.empty() ? TStretchSize{} : TStretchSize{entries[0].Width, entries[0].Height};
      icon = IconOrCursorFileOf(entries, own, FRequest.Format, FRequest.Cursor, FRequest.HotSpot);
    });
    return icon;
  }
  if (DrawsEachEntry(FKind)) {
    ForFile(FFileName, [&] { icon = VectorIconFileImage(); });
    return icon;
  }
  ForFile(FFileName, [&] { LoadPicture(FKind); });
  NameIcon();
  ApplyPictureSize();
  ForFile(FFileName, [&] {
    if (!FRequest.MultiSize()) {
      icon = IconFileImage(*FBitmap);
      return;
    }
    TIconFormat format = FRequest.Format;
    format.Transparency = TransparencyFor(format.Transparency, FAlpha.Carries(), FLossy);
    icon = IconOrCursorFileOf(MakeIconEntries(*FBitmap, FAlpha, format), {FBitmap->Width(), FBitmap->Height()}, format,
                              FRequest.Cursor, FRequest.HotSpot);
  });
  return icon;
}

// Workers make the icons of the files, each with a converter of its own; this thread
// writes them in list order. At the first failing file nothing more is written: work on
// later files is abandoned (none of it has touched the disk) and that file's error goes
// on as in the one-at-a-time batch. At most FJobs pictures are held, one per worker. A
// worker starts a file only while it lies fewer than kIconsAhead * FJobs files past the
// last one written, so that one slow picture does not hold the others up, and at most
// that many finished icons (small beside a picture) wait to be written.
void TPic2Icon::ConvertInParallel() {
  constexpr std::size_t kIconsAhead = 8;
  const std::size_t count = FFileList.size();
  const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(FJobs), count);
  const std::size_t ahead = kIconsAhead * workers;
  struct TSlot {
    bool Done = false;
    std::vector<std::uint8_t> Icon;
    std::string IconFileName;
    TPictureKind Kind = picUnknown;
    std::exception_ptr Error;
  };
  std::vector<TSlot> slots(count);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0, written = 0;
  bool stop = false;

  const TIconRequest request = IconRequest();
  const auto work = [&] {
    std::unique_ptr<TPic2Icon> local;
    for (;;) {
      std::size_t i;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stop || next >= count || next < written + ahead || StopRequested(); });
        if (stop || next >= count || StopRequested()) return;
        i = next++;
      }
      TSlot slot;
      try {
        // Each picture starts from an empty bitmap, as the first of a batch does.
        local = std::make_unique<TPic2Icon>(FFileList[i]);
        local->SetIconRequest(request);
        slot.Icon = local->PrepareIcon(FFileList[i]);
        slot.IconFileName = local->FIconFileName;
        slot.Kind = local->FKind;
      } catch (...) {
        slot.Error = std::current_exception();
        if (local) slot.Kind = local->FKind;
      }
      local.reset();
      {
        std::lock_guard lock(mutex);
        slot.Done = true;
        slots[i] = std::move(slot);
      }
      changed.notify_all();
    }
  };

  std::vector<std::thread> threads;
  // However this ends, the workers are told to stop and are waited for.
  struct TJoin {
    std::mutex& Mutex;
    std::condition_variable& Changed;
    bool& Stop;
    std::vector<std::thread>& Threads;
    ~TJoin() {
      {
        std::lock_guard lock(Mutex);
        Stop = true;
      }
      Changed.notify_all();
      for (std::thread& t : Threads) t.join();
    }
  } join{mutex, changed, stop, threads};
  for (std::size_t k = 0; k < workers; ++k) threads.emplace_back(work);

  for (std::size_t i = 0; i < count; ++i) {
    TSlot slot;
    {
      std::unique_lock lock(mutex);
      // The stop flag is set from outside, so it is looked at now and then; a picture no
      // worker has started by then is not started any more.
      constexpr auto kStopCheck = std::chrono::milliseconds(20);
      while (!slots[i].Done) {
        if (i >= next && StopRequested()) {
          FStopped = true;
          return;
        }
        changed.wait_for(lock, kStopCheck);
      }
      slot = std::move(slots[i]);
    }
    FFileName = FFileList[i];
    FPosition = i;
    FKind = slot.Kind;
    bool done = false;
    try {
      if (slot.Error) std::rethrow_exception(slot.Error);
      FIconFileName = slot.IconFileName;
      ForFile(FFileName, [&] { SaveFileWhole(FIconFileName, slot.Icon); });
      ++FIconsWritten;
      done = true;
      FileDone(i);
    } catch (...) {
      FileFailed(i);
    }
    {
      std::lock_guard lock(mutex);
      ++written;
    }
    changed.notify_all();
    if (done) IconWritten(i);
  }
}

void TPic2Icon::FileFailed(std::size_t index) {
  if (!FKeepGoing) throw;
  ++FFailures;
  try {
    throw;
  } catch (const std::exception& e) {
    FKeepGoing(index, e);
  }
  FileDone(index);
}

void TPic2Icon::FileDone(std::size_t index) {
  if (FProgress) FProgress(index + 1, FFileList.size(), FFileList[index]);
}

TPictureKind TPic2Icon::DetectKind(const std::string& fileName) { return DetectPictureKind(fileName); }

void TPic2Icon::LoadPicture(TPictureKind kind) {
  FAlpha.Clear();
  const TPictureSource* source = SourceOf(kind);
  if (source != nullptr && source->Loads()) LoadWith(*source);
}

void TPic2Icon::LoadWith(const TPictureSource& source) {
  FAlpha.Clear();
  FLossy = false;
  const TIconRequest request = IconRequest();
  if (!source.ChecksSizeAsItLoads())
    if (const std::optional<TPictureHeader> header = source.ReadHeader(FFileName, request)) CheckPictureSize(*header);
  TLoadedPicture picture{*FBitmap, FAlpha};
  source.Load(FFileName, request, picture);
  FLossy = picture.Lossy;
}

void TPic2Icon::LoadBitmapFile() { LoadWith(BitmapSource()); }
void TPic2Icon::LoadJpegFile() { LoadWith(JpegSource()); }
void TPic2Icon::LoadPngFile() { LoadWith(PngSource()); }
void TPic2Icon::LoadGifFile() { LoadWith(GifSource()); }
void TPic2Icon::LoadMetafileFile() { LoadWith(MetafileSource()); }
void TPic2Icon::LoadSvgFile() { LoadWith(SvgSource()); }

bool TPic2Icon::DrawsEachEntry(TPictureKind kind) const {
  const TPictureSource* source = SourceOf(kind);
  return FRequest.MultiSize() && source != nullptr && source->DrawsEachEntry();
}

namespace {

// The largest entry in one thread, the others in a second with a drawing of its own:
// drawing the largest takes about as long as all the others together.
std::vector<TRgbaImage> MakeEntriesInTwoThreads(const TVectorDrawing& drawing, const TIconFormat& format) {
  const auto pictureOf = [](const TVectorDrawing& d) {
    TVectorPicture picture;
    picture.Width = d.Width();
    picture.Height = d.Height();
    picture.AutoAlpha = d.AutoAlpha();
    picture.Draw = [&d](std::int32_t w, std::int32_t h, const TRect& rect, bool transparent) {
      return d.Draw(w, h, rect, transparent);
    };
    return picture;
  };
  const std::vector<TStretchSize>& sizes = format.Sizes;
  std::size_t largest = 0;
  for (std::size_t k = 1; k < sizes.size(); ++k)
    if (std::int64_t{sizes[k].Width} * sizes[k].Height > std::int64_t{sizes[largest].Width} * sizes[largest].Height)
      largest = k;
  TIconFormat one = format, rest = format;
  one.Sizes = {sizes[largest]};
  rest.Sizes.erase(rest.Sizes.begin() + static_cast<std::ptrdiff_t>(largest));

  std::vector<TRgbaImage> others;
  std::exception_ptr failure;
  std::thread second([&] {
    try {
      const std::unique_ptr<TVectorDrawing> twin = drawing.Twin();
      others = MakeVectorIconEntries(pictureOf(*twin), rest);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  std::vector<TRgbaImage> first;
  try {
    first = MakeVectorIconEntries(pictureOf(drawing), one);
  } catch (...) {
    second.join();
    throw;
  }
  second.join();
  if (failure) std::rethrow_exception(failure);
  others.insert(others.begin() + static_cast<std::ptrdiff_t>(largest), std::move(first.front()));
  return others;
}

}  // namespace

// Vector pictures are drawn at each entry's own size: crisp where averaging one raster
// down would blur. With several workers and a kind whose drawings may run side by side,
// the largest entry is drawn in a second thread.
std::vector<std::uint8_t> TPic2Icon::VectorIconFileImage() {
  const std::unique_ptr<TVectorDrawing> drawing = SourceOf(FKind)->OpenDrawing(FFileName);
  NameIcon();
  std::vector<TRgbaImage> entries;
  if (FJobs > 1 && FRequest.Format.Sizes.size() >= 2 && drawing->HasTwin()) {
    entries = MakeEntriesInTwoThreads(*drawing, FRequest.Format);
  } else {
    TVectorPicture picture;
    picture.Width = drawing->Width();
    picture.Height = drawing->Height();
    picture.AutoAlpha = drawing->AutoAlpha();
    picture.Draw = [&](std::int32_t w, std::int32_t h, const TRect& rect, bool transparent) {
      return drawing->Draw(w, h, rect, transparent);
    };
    entries = MakeVectorIconEntries(picture, FRequest.Format);
  }
  return IconOrCursorFileOf(entries, {drawing->Width(), drawing->Height()}, FRequest.Format, FRequest.Cursor,
                            FRequest.HotSpot);
}

void TPic2Icon::ApplyPictureSize() {
  if (FIconWidth == -1) FIconWidth = FBitmap->Width();
  if (FIconHeight == -1) FIconHeight = FBitmap->Height();
}

void TPic2Icon::SaveIconFile(TBitmap& bitmap, const std::string& iconFileName) {
  SaveFileWhole(iconFileName, IconFileImage(bitmap));
}

std::vector<std::uint8_t> TPic2Icon::IconFileImage(TBitmap& bitmap) {
  const std::int32_t w = FIconWidth, h = FIconHeight;
  TIcon icon;
  TImageList imageList(w, h);  // refuses an invalid size before anything is made

  TBitmap scaled;  // display format, white
  scaled.SetWidth(w);
  scaled.SetHeight(h);
  StretchHalftone(scaled, bitmap);
  const TColor transparent = scaled.TransparentColor();
  imageList.AddMasked(scaled, transparent);
  scaled.ReleaseImage();

  auto image = imageList.GetIcon(0);
  if (!image) throw EInvalidGraphic(PlatformStrings::SInvalidIcon);
  icon.SetImage(std::move(image));
  return icon.FileImage();
}


}  // namespace morvane
