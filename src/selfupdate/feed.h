// The release feed (releases.{channel}.json) and the choice of the update to install.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"
#include "selfupdate/errors.h"
#include "selfupdate/semver.h"

namespace selfupdate {

struct Asset {
    std::string package_id;
    std::string version;
    std::string type;
    std::string file_name;
    std::string sha1;
    std::string sha256;
    std::uint64_t size = 0;
    std::string notes_markdown;
    std::string notes_html;
};

struct Feed {
    std::vector<Asset> assets;
};

// Parses the feed: member names in any letter case, every listed member of its exact JSON type
// (null included counts as wrong), array elements objects. Fails with a JSON error.
common::Result<Feed, UpdateError> parse_feed(std::string_view json);

// True when the type is "Full" (or "Delta") ignoring ASCII case.
bool is_full(const Asset& asset);
bool is_delta(const Asset& asset);

// The target: among Full assets with a parsable version, the first of the greatest. Nothing when
// there is none.
std::optional<Asset> choose_full_release(const Feed& feed);

// A full package already in the package folder: its file and its manifest's id and version.
struct LocalPackage {
    std::string file_name;
    std::string id;
    SemVer version;
};

struct UpdateInfo {
    Asset target;
    std::optional<Asset> base;  // the newest local full package, as a Full asset
    std::vector<Asset> deltas;  // from the base to the target, ascending
    bool downgrade = false;
};

// The delta plan: with a local base and a Delta of the target's version in the feed, the Delta
// assets above the base up to the target, by version (stable); otherwise no deltas.
UpdateInfo plan_update(const Feed& feed, const Asset& target,
                       const std::vector<LocalPackage>& local_full_packages);

// "localVersion={version}&id={id}&stagingId={staging}", percent-encoding only what a URL query
// cannot hold.
std::string feed_query(const SemVer& version, std::string_view id, std::string_view staging_id);

}  // namespace selfupdate
