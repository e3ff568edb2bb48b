/*
 * Finds files that belong to the program and loads modules from them. OpenPluginModule takes its
 * path from FindProgramFile, which builds its candidates on the folder ProgramFolder reads. An
 * empty path ends the attempt with the reason already in error.
 */
#include "PluginModule.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <vector>

namespace morvane {

namespace {

// The folder of the running program.
std::string ProgramFolder() {
  char path[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  const std::string exe(path, static_cast<std::size_t>(n));
  const std::size_t slash = exe.find_last_of('/');
  return slash == std::string::npos ? "." : exe.substr(0, slash);
}

}  // namespace

std::string FindProgramFile(const std::string& fileName, const std::string& relDir, std::string& error) {
  const std::string folder = ProgramFolder();
  const std::vector<std::string> candidates = {folder + "/" + fileName, folder + "/" + relDir + "/" + fileName};
  for (const std::string& path : candidates)
    if (::access(path.c_str(), F_OK) == 0) return path;
  error = candidates.front() + ": not found";
  return {};
}

void* OpenPluginModule(const std::string& fileName, const std::string& relDir, const char* entrySymbol,
                       std::string& error) {
  const std::string path = FindProgramFile(fileName, relDir, error);
  if (path.empty()) return nullptr;
  // RTLD_NOW makes a module with unresolved functions fail here instead of at a later call;
  // RTLD_LOCAL keeps its symbols from resolving those of libraries loaded afterwards.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    error = why ? why : path;
    return nullptr;
  }
  void* entry = ::dlsym(handle, entrySymbol);
  if (entry == nullptr) error = path + ": " + entrySymbol + " missing";
  return entry;
}

}  // namespace morvane
