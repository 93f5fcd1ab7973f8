// Start-up of the player: `run_application` is the body of the shell thread.
#pragma once

#include <string>
#include <vector>

namespace moravel {

// Runs the player until its windows are gone; returns the process's exit status. `args` is the
// command line, program name first. `--automation` lets WebKitWebDriver drive the windows.
int run_application(const std::vector<std::string>& args);

}  // namespace moravel
