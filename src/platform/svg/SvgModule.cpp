/*
 * Opens the SVG renderer module on first demand and keeps the outcome, interface or error text,
 * for later calls.
 */
#include <string>

#include "Exceptions.h"
#include "PluginModule.h"
#include "SvgPlugin.h"

namespace morvane {

namespace {

struct TLoaded {
  // Stays null unless the module opened and its version matched.
  const TSvgPluginApi* Api = nullptr;
  std::string Error;
};

TLoaded Load() {
  TLoaded loaded;
  void* entry = OpenPluginModule(MORVANE_SVG_MODULE_NAME, MORVANE_SVG_MODULE_RELDIR, "morvane_svg_plugin", loaded.Error);
  if (entry == nullptr) return loaded;
  const TSvgPluginApi* api = reinterpret_cast<TSvgPluginEntry>(entry)();
  if (api == nullptr || api->Version != kSvgPluginVersion) {
    loaded.Error = MORVANE_SVG_MODULE_NAME ": not an SVG renderer of this version";
    return loaded;
  }
  loaded.Api = api;
  return loaded;
}

}  // namespace

const TSvgPluginApi& SvgPlugin() {
  // Initialised once even when threads race; a failed load is kept too, so later calls throw the
  // same reason without retrying.
  static const TLoaded loaded = Load();
  if (loaded.Api == nullptr)
    throw EInvalidGraphic(FormatMessage(PlatformStrings::SSvgRendererMissing, {loaded.Error}));
  return *loaded.Api;
}

}  // namespace morvane
