// Pack and client-archive downloads over the shared streaming download.
#include "sync/download.h"

namespace zarvo::sync {

std::variant<net::Fetched, net::DownloadFailure> download_verified(net::Client& http, const std::string& url,
                                                                   const std::filesystem::path& path,
                                                                   const std::string& progress_name,
                                                                   std::uint64_t size_cap,
                                                                   const std::string& expected_blake3,
                                                                   const Reporter& report) {
    net::Checks checks;
    checks.size_cap = size_cap;
    checks.blake3 = true;
    checks.resumable = true;
    const net::Progress progress = [&](std::uint64_t done, std::uint64_t total) {
        report(Downloading{progress_name, done, total});
    };
    auto downloaded = net::download_to_file(http, url, path, checks, progress);
    const auto* got = std::get_if<net::Fetched>(&downloaded);
    if (got == nullptr || got->blake3 == expected_blake3) return downloaded;
    const bool resumed = got->resumed;
    net::forget_partial(path);
    if (resumed) {
        // The kept part was damaged on disk: the whole file once more.
        checks.resumable = false;
        downloaded = net::download_to_file(http, url, path, checks, progress);
        if (const auto* again = std::get_if<net::Fetched>(&downloaded);
            again && again->blake3 != expected_blake3)
            net::forget_partial(path);
    }
    return downloaded;
}

}  // namespace zarvo::sync
