// Fetching the manifest and deciding whether it counts: its signature, and that it is not older
// than what this data root accepted before.
#include "sync/detail/manifest_fetch.h"

#include <charconv>

#include "common/file.h"
#include "common/text.h"
#include "diag/diag.h"
#include "hash/hash.h"
#include "net/file_download.h"
#include "net/http.h"
#include "platform/platform.h"

namespace zarvo::sync {
namespace {

using common::fail;
using common::Result;

// GET {sync_url}/{name} with a 2xx status, at most `cap` bytes of body; a transient failure is
// tried again as `retry` says. With `may_be_missing`, a 404, 403 or 410 (a store without
// listing rights says 403 for a missing object) is nothing rather than a failure.
Result<std::optional<std::string>> fetch_file(net::Client& http, std::string_view sync_url,
                                              std::string_view name, std::size_t cap, const net::Retry* retry,
                                              bool may_be_missing = false) {
    const std::string url = std::string(sync_url) + "/" + std::string(name);
    for (int number = 0;; ++number) {
        std::string failure;
        bool transient = true;
        std::optional<std::chrono::seconds> later;
        if (auto response = http.get(url); !response.ok()) {
            failure = "GET /" + std::string(name) + " failed: " + response.error();
        } else if (const int status = response.value().status();
                   may_be_missing && (status == 404 || status == 403 || status == 410)) {
            return std::optional<std::string>();
        } else if (!net::is_success(status)) {
            // An error page is not an empty file: an empty manifest would read as "nothing to do".
            failure = "GET /" + std::string(name) + " returned " + net::status_text(status);
            transient = net::is_transient_status(status);
            later = net::retry_after_seconds(response.value().header("Retry-After"));
        } else {
            auto body = response.value().read_all(cap);
            if (body.ok()) return std::optional<std::string>(std::move(body).value());
            failure = "reading /" + std::string(name) + " body: " + body.error();
            transient = !body.error().starts_with("body larger than");
        }
        if (retry == nullptr || !transient || http.gave_up_on(url)) return fail(failure);
        if (!retry->again(number, url, failure, later, nullptr)) {
            http.give_up_on(url, failure);
            return fail(failure);
        }
    }
}

// With trusted keys, a manifest counts only with a valid signature and when it is not older than
// the one installed (a replayed old manifest would bring back old content). The signature is the
// one kept under these bytes' own name; a host without it (published before such names) has
// it beside the manifest.
Result<void> check_signed(net::Client& http, std::string_view sync_url, const std::string& bytes,
                          const signature::Keys& keys, const net::Retry* retry) {
    auto signature_file = fetch_file(http, sync_url, signature::signature_name(bytes),
                                     signature::max_signature_file_size, retry, true);
    if (signature_file.ok() && !signature_file.value())
        signature_file =
            fetch_file(http, sync_url, "manifest.sig", signature::max_signature_file_size, retry);
    if (!signature_file.ok()) return fail("rejecting the manifest: " + signature_file.error());
    if (auto verified = signature::verify(bytes, *signature_file.value(), keys); !verified.ok())
        return fail("rejecting the manifest: " + verified.error());
    return {};
}

// The newest signed manifest this data root accepted: its time and the BLAKE3 of its bytes. Kept
// in a record of its own, so that deleting the content records (to download everything again)
// never opens the door to an older signed manifest.
struct Accepted {
    std::uint64_t generated_at = 0;
    std::string blake3;
};

std::optional<Accepted> read_accepted(const std::filesystem::path& data_dir) {
    auto text = common::read_file(accepted_path(data_dir), 4096);
    if (!text.ok() || text.value().size() > 200) return std::nullopt;
    Accepted accepted;
    const std::string& line = text.value();
    const auto space = line.find(' ');
    if (space == std::string::npos) return std::nullopt;
    const auto [end, error] = std::from_chars(line.data(), line.data() + space, accepted.generated_at);
    if (error != std::errc() || end != line.data() + space) return std::nullopt;
    accepted.blake3 = std::string(common::trim_unicode_space(std::string_view(line).substr(space + 1)));
    if (accepted.blake3.size() != 64) return std::nullopt;
    return accepted;
}

// The newest manifest accepted: its record, or the cached manifest where that is newer (a data
// root from before the record).
std::optional<Accepted> newest_accepted(const std::filesystem::path& data_dir,
                                        const std::optional<Manifest>& cached) {
    std::optional<Accepted> newest = read_accepted(data_dir);
    if (cached && (!newest || cached->generated_at > newest->generated_at))
        newest = Accepted{cached->generated_at, manifest_digest(*cached)};
    return newest;
}

Result<void> check_not_older(const Manifest& manifest, const std::filesystem::path& data_dir,
                             const std::optional<Manifest>& cached) {
    const auto newest = newest_accepted(data_dir, cached);
    if (!newest) return {};
    if (manifest.generated_at < newest->generated_at) {
        return fail("rejecting the manifest: it is older than the installed one (generated at " +
                    std::to_string(manifest.generated_at) + ", the installed one at " +
                    std::to_string(newest->generated_at) + ")");
    }
    if (manifest.generated_at == newest->generated_at && manifest_digest(manifest) != newest->blake3) {
        return fail("rejecting the manifest: it has the installed one's time (" +
                    std::to_string(manifest.generated_at) + ") with other content");
    }
    return {};
}

}  // namespace

std::optional<Manifest> cached_manifest(const std::filesystem::path& data_dir) {
    auto bytes = common::read_file(data_dir / "manifest.pb", max_manifest_size);
    if (!bytes.ok()) return std::nullopt;
    auto cached = decode_manifest(bytes.value());
    if (!cached.ok()) return std::nullopt;
    return std::move(cached).value();
}

std::filesystem::path accepted_path(const std::filesystem::path& data_dir) {
    return data_dir.parent_path() / "newest-manifest.txt";
}

std::string manifest_digest(const Manifest& manifest) { return hash::blake3_hex(encode_manifest(manifest)); }

Result<Manifest> fetch_manifest(net::Client& http, std::string_view sync_url, const signature::Keys& keys,
                                const std::filesystem::path& data_dir, const std::optional<Manifest>& cached,
                                const net::Retry* retry) {
    auto body = fetch_file(http, sync_url, "manifest", max_manifest_size, retry);
    if (!body.ok()) return fail(body.error());
    // Checked before decoding: nothing of an unsigned body is looked at.
    if (!keys.empty()) {
        if (auto signed_ok = check_signed(http, sync_url, *body.value(), keys, retry); !signed_ok.ok())
            return fail(signed_ok.error());
    }
    auto manifest = decode_manifest(*body.value());
    if (!manifest.ok()) return fail("decoding manifest: " + manifest.error());
    // An empty body decodes as an empty manifest: recorded, it would make every player download
    // every pack again at the next real one.
    if (common::is_blank(manifest.value().version)) return fail("the manifest has no content version");
    if (!keys.empty()) {
        if (auto fresh = check_not_older(manifest.value(), data_dir, cached); !fresh.ok())
            return fail(fresh.error());
    }
    return std::move(manifest).value();
}

Result<HostedManifest> fetch_manifest_from_hosts(net::Client& http, const std::vector<std::string>& hosts,
                                                 const signature::Keys& keys,
                                                 const std::filesystem::path& data_dir,
                                                 const std::optional<Manifest>& cached,
                                                 const net::Retry* retry) {
    std::optional<std::string> first_failure;
    bool last_known_down = false;
    for (const std::string& host : hosts) {
        // A host given up on earlier in the pass fails at once, without a request or a word.
        if (first_failure && !last_known_down)
            diag::line("[sync] trying mirror " + host + " for the manifest: " + *first_failure);
        last_known_down = http.gave_up_on(host);
        auto fetched = fetch_manifest(http, host, keys, data_dir, cached, retry);
        if (fetched.ok()) return HostedManifest{std::move(fetched).value(), host};
        if (!first_failure) first_failure = fetched.error();
    }
    return fail(first_failure.value_or("no host to ask"));
}

}  // namespace zarvo::sync
