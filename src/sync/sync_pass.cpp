// The sync pass: manifest, pack selection, pack downloads, records, client.
#include "sync/sync_pass.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "common/file.h"
#include "common/fs.h"
#include "common/parallel.h"
#include "common/text.h"
#include "config/client_install.h"
#include "config/config.h"
#include "diag/diag.h"
#include "hash/hash.h"
#include "net/file_download.h"
#include "net/http.h"
#include "net/url.h"
#include "platform/platform.h"
#include "signature/signature.h"
#include "sync/client_installer.h"
#include "sync/detail/client_files.h"
#include "sync/detail/content_hosts.h"
#include "sync/detail/installed_index.h"
#include "sync/detail/manifest_fetch.h"
#include "sync/detail/pack_downloads.h"
#include "sync/detail/pass_meter.h"
#include "sync/manifest.h"

namespace zarvo::sync {
namespace {

using common::fail;
using common::Result;
using namespace std::chrono_literals;

// Until a host first answers, how long a pass with mirrors waits for it before turning to the next.
constexpr std::chrono::milliseconds first_contact_with_mirrors = 5s;

std::optional<std::string> local_version(const std::filesystem::path& data_dir) {
    auto text = common::read_file(data_dir / "version.txt", 65536);
    if (!text.ok()) return std::nullopt;
    const auto trimmed = common::trim_unicode_space(text.value());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Packs whose file is missing, unreadable or has another BLAKE3 than the manifest says. The
// files are streamed through the hasher on every core; the result keeps the manifest's order.
std::set<std::string> corrupted_packs(const std::filesystem::path& data_dir,
                                      const std::vector<DataPack>& packs) {
    std::vector<char> intact(packs.size(), 0);
    std::atomic<std::size_t> next{0};
    const auto worker = [&] {
        for (std::size_t i = next++; i < packs.size(); i = next++) {
            auto digest = hash::blake3_file_hex(data_dir / common::path_from_utf8(packs[i].name));
            intact[i] = static_cast<char>(digest.ok() && digest.value() == packs[i].checksum_blake3);
        }
    };
    hash::blake3_prepare();
    // A pack a stopped worker did not hash stays "not intact": at worst fetched again.
    if (auto hashed = common::run_parallel(
            std::min<std::size_t>(packs.size(), std::max(2u, std::thread::hardware_concurrency())), worker);
        !hashed.ok())
        diag::line("[sync] checking the packs: " + hashed.error());

    std::set<std::string> corrupted;
    for (std::size_t i = 0; i < packs.size(); ++i) {
        if (!intact[i]) corrupted.insert(packs[i].name);
    }
    return corrupted;
}

// The packs to fetch, and whether the pass changes the content at all.
struct PackChoice {
    std::vector<const DataPack*> downloads;
    // Packs this version changes, those already on disk with the right bytes included: the pass
    // is a completed update even when it fetched none of them.
    bool changes_content = false;
};

PackChoice changed_packs(const std::filesystem::path& data_dir, const Manifest& fetched,
                         const std::optional<Manifest>& cached) {
    std::map<std::string, std::string> cached_versions;
    if (cached) {
        for (const auto& pack : cached->packs) cached_versions[pack.name] = pack.pack_version;
    }
    std::vector<const DataPack*> selected;
    for (const auto& pack : fetched.packs) {
        const auto it = cached_versions.find(pack.name);
        if (it == cached_versions.end() || it->second != pack.pack_version) selected.push_back(&pack);
    }
    // A changed pack already on disk as the manifest wants it (a cut pass downloaded and checked
    // it before the records were written) is kept: hashing costs far less than fetching again.
    // One with a kept chunk index is left to the delta, which fetches nothing for such a pack and
    // spares the others a hash of their whole old copy.
    std::vector<DataPack> sized;
    for (const DataPack* pack : selected) {
        const auto path = data_dir / common::path_from_utf8(pack->name);
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        if (!ec && size == pack->compressed_size && !std::filesystem::exists(installed_index_path(path), ec))
            sized.push_back(*pack);
    }
    PackChoice choice{selected, !selected.empty()};
    if (sized.empty()) return choice;
    const auto corrupted = corrupted_packs(data_dir, sized);
    std::set<std::string> present;
    for (const auto& pack : sized) {
        if (!corrupted.contains(pack.name)) present.insert(pack.name);
    }
    std::erase_if(choice.downloads, [&](const DataPack* pack) { return present.contains(pack->name); });
    return choice;
}

// A pack's partial download or its validator: "{pack}.download", "{pack}.download.validator".
bool is_partial_download(std::string_view name) {
    return name.ends_with(".download") || name.ends_with(".download.validator");
}

// The launcher's own files in the data folder, and their temporary names; compared without case,
// as Windows names them.
bool is_launcher_file(std::string_view name) {
    const auto lower = common::ascii_lowercase(name);
    for (std::string_view own : {"manifest.pb", "version.txt"}) {
        if (lower == own || lower == std::string(own) + ".tmp") return true;
    }
    // Kept chunk indexes, "{pack}.chunks".
    return is_partial_download(lower) || lower.ends_with(".chunks") || lower.ends_with(".chunks.tmp");
}

// Every pack name and object path of the manifest is judged before any download: a name that
// could point anywhere, or at one of the launcher's own files, stops the pass.
Result<void> check_pack_names(const Manifest& manifest) {
    for (const auto& pack : manifest.packs) {
        if (!common::is_plain_file_name(pack.name))
            return fail("refusing pack '" + pack.name + "': not a plain file name");
        if (is_launcher_file(pack.name))
            return fail("refusing pack '" + pack.name + "': the name of one of the launcher's own files");
        if (!pack.object_path.empty() && !is_served_path(pack.object_path))
            return fail("refusing pack '" + pack.name + "': its object path '" + pack.object_path +
                        "' leaves the server's folder");
    }
    for (const auto& release : manifest.releases) {
        if (!release.object_path.empty() && !is_served_path(release.object_path))
            return fail("refusing the game client " + release.version + ": its object path '" +
                        release.object_path + "' leaves the server's folder");
    }
    return {};
}

// Temporary records and chunk indexes a kill left before their rename: never read, never finished.
bool is_leftover_temporary(std::string_view name) {
    const auto lower = common::ascii_lowercase(name);
    return lower == "manifest.pb.tmp" || lower == "version.txt.tmp" || lower.ends_with(".chunks.tmp");
}

// A partial download of a pack that left the manifest is never finished, nor is a temporary
// record: give their space back.
void remove_leftovers(const std::filesystem::path& data_dir, const Manifest& manifest) {
    std::set<std::string> wanted;
    for (const auto& pack : manifest.packs) {
        wanted.insert(pack.name + ".download");
        wanted.insert(pack.name + ".download.validator");
    }
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(data_dir, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = common::path_to_utf8(it->path().filename());
        const bool leftover =
            (is_partial_download(name) && !wanted.contains(name)) || is_leftover_temporary(name);
        if (!leftover) continue;
        // Only space is at stake: a leftover that cannot go now goes on a later pass.
        if (auto removed = platform::remove_all(it->path()); !removed.ok())
            diag::line("[sync] " + removed.error());
    }
}

// A recorded client whose files were deleted or changed since its install is installed again.
bool client_damaged() {
    const auto dir = config::client_install_dir();
    if (!dir) return false;
    const auto damaged = damaged_client_file(*dir);
    if (damaged) diag::line("[sync] the installed client is damaged (" + *damaged + "): installing it again");
    return damaged.has_value();
}

const GameRelease* release_for_this_platform(const Manifest& manifest) {
    for (const auto& release : manifest.releases) {
        if (release.platform == platform::platform_key) return &release;
    }
    return nullptr;
}

// The packs this pass must fetch: the damaged ones when the content version is the one on disk
// (every pack hashed again), else every pack whose file is not the manifest's.
PackChoice packs_to_fetch(const std::filesystem::path& data_dir, const Manifest& manifest,
                          const std::optional<Manifest>& cached, const Reporter& report) {
    const auto local = local_version(data_dir);
    if (!local || *local != manifest.version) return changed_packs(data_dir, manifest, cached);
    report(VerifyingFiles{});
    const auto corrupted = corrupted_packs(data_dir, manifest.packs);
    std::vector<const DataPack*> downloads;
    for (const auto& pack : manifest.packs) {
        if (!corrupted.contains(pack.name)) continue;
        // Its index describes the pack as installed, not as damaged: the repair cuts the copy.
        if (auto forgotten = forget_installed_index(data_dir / common::path_from_utf8(pack.name));
            !forgotten.ok())
            diag::line("[sync] " + forgotten.error());
        downloads.push_back(&pack);
    }
    return PackChoice{downloads, !downloads.empty()};
}

// A record of the launcher's, written whole through a temporary file; whatever else is at its name
// (a folder, a link) is the launcher's to replace, not a reason to fail every pass.
Result<void> write_record(const std::filesystem::path& path, std::string_view bytes) {
    common::make_way_for_file(path);
    return platform::write_file_atomic(path, bytes);
}

// The records of an installed content version, each written whole through a temporary file: a
// kill leaves the previous record, never half of one.
Result<void> record_content(const std::filesystem::path& data_dir, const Manifest& manifest,
                            const signature::Keys& keys) {
    if (auto written = write_record(data_dir / "manifest.pb", encode_manifest(manifest)); !written.ok()) {
        return fail("writing manifest: " + written.error());
    }
    if (auto written = write_record(data_dir / "version.txt", manifest.version); !written.ok())
        return fail("writing version.txt: " + written.error());
    // Accepted, so not older than the record: it becomes the newest.
    if (!keys.empty()) {
        const std::string line =
            std::to_string(manifest.generated_at) + " " + manifest_digest(manifest) + "\n";
        if (auto written = write_record(accepted_path(data_dir), line); !written.ok())
            return fail("writing newest-manifest.txt: " + written.error());
    }
    return {};
}

// What became of the game client: left as it was, installed, or kept after a download host
// outage (the pass has said so already).
enum class ClientOutcome { unchanged, installed, kept_after_outage };

Result<ClientOutcome> bring_client(const HostOrder& hosts, const Manifest& manifest, net::Client& http,
                                   const Reporter& report, const net::Retry& retry) {
    if (auto restored = config::restore_interrupted_client(); !restored.ok()) return fail(restored.error());
    const GameRelease* release = release_for_this_platform(manifest);
    if (release == nullptr) {
        diag::line("[sync] no game release for platform '" + std::string(platform::platform_key) +
                   "' in manifest");
        return ClientOutcome::unchanged;
    }
    if (config::read_client_version() == release->version && !client_damaged()) {
        remove_client_leftovers();
        return ClientOutcome::unchanged;
    }
    auto installed = update_game_client(hosts.first, *release, http, report, &retry, hosts.others);
    if (installed.ok()) return ClientOutcome::installed;
    const ClientUpdateError& failure = installed.error();
    if (failure.kind != ClientUpdateError::Kind::DownloadUnavailable || !config::client_executable())
        return fail(failure.message);
    report(Error{"Servidor de descargas no disponible, usando cliente instalado. (" + failure.message + ")",
                 false});
    return ClientOutcome::kept_after_outage;
}

// The data folder, created, and the data root's pass lock: one pass at a time per data root,
// whoever starts it (a second launcher, a retry, a tool), as two passes would share partial
// downloads and the client's staging folder.
struct DataRoot {
    std::filesystem::path data_dir;
    platform::FileLock lock;
};

Result<DataRoot> claim_data_root() {
    auto root = config::data_root();
    if (!root) return fail("could not determine data directory");
    const auto data_dir = *root / "data";
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    if (ec) return fail("creating data dir: " + ec.message());
    auto lock = platform::try_lock_file(*root / ".zarvo-sync.lock");
    if (!lock.ok()) return fail(lock.error());
    if (!lock.value()) return fail("another update is running for " + common::path_to_utf8(*root));
    return DataRoot{data_dir, std::move(*lock.value())};
}

// The pass's one client. The download limit holds for everything the pass fetches together: the
// manifest, the packs and the client archive. A host that fails at the transport level is given
// up on for the pass, and with a mirror to turn to, a host that stays silent costs a short wait.
Result<net::Client> pass_client(const config::SessionFile& settings, bool has_mirrors) {
    return net::Client::create({.bytes_per_second = config::max_download_bytes_per_s(settings),
                                .first_contact = has_mirrors ? first_contact_with_mirrors : 0ms,
                                .learn_down_hosts = true});
}

// What the pass is to fetch, in bytes: the packs chosen, and the client archive when the installed
// client is not its version.
std::uint64_t bytes_to_fetch(const std::vector<const DataPack*>& packs, const Manifest& manifest) {
    std::uint64_t total = 0;
    for (const DataPack* pack : packs) total += pack->compressed_size;
    const GameRelease* release = release_for_this_platform(manifest);
    if (release != nullptr && config::read_client_version() != release->version)
        total += release->compressed_size;
    return total;
}

// How a pass ended when it did not fail: its work done (or fallen back on the installed content),
// or stopped because the host's manifest changed under it.
enum class End { finished, manifest_moved };

// A pack or archive that failed while the host's manifest moved on: a host that replaces files
// in place (an operator's own copy to a web server) served new bytes under old names, and a
// pass on the new manifest heals it. Otherwise, or on the last try, the failure stands.
Result<End> unless_moved(net::Client& http, const HostedManifest& began, const signature::Keys& keys,
                         const std::filesystem::path& data_dir, bool last_try, std::string failure) {
    if (last_try) return fail(std::move(failure));
    auto now = fetch_manifest(http, began.host, keys, data_dir, cached_manifest(data_dir));
    if (!now.ok() || manifest_digest(now.value()) == manifest_digest(began.manifest))
        return fail(std::move(failure));
    diag::line("[sync] the server's manifest changed during the pass (" + failure + "): starting again");
    return End::manifest_moved;
}

// The pass itself; every failure it returns is critical and reported once, by run(). A pass that
// is not the last try ends early when the manifest moves under it.
Result<End> pass(std::string_view sync_url, std::string_view releases_host, const Reporter& given,
                 const signature::Keys& keys, const Tuning& tuning, bool last_try) {
    PassMeter meter(given);
    const Reporter report = std::ref(meter);
    auto root = claim_data_root();
    if (!root.ok()) return fail(root.error());
    const auto& data_dir = root.value().data_dir;
    const net::Retry retry{.first_wait = tuning.first_retry_wait, .said = [&report](const std::string& text) {
                               diag::line("[sync] " + text);
                               report(Retrying{});
                           }};
    const config::SessionFile settings = config::read_config_file();
    const std::vector<std::string> mirrors = config::content_mirrors(settings);
    const ContentHosts hosts(sync_url, releases_host, mirrors);
    auto http = pass_client(settings, !mirrors.empty());
    if (!http.ok()) return fail(http.error());
    report(CheckingVersion{});

    // The content installed so far, read once: the replay check and the choice of packs use it.
    const std::optional<Manifest> cached = cached_manifest(data_dir);
    auto fetched =
        fetch_manifest_from_hosts(http.value(), hosts.for_manifest(), keys, data_dir, cached, &retry);
    if (!fetched.ok()) {
        report(Error{"Servidor no disponible, usando datos en caché. (" + fetched.error() + ")", false});
        return End::finished;
    }
    const Manifest& manifest = fetched.value().manifest;
    if (auto names = check_pack_names(manifest); !names.ok()) return fail(names.error());
    remove_leftovers(data_dir, manifest);

    const auto [downloads, changes_content] = packs_to_fetch(data_dir, manifest, cached, report);
    meter.expect(bytes_to_fetch(downloads, manifest));
    const HostOrder pack_hosts = hosts.for_packs(fetched.value().host);
    const PackFetch how{.sync_url = pack_hosts.first,
                        .data_dir = data_dir,
                        .transfers = tuning.transfers,
                        .retry = &retry,
                        .mirrors = pack_hosts.others};
    if (auto done = download_packs(http.value(), downloads, how, report); !done.ok())
        return unless_moved(http.value(), fetched.value(), keys, data_dir, last_try, done.error());
    if (auto recorded = record_content(data_dir, manifest, keys); !recorded.ok())
        return fail(recorded.error());

    auto client =
        bring_client(hosts.for_archive(fetched.value().host), manifest, http.value(), report, retry);
    if (!client.ok())
        return unless_moved(http.value(), fetched.value(), keys, data_dir, last_try, client.error());
    if (client.value() == ClientOutcome::kept_after_outage) return End::finished;
    if (client.value() == ClientOutcome::unchanged && !changes_content)
        report(UpToDate{});
    else
        report(Completed{manifest.version});
    return End::finished;
}

}  // namespace

Result<void> run(std::string_view sync_url, std::string_view releases_host, const Reporter& report,
                 const signature::Keys& trusted_keys, const Tuning& tuning) {
    auto done = pass(sync_url, releases_host, report, trusted_keys, tuning, false);
    if (done.ok() && done.value() == End::manifest_moved)
        done = pass(sync_url, releases_host, report, trusted_keys, tuning, true);
    if (!done.ok()) {
        report(Error{done.error(), true});
        return fail(done.error());
    }
    return {};
}

}  // namespace zarvo::sync
