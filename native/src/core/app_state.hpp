// AppState: the one managed record through which every command reaches the configuration, the
// song lists, the queue, the audio thread and the voice-conversion state. Each part has its own
// lock; no lock covers two parts. A part whose holder failed reports
// "poisoned lock: another task failed inside" (kPoisonedLock) from lock().
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/channel.hpp"
#include "core/guarded.hpp"
#include "core/runtime.hpp"
#include "records/app_config.hpp"
#include "records/song.hpp"

namespace moravel {

// The requests on the audio thread's channel; defined by the playback engine.
struct PlayerCommand;
using PlayerSender = Sender<PlayerCommand>;

// The audio thread's command sender and join handle, each behind its own lock.
// Releasing the handle runs the playback engine's stop_audio_thread (Shutdown, then join) and
// ignores its result; after an earlier stop both slots are empty and releasing does nothing.
struct AudioThreadHandle {
  Guarded<std::optional<PlayerSender>> sender;
  Guarded<std::optional<JoinHandle>> thread;

  AudioThreadHandle() = default;
  AudioThreadHandle(std::optional<PlayerSender> s, std::optional<JoinHandle> t);
  AudioThreadHandle(const AudioThreadHandle&) = delete;
  AudioThreadHandle& operator=(const AudioThreadHandle&) = delete;
  ~AudioThreadHandle();
};

struct ChildProcess;  // a running child process; defined by the process layer

// The local conversion service that this player started: its child process and loopback port,
// set together by a start and cleared together by a stop (rvc/sidecar.hpp). Dropping the state
// kills the service's process group with it.
struct RvcState {
  std::shared_ptr<ChildProcess> process;  // the service's child process, when the player started one
  std::optional<std::uint16_t> port;      // the service's loopback port
};

// One local conversion job that the player keeps (by job id in rvc_jobs) for the life of the
// process: what the write of its result into my playlist needs.
struct CachedRvcJob {
  Song source_song;                          // the song whose vocal is converted
  std::optional<Song> result_song;           // set once the result is in my playlist
  std::string voice_model_id;
  std::string voice_model_name;
  std::optional<std::string> generation_id;  // the cloud generation that was charged for it
  bool writing = false;                      // a write into my playlist is in progress or done
};

// What start-up hands to AppState.
struct AppStateInit {
  AppConfig config = default_app_config();
  std::vector<Song> my_playlist{};  // library_songs starts as a copy of it
  std::optional<PlayerSender> audio_sender{};
  std::optional<JoinHandle> audio_thread{};
};

struct AppState {
  Guarded<AppConfig> config;
  Guarded<std::vector<Song>> library_songs;
  Guarded<std::vector<Song>> my_playlist;
  Guarded<std::map<std::string, Song>> cloud_songs;  // by song id
  Guarded<std::vector<QueueItem>> queue;
  AudioThreadHandle audio;
  std::shared_ptr<Guarded<RvcState>> rvc_state;  // shared: whoever holds a copy takes the same lock
  Guarded<std::map<std::string, CachedRvcJob>> rvc_jobs;  // by job id

  explicit AppState(AppStateInit init = {});
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;
};

}  // namespace moravel
