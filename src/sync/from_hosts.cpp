// The host whose manifest was accepted, then the others: the one place a download hands over to
// another host.
#include "sync/detail/from_hosts.h"

#include <optional>

#include "diag/diag.h"

namespace zarvo::sync {

common::Result<std::string, net::DownloadFailure> download_from_hosts(
    net::Client& http, std::string_view main, const std::vector<std::string>& mirrors,
    const std::string& path, std::string_view what, const std::filesystem::path& file,
    const net::Checks& checks, const net::Progress& progress, const net::Shared& shared) {
    std::vector<std::string> hosts{std::string(main)};
    hosts.insert(hosts.end(), mirrors.begin(), mirrors.end());
    std::optional<net::DownloadFailure> first;
    std::optional<net::DownloadFailure> last;
    bool last_known_down = false;
    for (const std::string& host : hosts) {
        const std::string url = std::string(host).append("/").append(path);
        if (last) {
            // Another host may have what this one could not deliver, or the right bytes where
            // this one had others (a mirror one version behind, a host in mid-upload).
            if ((!last->on_server_side() && !last->mismatch) ||
                (shared.stop != nullptr && shared.stop->load()))
                break;
            // A host this pass gave up on earlier was passed over without a request: said once,
            // when it was given up, not for every file.
            if (!last_known_down)
                diag::line(std::string("[sync] trying mirror ")
                               .append(host)
                               .append(" for ")
                               .append(what)
                               .append(": ")
                               .append(last->message));
        }
        last_known_down = http.gave_up_on(url);
        auto downloaded = net::download_to_file(http, url, file, checks, progress, shared);
        if (downloaded.ok()) return url;
        last = downloaded.error();
        if (!first) first = last;
    }
    return last->on_server_side() || last->mismatch
               ? *first
               : *last;  // NOLINT(bugprone-unchecked-optional-access): one host at least
}

}  // namespace zarvo::sync
