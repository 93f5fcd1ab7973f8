// The rack path of the player's outputs: what carries the rack-routed tracks into their shared
// rings, and what the synchronised start waits for on the rack's side.
//
// RACK PATH — NOT BUILT YET. The engine calls the five functions below at the marked points of
// open_player_outputs and synchronised_start (outputs.cpp). Their bodies in rack_routing.cpp are
// the interim ones, which route nothing into the rack:
//   - no rack shared output is opened, so a track routed to "rack" fails to open with
//     "机架共享播放时钟尚未创建" (the message for a rack track met without the shared output);
//   - a "both" track plays on its device only, as a "both" track without a feed does;
//   - the start has no pre-roll and waits for no plug-in.
// The rack-routing work replaces these bodies (the rack sources, the shared output on the default
// device, the pre-roll of 60 ms per ring within 2 s, the plug-ins' acknowledgement within 1 s);
// the engine around them needs no change.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "player/engine.hpp"

namespace moravel {

// Opens the rack's shared output for the rack-routed tracks (in the order accompaniment, vocal,
// original; never empty) and builds its producer over them, starting at `start_seconds`. Its
// errors end open_player_outputs. None: no shared output was opened.
std::expected<std::optional<RackSharedOutput>, std::string> open_rack_shared_output(
    PlayerEngine& engine, const std::vector<TrackName>& rack_routed, double start_seconds, std::string_view label);

// The source that a "both" track's sink plays: the decoder, copying what it yields into the
// track's ring.
audio::AudioSource rack_tap_source(audio::AudioSource decoder, const std::shared_ptr<RackTrackFeed>& feed);

// The rings taking part in a start, noted before the sinks run.
struct RackPreroll {
  struct Entry {
    TrackName track;
    std::uint64_t start_cursor = 0;
    std::uint64_t frames_required = 0;
  };
  std::vector<Entry> entries;
};
RackPreroll begin_rack_preroll(const PlayerEngine& engine);
// Waits until each entry's ring has the lead it needs; the error names the rings that did not.
std::expected<void, std::string> await_rack_preroll(PlayerEngine& engine, const RackPreroll& preroll,
                                                    std::string_view label);
// Waits, once the engine plays, until the required plug-ins acknowledged the timeline generation.
std::expected<void, std::string> await_rack_plugins(PlayerEngine& engine, std::string_view label);

}  // namespace moravel
