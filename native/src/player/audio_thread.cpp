/*
 * Runs the player on one thread, which creates the engine, takes PlayerCommands from a channel one
 * by one and tears the engine down at the end. player_thread_loop asks audio_thread_wait how long
 * it may sleep, ticks the engine after a timeout or a handled command, and passes commands to
 * dispatch, which calls the matching engine function and sends its reply. The loop ends on
 * Shutdown, on a closed channel or on an exception. start_audio_thread spawns the thread and gives
 * the caller the sending end and the thread.
 */
#include "player/audio_thread.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "core/client_log.hpp"

namespace moravel {

namespace {

using std::chrono::nanoseconds;

// Lower bound of the wait while playing: at or past the end the remaining time is 0, and without
// it the loop would spin.
constexpr nanoseconds kMinWait = std::chrono::milliseconds(10);
// Tick interval while fades are pending, about 60 ticks a second.
constexpr nanoseconds kFadeWait = std::chrono::milliseconds(16);
// A wait longer than this is cut to it: the thread then wakes, ticks and waits again.
constexpr double kMaxWaitSeconds = 24.0 * 3600.0;

// Shutdown: the rings and the timeline are marked not playing and not alive at once, before the
// engine is released.
void shut_down(PlayerEngine& engine) {
  stop_outputs(engine);
  for (TrackName t : kAllTracks) {
    auto* feed = engine.rack_tracks.get(t);
    // A track without a feed has no ring to mark; the loop goes on so that the remaining tracks
    // are still reached.
    if (feed == nullptr) continue;
    (*feed)->enabled.store(false, std::memory_order_release);
    (*feed)->ring.set_flags(false, true);
    (*feed)->ring.set_alive(false);
  }
  if (engine.timeline) {
    engine.timeline->set_playing(false);
    engine.timeline->set_alive(false);
  }
}

// Wraps seek in two log lines with the same number, which separates waiting from work. A request
// queued 30 ms ago whose seek takes 5 ms logs queue_wait=30ms and elapsed=5ms. The reply, error or
// not, is passed on unchanged.
PlayerReply handle_seek(PlayerEngine& engine, const PlayerCommand::Seek& request) {
  const auto queue_wait = std::chrono::duration_cast<std::chrono::milliseconds>(PlayerClock::now() - request.queued_at);
  append_client_log(fmt::format("[PlayerSeek#{}] 音频线程开始处理 target={:.3f}s queue_wait={}ms", request.seq,
                                request.position, queue_wait.count()));
  const auto began = PlayerClock::now();
  PlayerReply reply = seek(engine, request.position, request.seq);
  append_client_log(fmt::format("[PlayerSeek#{}] 音频线程处理结束 elapsed={}ms result={}", request.seq,
                                elapsed_ms(began), reply ? std::string("ok") : "error=" + reply.error()));
  return reply;
}

// Handles one request; false after Shutdown. A reply whose requester is gone is dropped.
bool dispatch(PlayerEngine& engine, PlayerCommand& command) {
  return std::visit(
      [&](auto& request) -> bool {
        using T = std::decay_t<decltype(request)>;
        // Shutdown sends no reply. The false ends the loop, so commands still queued behind it are
        // not handled.
        if constexpr (std::is_same_v<T, PlayerCommand::Shutdown>) {
          shut_down(engine);
          return false;
        } else {
          // The inner lambda gives every branch one result type, so the reply is sent in a single
          // place below.
          PlayerReply reply = [&]() -> PlayerReply {
            if constexpr (std::is_same_v<T, PlayerCommand::LoadSong>) {
              // Moves the song out of the command, which is therefore no longer whole after
              // dispatch.
              return load_song(engine, std::move(request.song), request.config);
            } else if constexpr (std::is_same_v<T, PlayerCommand::LoadPreview>) {
              return load_preview(engine, std::move(request.song), request.config, request.limit_seconds);
            } else if constexpr (std::is_same_v<T, PlayerCommand::Play>) {
              return play(engine);
            } else if constexpr (std::is_same_v<T, PlayerCommand::Pause>) {
              return pause(engine);
            } else if constexpr (std::is_same_v<T, PlayerCommand::Seek>) {
              return handle_seek(engine, request);
            } else if constexpr (std::is_same_v<T, PlayerCommand::Stop>) {
              return stop(engine);
            } else if constexpr (std::is_same_v<T, PlayerCommand::Restart>) {
              return restart(engine);
            } else if constexpr (std::is_same_v<T, PlayerCommand::Status>) {
              return status(engine);
            } else if constexpr (std::is_same_v<T, PlayerCommand::SetMuted>) {
              return set_muted(engine, request.track, request.muted);
            } else if constexpr (std::is_same_v<T, PlayerCommand::SetVolume>) {
              return set_volume(engine, request.track, request.volume);
            } else if constexpr (std::is_same_v<T, PlayerCommand::SetDevice>) {
              return set_device(engine, request.track, request.device);
            } else {
              // The last branch takes what is left, so a new request type without a branch of its
              // own stops the build here.
              static_assert(std::is_same_v<T, PlayerCommand::SetOutputTarget>);
              return set_output_target(engine, request.track, request.target);
            }
          }();
          (void)request.reply.send(std::move(reply));
          return true;
        }
      },
      command.value);
}

}  // namespace

// A seek carries its number, so seq 7 gives "seek#7" and can be matched with the [PlayerSeek#7]
// log lines. A type not listed, as Shutdown, gives an empty label and no build error, unlike in
// dispatch.
std::string player_command_label(const PlayerCommand& command) {
  return std::visit(
      [](const auto& request) -> std::string {
        using T = std::decay_t<decltype(request)>;
        if constexpr (std::is_same_v<T, PlayerCommand::LoadSong>) return "load_song";
        else if constexpr (std::is_same_v<T, PlayerCommand::LoadPreview>) return "load_preview";
        else if constexpr (std::is_same_v<T, PlayerCommand::Play>) return "play";
        else if constexpr (std::is_same_v<T, PlayerCommand::Pause>) return "pause";
        else if constexpr (std::is_same_v<T, PlayerCommand::Seek>) return fmt::format("seek#{}", request.seq);
        else if constexpr (std::is_same_v<T, PlayerCommand::Stop>) return "stop";
        else if constexpr (std::is_same_v<T, PlayerCommand::Restart>) return "restart";
        else if constexpr (std::is_same_v<T, PlayerCommand::Status>) return "status";
        else if constexpr (std::is_same_v<T, PlayerCommand::SetMuted>) return "set_muted";
        else if constexpr (std::is_same_v<T, PlayerCommand::SetVolume>) return "set_volume";
        else if constexpr (std::is_same_v<T, PlayerCommand::SetDevice>) return "set_device";
        else if constexpr (std::is_same_v<T, PlayerCommand::SetOutputTarget>) return "set_output_target";
        else return "";
      },
      command.value);
}

// No value means waiting for a command without a time limit, as nothing needs a tick. With a
// duration of 180 s, position 170 gives 10 s, or 16 ms with fades pending; position 179.995 leaves
// 5 ms and gives 10 ms in both cases. A duration of 0 counts as no known end, so only fades then
// limit the wait.
std::optional<nanoseconds> audio_thread_wait(bool playing, double play_duration, double position,
                                             bool fades_pending) {
  if (playing && play_duration > 0) {
    // The clamp also keeps a huge duration within what the conversion to whole nanoseconds can
    // hold.
    const double remaining = std::clamp(play_duration - position, 0.0, kMaxWaitSeconds);
    // The remaining time when it is longer than 10 ms, else exactly 10 ms.
    nanoseconds wait = std::max(std::chrono::duration_cast<nanoseconds>(std::chrono::duration<double>(remaining)),
                                kMinWait);
    if (fades_pending) wait = std::min(wait, kFadeWait);
    return wait;
  }
  if (fades_pending) return kFadeWait;
  return std::nullopt;
}

// Reads the live position, so the loop calls it anew before every wait, on the thread that uses
// the engine.
std::optional<nanoseconds> audio_thread_wait(const PlayerEngine& engine) {
  return audio_thread_wait(engine.playing, engine.play_duration, current_position(engine), !engine.fades.empty());
}

void player_thread_loop(Receiver<PlayerCommand> commands, AppConfig config, CommandObserver observer) {
  std::unique_ptr<PlayerEngine> engine = create_player_engine(config);
  // Declared outside the try block so that it survives into the handler; inside, unwinding would
  // destroy it and close its reply channel before the engine is torn down.
  std::optional<PlayerCommand> command;
  try {
    while (true) {
      // Releases the previous command before the thread may block for long.
      command.reset();
      if (auto wait = audio_thread_wait(*engine)) {
        RecvStatus received = RecvStatus::Closed;
        command = commands.recv_timeout(*wait, received);
        // Closed means that no sender is left and no command can come any more, so the loop ends
        // without a Shutdown.
        if (received == RecvStatus::Closed) break;
        if (received == RecvStatus::Timeout) {
          player_tick(*engine);
          continue;
        }
      } else {
        command = commands.recv();
        if (!command) break;
      }
      // Must come before dispatch, which moves parts of the command away.
      if (observer) observer(*command);
      if (!dispatch(*engine, *command)) break;
      // Ticking here too keeps the engine going when commands arrive faster than the wait runs
      // out.
      player_tick(*engine);
    }
  } catch (...) {
    // Everything is released before the request being handled sees its reply channel close: the
    // engine first (the rings and the timeline end marked not alive), then the channel (later
    // sends fail). Joining the thread reports the failure.
    teardown_player_engine(*engine);
    { Receiver<PlayerCommand> closed = std::move(commands); }
    command.reset();
    throw;
  }
  // Reached by every break. After Shutdown the rings and the timeline are already marked by
  // shut_down; after a closed channel this call is the first to end them.
  teardown_player_engine(*engine);
}

// The thread gets its own copy of `config`, so the caller's need not outlive the call. Success
// says only that the thread was spawned: the engine is created on it later, and an exception there
// shows when the thread is joined.
std::expected<AudioThreadStart, std::string> start_audio_thread(const AppConfig& config, CommandObserver observer) {
  auto [sender, receiver] = make_channel<PlayerCommand>();
  auto thread = spawn_thread("moravel-audio", 0,
                             [receiver = std::move(receiver), config, observer = std::move(observer)]() mutable {
                               player_thread_loop(std::move(receiver), std::move(config), std::move(observer));
                             });
  if (!thread) return std::unexpected(thread.error());
  return AudioThreadStart{std::move(sender), std::move(*thread)};
}

}  // namespace moravel
