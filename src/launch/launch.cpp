// The game launch.
#include "launch/launch.h"

#include "common/fs.h"
#include "config/client_install.h"
#include "config/config.h"
#include "diag/diag.h"
#include "platform/platform.h"

namespace launcher {

// Restores a client left interrupted, picks the program to run, and starts it with the session
// token and the configured arguments. The restore comes first because the installed client is
// looked up afterwards. Failures return a message, in Spanish, that includes the underlying error
// where there is one.
common::Result<void> launch_game(const std::string& token) {
    const auto from_env = platform::get_env("GAME_EXECUTABLE");
    if (auto restored = config::restore_interrupted_client(); !restored.ok()) {
        // GAME_EXECUTABLE is always started: the installed client is not what runs.
        if (!from_env) return common::fail("No se pudo restaurar el cliente del juego: " + restored.error());
        // A failed restore is only logged here, since the program from the environment runs
        // instead.
        diag::line("[config] " + restored.error() + " (starting GAME_EXECUTABLE all the same)");
    }
    std::filesystem::path program;
    // The environment variable wins even when a client is installed.
    if (from_env) {
        program = common::path_from_utf8(*from_env);
    } else if (auto installed = config::client_executable()) {
        program = *installed;
    } else {
        return common::fail(
            "No hay ningún cliente de juego instalado. Reinicia el launcher para actualizar.");
    }
    // The token is always the first argument, ahead of the configured ones.
    std::vector<std::string> args = {"--session-token=" + token};
    for (auto& arg : config::game_launch_args()) args.push_back(std::move(arg));
    // The game inherits our working directory, environment and standard handles.
    if (auto started = platform::start_process(program, args); !started.ok()) {
        return common::fail("No se pudo lanzar el juego '" + common::path_to_utf8(program) +
                            "': " + started.error());
    }
    return {};
}

}  // namespace launcher
