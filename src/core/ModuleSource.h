#pragma once
// The picture source of a kind decoded by a module of its own (ModulePicture.h). A kind's
// source file is then its signature test and one TModuleKind.

#include "ModulePicture.h"
#include "PictureSource.h"

namespace morvane {

class TModuleSource : public TPictureSource {
public:
  // A picture stored turned (the file's EXIF orientation) is turned upright for multi-size
  // icons only, so that decode and the classic icon keep it as stored; a library that
  // applies the file's transforms itself (HEIF, AVIF) reports it upright.
  TModuleSource(TPictureKind kind, TModuleKind module, bool (*recognises)(const std::string&))
      : FKind(kind), FModule(module), FRecognises(recognises) {}

  TPictureKind Kind() const override { return FKind; }
  bool Recognises(const std::string& fileName) const override { return FRecognises(fileName); }
  bool ChecksSizeAsItLoads() const override { return true; }
  std::optional<TPictureHeader> ReadHeader(const std::string& fileName, const TIconRequest& request) const override;
  void Load(const std::string& fileName, const TIconRequest& request, TLoadedPicture& picture) const override;

private:
  TPictureKind FKind;
  TModuleKind FModule;
  bool (*FRecognises)(const std::string&);
};

}  // namespace morvane
