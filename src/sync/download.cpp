// The download loop shared by the data packs and the game-client archive.
#include "sync/download.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/fs.h"
#include "hash/hash.h"

namespace zarvo::sync {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::FILE* open_for_writing(const std::filesystem::path& path) {
#if defined(_WIN32)
    return _wfopen(path.c_str(), L"wb");
#else
    return std::fopen(path.c_str(), "wb");
#endif
}

// fwrite retries interrupted writes itself; anything it leaves unwritten is a failure.
bool write_all(std::FILE* file, const std::string& bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

}  // namespace

bool is_plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find_first_of("/\\") != std::string_view::npos) return false;
    // A drive prefix ("C:") and other colon syntax (alternate streams on Windows).
    if (name.find(':') != std::string_view::npos) return false;
    return name.find('\0') == std::string_view::npos;
}

std::variant<Downloaded, DownloadFailure> download_to_file(net::Client& http, const std::string& url,
                                                           const std::filesystem::path& path,
                                                           const std::string& progress_name,
                                                           const Reporter& report) {
    using Stage = DownloadFailure::Stage;
    auto response = http.get(url);
    if (!response.ok()) return DownloadFailure{Stage::request, "GET " + url + " failed: " + response.error()};
    const int status = response.value().status();
    if (status < 200 || status > 299) {
        return DownloadFailure{Stage::status, "GET " + url + " returned " + net::status_text(status)};
    }
    const std::uint64_t declared = response.value().content_length().value_or(0);

    const std::string path_text = common::path_to_utf8(path);
    std::unique_ptr<std::FILE, FileCloser> file(open_for_writing(path));
    if (!file) return DownloadFailure{Stage::create, "creating " + path_text + ": " + std::strerror(errno)};

    hash::Blake3 hasher;
    std::uint64_t done = 0;
    for (;;) {
        auto chunk = response.value().read();
        if (!chunk.ok()) return DownloadFailure{Stage::read, "reading " + url + ": " + chunk.error()};
        if (chunk.value().empty()) break;
        hasher.update(chunk.value());
        if (!write_all(file.get(), chunk.value())) {
            return DownloadFailure{Stage::write, "writing " + path_text + ": " + std::strerror(errno)};
        }
        done += chunk.value().size();
        report(Downloading{progress_name, done, std::max(declared, done)});
    }
    if (std::fflush(file.get()) != 0) {
        return DownloadFailure{Stage::write, "writing " + path_text + ": " + std::strerror(errno)};
    }
    return Downloaded{hasher.hex()};
}

}  // namespace zarvo::sync
