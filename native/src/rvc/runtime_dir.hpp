// The conversion runtime folder `rvc-runtime`; the client log lives in its `logs` folder.
#pragma once

#include <filesystem>
#include <optional>

namespace moravel {

// `rvc-runtime` beside the program's executable. Where that folder cannot be created (an
// installed program in a read-only folder) the folder is `NabricMusicPlayer/rvc-runtime` in the
// local data folder ($XDG_DATA_HOME, else ~/.local/share). Without an executable folder: the
// current folder, else ".". Never fails; creates the folder beside the executable when it can.
std::filesystem::path rvc_runtime_dir();

// The same rule for a given executable folder (none: unknown).
std::filesystem::path rvc_runtime_dir_for(const std::optional<std::filesystem::path>& executable_dir);

}  // namespace moravel
