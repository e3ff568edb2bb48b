/*
 * Holds the German texts shown to the user when a metafile or an SVG document is refused or its
 * drawing fails. Several are format strings in printf notation, so whoever fills one must pass
 * arguments of the types and in the order of its placeholders. The SVG reasons are filled first,
 * and the result then becomes the second argument of SSvgRefused.
 */
#pragma once
// The messages of the metafile player and of the SVG pictures, each in one place.

namespace morvane {

namespace VectorStrings {
// TMetafile raises this for a bad size, key, checksum, record or frame alike, so the text gives no
// cause.
inline constexpr const char* SInvalidMetafile = "Metadatei ist ungültig";
inline constexpr const char* SMetafilePlayerMissing = "Metadateien können nicht abgespielt werden: %s";
// Raised by TMetafile::Draw when the player returns a negative value, after the rows have been
// written back to the bitmap.
inline constexpr const char* SMetafilePlayerFault = "Interner Fehler beim Abspielen der Metadatei";
// SVG pictures: the file's name first, then the reason.
inline constexpr const char* SInvalidSvg = "SVG-Dokument \"%s\" ist ungültig: %s";
inline constexpr const char* SSvgWithoutSize =
    "SVG-Dokument \"%s\" hat keine Größe: weder Breite und Höhe noch viewBox sind angegeben";
inline constexpr const char* SSvgSizeUnusable =
    "SVG-Dokument \"%s\" hat keine Größe: die angegebene Größe ist zu groß, nicht endlich oder nicht positiv";
// With "a.svg" and SSvgTooDeep filled with 100, this ends in "wird nicht gezeichnet: mehr als 100
// Ebenen verschachtelt".
inline constexpr const char* SSvgRefused = "SVG-Dokument \"%s\" wird nicht gezeichnet: %s";
inline constexpr const char* SSvgRendererMissing = "SVG-Dokumente können nicht gezeichnet werden: %s";
// The reasons of SSvgRefused.
inline constexpr const char* SSvgTooLarge = "größer als %d Bytes";
inline constexpr const char* SSvgEntitiesTooLarge = "Entitäten ergeben mehr als %d Bytes";
inline constexpr const char* SSvgTooManyEntityReferences = "mehr als %d Entitätsverweise";
inline constexpr const char* SSvgEntityRecursive = "Entität \"%s\" enthält sich selbst";
inline constexpr const char* SSvgParameterEntity = "Parameter-Entitäten werden nicht unterstützt";
inline constexpr const char* SSvgExternalEntity = "externe Entität \"%s\" wird nicht geladen";
inline constexpr const char* SSvgTooManyElements = "mehr als %d Elemente";
inline constexpr const char* SSvgTooManyInstances = "use-Verweise ergeben mehr als %d Elemente";
inline constexpr const char* SSvgTooManyFiltered = "mehr als %d Filterschritte";
inline constexpr const char* SSvgFiltersTooLarge = "Filter über mehr als %d Bildpunkte";
inline constexpr const char* SSvgImagesTooLarge = "eingebettete Bilder mit mehr als %d Bildpunkten";
inline constexpr const char* SSvgImageUnknown = "eingebettetes Bild in unbekanntem Format";
inline constexpr const char* SSvgRenderTooSlow = "Zeichnen braucht mehr als %d Sekunden Rechenzeit";
inline constexpr const char* SSvgRendererFailed = "der Zeichner ist abgebrochen (%s)";
inline constexpr const char* SSvgTooDeep = "mehr als %d Ebenen verschachtelt";
inline constexpr const char* SSvgEncodingUnsupported = "Zeichenkodierung \"%s\" wird nicht unterstützt";
// Takes four integers: width, height, the limit for one side and the limit for the whole area.
inline constexpr const char* SSvgSurfaceTooLarge =
    "Zeichenfläche von %d x %d Bildpunkten ist zu groß (höchstens %d je Seite, %d insgesamt)";
}  // namespace VectorStrings

}  // namespace morvane
