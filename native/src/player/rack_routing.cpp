// RACK PATH — interim bodies; see rack_routing.hpp. Nothing here writes a ring.
#include "player/rack_routing.hpp"

namespace moravel {

std::expected<std::optional<RackSharedOutput>, std::string> open_rack_shared_output(PlayerEngine&,
                                                                                    const std::vector<TrackName>&,
                                                                                    double, std::string_view) {
  return std::optional<RackSharedOutput>();
}

audio::AudioSource rack_tap_source(audio::AudioSource decoder, const std::shared_ptr<RackTrackFeed>&) {
  return decoder;
}

RackPreroll begin_rack_preroll(const PlayerEngine&) { return {}; }

std::expected<void, std::string> await_rack_preroll(PlayerEngine&, const RackPreroll&, std::string_view) {
  return {};
}

std::expected<void, std::string> await_rack_plugins(PlayerEngine&, std::string_view) { return {}; }

}  // namespace moravel
