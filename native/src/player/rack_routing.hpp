// The rack path of the player's outputs: what carries the rack-routed tracks into their shared
// rings, and what the synchronised start waits for on the rack's side.
//
// open_player_outputs and synchronised_start (outputs.cpp) call these at their rack steps:
//   - the tracks routed to "rack" are decoded, made stereo at the rate of the default output
//     device and advanced together by one RackMultiTrackSource (rack_source.hpp), which plays
//     silence on the rack's shared output on that device: its clock paces every rack ring, and
//     each ring header carries its rate;
//   - a track routed to "both" plays on its own device through a TrackRackTapSource, which copies
//     it into its ring at the decoded file's own rate (written into the ring header);
//   - the start lets the sinks run, waits until every taking-part ring has 60 ms of new frames
//     (at most 2 s), declares the engine playing and then waits until the required plug-ins have
//     acknowledged the timeline generation (at most 1 s). Both waits poll every millisecond.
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
// track's ring. Sets the ring's rate to the decoder's.
audio::AudioSource rack_tap_source(audio::AudioSource decoder, const std::shared_ptr<RackTrackFeed>& feed);

// The rings taking part in a start, noted before the sinks run.
struct RackPreroll {
  struct Entry {
    TrackName track;
    std::uint64_t start_cursor = 0;
    std::uint64_t frames_required = 0;  // 60 ms at the ring's rate, rounded up
  };
  std::vector<Entry> entries;
};
RackPreroll begin_rack_preroll(const PlayerEngine& engine);
// The entries' tracks, in entry order, whose ring has advanced by fewer frames than required
// since the start cursor (a cursor that went back counts as 0). A track without a feed is ready.
std::vector<TrackName> rack_tracks_not_ready(const RackPreroll& preroll,
                                             const TrackMap<std::shared_ptr<RackTrackFeed>>& feeds);
// Waits until each entry's ring has the lead it needs; the error names the rings that did not.
std::expected<void, std::string> await_rack_preroll(PlayerEngine& engine, const RackPreroll& preroll,
                                                    std::string_view label);

// The plug-ins whose acknowledgement a start needs for these ring bits: the vocal plug-in (1) for
// the vocal ring, the accompaniment plug-in (2) for the accompaniment or the original ring.
std::uint32_t required_rack_plugins(std::uint32_t required_tracks);
// Waits, once the engine plays, until the required plug-ins acknowledged the timeline generation.
std::expected<void, std::string> await_rack_plugins(PlayerEngine& engine, std::string_view label);

// Part of the timed work: another owner handle in this process (a rack test tone) clears the
// player's alive mark in the headers when it lets go. When a ring or the timeline of the engine
// has lost it, the engine's state and the rings' rates are written again, so the rack keeps
// playing, at its own rates, after a tone.
void reassert_rack_state(PlayerEngine& engine);

}  // namespace moravel
