// The game-client installer.
#include "sync/client_installer.h"

#include <system_error>

#include "common/fs.h"
#include "common/scope_exit.h"
#include "config/client_install.h"
#include "config/config.h"
#include "net/file_download.h"
#include "net/url.h"
#include "platform/platform.h"
#include "sync/archive.h"
#include "sync/detail/client_files.h"
#include "sync/detail/from_hosts.h"

namespace zarvo::sync {
namespace {

using Kind = ClientUpdateError::Kind;

ClientUpdateError install_failed(std::string message) { return {Kind::InstallFailed, std::move(message)}; }

// The last segment of archive_path, or "client-archive" when it is not a plain file name.
std::string archive_name(const std::string& archive_path) {
    const auto slash = archive_path.rfind('/');
    const std::string last = slash == std::string::npos ? archive_path : archive_path.substr(slash + 1);
    return common::is_plain_file_name(last) ? last : "client-archive";
}

void remove_quietly(const std::filesystem::path& path) { (void)platform::remove_all(path); }

// Only a folder this launcher installed (it holds client.toml) or an empty one is ever replaced:
// a player who names a folder of their own (the parent of the game, the data folder) keeps it.
// The default folder in the data root is the launcher's own: without a record it is an install
// that was cut short (or whose record was deleted), replaced like any other.
common::Result<void, ClientUpdateError> refuse_foreign_folder(const std::filesystem::path& install_dir) {
    if (!config::client_dir_is_chosen()) return {};
    std::error_code ec;
    const auto status = std::filesystem::status(install_dir, ec);
    if (!std::filesystem::exists(status)) return {};
    const std::string shown = common::path_to_utf8(install_dir);
    if (!std::filesystem::is_directory(status))
        return install_failed("refusing to replace '" + shown + "': it is not a folder");
    if (std::filesystem::exists(install_dir / "client.toml", ec)) return {};
    const bool empty = std::filesystem::is_empty(install_dir, ec);
    if (ec) return install_failed("reading '" + shown + "': " + ec.message());
    if (empty) return {};
    return install_failed(
        "refusing to replace '" + shown +
        "': the folder holds other files and no Zarvo client; choose an empty or new folder");
}

// The launcher's own temporary names beside the install folder, but the download named `keep`.
// An old client goes too once the install folder is back (a kill while it was being deleted), or
// when it is not whole: a whole one beside no install folder is restored, never removed.
void remove_leftovers(const std::filesystem::path& install_dir, const std::string& keep) {
    std::error_code ec;
    const auto parent = install_dir.parent_path();
    const auto folder = parent.empty() ? std::filesystem::path(".") : parent;
    const bool installed = std::filesystem::exists(std::filesystem::symlink_status(install_dir, ec));
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = common::path_to_utf8(it->path().filename());
        const bool kept = !keep.empty() && (name == keep || name == keep + ".validator");
        bool ours = (name.starts_with(".zarvo-download-") && !kept) || name == ".zarvo-client-staging";
        if (name == ".zarvo-client-old") {
            std::error_code missing;
            ours = installed || !std::filesystem::exists(it->path() / "client.toml", missing);
        }
        if (ours) remove_quietly(it->path());
    }
}

}  // namespace

void remove_client_leftovers() {
    auto configured = config::client_install_dir();
    if (!configured || !configured->has_relative_path()) return;
    remove_leftovers(*configured, {});
}

namespace {

// The archive into `download`, held to the manifest's size and digest.
common::Result<void, ClientUpdateError> fetch_archive(std::string_view releases_host,
                                                      const GameRelease& release, net::Client& http,
                                                      const std::filesystem::path& download,
                                                      const Reporter& report, const net::Retry* retry,
                                                      const std::vector<std::string>& mirrors) {
    const net::Checks checks{
        .size_cap = release.compressed_size, .blake3 = release.checksum_blake3, .resumable = true};
    auto downloaded = download_from_hosts(
        http, releases_host, mirrors, net::encode_path(served_path(release)), "the game client", download,
        checks, report_downloading(report, std::string(client_progress_name)), {.retry = retry});
    if (downloaded.ok()) return {};
    const net::DownloadFailure& failure = downloaded.error();
    if (failure.mismatch) {
        return install_failed("checksum mismatch for game client: expected " + failure.mismatch->expected +
                              " got " + failure.mismatch->actual);
    }
    return ClientUpdateError{failure.on_server_side() ? Kind::DownloadUnavailable : Kind::InstallFailed,
                             failure.message};
}

// The verified archive unpacked into a staging folder with its file list and record, then swapped
// in for the install folder. The staging folder goes on every failure.
common::Result<void, ClientUpdateError> install_archive(const GameRelease& release,
                                                        const std::filesystem::path& download,
                                                        const std::filesystem::path& install_dir) {
    const auto parent = install_dir.parent_path();
    const auto staging = parent / ".zarvo-client-staging";
    const auto old_client = parent / ".zarvo-client-old";
    remove_quietly(staging);
    std::error_code ec;
    std::filesystem::create_directories(staging, ec);
    if (ec) return install_failed("creating staging dir: " + ec.message());
    common::ScopeExit drop_staging([&] { remove_quietly(staging); });

    auto extracted = extract_archive(download, staging);
    remove_quietly(download);
    if (!extracted.ok()) return install_failed(extracted.error());
    // The list first, the record last: a client with a record always has its list.
    if (auto listed = write_client_files(staging, extracted.value()); !listed.ok())
        return install_failed("recording client: " + listed.error());
    if (auto recorded = config::write_client(staging, release.version, release.executable); !recorded.ok())
        return install_failed("recording client: " + recorded.error());
    remove_quietly(old_client);

    const bool had_client = std::filesystem::exists(std::filesystem::symlink_status(install_dir, ec));
    if (had_client) {
        if (auto moved = platform::rename_replace(install_dir, old_client); !moved.ok())
            return install_failed("archiving old client: " + moved.error());
    }
    if (auto swapped = platform::rename_replace(staging, install_dir); !swapped.ok()) {
        if (had_client) (void)platform::rename_replace(old_client, install_dir);
        return install_failed("installing client: " + swapped.error());
    }
    drop_staging.dismiss();
    remove_quietly(old_client);
    return {};
}

}  // namespace

common::Result<void, ClientUpdateError> update_game_client(std::string_view releases_host,
                                                           const GameRelease& release, net::Client& http,
                                                           const Reporter& report, const net::Retry* retry,
                                                           const std::vector<std::string>& mirrors) {
    auto configured = config::client_install_dir();
    if (!configured) return install_failed("could not determine client install directory");
    const std::filesystem::path install_dir = *configured;
    if (!install_dir.has_relative_path()) return install_failed("invalid client install directory");
    if (auto allowed = refuse_foreign_folder(install_dir); !allowed.ok()) return allowed;
    const std::filesystem::path parent = install_dir.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return install_failed("creating install parent: " + ec.message());
    }

    const std::string name = archive_name(release.archive_path);
    const auto download = parent / common::path_from_utf8(".zarvo-download-" + name);
    remove_leftovers(install_dir, ".zarvo-download-" + name);
    if (auto fetched = fetch_archive(releases_host, release, http, download, report, retry, mirrors);
        !fetched.ok())
        return fetched;
    report(Installing{std::string(client_progress_name)});
    return install_archive(release, download, install_dir);
}

}  // namespace zarvo::sync
