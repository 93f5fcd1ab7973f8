// The application data folder and the path hash that song ids and play counts are made from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace moravel {

// "NabricMusicPlayer" in the roaming data folder ($XDG_CONFIG_HOME, else ~/.config); without one
// the current folder, else ".". Created with its parents; a failure to create is ignored (the
// read or write that follows fails on its own). Holds config.json and my_playlist.json.
std::filesystem::path app_data_dir();

// SipHash-1-3 with both keys 0 over the bytes of `text` followed by one byte 0xFF: the same in
// every run, so a folder scanned again keeps its song id.
std::uint64_t path_hash_value(std::string_view text);
// path_hash_value as lower-case hexadecimal without leading zeros (1 to 16 digits).
std::string path_hash(std::string_view path_text);
std::string path_hash(const std::string& path_text);
std::string path_hash(const char* path_text);
std::string path_hash(const std::filesystem::path& path);

}  // namespace moravel
