#pragma once
// Exception classes of the platform layer and the platform's own messages.

#include <exception>
#include <initializer_list>
#include <string>

namespace morvane {

// Base of every error this system raises: an exception that carries its message text.
class Exception : public std::exception {
public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Message() const noexcept { return FMessage; }

private:
  std::string FMessage;
};

class EStreamError : public Exception { using Exception::Exception; };
class EReadError : public EStreamError { using EStreamError::EStreamError; };
class EWriteError : public EStreamError { using EStreamError::EStreamError; };
class EFOpenError : public EStreamError { using EStreamError::EStreamError; };
class EFCreateError : public EStreamError { using EStreamError::EStreamError; };
class EInvalidGraphic : public Exception { using Exception::Exception; };
class EInvalidGraphicOperation : public Exception { using Exception::Exception; };
class EInvalidOperation : public Exception { using Exception::Exception; };
class EOutOfResources : public Exception { using Exception::Exception; };
class EConvertError : public Exception { using Exception::Exception; };

// The platform's messages that reach the user, each in one place.
namespace PlatformStrings {
inline constexpr const char* SReadError = "Stream-Lesefehler";
inline constexpr const char* SWriteError = "Stream-Schreibfehler";
inline constexpr const char* SInvalidBitmap = "Bitmap ist ungültig";
inline constexpr const char* SInvalidImageSize = "Ungültige Bildgröße";
inline constexpr const char* SInvalidImageList = "Ungültige Bilderliste";
inline constexpr const char* SInvalidIcon = "Ungültiges Symbol";
inline constexpr const char* SScanLineOutOfRange = "Zeilenindex außerhalb des gültigen Bereichs";
inline constexpr const char* SInvalidMetafile = "Metadatei ist ungültig";
inline constexpr const char* SMetafilePlayerMissing = "Metadateien können nicht abgespielt werden: %s";
// SVG pictures: the file's name first, then the reason.
inline constexpr const char* SInvalidSvg = "SVG-Dokument \"%s\" ist ungültig: %s";
inline constexpr const char* SSvgWithoutSize =
    "SVG-Dokument \"%s\" hat keine Größe: weder Breite und Höhe noch viewBox sind angegeben";
inline constexpr const char* SSvgSizeUnusable =
    "SVG-Dokument \"%s\" hat keine Größe: die angegebene Größe ist zu groß, nicht endlich oder nicht positiv";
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
inline constexpr const char* SSvgSurfaceTooLarge =
    "Zeichenfläche von %d x %d Bildpunkten ist zu groß (höchstens %d je Seite, %d insgesamt)";
inline constexpr const char* SFOpenErrorEx = "Datei %s kann nicht geöffnet werden. %s";
inline constexpr const char* SFCreateErrorEx = "Datei \"%s\" kann nicht erstellt werden. %s";
// The reason given in the open and create errors for a name that is no regular file (a
// FIFO, a device, a socket), in the words the system uses for its own reasons.
inline constexpr const char* SNotRegularFile = "Not a regular file";
inline constexpr const char* SJPEGError = "JPEG-Fehler #%d";
inline constexpr const char* SJPEGTooManyScans = "Zu viele Scans im JPEG-Bild (mehr als %d)";
inline constexpr const char* SInvalidInteger = "'%s' is not a valid integer value";
}  // namespace PlatformStrings

// Fills the %s and %d places of a message pattern, in order, with the given texts.
// "%%" gives a single "%". Places beyond the given texts stay as they are.
std::string FormatMessage(const char* pattern, std::initializer_list<std::string> args);

// The C library's text for an error number (what the system says about a failed call).
std::string SystemErrorText(int errorNumber);

}  // namespace morvane
