// Pushing a published tree to S3-compatible storage in an order that never shows players a
// manifest naming an object not there yet: the objects the manifest names first (packs, their
// chunk indexes, client archives, the launcher's packages), each confirmed by the store, then
// the signatures, then the launcher's feeds, and the manifest last. Objects whose stored BLAKE3 is
// the file's are not sent again; large ones go up in parts, in parallel, and a cut upload goes
// on from the parts the store confirmed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"
#include "s3_store.h"
#include "upload_journal.h"

namespace publish {

struct PushOptions {
    std::filesystem::path tree;
    std::size_t jobs = 6;  // uploads (or parts of one) at once
    bool dry_run = false;  // say what would be sent or removed, send nothing
    // Remove objects under data/ and client/ the tree no longer names, when they are older than
    // the manifest the store held before this push (newer ones may be another push's).
    bool prune = false;
    // Replace a manifest on the store that is newer than the tree's (a stale push is refused).
    bool force = false;
    std::uint64_t multipart_above = 64u << 20;
    std::uint64_t part_size = 16u << 20;
};

struct PushReport {
    std::string version;  // the content version pushed
    std::vector<std::string> sent;
    std::uint64_t bytes_sent = 0;
    std::size_t unchanged = 0;
    std::vector<std::string> removed;
};

// `say` hears one line per object sent, skipped in a dry run, or removed, and per upload resumed.
// Fails with "{tree} is not a published tree: …" before anything is sent when the tree's files
// do not match its manifest, and, without `force`, with "the store holds a newer manifest …" when
// the store's manifest is newer than the tree's (by its time, then its version): nothing is
// written then. --prune never removes what the store's manifest or the tree's names.
common::Result<PushReport> push_tree(S3Store& store, UploadJournal& journal, const PushOptions& options,
                                     const std::function<void(const std::string&)>& say);

}  // namespace publish
