// Installing a game-client release: download, verify, unpack into staging, swap in.
#pragma once

#include <string>

#include "common/result.h"
#include "net/file_download.h"
#include "net/http.h"
#include "sync/manifest.h"
#include "sync/sync_event.h"

namespace zarvo::sync {

struct ClientUpdateError {
    enum class Kind {
        DownloadUnavailable,  // the releases host failed: request, status or body
        InstallFailed,        // everything else
    };
    Kind kind;
    std::string message;
};

// The progress name of every event the installer sends.
inline constexpr std::string_view client_progress_name = "Cliente del juego";

// Downloads {releases_host}/{archive_path} beside the install directory, checks its BLAKE3,
// unpacks it into ".zarvo-client-staging" and writes client.toml there, moves the old client to
// ".zarvo-client-old", renames staging into place and deletes the old client. Nothing on success.
// A folder that is not empty and holds no client.toml is never replaced: "refusing to replace …".
// At every moment the install directory holds the complete old or new client, except between
// the two renames. A transient failure of the download is tried again as `retry` says (none: not);
// when the releases host cannot deliver, each of `mirrors` (the same tree elsewhere) in turn.
common::Result<void, ClientUpdateError> update_game_client(std::string_view releases_host,
                                                           const GameRelease& release, net::Client& http,
                                                           const Reporter& report,
                                                           const net::Retry* retry = nullptr,
                                                           const std::vector<std::string>& mirrors = {});

// Removes what an interrupted install left beside the install folder: ".zarvo-download-*",
// ".zarvo-client-staging", and ".zarvo-client-old" unless it is a whole client beside no install
// folder (that one is restored). The pass calls it when the client is up to date.
void remove_client_leftovers();

}  // namespace zarvo::sync
