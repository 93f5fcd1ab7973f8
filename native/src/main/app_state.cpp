/*
 * Builds the application state from its start-up parts and stops the audio thread when its handle
 * is destroyed.
 */
#include "main/app_state.hpp"

#include "player/bridge.hpp"

namespace moravel {

AudioThreadHandle::AudioThreadHandle(std::optional<PlayerSender> s, std::optional<JoinHandle> t)
    : sender(std::move(s)), thread(std::move(t)) {}

AudioThreadHandle::~AudioThreadHandle() { (void)stop_audio_thread(*this); }

// library_songs copies the list that my_playlist then takes, so it must be initialised first.
AppState::AppState(AppStateInit init)
    : config(std::move(init.config)),
      library_songs(init.my_playlist),
      my_playlist(std::move(init.my_playlist)),
      audio(std::move(init.audio_sender), std::move(init.audio_thread)),
      rvc_state(std::make_shared<Guarded<RvcState>>()) {}

}  // namespace moravel
