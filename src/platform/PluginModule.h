#pragma once
// Modules that the program opens when it first needs them (the metafile player, the SVG
// renderer), so that a process that meets no such picture maps none of their libraries.

#include <string>

namespace morvane {

// The path of a file that belongs to the program (a module, a helper program), looked for
// beside the running program (the build tree) and in the folder relDir relative to it
// (the installation); never through a search path or the environment. Empty, with the
// reason in error, when it is in neither.
std::string FindProgramFile(const std::string& fileName, const std::string& relDir, std::string& error);

// Opens the module of that file name, looked for beside the running program (the build
// tree) and in the folder relReldir relative to it (the installation); never through a
// search path or the environment. Returns the address of its entry symbol, or null with
// the reason in error. A module once opened stays loaded for the life of the process.
void* OpenPluginModule(const std::string& fileName, const std::string& relDir, const char* entrySymbol,
                       std::string& error);

}  // namespace morvane
