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

}  // namespace morvane::IconStrings
