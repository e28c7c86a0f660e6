// The network settings handed to the game client on its command line.
#include "config/config.h"

namespace config {

std::vector<std::string> game_launch_args() {
    SessionFile file = read_config_file();
    return {
        "--server-url=" +
            resolve_endpoint("ZARVO_SERVER_URL", std::move(file.game.server_url), defaults::server_url),
        "--auth-url=" + auth_url(file),
        "--database=" +
            resolve_endpoint("ZARVO_DATABASE", std::move(file.game.database_name), defaults::database_name),
    };
}

}  // namespace config
