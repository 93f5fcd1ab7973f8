// The files the user chose in an open dialog of the shell during this run.
//
// The page names local files by path, and a page can be made to name any path; a file the user
// picked in the native dialog was named by the user. A command that sends a local file away
// (the avatar upload) can ask here whether the user chose it. The shell's dialogs record what
// they return; the set lives as long as the process.
#pragma once

#include <filesystem>

namespace moravel {

// Records a path an open dialog returned (kept in its canonical form; a path that does not
// resolve is not kept).
void remember_picked_file(const std::filesystem::path& path);

// Whether an open dialog of this run returned this file (compared canonically).
bool was_picked_file(const std::filesystem::path& path);

}  // namespace moravel
