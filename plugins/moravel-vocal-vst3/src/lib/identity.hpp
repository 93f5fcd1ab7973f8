// The two builds of the rack plug-in as one record each: what differs between the accompaniment
// plug-in and the vocal plug-in. The wrapper's compile-time description is DistrhoPluginInfo.h.
#pragma once

#include "identity.h"

#include "moravel_vocal_ipc/lib.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace moravel::plugin {

inline constexpr std::string_view plugin_vendor = MORAVEL_PLUGIN_VENDOR;
inline constexpr std::string_view plugin_version = MORAVEL_PLUGIN_VERSION;
inline constexpr std::string_view plugin_url = MORAVEL_PLUGIN_URL;
inline constexpr std::string_view plugin_description = MORAVEL_PLUGIN_DESCRIPTION;
inline constexpr std::string_view log_echo_prefix = "[MoravelVST3] ";

struct BuildVariant {
  std::string_view name;           // CLAP name, VST3 class name, editor title
  std::string_view label;          // bundle and binary name
  std::string_view clap_id;
  std::string_view vst3_class_id;  // 16 bytes, handed to hosts as they stand
  std::string_view log_file_name;
  RingKind primary;
  std::optional<RingKind> secondary;  // opened with the primary, mixed into the output
  bool accompaniment;  // acknowledges with bit 2 and leads the rate; the vocal build follows it

  // The build's bit in the timeline's required_tracks and ready_plugins.
  constexpr std::uint32_t own_bit() const {
    return accompaniment ? accompaniment_plugin_bit : vocal_plugin_bit;
  }
  // The mapping name of the primary ring, printed in every log line.
  constexpr std::string_view ring_name() const { return ring_mapping_name(primary); }
};

inline constexpr BuildVariant accompaniment_build{
    .name = MORAVEL_ACCOMP_NAME,
    .label = MORAVEL_ACCOMP_LABEL,
    .clap_id = MORAVEL_ACCOMP_CLAP_ID,
    .vst3_class_id = MORAVEL_ACCOMP_VST3_CLASS_ID,
    .log_file_name = "MoravelAccomp-vst3.log",
    .primary = RingKind::accompaniment,
    .secondary = RingKind::original,
    .accompaniment = true,
};

inline constexpr BuildVariant vocal_build{
    .name = MORAVEL_VOCAL_NAME,
    .label = MORAVEL_VOCAL_LABEL,
    .clap_id = MORAVEL_VOCAL_CLAP_ID,
    .vst3_class_id = MORAVEL_VOCAL_VST3_CLASS_ID,
    .log_file_name = "MoravelVocal-vst3.log",
    .primary = RingKind::vocal,
    .secondary = std::nullopt,
    .accompaniment = false,
};

static_assert(accompaniment_build.vst3_class_id.size() == 16);
static_assert(vocal_build.vst3_class_id.size() == 16);

}  // namespace moravel::plugin
