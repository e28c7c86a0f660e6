// Starting the game client with the session token and the network settings.
#pragma once

#include <string>

#include "common/result.h"

namespace launcher {

// Starts "GAME_EXECUTABLE", else the installed client's program, with "--session-token={token}"
// and game_launch_args, without waiting for it. Fails with "No hay ningún cliente de juego
// instalado. Reinicia el launcher para actualizar." or "No se pudo lanzar el juego '{path}': {error}".
common::Result<void> launch_game(const std::string& token);

}  // namespace launcher
