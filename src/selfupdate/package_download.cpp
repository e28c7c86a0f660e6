// Downloading and verifying a launcher package into the package folder.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <set>

#include "common/file.h"
#include "common/fs.h"
#include "net/file_download.h"
#include "net/url.h"
#include "platform/platform.h"
#include "selfupdate/detail/package_archive.h"
#include "selfupdate/update_manager.h"

namespace selfupdate {
namespace {

namespace fs = std::filesystem;
using Kind = UpdateError::Kind;
using common::fail;
using common::Result;

fs::path partial_of(const fs::path& final_path) {
    fs::path partial = final_path;
    partial.replace_extension(".partial");
    return partial;
}

// The size and SHA a package must have: SHA-256 when the feed gives one, else SHA-1.
net::Checks package_checks(const Asset& asset) {
    net::Checks checks{.size_cap = std::max<std::uint64_t>(asset.size, 1), .size = asset.size};
    if (!asset.sha256.empty()) {
        checks.sha256 = asset.sha256;
    } else {
        checks.sha1 = asset.sha1;
    }
    return checks;
}

UpdateError mismatch_error(const fs::path& path, const net::Mismatch& mismatch) {
    return UpdateError{
        mismatch.what == net::Mismatch::What::size ? Kind::size : Kind::checksum,
        common::path_to_utf8(path) + " (expected " + mismatch.expected + ", actual " + mismatch.actual + ")"};
}

// A file made here (the patched package), read once in pieces.
common::Result<void, UpdateError> verify_file(const fs::path& path, const Asset& asset) {
    auto checked = net::check_file(path, package_checks(asset));
    if (checked.ok()) return {};
    if (checked.error().mismatch) return mismatch_error(path, *checked.error().mismatch);
    return error(Kind::io, checked.error().message);
}

// What a failed download of a package says.
UpdateError download_error(const net::DownloadFailure& failure, const fs::path& partial, const Asset& asset,
                           const std::string& url) {
    using Stage = net::DownloadFailure::Stage;
    switch (failure.stage) {
        case Stage::status:
            return UpdateError{Kind::network,
                               "Http error: HTTP status " + failure.cause + " for url (" + url + ")"};
        case Stage::too_large:
            return UpdateError{Kind::size, common::path_to_utf8(partial) + " (expected " +
                                               std::to_string(asset.size) + ", actual more than " +
                                               std::to_string(asset.size) + ")"};
        case Stage::mismatch: return mismatch_error(partial, *failure.mismatch);
        case Stage::create:
        case Stage::write: return UpdateError{Kind::io, failure.message};
        case Stage::request:
        case Stage::read: break;
    }
    return UpdateError{Kind::network, "Http error: " + failure.cause};
}

// GETs the asset into its partial file through the shared download: the feed's size caps the
// body (a server is not trusted to stop) and the SHA is computed as the bytes stream.
common::Result<void, UpdateError> fetch_verified(const UpdateManager& manager, const Asset& asset,
                                                 const fs::path& final_path, bool keep_partial_name) {
    const fs::path partial = partial_of(final_path);
    auto url = net::resolve_url(manager.base_url, net::encode_path(asset.file_name));
    if (!url.ok()) return error(Kind::network, "Url error: " + url.error());
    auto http = net::Client::create(manager.limits);
    if (!http.ok()) return error(Kind::network, "Http error: " + http.error());
    // A file another program holds open for a moment (a virus scanner) is waited for here.
    auto creatable =
        with_retry([&] { return common::File::open(partial, common::File::Mode::write); }, manager.pause);
    if (!creatable.ok())
        return error(Kind::io, "creating " + common::path_to_utf8(partial) + ": " + creatable.error());
    creatable.value() = common::File();

    net::Checks checks = package_checks(asset);
    checks.sync_to_disk = true;  // the updater takes the package as it is
    auto fetched = net::download_to_file(http.value(), url.value(), partial, checks, {});
    if (!fetched.ok()) return download_error(fetched.error(), partial, asset, url.value());
    if (keep_partial_name) return {};
    auto renamed = with_retry([&] { return platform::rename_replace(partial, final_path); }, manager.pause);
    if (!renamed.ok()) return error(Kind::io, renamed.error());
    return {};
}

// The package carries the updater as its root entry "Update.exe"; it replaces the installed one.
void refresh_updater(const fs::path& package, const fs::path& updater) {
    std::unique_ptr<archive, int (*)(archive*)> reader(archive_read_new(), &archive_read_free);
    archive_read_support_format_zip_seekable(reader.get());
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
        if (got < 0) return;
        if (platform::write_file_atomic(updater, bytes).ok()) {
            std::error_code ec;
            fs::permissions(updater, fs::perms(0755), ec);
        }
        return;
    }
}

// The files in `dir` whose names end with `suffix`, added to `files`.
void add_files_ending(const fs::path& dir, std::string_view suffix, std::set<fs::path>& files) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (common::path_to_utf8(it->path().filename()).ends_with(suffix)) files.insert(it->path());
    }
}

// The target made from the installed base and the feed's deltas by the updater, into the target's
// partial file; false when any step fails (the full package is fetched instead).
bool patch_from_deltas(const UpdateManager& manager, const UpdateInfo& info, const fs::path& final_path) {
    const auto plain = [](const Asset& asset) { return common::is_plain_file_name(asset.file_name); };
    if (!info.base || info.deltas.empty() || !plain(*info.base) ||
        !std::all_of(info.deltas.begin(), info.deltas.end(), plain))
        return false;
    const fs::path& dir = manager.installation.package_dir;
    std::vector<std::string> patch_args = {"patch", "--old", common::path_to_utf8(dir / info.base->file_name),
                                           "--output", common::path_to_utf8(partial_of(final_path))};
    for (const auto& delta : info.deltas) {
        const fs::path delta_path = dir / common::path_from_utf8(delta.file_name);
        if (!fetch_verified(manager, delta, delta_path, false).ok()) return false;
        patch_args.insert(patch_args.end(), {"--delta", common::path_to_utf8(delta_path)});
    }
    auto status = platform::run_process(manager.installation.updater, patch_args);
    // The patched package is held to the full release's size and SHA like a download; anything
    // else is replaced by the full package.
    return status.ok() && status.value() == 0 && verify_file(partial_of(final_path), info.target).ok();
}

}  // namespace

common::Result<void, UpdateError> download_update(const UpdateManager& manager, const UpdateInfo& info) {
    // A package name from the feed becomes a file in the package folder: only a plain file name
    // may, or an empty name would make the folder itself the package.
    if (!common::is_plain_file_name(info.target.file_name))
        return error(Kind::invalid_package,
                     "the file name '" + info.target.file_name + "' is not a plain file name");
    const fs::path& dir = manager.installation.package_dir;
    std::error_code ec;
    fs::create_directories(dir, ec);
    auto lock = with_retry([&] { return platform::lock_file(dir / ".dravik_lock"); }, manager.pause);
    if (!lock.ok()) return error(Kind::io, lock.error());
    fs::create_directories(dir, ec);
    if (ec) return error(Kind::io, "creating " + common::path_to_utf8(dir) + ": " + ec.message());

    const fs::path final_path = dir / common::path_from_utf8(info.target.file_name);
    if (fs::exists(final_path, ec)) return {};

    std::set<fs::path> to_delete;
    const auto note = [&](std::string_view suffix) { add_files_ending(dir, suffix, to_delete); };
    note(".nupkg");
    note(".partial");

    const bool patched = patch_from_deltas(manager, info, final_path);
    if (!patched) {
        if (auto fetched = fetch_verified(manager, info.target, final_path, true); !fetched.ok())
            return fetched;
    }
    auto renamed = with_retry([&] { return platform::rename_replace(partial_of(final_path), final_path); },
                              manager.pause);
    if (!renamed.ok()) return error(Kind::io, renamed.error());

    note("-delta.nupkg");
    refresh_updater(final_path, manager.installation.updater);
    to_delete.erase(final_path);
    for (const auto& path : to_delete) fs::remove(path, ec);
    return {};
}

}  // namespace selfupdate
