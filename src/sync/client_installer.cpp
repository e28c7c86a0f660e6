// The game-client installer.
#include "sync/client_installer.h"

#include <system_error>

#include "common/fs.h"
#include "config/config.h"
#include "platform/platform.h"
#include "sync/archive.h"
#include "sync/download.h"

namespace zarvo::sync {
namespace {

using Kind = ClientUpdateError::Kind;

ClientUpdateError install_failed(std::string message) { return {Kind::InstallFailed, std::move(message)}; }

// The last segment of archive_path, or "client-archive" when it is not a plain file name.
std::string archive_name(const std::string& archive_path) {
    const auto slash = archive_path.rfind('/');
    const std::string last = slash == std::string::npos ? archive_path : archive_path.substr(slash + 1);
    return is_plain_file_name(last) ? last : "client-archive";
}

void remove_quietly(const std::filesystem::path& path) { (void)platform::remove_all(path); }

}  // namespace

std::optional<ClientUpdateError> update_game_client(std::string_view releases_host,
                                                    const GameRelease& release, net::Client& http,
                                                    const Reporter& report) {
    auto configured = config::client_install_dir();
    if (!configured) return install_failed("could not determine client install directory");
    std::filesystem::path install_dir = *configured;
    // "games/zarvo/" names the folder zarvo, not an empty name inside it.
    while (!install_dir.has_filename() && install_dir.has_relative_path())
        install_dir = install_dir.parent_path();
    if (!install_dir.has_relative_path()) return install_failed("invalid client install directory");
    const std::filesystem::path parent = install_dir.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return install_failed("creating install parent: " + ec.message());
    }

    const std::string name = archive_name(release.archive_path);
    const auto download = parent / common::path_from_utf8(".zarvo-download-" + name);
    const auto staging = parent / ".zarvo-client-staging";
    const auto old_client = parent / ".zarvo-client-old";
    const std::string url = std::string(releases_host) + "/" + release.archive_path;

    auto downloaded = download_to_file(http, url, download, std::string(client_progress_name), report);
    if (const auto* failure = std::get_if<DownloadFailure>(&downloaded)) {
        remove_quietly(download);
        return ClientUpdateError{failure->on_server_side() ? Kind::DownloadUnavailable : Kind::InstallFailed,
                                 failure->message};
    }
    const std::string actual = std::get<Downloaded>(downloaded).blake3_hex;
    if (actual != release.checksum_blake3) {
        remove_quietly(download);
        return install_failed("checksum mismatch for game client: expected " + release.checksum_blake3 +
                              " got " + actual);
    }

    report(Installing{std::string(client_progress_name)});

    remove_quietly(staging);
    std::error_code ec;
    std::filesystem::create_directories(staging, ec);
    if (ec) return install_failed("creating staging dir: " + ec.message());

    if (auto extracted = extract_archive(download, staging); !extracted.ok()) {
        remove_quietly(staging);
        remove_quietly(download);
        return install_failed(extracted.error());
    }
    remove_quietly(download);
    remove_quietly(old_client);

    const bool had_client = std::filesystem::exists(std::filesystem::symlink_status(install_dir, ec));
    if (had_client) {
        if (auto moved = platform::rename_replace(install_dir, old_client); !moved.ok()) {
            return install_failed("archiving old client: " + moved.error());
        }
    }
    if (auto swapped = platform::rename_replace(staging, install_dir); !swapped.ok()) {
        if (had_client) (void)platform::rename_replace(old_client, install_dir);
        remove_quietly(staging);
        return install_failed("installing client: " + swapped.error());
    }
    remove_quietly(old_client);

    config::write_client(release.version, release.executable);
    return std::nullopt;
}

}  // namespace zarvo::sync
