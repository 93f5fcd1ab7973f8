// The playback commands and the bridge that carries them to the audio thread.
//
// A command never touches the engine: it does its own preparation on the calling thread (finds
// the song, stores and saves a setting), sends one request with a reply channel of its own and
// waits at most 8 seconds for the answer. A request that timed out still runs on the audio thread
// later; its reply is then dropped there. The lock on the command sender is held only to copy the
// sender; the configuration lock is released before the bridge runs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "player/command.hpp"
#include "records/enums.hpp"
#include "records/replies.hpp"
#include "records/song.hpp"

namespace moravel {

// How long a command waits for the audio thread's reply: 8 seconds. Tests shorten it.
std::chrono::milliseconds player_reply_wait();
void set_player_reply_wait(std::chrono::milliseconds wait);

// The seek numbers of this run: each player_seek takes the current value and adds 1 (first 1).
std::atomic<std::uint64_t>& seek_sequence();

// Sends the request that `build` makes around the reply sender and waits for the reply.
// Transport labels ("play", "pause", "restart", "seek#…") log the queueing and the return.
PlayerReply send_player_command(AudioThreadHandle& audio, std::string_view label,
                                const std::function<PlayerCommand(ReplySender)>& build);

// SetOutputTarget with the target "rack" for the track.
PlayerReply send_set_output_target(AudioThreadHandle& audio, TrackName track);

// Sends Shutdown and joins the audio thread. Safe to call any number of times; after the first
// call every playback command fails with "音频线程已停止". A thread that ended abnormally gives
// "音频线程退出失败".
std::expected<void, std::string> stop_audio_thread(AudioThreadHandle& audio);

// The playback commands.
PlayerReply player_play(AppState& state);
PlayerReply player_pause(AppState& state);
PlayerReply player_seek(AppState& state, double position);
PlayerReply player_stop(AppState& state);
PlayerReply player_restart(AppState& state);
PlayerReply player_status(AppState& state);
PlayerReply track_set_muted(AppState& state, TrackName track, bool muted);
PlayerReply track_set_volume(AppState& state, TrackName track, float volume);
PlayerReply track_set_device(AppState& state, TrackName track, std::optional<std::uint32_t> device_id);
PlayerReply song_load_for_preview(AppState& state, const std::string& song_id, double limit_seconds);
std::expected<Song, std::string> song_load_for_singing(AppState& state, const std::string& song_id);
// Both store and send the target "rack", whatever `target` says: the configuration keeps every
// track on the rack.
PlayerReply track_output_target_set(AppState& state, TrackName track, TrackOutputTarget target);
PlayerReply vocal_output_target_set(AppState& state, TrackOutputTarget target);

}  // namespace moravel
