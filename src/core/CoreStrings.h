/*
 * Holds message templates whose %s places are filled from an argument list; a change of wording
 * has to keep their number and order in step with the callers.
 */
#pragma once
// Messages of the converter's own checks.

namespace morvane::CoreStrings {

inline constexpr const char* SUnsupportedPicture =
    "Cannot make an icon of %s: it is not a picture in a supported format.";
inline constexpr const char* SOutOfMemory = "Zu wenig Arbeitsspeicher für \"%s\".";
inline constexpr const char* SIconWouldReplaceInput =
    "Cannot make an icon of %s: the icon file would replace the picture itself.";
inline constexpr const char* SIconWouldReplaceOtherInput =
    "Cannot make an icon of %s: the icon file would replace %s, another picture of the batch.";
inline constexpr const char* SIconsWouldShareAName =
    "Cannot make icons of %s and %s: both icons would be %s.";
// Takes file, width and height; the limit in the text repeats kMaxIconEntrySide and has to follow
// it.
inline constexpr const char* SEntrySideOutOfRange =
    "Cannot make an entry of %s at its own size, %s x %s: each side of an entry is 1 to 256 (give --sizes).";
// Takes the earlier file, the later one, then the shared width and height.
inline constexpr const char* SEntriesOfOneSize = "Cannot combine %s and %s: both give an entry of %s x %s.";
inline constexpr const char* SDecodeWouldReplaceInput = "Cannot decode %s: the output file would replace the picture itself.";

}  // namespace morvane::CoreStrings
