#pragma once
// The window's own texts beyond its captions: the status line under the preview.

namespace morvane::UiStrings {

// Before anything is opened.
inline constexpr const char* SReady = "Open pictures (Ctrl+O), or drop them onto the window.";
// After opening: one picture (its name, width, height), or several (their count first).
inline constexpr const char* SOnePicture = "%s, %d × %d pixels";
inline constexpr const char* SSeveralPictures = "%d pictures chosen; showing %s, %d × %d pixels";
// A picked picture that could not be opened: its name and the reason.
inline constexpr const char* SOpenFailed = "Cannot open %s: %s";
// A picked name that is no file: what opening it says, or this when opening says nothing.
inline constexpr const char* SNotAFile = "%s is not a file.";
// A dropped folder (or one named on the command line) that holds no picture.
inline constexpr const char* SNoPicturesIn = "No pictures in %s.";
// After a batch: how many icon files were written, and where.
inline constexpr const char* SOneIconWritten = "1 icon written in %s";
inline constexpr const char* SIconsWritten = "%d icons written in %s";
inline constexpr const char* SIconsWrittenInFolders = "%d icons written in %d folders, the last in %s";
// After a batch that stopped: the file it stopped at and the error box's text, after what
// was written before it, if anything.
inline constexpr const char* SBatchStopped = "Stopped at %s: %s";
inline constexpr const char* SBatchStoppedAfter = "%s; stopped at %s: %s";
// The choice of icon layout under the preview.
inline constexpr const char* SLayoutLabel = "Icon";
inline constexpr const char* SLayoutClassic = "Classic (one size)";
inline constexpr const char* SLayoutWindows = "Windows (16 to 256)";
inline constexpr const char* SLayoutFavicon = "Favicon (16, 32, 48)";
inline constexpr const char* SLayoutCustom = "Custom sizes";
inline constexpr const char* SFitLabel = "Fit";
inline constexpr const char* SFitStretch = "Stretch";
inline constexpr const char* SFitKeep = "Keep proportions";
inline constexpr const char* STransparencyLabel = "Transparency";
inline constexpr const char* STransparencyAuto = "Automatic";
inline constexpr const char* STransparencyAlpha = "The picture's own";
inline constexpr const char* STransparencyKey = "Bottom-left colour";
inline constexpr const char* STransparencyNone = "None";
inline constexpr const char* SPlaceLabel = "Icons go";
inline constexpr const char* SPlaceBeside = "Beside each picture";
inline constexpr const char* SPlaceFolder = "In one folder";
inline constexpr const char* SChooseFolder = "Folder…";
inline constexpr const char* SChooseFolderTitle = "Folder for the Icons";
// Custom sizes that do not read, as typed.
inline constexpr const char* SBadCustomSizes =
    "The sizes \"%s\" do not read: give N or WxH, each side 1 to 256, separated by commas (16,32,48x48).";
// A picked icon or cursor file, whose entries a multi-size icon takes.
inline constexpr const char* SIconSource = "%s, an icon or cursor file";
// While a batch runs: icons written of the batch's pictures, and the picture at hand.
inline constexpr const char* SBatchProgress = "%d of %d icons written; now %s";
inline constexpr const char* SCancel = "Cancel";
inline constexpr const char* SCancelling = "Cancelling after the icons being made…";
// A batch that was cancelled: what was written, and the first picture left out.
inline constexpr const char* SBatchCancelled = "%s; cancelled before %s";
inline constexpr const char* SBatchCancelledNone = "Cancelled before %s; no icon written";
// The button that shows the icons' folder in the desktop's file manager.
inline constexpr const char* SOpenFolder = "Open Folder";
inline constexpr const char* SOpenFolderFailed = "No file manager could show %s.";

}  // namespace morvane::UiStrings
