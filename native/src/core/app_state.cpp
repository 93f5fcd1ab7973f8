#include "core/app_state.hpp"

namespace moravel {

// AudioThreadHandle's constructor and destructor live with the playback engine (player/bridge.cpp),
// which defines the commands it sends.

AppState::AppState(AppStateInit init)
    : config(std::move(init.config)),
      library_songs(init.my_playlist),
      my_playlist(std::move(init.my_playlist)),
      audio(std::move(init.audio_sender), std::move(init.audio_thread)),
      rvc_state(std::make_shared<Guarded<RvcState>>()) {}

}  // namespace moravel
