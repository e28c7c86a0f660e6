// Pack and client-archive downloads over the shared streaming download.
#include "sync/download.h"

namespace zarvo::sync {

common::Result<net::Fetched, net::DownloadFailure> download_verified(
    net::Client& http, const std::string& url, const std::filesystem::path& path,
    const std::string& progress_name, std::uint64_t size_cap, const std::string& expected_blake3,
    const Reporter& report) {
    net::Checks checks;
    checks.size_cap = size_cap;
    checks.blake3 = true;
    checks.resumable = true;
    const net::Progress progress = [&](std::uint64_t done, std::uint64_t total) {
        report(Downloading{progress_name, done, total});
    };
    auto downloaded = net::download_to_file(http, url, path, checks, progress);
    // The disk said no: give its space back. What the server did not send (refused, an error
    // status, a cut body) stays for the next attempt to resume.
    if (!downloaded.ok() && !downloaded.error().on_server_side()) net::forget_partial(path);
    if (!downloaded.ok() || downloaded.value().blake3 == expected_blake3) return downloaded;
    net::forget_partial(path);
    if (!downloaded.value().resumed) return downloaded;
    // The kept part was damaged on disk: the whole file once more.
    checks.resumable = false;
    downloaded = net::download_to_file(http, url, path, checks, progress);
    if (downloaded.ok() && downloaded.value().blake3 != expected_blake3) net::forget_partial(path);
    return downloaded;
}

}  // namespace zarvo::sync
