#pragma once
// Messages of the reader of icon and cursor files.

namespace morvane::IconStrings {

// The first six bytes are no icon or cursor directory.
inline constexpr const char* SNotIconFile = "Keine Symbol- oder Cursordatei";
// A file whose directory is recognised but whose content is refused: the reason follows.
inline constexpr const char* SInvalidIconFile = "Ungültige Symboldatei: %s";
inline constexpr const char* SInvalidCursorFile = "Ungültige Cursordatei: %s";

// The reasons. Images are counted from 1, in the directory's order.
inline constexpr const char* SNoImages = "sie enthält kein Bild";
inline constexpr const char* SDirectoryTruncated = "das Verzeichnis nennt %d Bilder, die Datei hat nur Platz für %d";
inline constexpr const char* SImageOutsideFile = "Bild %d liegt außerhalb der Datei (%d Bytes ab %d, die Datei hat %d)";
inline constexpr const char* SImageInDirectory = "Bild %d beginnt im Verzeichnis (bei %d)";
inline constexpr const char* SImagesOverlap = "Bild %d überschneidet sich mit Bild %d";
inline constexpr const char* SImageHeaderTruncated = "Bild %d ist kürzer als sein Kopf";
inline constexpr const char* SImageHeaderSize = "Bild %d hat eine ungültige Kopfgröße (%d Bytes, %d vorhanden)";
inline constexpr const char* SImageSize = "Bild %d hat eine ungültige Größe (%d x %d)";
inline constexpr const char* SImageFormat = "Bild %d hat ein nicht unterstütztes Format (%d Bit, Kompression %d)";
inline constexpr const char* SImagePalette = "Bild %d nennt %d Palettenfarben, höchstens %d sind möglich";
inline constexpr const char* SImageTruncated = "Bild %d ist unvollständig (%d Bytes nötig, %d vorhanden)";
inline constexpr const char* SPngHeader = "Bild %d ist ein PNG-Bild ohne gültigen Kopf";

// DecodeBitmap asked for a PNG entry, which the PNG reader decodes.
inline constexpr const char* SImageIsPng = "Bild %d ist ein PNG-Bild";

// What the inspection of an icon or cursor file warns of. Entries are counted from 1.
inline constexpr const char* SWarnUnreadable = "entry %d cannot be read: %s";
inline constexpr const char* SWarnDirectory = "the directory cannot be read whole: %s";
inline constexpr const char* SWarnLargeBitmap = "entry %d is %d x %d stored as a bitmap; PNG is what programs expect at 256";
inline constexpr const char* SWarnPngAfterBitmap = "entry %d is PNG data placed after the bitmap data of entry %d";
inline constexpr const char* SWarnAlphaAllZero = "entry %d is a 32-bit bitmap whose fourth bytes are all 0; only its mask makes it transparent";
inline constexpr const char* SWarnMaskDisagrees = "entry %d has a mask that disagrees with alpha 0 at %d pixels";
inline constexpr const char* SWarnOverlap = "entries %d and %d overlap in the file";
inline constexpr const char* SWarnDirectorySize = "entry %d is listed as %d x %d but its image is %d x %d";
inline constexpr const char* SWarnDirectoryBits = "entry %d is listed with %d bits per pixel but its image has %d";
inline constexpr const char* SWarnDirectoryBytes = "entry %d is listed with %d bytes but its image takes %d";
inline constexpr const char* SWarnSizeTwice = "entries %d and %d are both %d x %d at %d bits per pixel";

}  // namespace morvane::IconStrings
