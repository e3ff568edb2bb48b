#pragma once
// Writing a whole output file at once, so that a failure never leaves a half-written file.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Streams.h"

namespace morvane {

// Writes the bytes as the file of that name, replacing any regular file of that name. The
// bytes go to a temporary file in the same folder (one without a name where the system
// offers it, else one with a short name), which takes the target's name only when
// complete, so a failure or an interruption never leaves a half-written file, a stray
// temporary file or a destroyed old one. SIGINT and SIGTERM that arrive meanwhile, in
// whichever thread, remove the temporary files of every write under way before they end
// the process. Any number of threads may write at once.
// A replaced file keeps its permission bits (not set-user-ID, set-group-ID or sticky) and
// the new one is flushed to disk before it takes the old one's place. A file that cannot
// be made raises EFCreateError ("Datei "%s" kann nicht erstellt werden. %s"): also an
// existing file the user may not write ("Permission denied"), a folder ("Is a directory")
// and any other name that is no regular file ("Not a regular file"), none of which is
// touched.
void SaveFileWhole(const std::string& fileName, const std::vector<std::uint8_t>& bytes);
// The same for what write puts into the stream it is given, which goes straight to the
// temporary file: no copy of the whole file is held in memory. A write that fails ends in
// EFCreateError with the system's reason; any other error of write is passed on, the
// temporary file removed.
void SaveFileWhole(const std::string& fileName, const std::function<void(TStream&)>& write);

// For tests: whether the system's unnamed temporary files are used where available (they
// are unless switched off here); a function called once the temporary file exists, with
// its name (empty for an unnamed one); and one called when the complete temporary file
// has its short name and is about to take the target's, with that name. An empty
// function removes a hook. Set them before any thread writes.
void UseUnnamedTemporaryFiles(bool use);
void SetTemporaryFileHook(std::function<void(const std::string& tempName)> hook);
void SetBeforeRenameHook(std::function<void(const std::string& tempName)> hook);

}  // namespace morvane
