// The cache root: where the player keeps what it fetched from the cloud or produced for a
// conversion (sub-folders cloud-music, remote-rvc, rvc-jobs).
#pragma once

#include <filesystem>

#include "playlist/cache_root.hpp"

namespace moravel::cloud {

// The root of the stored configuration, created when missing. Never fails: a folder that cannot
// be created is reported on standard error and its path returned all the same.
std::filesystem::path ensure_cache_root();

}  // namespace moravel::cloud
