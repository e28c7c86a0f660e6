// Release-feed parsing and update choice.
#include "selfupdate/feed.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/text.h"

namespace selfupdate {
namespace {

using Json = nlohmann::json;

// The member named `name` in any letter case (the last one when several match).
const Json* member(const Json& object, std::string_view name) {
    const Json* found = nullptr;
    // nlohmann::json keeps members sorted by key, so the last match is the last in byte order, not
    // in the feed's text: with both "Size" and "size" present, "size" wins.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (common::equals_ignoring_case(it.key(), name)) found = &it.value();
    }
    return found;
}

// An absent member succeeds and leaves `out` as it was, so an asset's field stays empty; a member
// that is present but null is a type error.
common::Result<void, UpdateError> read_string(const Json& object, std::string_view name, std::string& out) {
    const Json* value = member(object, name);
    if (value == nullptr) return {};
    if (!value->is_string()) {
        return error(UpdateError::Kind::json,
                     "invalid type for field `" + std::string(name) + "`: expected a string");
    }
    out = value->get<std::string>();
    return {};
}

}  // namespace

common::Result<Feed, UpdateError> parse_feed(std::string_view json) {
    // The `false` turns exceptions off: bad input comes back as a discarded value, which has to be
    // tested before the document is used.
    Json document = Json::parse(json, nullptr, false);
    if (document.is_discarded()) return error(UpdateError::Kind::json, "the feed is not valid JSON");
    if (!document.is_object()) return error(UpdateError::Kind::json, "the feed is not a JSON object");
    Feed feed;
    const Json* assets = member(document, "Assets");
    // A feed without "Assets" is valid and empty, and choose_full_release then finds nothing.
    if (assets == nullptr) return feed;
    if (!assets->is_array())
        return error(UpdateError::Kind::json, "invalid type for field `Assets`: expected a sequence");
    for (const Json& item : *assets) {
        if (!item.is_object())
            return error(UpdateError::Kind::json, "invalid type for an asset: expected a map");
        Asset asset;
        // The pointers lead into this round's `asset`, so the fields are filled before it is moved
        // into the feed. One field of the wrong type fails the whole feed, not just its asset.
        for (const auto& [name, field] :
             {std::pair<std::string_view, std::string*>{"PackageId", &asset.package_id},
              {"Version", &asset.version},
              {"Type", &asset.type},
              {"FileName", &asset.file_name},
              {"SHA1", &asset.sha1},
              {"SHA256", &asset.sha256},
              {"NotesMarkdown", &asset.notes_markdown},
              {"NotesHtml", &asset.notes_html}}) {
            if (auto read = read_string(item, name, *field); !read.ok()) return read.error();
        }
        if (const Json* size = member(item, "Size")) {
            // Negative numbers, fractions and even 5.0 are refused, as the parser stores them as
            // other number types. Without the member the size stays 0.
            if (!size->is_number_unsigned()) {
                return error(UpdateError::Kind::json, "invalid type for field `Size`: expected u64");
            }
            asset.size = size->get<std::uint64_t>();
        }
        feed.assets.push_back(std::move(asset));
    }
    return feed;
}

bool is_full(const Asset& asset) { return common::equals_ignoring_case(asset.type, "Full"); }
bool is_delta(const Asset& asset) { return common::equals_ignoring_case(asset.type, "Delta"); }

std::optional<Asset> choose_full_release(const Feed& feed) {
    std::optional<Asset> chosen;
    std::optional<SemVer> chosen_version;
    for (const auto& asset : feed.assets) {
        const auto version = parse_semver(asset.version);
        // An asset whose version does not parse is passed over, so one odd entry does not block
        // the others.
        if (!version.ok() || !is_full(asset)) continue;
        // Strictly greater, so the earlier asset keeps its place on a tie: of 1.0.0, 1.2.0 and a
        // second 1.2.0, the first 1.2.0 is chosen.
        if (!chosen || version.value() > *chosen_version) {
            chosen = asset;
            chosen_version = version.value();
        }
    }
    return chosen;
}

UpdateInfo plan_update(const Feed& feed, const Asset& target,
                       const std::vector<LocalPackage>& local_full_packages) {
    UpdateInfo info{target, std::nullopt, {}, false};
    const LocalPackage* base = nullptr;
    for (const auto& package : local_full_packages) {
        if (base == nullptr || package.version > base->version) base = &package;
    }
    // Without a local full package there is nothing to patch, so the plan is the target alone.
    if (base == nullptr) return info;
    // Only what the local package told is filled in; hashes, size and notes stay empty.
    info.base = Asset{base->id, base->version.text(), "Full", base->file_name, "", "", 0, "", ""};

    const auto target_version = parse_semver(target.version);
    std::vector<std::pair<SemVer, Asset>> deltas;
    bool has_target_delta = false;
    for (const auto& asset : feed.assets) {
        const auto version = parse_semver(asset.version);
        if (!version.ok() || !is_delta(asset)) continue;
        if (target_version.ok() && version.value() == target_version.value()) has_target_delta = true;
        // Keeps versions above the base and up to the target inclusive: with base 1.0.0 and target
        // 1.2.0, deltas 1.1.0 and 1.2.0 stay while 1.0.0 and 1.3.0 drop out.
        if (version.value() > base->version && target_version.ok() &&
            !(version.value() > target_version.value()))
            deltas.emplace_back(version.value(), asset);
    }
    // Lower deltas alone would stop short of the target, so without its own delta none are offered
    // and the base is returned with an empty list.
    if (!has_target_delta) return info;
    // patch_from_deltas hands the deltas to the updater in this order, so they must ascend
    // whatever order the feed lists them in.
    std::stable_sort(deltas.begin(), deltas.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [version, asset] : deltas) info.deltas.push_back(std::move(asset));
    return info;
}

std::string feed_query(const SemVer& version, std::string_view id, std::string_view staging_id) {
    const auto encode = [](std::string_view value) {
        static constexpr std::string_view digits = "0123456789ABCDEF";
        std::string out;
        for (const char c : value) {
            // A plain char may be negative, which would break both the range test and the shift.
            // As unsigned, byte 0xE9 gives digits[14] and digits[9], hence "%E9"; a space gives
            // "%20".
            const auto byte = static_cast<unsigned char>(c);
            if (byte <= 0x20 || byte >= 0x7F || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'') {
                out += '%';
                out += digits[byte >> 4];
                out += digits[byte & 0x0F];
            } else {
                out += c;
            }
        }
        return out;
    };
    return "localVersion=" + encode(version.text()) + "&id=" + encode(id) +
           "&stagingId=" + encode(staging_id);
}

}  // namespace selfupdate
