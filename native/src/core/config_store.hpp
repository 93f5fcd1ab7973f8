// The configuration store: config.json in the application data folder
// ($XDG_CONFIG_HOME/NabricMusicPlayer), its loading at start, its saving, and the two commands
// config_get and config_save.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "core/app_state.hpp"
#include "records/app_config.hpp"

namespace moravel {

// The path of config.json; creates its folder when it is missing (a failure is ignored).
std::filesystem::path config_path();

// Reads config.json; a missing, unreadable or invalid file gives default_app_config(). The three
// output targets are "rack" whatever was stored. Never fails. A file that is there but does not
// read (a byte-order mark, a damaged write, a FIFO) is moved aside to "config.json.bad-<seconds>"
// and logged, so that the next save of one setting cannot overwrite what the user had.
AppConfig load_config();

// Writes the record in the pretty form. The file is replaced through a temporary file, so a
// crash never leaves it half written. A record with a volume that is not a finite number is
// refused (its JSON form would not read back). Errors: that refusal, or the system's message.
std::expected<void, std::string> save_config(const AppConfig& config);

// Command config_get: a copy of the stored record.
std::expected<AppConfig, std::string> config_get(AppState& state);

// Command config_save: sets the three targets to "rack", writes the file and replaces the stored
// record, all under the configuration lock; a failed write leaves the stored record as it was.
std::expected<AppConfig, std::string> config_save(AppConfig config, AppState& state);

// For the commands that change one field: under the configuration lock, applies `change` to a
// copy of the stored record, saves it, and on success makes it the stored record. Returns the
// saved record; on failure the stored record and the file stay as they were.
std::expected<AppConfig, std::string> config_update(AppState& state,
                                                    const std::function<void(AppConfig&)>& change);

}  // namespace moravel
