// Inside the sync pass: the manifest as fetched and accepted, and the installed one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "net/file_download.h"
#include "net/http.h"
#include "signature/signature.h"
#include "sync/manifest.h"

namespace zarvo::sync {

// The installed content's manifest (data/manifest.pb); nothing when missing or unreadable.
std::optional<Manifest> cached_manifest(const std::filesystem::path& data_dir);

// GETs the manifest; with trusted keys it counts only with a valid signature beside it and when
// it is not older than the newest one this data root accepted (`cached` is the installed one). A
// transient failure of either request is tried again as `retry` says (none: not).
common::Result<Manifest> fetch_manifest(net::Client& http, std::string_view sync_url,
                                        const signature::Keys& keys, const std::filesystem::path& data_dir,
                                        const std::optional<Manifest>& cached,
                                        const net::Retry* retry = nullptr);

// A manifest and the host it came from.
struct HostedManifest {
    Manifest manifest;
    std::string host;
};

// The manifest from the first of `hosts` (the sync server, then its mirrors) whose manifest
// counts, each held to the same rules; hosts the client gave up on are passed over, each hand-over
// logged as "[sync] trying mirror {host} for the manifest: {failure}". When none counts, the first
// host's failure.
common::Result<HostedManifest> fetch_manifest_from_hosts(
    net::Client& http, const std::vector<std::string>& hosts, const signature::Keys& keys,
    const std::filesystem::path& data_dir, const std::optional<Manifest>& cached, const net::Retry* retry);

// "{data}/newest-manifest.txt": the newest accepted manifest's time and digest.
std::filesystem::path accepted_path(const std::filesystem::path& data_dir);

// The BLAKE3 of the manifest's encoding: how two manifests of one time are told apart.
std::string manifest_digest(const Manifest& manifest);

}  // namespace zarvo::sync
