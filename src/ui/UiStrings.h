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
// The button that shows the icons' folder in the desktop's file manager.
inline constexpr const char* SOpenFolder = "Open Folder";
inline constexpr const char* SOpenFolderFailed = "No file manager could show %s.";

}  // namespace morvane::UiStrings
