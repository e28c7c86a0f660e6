// The download loop shared by the data packs and the game-client archive.
#include "sync/download.h"

#include <algorithm>

#include "common/file.h"
#include "common/fs.h"
#include "hash/hash.h"
#include "platform/platform.h"

namespace zarvo::sync {

std::variant<Downloaded, DownloadFailure> download_to_file(net::Client& http, const std::string& url,
                                                           const std::filesystem::path& path,
                                                           const std::string& progress_name,
                                                           std::uint64_t size_cap, const Reporter& report) {
    using Stage = DownloadFailure::Stage;
    auto response = http.get(url);
    if (!response.ok()) return DownloadFailure{Stage::request, "GET " + url + " failed: " + response.error()};
    const int status = response.value().status();
    if (status < 200 || status > 299) {
        return DownloadFailure{Stage::status, "GET " + url + " returned " + net::status_text(status)};
    }
    const std::uint64_t declared = response.value().content_length().value_or(0);

    auto file = common::File::open(path, common::File::Mode::write);
    if (!file.ok()) {
        return DownloadFailure{Stage::create, "creating " + common::path_to_utf8(path) + ": " + file.error()};
    }

    hash::Blake3 hasher;
    std::uint64_t done = 0;
    for (;;) {
        auto chunk = response.value().read();
        if (!chunk.ok()) return DownloadFailure{Stage::read, "reading " + url + ": " + chunk.error()};
        if (chunk.value().empty()) break;
        if (size_cap != 0 && done + chunk.value().size() > size_cap) {
            // A body past the size the manifest gives would fill the disk: stop, give the space back.
            file.value() = common::File();
            (void)platform::remove_all(path);
            return DownloadFailure{Stage::read, "reading " + url + ": body larger than the " +
                                                    std::to_string(size_cap) + " bytes the manifest gives"};
        }
        hasher.update(chunk.value());
        if (auto written = file.value().write(chunk.value()); !written.ok()) {
            return DownloadFailure{Stage::write, written.error()};
        }
        done += chunk.value().size();
        report(Downloading{progress_name, done, std::max(declared, done)});
    }
    // On the disk before the caller renames it into place: a crash never publishes a torn pack.
    if (auto synced = file.value().sync(); !synced.ok()) return DownloadFailure{Stage::write, synced.error()};
    return Downloaded{hasher.hex()};
}

}  // namespace zarvo::sync
