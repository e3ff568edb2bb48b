/*
 * Shared steps for image readers. StartLoading releases the old image, records the stream and its
 * position, then needs ReadImageInfo to succeed; StartProgress afterwards sizes the progress band
 * from the width found there. FindPercent turns a row number into a rounded percentage and notes
 * which rows share it.
 */
#include "ReaderBase.h"

#include <algorithm>

#include "Exceptions.h"
#include "GraphicStrings.h"

namespace morvane {

TGraphicExGraphic::TGraphicExGraphic() : FColorMgr(std::make_unique<TColorManager>()) {}

TGraphicExGraphic::~TGraphicExGraphic() = default;

void TGraphicExGraphic::Assign(const TBitmap& source) {
  if (const auto* reader = dynamic_cast<const TGraphicExGraphic*>(&source)) FImageInfo = reader->FImageInfo;
  TBitmap::Assign(source);
}

bool TGraphicExGraphic::CanReadStream(TStream&) { return false; }

// Clears the old facts and answers false, so StartLoading throws unless a reader overrides this.
bool TGraphicExGraphic::ReadImageInfo(TStream&, std::uint32_t) {
  FImageInfo.Reset();
  return false;
}

void TGraphicExGraphic::StartLoading(TStream& stream, const char* formatName) {
  ReleaseImage();
  FStartPosition = static_cast<std::int32_t>(stream.Position());
  FInputStream = &stream;
  if (!ReadImageInfo(stream, 0))
    throw EInvalidGraphic(FormatMessage(GraphicStrings::SInvalidImage, {formatName}));
}

void TGraphicExGraphic::StartProgress() {
  FProgressBand = TRect{0, 0, static_cast<std::int32_t>(FImageInfo.ImageWidth), 1};
  StageProgress(psStarting, GraphicStrings::SPreparing);
}

void TGraphicExGraphic::StageProgress(TProgressStage stage, const std::string& message) {
  // Only a starting stage carries its message; others send an empty one.
  Progress(this, stage, 0, false, FProgressBand, stage == psStarting ? message : std::string());
}

void TGraphicExGraphic::NextStage(const std::string& message) {
  StageProgress(psEnding);
  StageProgress(psStarting, message);
}

void TGraphicExGraphic::FindPercent(std::int64_t rowNumber, std::int64_t height) {
  std::int64_t percent = 0;
  if (height > 0) percent = (rowNumber * 200 + height) / (2 * height);
  FPercent = static_cast<std::uint8_t>(std::clamp<std::int64_t>(percent, 0, 255));
  // The row numbers [from, to) that give the same percentage, so that those that follow
  // are told without a division: percentage q is given by the n with
  // (2q - 1) x height <= 200 n < (2q + 1) x height.
  FPercentHeight = height;
  // An empty range, which stays when height is not positive or the row is negative.
  FPercentFrom = FPercentTo = 0;
  if (height > 0 && rowNumber >= 0) {
    const std::int64_t q = FPercent;
    const std::int64_t low = (2 * q - 1) * height;
    // Both ends round up: row 3 of 300 gives q = 1, low = 300 and the range [2, 5).
    FPercentFrom = low <= 0 ? 0 : (low + 199) / 200;
    // 255 is the clamp's ceiling, so all later rows share it.
    FPercentTo = q == 255 ? INT64_MAX : ((2 * q + 1) * height + 199) / 200;
  }
}

}  // namespace morvane
