// Writing a publish tree: the static files the launcher fetches with plain GETs.
//
//   manifest                      the binary content manifest (canonical form)
//   data/{name}                   every data pack, with its chunk index "data/{name}.chunks"
//   client/{version}/client.*     each game-client release's archive
//   objects/{BLAKE3}[.chunks]     the same bytes under names that never change content: what the
//                                 manifest names as where each pack and archive is served
//
//   signatures/{BLAKE3}.sig       the manifest's signature under its bytes' own name, when the
//   manifest.sig                  operator signs, and beside it as launchers before names had it
//
// Files are written beside their final name and renamed into place, packs, archive and objects
// first, then the signatures, the manifest last, so a server never serves a manifest naming a
// file that is not there yet, nor a new manifest without its signature. The previous manifest's
// objects stay (a pass may have begun on it); older ones go.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client_archive.h"
#include "common/result.h"
#include "sync/manifest.h"

namespace publish {

struct ClientBuild {
    std::filesystem::path folder;
    std::string version;
    std::string executable;  // relative to the folder, "/" separated
    std::string platform;
    ArchiveFormat format = ArchiveFormat::tar_zst;
};

struct PublishOptions {
    std::filesystem::path packs;  // a folder of data packs (plain files)
    std::optional<ClientBuild> client;
    std::filesystem::path tree;
    // The content version; by default the previous one when nothing changed, otherwise the
    // publish time as "YYYYMMDD.HHMMSS".
    std::optional<std::string> version;
    // The PEM private key (signing.h): with it, manifest.sig is written beside the manifest.
    std::optional<std::string> signing_key;
};

struct PublishReport {
    zarvo::sync::Manifest manifest;
    std::vector<std::string> new_packs;        // new or changed: the launcher downloads these
    std::vector<std::string> unchanged_packs;  // pack_version kept
    std::vector<std::string> removed_packs;
    bool new_release = false;
    bool manifest_written = false;  // false when nothing changed
    bool manifest_signed = false;   // manifest.sig holds the served manifest's signature
};

// `now` is the publish time in Unix seconds (generated_at and the default version).
common::Result<PublishReport> publish_tree(const PublishOptions& options, std::uint64_t now);

// The manifest at `path`, decoded.
common::Result<zarvo::sync::Manifest> read_manifest(const std::filesystem::path& path);

}  // namespace publish
