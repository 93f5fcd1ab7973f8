// The requests on the audio thread's command channel and the answer to each.
//
// Every request but Shutdown carries the sending end of a reply channel that its requester made
// for it alone; the audio thread sends exactly one PlayerReply on it and drops it. A requester
// that gave up waiting has dropped its receiving end, and the reply is then discarded.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "core/channel.hpp"
#include "records/app_config.hpp"
#include "records/replies.hpp"
#include "records/song.hpp"

namespace moravel {

// The player status, or the handler's error message.
using PlayerReply = std::expected<PlayerStatus, std::string>;
using ReplySender = Sender<PlayerReply>;
using ReplyReceiver = Receiver<PlayerReply>;

struct PlayerCommand {
  struct LoadSong {
    Song song;
    AppConfig config;
    ReplySender reply;
  };
  struct LoadPreview {
    Song song;
    AppConfig config;
    double limit_seconds = 0;  // as the interface gave it; the engine clamps it
    ReplySender reply;
  };
  struct Play {
    ReplySender reply;
  };
  struct Pause {
    ReplySender reply;
  };
  struct Seek {
    double position = 0;
    std::uint64_t seq = 0;
    std::chrono::steady_clock::time_point queued_at;
    ReplySender reply;
  };
  struct Stop {
    ReplySender reply;
  };
  struct Restart {
    ReplySender reply;
  };
  struct Status {
    ReplySender reply;
  };
  struct SetMuted {
    TrackName track;
    bool muted = false;
    ReplySender reply;
  };
  struct SetVolume {
    TrackName track;
    float volume = 0;  // not clamped by the sender
    ReplySender reply;
  };
  struct SetDevice {
    TrackName track;
    std::optional<std::uint32_t> device;  // none: the default output device
    ReplySender reply;
  };
  struct SetOutputTarget {
    TrackName track;
    TrackOutputTarget target;
    ReplySender reply;
  };
  struct Shutdown {};

  std::variant<LoadSong, LoadPreview, Play, Pause, Seek, Stop, Restart, Status, SetMuted, SetVolume, SetDevice,
               SetOutputTarget, Shutdown>
      value;
};

// The text under which the bridge logs a request: "load_song", "play", "seek#3", …; empty for
// Shutdown.
std::string player_command_label(const PlayerCommand& command);

}  // namespace moravel
