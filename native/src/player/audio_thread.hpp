// The audio thread: the one thread that owns the player engine.
//
// It builds the engine (and with it the shared rings and the rack timeline) when it starts, then
// takes the requests of its command channel one at a time in arrival order, answers each on the
// request's own reply channel and runs player_tick after every request and on every wake-up.
// Between requests it blocks; while a song plays it wakes when the song is due to end (never
// sooner than 10 ms after it began to wait), and while a volume ramp runs at least every 16 ms.
// It ends on Shutdown or when every sender is gone, and always destroys the engine on the way
// out, so the rings and the timeline end marked not alive. An exception inside a handler ends
// the thread the same way (the request being handled gets no reply) and is reported when the
// thread is joined.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "core/app_state.hpp"
#include "core/channel.hpp"
#include "core/runtime.hpp"
#include "player/command.hpp"
#include "player/engine.hpp"
#include "records/app_config.hpp"

namespace moravel {

// The wait before the next receive; none: block until a request arrives or every sender is gone.
// `position` is the engine's current position, `fades_pending` whether a volume ramp runs.
std::optional<std::chrono::nanoseconds> audio_thread_wait(bool playing, double play_duration, double position,
                                                          bool fades_pending);
std::optional<std::chrono::nanoseconds> audio_thread_wait(const PlayerEngine& engine);

// Called with each request just before it is handled (tests use it to stand in for a failing
// handler).
using CommandObserver = std::function<void(const PlayerCommand&)>;

// The thread body.
void player_thread_loop(Receiver<PlayerCommand> commands, AppConfig config, CommandObserver observer = {});

// The channel and the running thread, for AudioThreadHandle.
struct AudioThreadStart {
  PlayerSender sender;
  JoinHandle thread;
};
// Creates the command channel and starts the audio thread with a copy of the configuration.
std::expected<AudioThreadStart, std::string> start_audio_thread(const AppConfig& config,
                                                                CommandObserver observer = {});

}  // namespace moravel
