/*
 * Loads the metafile player's module on first use and hands out its function table; a load that
 * reports an error is remembered, so later calls throw the same reason without trying again.
 */
#include "WmfPlugin.h"

#include <mutex>
#include <string>

#include "Exceptions.h"
#include "PluginModule.h"
#include "VectorStrings.h"

namespace morvane {

namespace {

struct TLoaded {
  const TWmfPluginApi* Api = nullptr;
  std::string Error;
};

TLoaded Load() {
  TLoaded loaded;
  void* entry = OpenPluginModule(MORVANE_WMF_MODULE_NAME, MORVANE_WMF_MODULE_RELDIR, "morvane_wmf_plugin", loaded.Error);
  if (entry == nullptr) return loaded;
  const TWmfPluginApi* api = reinterpret_cast<TWmfPluginEntry>(entry)();
  if (api == nullptr || api->Version != kWmfPluginVersion) {
    loaded.Error = MORVANE_WMF_MODULE_NAME ": not a metafile player of this version";
    return loaded;
  }
  loaded.Api = api;
  return loaded;
}

}  // namespace

std::mutex& MetafilePlayerLock() {
  // WmfPlugin does not take this lock; callers hold it themselves.
  static std::mutex playing;
  return playing;
}

const TWmfPluginApi& WmfPlugin() {
  // Concurrent first callers wait here until one of them has finished loading.
  static const TLoaded loaded = Load();
  if (loaded.Api == nullptr)
    throw EComponentMissing(FormatMessage(VectorStrings::SMetafilePlayerMissing, {loaded.Error}));
  return *loaded.Api;
}

}  // namespace morvane
