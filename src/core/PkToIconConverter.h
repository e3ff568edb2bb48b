#pragma once
// TPic2Icon: turns a list of picture files into icon files beside them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "PkCommonPicFunctions.h"

namespace morvane {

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

  TPictureKind DetectKind(const std::string& fileName);
  void LoadPicture(TPictureKind kind);
  void LoadBitmapFile();
  void LoadJpegFile();
  void LoadPngFile();
  void LoadGifFile();
  void LoadMetafileFile();
  void ApplyPictureSize();
  void SaveIconFile(TBitmap& bitmap, const std::string& iconFileName);

  std::int32_t IconWidth() const { return FIconWidth; }
  void SetIconWidth(std::int32_t value) { FIconWidth = value; }
  std::int32_t IconHeight() const { return FIconHeight; }
  void SetIconHeight(std::int32_t value) { FIconHeight = value; }

  const std::string& FileName() const { return FFileName; }
  TPictureKind Kind() const { return FKind; }
  const std::string& IconFileName() const { return FIconFileName; }
  const std::vector<std::string>& FileList() const { return FFileList; }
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
};

// Empties a bitmap and resets it to what a new one is: the display's format, no palette,
// no transparency. The loaders that draw onto the picture bitmap start from this, so that
// a picture never depends on the file loaded before it.
void StartFromEmptyBitmap(TBitmap& bitmap);

}  // namespace morvane
