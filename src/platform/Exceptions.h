#pragma once
// Exception classes of the platform layer and the platform's own messages.

#include <exception>
#include <initializer_list>
#include <stdexcept>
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
class EInvalidOperation : public Exception { using Exception::Exception; };
class EOutOfResources : public Exception { using Exception::Exception; };
class EConvertError : public Exception { using Exception::Exception; };
// A part of the program that cannot be had (the metafile player module, the SVG renderer
// program): a fault of the installation or the system, not of the picture.
class EComponentMissing : public Exception { using Exception::Exception; };

// A fault of this program: a broken invariant or a state that no file can bring about,
// never the refusal of a picture. It derives from std::logic_error and not from Exception,
// so that no handler written for bad files (catch (const Exception&)) takes it for one;
// the programs catch std::exception at the top, and so still show its message and end
// with exit status 1.
class EInternalError : public std::logic_error { using std::logic_error::logic_error; };

// The platform's messages that reach the user, each in one place.
namespace PlatformStrings {
inline constexpr const char* SReadError = "Stream-Lesefehler";
inline constexpr const char* SWriteError = "Stream-Schreibfehler";
inline constexpr const char* SInvalidBitmap = "Bitmap ist ungültig";
inline constexpr const char* SInvalidImageSize = "Ungültige Bildgröße";
inline constexpr const char* SInvalidImageList = "Ungültige Bilderliste";
inline constexpr const char* SInvalidIcon = "Ungültiges Symbol";
inline constexpr const char* SScanLineOutOfRange = "Zeilenindex außerhalb des gültigen Bereichs";
inline constexpr const char* SAlphaPlaneSize = "Deckkraftebene und Bild sind verschieden groß";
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
