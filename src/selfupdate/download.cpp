// Downloading and verifying a launcher package into the package folder.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "common/file.h"
#include "common/fs.h"
#include "common/text.h"
#include "hash/hash.h"
#include "net/url.h"
#include "platform/platform.h"
#include "selfupdate/update_manager.h"

namespace selfupdate {
namespace {

namespace fs = std::filesystem;
using Kind = UpdateError::Kind;
using common::fail;
using common::Result;

// 2 << 20 is 2,097,152 bytes: small network chunks are gathered up to this before a write.
constexpr std::size_t write_chunk = 2u << 20;

// Swaps the last extension only, so "app-1.2.0-full.nupkg" gives "app-1.2.0-full.partial". The
// file stays in the same folder, which keeps the later rename within one volume.
fs::path partial_of(const fs::path& final_path) {
    fs::path partial = final_path;
    partial.replace_extension(".partial");
    return partial;
}

// GETs the asset into `path` through a 2 MiB write buffer, flushed to the disk at the end. The
// body stops at the asset's size plus one byte: a server is not trusted to stop.
std::optional<UpdateError> fetch(const UpdateManager& manager, const Asset& asset, const fs::path& path) {
    auto url = net::resolve_url(manager.base_url, net::encode_path(asset.file_name));
    if (!url.ok()) return error(Kind::network, "Url error: " + url.error());
    auto got = framework_get(manager, url.value());
    // framework_get returns either a failure or a response; the failure is passed on unchanged.
    if (auto* failure = std::get_if<UpdateError>(&got)) return *failure;
    auto& response = std::get<net::Response>(got);
    auto opened =
        with_retry([&] { return common::File::open(path, common::File::Mode::write); }, manager.pause);
    if (!opened.ok())
        return error(Kind::io, "creating " + common::path_to_utf8(path) + ": " + opened.error());
    common::File& file = opened.value();
    std::string pending;
    std::uint64_t received = 0;
    for (;;) {
        auto chunk = response.read();
        if (!chunk.ok()) return error(Kind::network, "Http error: " + chunk.error());
        // An empty chunk marks the end of the body.
        if (chunk.value().empty()) break;
        received += chunk.value().size();
        // Tested before the chunk is stored: for a size of 1000, chunks of 600 and 401 bytes stop
        // here at 1001. A body that is too short passes this loop and is caught by the size test
        // in verify.
        if (received > asset.size) {
            return error(Kind::size, common::path_to_utf8(path) + " (expected " + std::to_string(asset.size) +
                                         ", actual more than " + std::to_string(asset.size) + ")");
        }
        pending += chunk.value();
        if (pending.size() >= write_chunk) {
            if (auto written = file.write(pending); !written.ok()) return error(Kind::io, written.error());
            pending.clear();
        }
    }
    // Writes the rest that never filled the buffer. The sync must follow it, so that a file is on
    // the disk before it gets its final name.
    if (auto written = file.write(pending); !written.ok()) return error(Kind::io, written.error());
    if (auto synced = file.sync(); !synced.ok()) return error(Kind::io, synced.error());
    return std::nullopt;
}

// Compares the size first, which needs no reading, then hashes the file in one pass. An empty
// result means the file matches the asset.
std::optional<UpdateError> verify(const fs::path& path, const Asset& asset) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    const std::string shown = common::path_to_utf8(path);
    if (ec) return error(Kind::io, shown + ": " + ec.message());
    if (size != asset.size) {
        return error(Kind::size, shown + " (expected " + std::to_string(asset.size) + ", actual " +
                                     std::to_string(size) + ")");
    }
    hash::Sha sha1(hash::ShaKind::sha1);
    hash::Sha sha256(hash::ShaKind::sha256);
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 16);
    // The last read is usually short and ends the loop, yet its bytes still count: gcount tells
    // how many arrived.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        sha1.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
        sha256.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    // SHA-256 decides whenever the feed gives one; SHA-1 is used only without it, so the two are
    // not both required.
    const bool use_sha256 = !asset.sha256.empty();
    const std::string expected = use_sha256 ? asset.sha256 : asset.sha1;
    const std::string actual = use_sha256 ? sha256.hex() : sha1.hex();
    // An asset with neither hash is refused instead of passing unchecked. Letter case is ignored
    // because hex digits may be written either way.
    if (expected.empty() || !common::equals_ignoring_case(expected, actual)) {
        return error(Kind::checksum, shown + " (expected " + expected + ", actual " + actual + ")");
    }
    return std::nullopt;
}

// Downloads to the ".partial" name and verifies there, so the final name never shows unchecked
// bytes. With keep_partial_name the rename is left to the caller: the full package uses this,
// since a patched package ends at the same ".partial" name and shares one rename with it.
std::optional<UpdateError> fetch_verified(const UpdateManager& manager, const Asset& asset,
                                          const fs::path& final_path, bool keep_partial_name) {
    const fs::path partial = partial_of(final_path);
    if (auto failure = fetch(manager, asset, partial)) return failure;
    if (auto failure = verify(partial, asset)) return failure;
    if (keep_partial_name) return std::nullopt;
    auto renamed = with_retry([&] { return platform::rename_replace(partial, final_path); }, manager.pause);
    if (!renamed.ok()) return error(Kind::io, renamed.error());
    return std::nullopt;
}

// The package carries the updater as its root entry "Update.exe"; it replaces the installed one.
void refresh_updater(const fs::path& package, const fs::path& updater) {
    // The deleter frees the reader on every return below.
    std::unique_ptr<archive, int (*)(archive*)> reader(archive_read_new(), &archive_read_free);
    archive_read_support_format_zip_seekable(reader.get());
    // Failures in this function are silent: the package is already in place, and the installed
    // updater simply stays.
    if (open_package_archive(reader.get(), package) != ARCHIVE_OK) return;
    archive_entry* entry = nullptr;
    while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
        const char* name = archive_entry_pathname(entry);
        if (name == nullptr || std::string_view(name) != "Update.exe") continue;
        std::string bytes;
        std::vector<char> buffer(65536);
        la_ssize_t got = 0;
        while ((got = archive_read_data(reader.get(), buffer.data(), buffer.size())) > 0) {
            bytes.append(buffer.data(), static_cast<std::size_t>(got));
        }
        // A negative count is a read error; leaving here keeps a cut-off updater from replacing
        // the working one.
        if (got < 0) return;
        if (platform::write_file_atomic(updater, bytes).ok()) {
            std::error_code ec;
            fs::permissions(updater, fs::perms(0755), ec);
        }
        return;
    }
}

}  // namespace

// Brings the target package into the package folder, by patching a local base with deltas or by a
// full download, then refreshes the updater and clears old packages. An empty result means
// success.
std::optional<UpdateError> download_update(const UpdateManager& manager, const UpdateInfo& info) {
    // A package name from the feed becomes a file in the package folder: only a plain file name
    // may, or an empty name would make the folder itself the package.
    if (!common::is_plain_file_name(info.target.file_name))
        return error(Kind::invalid_package,
                     "the file name '" + info.target.file_name + "' is not a plain file name");
    const fs::path& dir = manager.installation.package_dir;
    std::error_code ec;
    // The lock file lives in this folder, so it has to exist first. An error here is not looked
    // at, because the lock attempt and the second call below report it.
    fs::create_directories(dir, ec);
    // Held until the function returns. The existence test comes after it, so a package finished by
    // an earlier holder is found and not fetched again.
    auto lock = with_retry([&] { return platform::lock_file(dir / ".dravik_lock"); }, manager.pause);
    if (!lock.ok()) return error(Kind::io, lock.error());
    fs::create_directories(dir, ec);
    if (ec) return error(Kind::io, "creating " + common::path_to_utf8(dir) + ": " + ec.message());

    const fs::path final_path = dir / common::path_from_utf8(info.target.file_name);
    // The final name is given only after verify has passed, so a file under it counts as done.
    if (fs::exists(final_path, ec)) return std::nullopt;

    // Old files are noted now but deleted only at the end: the patch still reads the base package,
    // and a failed download must leave it for the next try.
    std::set<fs::path> to_delete;
    const auto note = [&](std::string_view suffix) {
        for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
             it.increment(ec)) {
            if (common::path_to_utf8(it->path().filename()).ends_with(suffix)) to_delete.insert(it->path());
        }
    };
    note(".nupkg");
    note(".partial");

    const auto plain = [](const Asset& asset) { return common::is_plain_file_name(asset.file_name); };
    bool patched = false;
    // Base and delta names also come from outside this function and become paths, so one that is
    // not plain rules out patching and the full package is fetched.
    if (info.base && !info.deltas.empty() && plain(*info.base) &&
        std::all_of(info.deltas.begin(), info.deltas.end(), plain)) {
        std::vector<std::string> patch_args = {"patch", "--old",
                                               common::path_to_utf8(dir / info.base->file_name), "--output",
                                               common::path_to_utf8(partial_of(final_path))};
        bool deltas_ok = true;
        for (const auto& delta : info.deltas) {
            const fs::path delta_path = dir / common::path_from_utf8(delta.file_name);
            // A returned value is a failure. One missing delta breaks the chain, so the loop stops
            // and the full download takes over.
            if (fetch_verified(manager, delta, delta_path, false)) {
                deltas_ok = false;
                break;
            }
            // One "--delta" pair for each file, in the order of info.deltas.
            patch_args.insert(patch_args.end(), {"--delta", common::path_to_utf8(delta_path)});
        }
        if (deltas_ok) {
            auto status = platform::run_process(manager.installation.updater, patch_args);
            // The patched package is held to the full release's size and SHA like a download;
            // anything else is replaced by the full package.
            patched = status.ok() && status.value() == 0 && !verify(partial_of(final_path), info.target);
        }
    }
    if (!patched) {
        if (auto failure = fetch_verified(manager, info.target, final_path, true)) return failure;
    }
    // Both routes meet here with a verified ".partial" file.
    auto renamed = with_retry([&] { return platform::rename_replace(partial_of(final_path), final_path); },
                              manager.pause);
    if (!renamed.ok()) return error(Kind::io, renamed.error());

    // A second look picks up the deltas fetched during this call, which were not there at the
    // first one.
    note("-delta.nupkg");
    // Runs after the patch step, which needs the installed updater.
    refresh_updater(final_path, manager.installation.updater);
    // The last look could have matched the new package itself, if its name ends in "-delta.nupkg".
    to_delete.erase(final_path);
    // A file that cannot be removed does not fail the update.
    for (const auto& path : to_delete) fs::remove(path, ec);
    return std::nullopt;
}

}  // namespace selfupdate
