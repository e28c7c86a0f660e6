// One download from the main host or, when it cannot deliver, from the mirrors in turn.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "net/file_download.h"
#include "net/http.h"

namespace zarvo::sync {

// Downloads {main}/{path} into `file` as net::download_to_file does; while the failure is the
// server's (down, refusing, cutting off, retries spent) or the bytes fail their checks, the same
// from each mirror in turn, never after the disk or a stop. Hosts the client gave up on in this
// pass are passed over. Each hand-over is logged as "[sync] trying mirror {mirror} for {what}:
// {failure}". Gives the URL that delivered; when none did, the first host's failure (or the last
// one, when it is not the server's nor the content's).
common::Result<std::string, net::DownloadFailure> download_from_hosts(
    net::Client& http, std::string_view main, const std::vector<std::string>& mirrors,
    const std::string& path, std::string_view what, const std::filesystem::path& file,
    const net::Checks& checks, const net::Progress& progress, const net::Shared& shared);

}  // namespace zarvo::sync
