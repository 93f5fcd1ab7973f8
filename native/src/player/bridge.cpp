/*
 * Turns playback commands into round trips to the audio thread. A command first does its work on
 * the calling thread, such as finding the song or storing a setting, and returns early if that
 * fails. send_player_command then copies the shared sender, queues the request and blocks for the
 * answer. Stopping takes the sender and the thread out of the shared handle, so later commands
 * find no sender and fail at once.
 */
#include "player/bridge.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "core/client_log.hpp"
#include "core/config_store.hpp"
#include "playlist/queue.hpp"

namespace moravel {

namespace {

using Clock = std::chrono::steady_clock;

// Atomic because any calling thread may read it while another sets it; a change affects only waits
// that begin afterwards.
std::atomic<std::int64_t> g_reply_wait_ms{8000};

long long ms_since(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// The seek label carries its number, as in "seek#3", so it is matched by prefix and the others by
// equality.
bool is_transport_label(std::string_view label) {
  return label == "play" || label == "pause" || label == "restart" || label.starts_with("seek#");
}

// Stores one setting and saves the configuration, both under its lock, which is released before
// anything is sent. A failed save keeps the new value in memory and answers the save error.
std::expected<void, std::string> store_setting(AppState& state, const std::function<void(AppConfig&)>& change) {
  // The guard lives until the function returns, so no other holder of this lock can slip in
  // between the change and the save.
  auto config = state.config.lock();
  if (!config) return std::unexpected(config.error());
  change(**config);
  return save_config(**config);
}

std::expected<AppConfig, std::string> config_copy(AppState& state) {
  auto config = state.config.lock();
  if (!config) return std::unexpected(config.error());
  return **config;
}

// Request must be a struct whose single member is the reply sender, such as Play or Status, since
// it is built from that alone.
template <class Request>
PlayerReply send_simple(AppState& state, std::string_view label) {
  return send_player_command(state.audio, label,
                             [](ReplySender reply) { return PlayerCommand{Request{std::move(reply)}}; });
}

}  // namespace

std::chrono::milliseconds player_reply_wait() { return std::chrono::milliseconds(g_reply_wait_ms.load()); }

void set_player_reply_wait(std::chrono::milliseconds wait) { g_reply_wait_ms.store(wait.count()); }

std::atomic<std::uint64_t>& seek_sequence() {
  static std::atomic<std::uint64_t> sequence{1};
  return sequence;
}

PlayerReply send_player_command(AudioThreadHandle& audio, std::string_view label,
                                const std::function<PlayerCommand(ReplySender)>& build) {
  const auto started = Clock::now();
  // This channel serves one request, so a late answer to an earlier request cannot be mistaken for
  // this one.
  auto [reply_sender, reply_receiver] = make_channel<PlayerReply>();
  std::optional<PlayerSender> sender;
  {
    auto slot = audio.sender.lock();
    if (!slot) return std::unexpected(slot.error());
    // `*slot` is the lock guard, `**slot` the optional inside it and `***slot` the sender; an
    // empty optional means stop_audio_thread has already taken the sender.
    if (!**slot) return std::unexpected(std::string("音频线程已停止"));
    sender = ***slot;
  }
  const bool transport = is_transport_label(label);
  if (transport) append_client_log(fmt::format("[PlayerCommand] {} 已进入音频命令队列", label));
  // The reply sender moves into the request, leaving no sending end here. If the request is
  // dropped unanswered, the wait below ends as Closed instead of running to the timeout.
  if (!sender->send(build(std::move(reply_sender)))) return std::unexpected(std::string("音频线程已停止"));
  // The audio thread ends when every sender is gone, so this copy is dropped before the wait and
  // does not keep the thread alive.
  sender.reset();

  RecvStatus received = RecvStatus::Closed;
  auto reply = reply_receiver.recv_timeout(player_reply_wait(), received);
  switch (received) {
    case RecvStatus::Value:
      // `*reply` is the handler's own result, so a request can arrive back properly and still be
      // logged and returned as an error.
      if (transport) {
        append_client_log(fmt::format("[PlayerCommand] {} 返回 elapsed={}ms result={}", label, ms_since(started),
                                      *reply ? std::string("ok") : "error=" + reply->error()));
      }
      return std::move(*reply);
    case RecvStatus::Closed:
      return std::unexpected(std::string("音频线程无响应"));
    case RecvStatus::Timeout:
      break;
  }
  // Timeouts are logged for every label, not just the transport ones.
  append_client_log(
      fmt::format("[PlayerCommand] {} 超时 elapsed={}ms；音频线程仍可能阻塞在前一阶段", label, ms_since(started)));
  return std::unexpected(fmt::format("音频命令 {} 执行超时，请查看运行日志", label));
}

PlayerReply send_set_output_target(AudioThreadHandle& audio, TrackName track) {
  return send_player_command(audio, "set_output_target", [track](ReplySender reply) {
    return PlayerCommand{PlayerCommand::SetOutputTarget{track, TrackOutputTarget::Rack, std::move(reply)}};
  });
}

AudioThreadHandle::AudioThreadHandle(std::optional<PlayerSender> s, std::optional<JoinHandle> t)
    : sender(std::move(s)), thread(std::move(t)) {}

// Blocks until the audio thread has ended; a destructor has no way to return the error, so it is
// discarded.
AudioThreadHandle::~AudioThreadHandle() { (void)stop_audio_thread(*this); }

// Each slot is emptied under its lock and used after the lock is released, so the join holds
// neither lock. A second call finds both slots empty and succeeds. Shutdown must go out before the
// join, because the thread may be blocked waiting for a request; requests queued earlier are still
// handled first.
std::expected<void, std::string> stop_audio_thread(AudioThreadHandle& audio) {
  std::optional<PlayerSender> sender;
  {
    auto slot = audio.sender.lock();
    if (!slot) return std::unexpected(slot.error());
    sender = std::exchange(**slot, std::nullopt);
  }
  // A failed send is ignored: it means the thread is no longer receiving, and it still has to be
  // joined.
  if (sender) {
    (void)sender->send(PlayerCommand{PlayerCommand::Shutdown{}});
    sender.reset();
  }
  std::optional<JoinHandle> thread;
  {
    auto slot = audio.thread.lock();
    if (!slot) return std::unexpected(slot.error());
    thread = std::exchange(**slot, std::nullopt);
  }
  if (thread && !thread->join()) return std::unexpected(std::string("音频线程退出失败"));
  return {};
}

PlayerReply player_play(AppState& state) { return send_simple<PlayerCommand::Play>(state, "play"); }
PlayerReply player_pause(AppState& state) { return send_simple<PlayerCommand::Pause>(state, "pause"); }
PlayerReply player_stop(AppState& state) { return send_simple<PlayerCommand::Stop>(state, "stop"); }
PlayerReply player_restart(AppState& state) { return send_simple<PlayerCommand::Restart>(state, "restart"); }
PlayerReply player_status(AppState& state) { return send_simple<PlayerCommand::Status>(state, "status"); }

PlayerReply player_seek(AppState& state, double position) {
  // fetch_add returns the value before the increment, so concurrent seeks get distinct numbers;
  // the same number goes into the log label and the request.
  const std::uint64_t n = seek_sequence().fetch_add(1);
  // Taken before the request is queued, so a time measured from it includes the wait behind
  // earlier requests.
  const auto queued_at = Clock::now();
  append_client_log(fmt::format("[PlayerSeek#{}] 控制器收到请求 target={:.3f}s", n, position));
  return send_player_command(state.audio, fmt::format("seek#{}", n), [&](ReplySender reply) {
    return PlayerCommand{PlayerCommand::Seek{position, n, queued_at, std::move(reply)}};
  });
}

PlayerReply track_set_muted(AppState& state, TrackName track, bool muted) {
  // Saving comes first: if it fails, the audio thread is not told of the change.
  if (auto saved = store_setting(state, [&](AppConfig& c) { c.muted.set(track, muted); }); !saved) {
    return std::unexpected(saved.error());
  }
  return send_player_command(state.audio, "set_muted", [&](ReplySender reply) {
    return PlayerCommand{PlayerCommand::SetMuted{track, muted, std::move(reply)}};
  });
}

PlayerReply track_set_volume(AppState& state, TrackName track, float volume) {
  // The NaN test is needed because clamp would pass NaN through. Only the saved value is limited:
  // 1.5 is stored as 1.0 but sent as 1.5.
  const float stored = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
  if (auto saved = store_setting(state, [&](AppConfig& c) { c.volumes.set(track, stored); }); !saved) {
    return std::unexpected(saved.error());
  }
  return send_player_command(state.audio, "set_volume", [&](ReplySender reply) {
    return PlayerCommand{PlayerCommand::SetVolume{track, volume, std::move(reply)}};
  });
}

PlayerReply track_set_device(AppState& state, TrackName track, std::optional<std::uint32_t> device_id) {
  if (auto saved = store_setting(state, [&](AppConfig& c) { c.devices.set(track, device_id); }); !saved) {
    return std::unexpected(saved.error());
  }
  return send_player_command(state.audio, "set_device", [&](ReplySender reply) {
    return PlayerCommand{PlayerCommand::SetDevice{track, device_id, std::move(reply)}};
  });
}

PlayerReply song_load_for_preview(AppState& state, const std::string& song_id, double limit_seconds) {
  auto song = find_song(state, song_id);
  if (!song) return std::unexpected(song.error());
  auto config = config_copy(state);
  if (!config) return std::unexpected(config.error());
  // A preview's original track plays the song's own vocal.
  song->original_path = song->vocal_path;
  song->has_original = true;
  // The lambda captures by reference and moves the song and configuration out, so it can be called
  // once only and neither may be used afterwards.
  return send_player_command(state.audio, "load_preview", [&](ReplySender reply) {
    return PlayerCommand{
        PlayerCommand::LoadPreview{std::move(*song), std::move(*config), limit_seconds, std::move(reply)}};
  });
}

std::expected<Song, std::string> song_load_for_singing(AppState& state, const std::string& song_id) {
  auto song = find_song(state, song_id);
  if (!song) return std::unexpected(song.error());
  auto config = config_copy(state);
  if (!config) return std::unexpected(config.error());
  auto reply = send_player_command(state.audio, "load_song", [&](ReplySender reply) {
    // The song is copied here, unlike in the preview, because it is returned to the caller once
    // the load succeeds.
    return PlayerCommand{PlayerCommand::LoadSong{*song, std::move(*config), std::move(reply)}};
  });
  if (!reply) return std::unexpected(reply.error());
  return std::move(*song);
}

PlayerReply track_output_target_set(AppState& state, TrackName track, TrackOutputTarget) {
  if (auto saved = store_setting(state, [&](AppConfig& c) { output_target(c, track) = TrackOutputTarget::Rack; });
      !saved) {
    return std::unexpected(saved.error());
  }
  return send_set_output_target(state.audio, track);
}

PlayerReply vocal_output_target_set(AppState& state, TrackOutputTarget target) {
  return track_output_target_set(state, TrackName::Vocal, target);
}

}  // namespace moravel
