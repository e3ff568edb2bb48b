#pragma once
// libheif's HEVC decoder as this module registers it: libde265, as libheif's own plugin
// drives it, but with several worker threads, which libheif's plugin does not offer (it
// starts one). libde265 decodes the rows of a picture coded with wavefronts (x265's
// default) side by side.

#include <libheif/heif_plugin.h>

namespace morvane::heif {

// The plugin, registered once with heif_register_decoder_plugin; it outranks libheif's.
const heif_decoder_plugin& HevcDecoderPlugin();

}  // namespace morvane::heif
