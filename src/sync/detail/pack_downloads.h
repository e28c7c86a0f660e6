// Inside the sync pass: the chosen packs fetched side by side, each through the one streaming
// download, with their Downloading events in manifest order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "net/file_download.h"
#include "net/http.h"
#include "sync/manifest.h"
#include "sync/sync_event.h"

namespace zarvo::sync {

struct PackFetch {
    std::string_view sync_url;
    std::filesystem::path data_dir;
    std::size_t transfers = 6;  // at most this many at once over HTTP/1.1
    // How a transient failure is tried again (none: not).
    const net::Retry* retry = nullptr;
    // Hosts with the same tree, tried in order when the pack cannot come from `sync_url`.
    std::vector<std::string> mirrors;
};

// Downloads the packs into `{data}/{name}` (renamed into place once its digest matches). The window
// follows the earliest unfinished pack: its "Downloading" events, then, as it completes, the next
// in manifest order (one finished meanwhile gets its final event, done = total, when its turn
// comes). A failure stops the transfers of the packs after it (their partial files stay for
// resuming); those before it end or fail, and the failure of the earliest pack is returned.
// Every transfer goes through `http`, which picks the connections (streams of one over HTTP/2).
common::Result<void> download_packs(net::Client& http, const std::vector<const DataPack*>& packs,
                                    const PackFetch& how, const Reporter& report);

}  // namespace zarvo::sync
