#include "main/app_state.hpp"

namespace moravel {

AudioThreadHandle::AudioThreadHandle(std::optional<PlayerSender> s, std::optional<JoinHandle> t)
    : sender(std::move(s)), thread(std::move(t)) {}

AudioThreadHandle::~AudioThreadHandle() {
  if (auto s = sender.lock()) (*s)->reset();
  std::optional<JoinHandle> handle;
  if (auto t = thread.lock()) handle = std::exchange(**t, std::nullopt);
  if (handle && !handle->is_current()) (void)handle->join();
}

AppState::AppState(AppStateInit init)
    : config(std::move(init.config)),
      library_songs(init.my_playlist),
      my_playlist(std::move(init.my_playlist)),
      audio(std::move(init.audio_sender), std::move(init.audio_thread)),
      rvc_state(std::make_shared<Guarded<RvcState>>()) {}

}  // namespace moravel
