#pragma once
// TPic2Icon: turns a list of picture files into icon files beside them.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "AlphaStretch.h"
#include "Bitmap.h"
#include "IconEntries.h"
#include "IconRequest.h"
#include "PictureSource.h"
#include "PkCommonPicFunctions.h"

namespace morvane {

// Two pictures of a batch (list indices, in order) whose icons would have the same name,
// when an output folder gathers them; the same picture listed twice is no such pair.
std::optional<std::pair<std::size_t, std::size_t>> FindSharedIconName(const TIconRequest& request,
                                                                      const std::vector<std::string>& files);
// The message refusing such a pair.
std::string SharedIconNameMessage(const TIconRequest& request, const std::vector<std::string>& files,
                                  const std::pair<std::size_t, std::size_t>& pair);

class TPic2Icon {
public:
  // Create: the current file; an empty picture bitmap and an empty list.
  explicit TPic2Icon(const std::string& fileName);
  virtual ~TPic2Icon();
  TPic2Icon(const TPic2Icon&) = delete;
  TPic2Icon& operator=(const TPic2Icon&) = delete;

  // Copies the list when it has at least one entry; an empty list changes nothing.
  void SetFileList(const std::vector<std::string>& fileList);
  // Loads the current file (or the list's first when the current one does not exist) and
  // returns the converter's own picture bitmap; nullptr when there is nothing to load.
  TBitmap* GetPicture();
  // The batch: one icon file per list entry. Any error ends the batch and propagates.
  void ConvertAll();

  // The bytes of the icon file the batch would write for the picture, of the icon
  // request as it stands; nothing is written. Errors are the batch's.
  std::vector<std::uint8_t> IconFileFor(const std::string& fileName) { return PrepareIcon(fileName); }

  TPictureKind DetectKind(const std::string& fileName);
  // Raises the converter's error for a file of a kind it has no loader for (unknown, or an
  // icon or cursor file, which only multi-size icons take); a file that cannot be opened
  // raises its open error instead.
  static void CheckSupported(const std::string& fileName, TPictureKind kind, bool multiSize = false);
  void LoadPicture(TPictureKind kind);
  void LoadBitmapFile();
  void LoadJpegFile();
  void LoadPngFile();
  void LoadGifFile();
  void LoadMetafileFile();
  void LoadSvgFile();
  void ApplyPictureSize();
  void SaveIconFile(TBitmap& bitmap, const std::string& iconFileName);
  // The classic icon file's bytes: what SaveIconFile writes.
  std::vector<std::uint8_t> IconFileImage(TBitmap& bitmap);

  std::int32_t IconWidth() const { return FIconWidth; }
  void SetIconWidth(std::int32_t value) { FIconWidth = value; }
  std::int32_t IconHeight() const { return FIconHeight; }
  void SetIconHeight(std::int32_t value) { FIconHeight = value; }

  // How many files ConvertAll works on at once (1, the default, one after another). The
  // batch behaves the same either way: icons are written in list order and the first
  // failing file ends it with nothing written after it.
  int Jobs() const { return FJobs; }
  void SetJobs(int value) { FJobs = std::max(value, 1); }
  // With keep-going, a file that fails is reported to the failure callback and the batch
  // goes on with the next; a batch refused before anything is written (an icon that would
  // replace another picture) still stops at once. Off by default: the first failure ends
  // the batch.
  using TFailureReport = std::function<void(std::size_t index, const std::exception& error)>;
  void SetKeepGoing(TFailureReport report) { FKeepGoing = std::move(report); }
  std::size_t Failures() const { return FFailures; }
  // Called after each file of the batch, written or failed, in list order.
  using TProgressReport = std::function<void(std::size_t done, std::size_t count, const std::string& fileName)>;
  void SetProgress(TProgressReport report) { FProgress = std::move(report); }

  // Whether JPEG pictures are decoded at the smallest of libjpeg's reduced scales (1/2,
  // 1/4, 1/8) that still covers every icon entry, before the averaging stretch. Off by
  // default: the picture as the window shows it is decoded at full size.
  bool ReducedJpegScale() const { return FRequest.ReducedJpegScale; }
  void SetReducedJpegScale(bool value) { FRequest.ReducedJpegScale = value; }

  // Watching and stopping a batch. OnIconWritten is called on ConvertAll's thread after
  // each icon file is written, with the picture's index in the list and the icon's name.
  // Once the stop flag is set no further picture starts: the icons already being made are
  // written, and ConvertAll returns with Stopped() true and the list kept.
  std::function<void(std::size_t index, const std::string& iconFileName)> OnIconWritten;
  void SetStopFlag(const std::atomic<bool>* flag) { FStopFlag = flag; }
  bool Stopped() const { return FStopped; }

  // What icon the batch makes, as one value: its Width and Height are IconWidth and
  // IconHeight.
  TIconRequest IconRequest() const;
  void SetIconRequest(const TIconRequest& request);
  // The icon layout of the batch: without sizes (the default) each picture becomes the
  // classic single-image icon of IconWidth x IconHeight; with sizes, a multi-size icon.
  const TIconFormat& IconFormat() const { return FRequest.Format; }
  void SetIconFormat(const TIconFormat& format) { FRequest.Format = format; }
  // Whether loading gathers the picture's own opacity (only a multi-size icon uses it).
  bool WantsPictureAlpha() const { return FRequest.WantsPictureAlpha(); }
  // The opacity of the picture last loaded, when WantsPictureAlpha().
  const TPictureAlpha& PictureAlpha() const { return FAlpha; }
  // Whether the colours of the picture last loaded were coded lossily.
  bool PictureLossy() const { return FLossy; }

  const std::string& FileName() const { return FFileName; }
  TPictureKind Kind() const { return FKind; }
  const std::string& IconFileName() const { return FIconFileName; }
  const std::vector<std::string>& FileList() const { return FFileList; }
  // Where the last batch stood: the list index of its current entry (the failing one
  // when it stopped) and how many icons it wrote.
  std::size_t Position() const { return FPosition; }
  std::size_t IconsWritten() const { return FIconsWritten; }
  TBitmap& Bitmap() { return *FBitmap; }

  // The icon file name for a picture file: its extension replaced by ".ico".
  static std::string IconFileNameFor(const std::string& fileName);

private:
  std::string FFileName;
  TPictureKind FKind = picUnknown;
  std::int32_t FIconHeight = 0;
  std::int32_t FIconWidth = 0;
  std::unique_ptr<TBitmap> FBitmap;
  std::string FIconFileName;
  std::vector<std::string> FFileList;
  // The rest of the icon request; its Width and Height stay unused beside FIconWidth and
  // FIconHeight.
  TIconRequest FRequest;
  TPictureAlpha FAlpha;
  bool FLossy = false;
  int FJobs = 1;
  std::size_t FPosition = 0;
  std::size_t FIconsWritten = 0;
  std::size_t FFailures = 0;
  TFailureReport FKeepGoing;
  TProgressReport FProgress;

  // Ends the file at index: its failure (the exception being handled) goes to the
  // keep-going report or on to the caller; the progress report hears of it either way.
  void FileFailed(std::size_t index);
  void FileDone(std::size_t index);
  const std::atomic<bool>* FStopFlag = nullptr;
  bool FStopped = false;

  bool StopRequested() const { return FStopFlag != nullptr && FStopFlag->load(std::memory_order_relaxed); }
  void IconWritten(std::size_t index);

  // One entry of the batch up to its icon's bytes: kind, load, icon name, size rule.
  std::vector<std::uint8_t> PrepareIcon(const std::string& fileName);
  void ConvertInParallel();
  // Refuses a batch in which a picture's icon would replace another picture of it, or
  // two pictures' icons would share a name.
  void CheckNoIconReplacesAPicture();
  // The icon file name for FFileName; refuses one that would replace the picture.
  void NameIcon();
  // Loads FFileName through the kind's source: its header's size checked first.
  void LoadWith(const TPictureSource& source);
  // Whether the icon's entries are each drawn from the picture at their own size (vector
  // pictures into a multi-size icon) rather than stretched from the picture bitmap.
  bool DrawsEachEntry(TPictureKind kind) const;
  // Opens the vector picture FFileName and draws the multi-size icon's entries from it.
  std::vector<std::uint8_t> VectorIconFileImage();
};

}  // namespace morvane
