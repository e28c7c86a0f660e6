// The framework's start-up hook: the first thing the launcher runs.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace selfupdate {

struct StartupHook {
    std::vector<std::string> args;          // the command line without the program path
    std::filesystem::path executable;       // the running executable
    std::function<void(int)> exit_process;  // ends the process (tests replace it)
};

// Ends the process with status 0 for the updater's notification calls (unless DRAVIK_DEBUG is set);
// otherwise, when installed: sets the application user model id, applies a pending full package
// (unless DRAVIK_RESTART was set), removes DRAVIK_FIRSTRUN and DRAVIK_RESTART from the
// environment and deletes obsolete full packages. Reports nothing.
void run_startup_hook(const StartupHook& hook);

// The hook with this process's arguments and executable, ending the process for real.
void run_startup_hook(int argc, char** argv);

}  // namespace selfupdate
