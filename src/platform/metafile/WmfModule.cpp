#include "WmfPlugin.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Exceptions.h"

namespace morvane {

namespace {

struct TLoaded {
  const TWmfPluginApi* Api = nullptr;
  std::string Error;
};

// The folder of the running program.
std::string ProgramFolder() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  const std::string exe(path, static_cast<std::size_t>(n));
  const std::size_t slash = exe.find_last_of('/');
  return slash == std::string::npos ? "." : exe.substr(0, slash);
}

// The module is looked for beside the program (the build tree) and where the installation
// puts it relative to the program; never through a search path or the environment.
TLoaded Load() {
  const std::string folder = ProgramFolder();
  const std::vector<std::string> candidates = {folder + "/" MORVANE_WMF_MODULE_NAME,
                                               folder + "/" MORVANE_WMF_MODULE_RELDIR "/" MORVANE_WMF_MODULE_NAME};
  TLoaded loaded;
  for (const std::string& path : candidates) {
    if (::access(path.c_str(), F_OK) != 0) continue;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      loaded.Error = why ? why : path;
      return loaded;
    }
    auto entry = reinterpret_cast<TWmfPluginEntry>(::dlsym(handle, "morvane_wmf_plugin"));
    const TWmfPluginApi* api = entry ? entry() : nullptr;
    if (api == nullptr || api->Version != kWmfPluginVersion) {
      loaded.Error = path + ": not a metafile player of this version";
      return loaded;
    }
    loaded.Api = api;  // kept loaded for the life of the process
    return loaded;
  }
  loaded.Error = candidates.front() + ": not found";
  return loaded;
}

}  // namespace

const TWmfPluginApi& WmfPlugin() {
  // Runs once; a failed load is kept too, so later calls raise the same error without trying
  // again.
  static const TLoaded loaded = Load();
  if (loaded.Api == nullptr)
    throw EInvalidGraphic(FormatMessage(PlatformStrings::SMetafilePlayerMissing, {loaded.Error}));
  return *loaded.Api;
}

}  // namespace morvane
