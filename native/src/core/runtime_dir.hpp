// The conversion runtime folder `rvc-runtime`; the client log lives in its `logs` folder.
//
// Layout (the runtime download writes most of it):
//   python/bin/python3         portable Python interpreter
//   python-packages/           private Python packages, first on the service's PYTHONPATH
//   pretrained_models/         hubert_base.pt, rmvpe.pt
//   weights/                   the effect model and the voice models (<fingerprint>.pth, .index)
//   logs/                      client.log, sidecar.log, the download script
//   config/runtime.json        runtime settings (only its key `mode` is read)
//   numba-cache/               the service's compiled-function cache
#pragma once

#include <filesystem>
#include <optional>

namespace moravel {

// `NabricMusicPlayer/rvc-runtime` in the user's local data folder ($XDG_DATA_HOME, else
// ~/.local/share): the Linux place of a per-user program folder. Not beside the executable: a
// build tree would fill up, an installed copy cannot write there, and a program that updates
// itself by switching version folders would leave gigabytes behind. Without a home folder: the
// current folder, else ".". Creates nothing.
std::filesystem::path rvc_runtime_dir();

// The same rule for a given local data folder (none: unknown).
std::filesystem::path rvc_runtime_dir_in(const std::optional<std::filesystem::path>& local_data);

// Tests point the runtime folder (and with it the client log) at a folder of their own; none
// goes back to the rule above.
void set_rvc_runtime_dir_override(std::optional<std::filesystem::path> dir);

// Places in a runtime folder.
std::filesystem::path runtime_python_path(const std::filesystem::path& runtime_dir);  // python/bin/python3
std::filesystem::path runtime_packages_dir(const std::filesystem::path& runtime_dir);  // python-packages
std::filesystem::path runtime_logs_dir(const std::filesystem::path& runtime_dir);      // logs

}  // namespace moravel
