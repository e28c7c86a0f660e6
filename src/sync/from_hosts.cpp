// The main host, then the mirrors: the one place a download hands over to a mirror.
#include "sync/detail/from_hosts.h"

#include <optional>

#include "diag/diag.h"

namespace zarvo::sync {

common::Result<std::string, net::DownloadFailure> download_from_hosts(
    net::Client& http, std::string_view main, const std::vector<std::string>& mirrors,
    const std::string& path, std::string_view what, const std::filesystem::path& file,
    const net::Checks& checks, const net::Progress& progress, const net::Shared& shared) {
    std::string url = std::string(main) + "/" + path;
    auto downloaded = net::download_to_file(http, url, file, checks, progress, shared);
    if (downloaded.ok()) return url;
    const net::DownloadFailure first = downloaded.error();
    for (const std::string& mirror : mirrors) {
        if (!downloaded.error().on_server_side() || (shared.stop != nullptr && shared.stop->load())) break;
        std::string line = "[sync] trying mirror ";
        line.append(mirror).append(" for ").append(what).append(": ").append(downloaded.error().message);
        diag::line(line);
        url.assign(mirror).append("/").append(path);
        downloaded = net::download_to_file(http, url, file, checks, progress, shared);
        if (downloaded.ok()) return url;
    }
    return downloaded.error().on_server_side() ? first : downloaded.error();
}

}  // namespace zarvo::sync
