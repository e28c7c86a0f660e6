// Checking the release feed.
#include <array>
#include <random>

#include "common/file.h"
#include "common/fs.h"
#include "common/text.h"
#include "net/url.h"
#include "platform/platform.h"
#include "selfupdate/update_manager.h"

namespace selfupdate {
namespace {

using Kind = UpdateError::Kind;
// 10 << 20 is 10,485,760 bytes. The feed is held in memory whole, because the signature covers all
// its bytes, so its size needs a ceiling.
constexpr std::size_t max_feed_size = 10u << 20;

// Fills 16 bytes at random, fixes the version and variant bits, then prints them as 32 lower-case
// hex digits and four dashes.
std::string new_uuid_v4() {
    std::random_device random;
    std::array<std::uint8_t, 16> bytes{};
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    // The masks keep the random low bits and set the marks of a version 4 UUID: a byte 6 of 0xAB
    // becomes 0x4B, and a byte 8 of 0xFF becomes 0xBF.
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    static constexpr std::string_view digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the usual 8-4-4-4-12 grouping.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

// With trusted keys, the feed's bytes must carry a valid signature, with the same query: a feed
// from anyone else would choose the package the launcher runs. The signature kept under the
// bytes' own name ("signatures/{BLAKE3}.sig" beside the feed) is the one for this feed even while
// a push replaces it; a host without such names has "{feed}.sig".
common::Result<void, UpdateError> check_feed_signature(const UpdateManager& manager,
                                                       const std::string& feed_url, const std::string& query,
                                                       const std::string& feed) {
    // An empty key list turns the check off, and no signature is requested.
    if (manager.trusted_keys.empty()) return {};
    auto own_name = net::resolve_url(manager.base_url, signature::signature_name(feed));
    if (!own_name.ok()) return error(Kind::network, "Url error: " + own_name.error());
    auto http = net::Client::create(manager.limits);
    if (!http.ok()) return error(Kind::network, "Http error: " + http.error());
    std::string signature_url = own_name.value() + "?" + query;
    auto response = http.value().get(signature_url);
    if (!response.ok()) return error(Kind::network, "Http error: " + response.error());
    // Just these three statuses mean "no such name here" and lead to the second address. Another
    // error, such as 500, skips it and is reported below with the first address.
    if (const int status = response.value().status(); status == 404 || status == 403 || status == 410) {
        signature_url = feed_url + ".sig?" + query;
        response = http.value().get(signature_url);
        if (!response.ok()) return error(Kind::network, "Http error: " + response.error());
    }
    // The host answered, without a signature: the feed is refused as unsigned, not as an outage.
    if (response.value().status() >= 400) {
        return error(Kind::signature, "the release feed " + feed_url + " has no signature: HTTP status " +
                                          net::status_text(response.value().status()) + " for url (" +
                                          signature_url + ")");
    }
    auto body = response.value().read_all(signature::max_signature_file_size);
    if (!body.ok()) return error(Kind::network, "Http error: " + body.error());
    // The signature is checked over the feed exactly as received, so the caller must not convert
    // or trim the text beforehand.
    if (auto verified = signature::verify(feed, body.value(), manager.trusted_keys); !verified.ok())
        return error(Kind::signature, "the release feed " + feed_url + " is refused: " + verified.error());
    return {};
}

}  // namespace

// Returns the id kept in ".betaId" as it stands, or makes one and stores it. A failed store is
// ignored: the caller still gets an id, but the next call will make a different one.
std::string staged_user_id(const std::filesystem::path& package_dir) {
    if (auto text = common::read_file(package_dir / ".betaId", 4096); text.ok()) return text.value();
    std::string id = new_uuid_v4();
    std::error_code ec;
    // The folder must exist before the write, which puts its temporary file beside the target.
    std::filesystem::create_directories(package_dir, ec);
    (void)platform::write_file_atomic(package_dir / ".betaId", id);
    return id;
}

// Fetches the feed, checks its signature, parses it and compares versions, in that order.
// Transport and content failures are errors; a feed with nothing to offer is a normal outcome,
// EmptyRemote or NoUpdate.
common::Result<CheckOutcome, UpdateError> check_for_updates(const UpdateManager& manager) {
    const AppManifest& installed = manager.installation.manifest;
    const std::string staging = staged_user_id(manager.installation.package_dir);
    auto feed_url =
        net::resolve_url(manager.base_url, net::encode_path("releases." + channel_of(installed) + ".json"));
    if (!feed_url.ok()) return error(Kind::network, "Url error: " + feed_url.error());
    // Built once, so that the feed and its signature are asked for with the same query.
    const std::string query = feed_query(installed.version, installed.id, staging);

    auto response = framework_get(manager, feed_url.value() + "?" + query);
    if (!response.ok()) return response.error();
    auto body = response.value().read_all(max_feed_size);
    if (!body.ok()) return error(Kind::network, "Http error: " + body.error());
    // This comes before the UTF-8 test and the parser, so with keys set, neither sees bytes whose
    // signature did not verify.
    if (auto signed_ok = check_feed_signature(manager, feed_url.value(), query, body.value());
        !signed_ok.ok())
        return signed_ok.error();
    if (!common::is_valid_utf8(body.value()))
        return error(Kind::network, "Http error: the feed is not UTF-8 text");

    auto parsed = parse_feed(body.value());
    if (!parsed.ok()) return parsed.error();
    const Feed& feed = parsed.value();
    if (feed.assets.empty()) return CheckOutcome{EmptyRemote{}};
    auto target = choose_full_release(feed);
    if (!target) return CheckOutcome{EmptyRemote{}};
    // Only a strictly newer version counts: with 1.4.0 installed, a feed offering 1.4.0 or 1.3.9
    // gives NoUpdate. The parsed version is taken without a test, so choose_full_release must
    // return an asset whose version parses.
    if (!(parse_semver(target->version).value() > installed.version)) return CheckOutcome{NoUpdate{}};
    return CheckOutcome{plan_update(feed, *target, local_full_packages(manager.installation.package_dir))};
}

}  // namespace selfupdate
