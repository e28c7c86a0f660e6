// One sync pass: fetch the manifest, bring the data packs and the game client up to date.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "common/result.h"
#include "signature/signature.h"
#include "sync/sync_event.h"

namespace zarvo::sync {

// Runs one pass against {sync_url}/manifest, each pack where the manifest serves it
// ({sync_url}/objects/{BLAKE3}, else {sync_url}/data/{name}) and the releases host, reporting
// through `report` and ending with UpToDate, Completed or Error (critical or not).
// Returns an error only for failures the player cannot go on from: no data folder, no HTTP
// client, a pack that cannot be installed, the records that cannot be written, a client that
// cannot be installed. Each of them is also reported as a critical Error, the pass's last event.
// An unreachable sync server is a non-critical Error and a success: nothing on disk changes.
// With trusted keys, a manifest without a valid signature by one of them (under the manifest's
// own BLAKE3, signatures/{digest}.sig, else {sync_url}/manifest.sig), or older than the installed
// one, is refused the same way; with none, signatures are not looked at. A pack or archive that
// fails while the host's manifest has moved on starts the pass once more, on the new manifest.
// A transient failure of a transfer (no answer, a cut or stalled body, 408, 425, 429 or a 5xx
// that says "later") is tried again up to three times, resuming from the kept bytes, each retry
// said in the log as "[sync] retrying {url} in {ms} ms ({n} of 3): {failure}"; only then does the
// failure end the pass as before.
struct Tuning {
    // How many packs at most are fetched at once over HTTP/1.1 (a tool that needs the same order
    // of file-system steps on every run asks for one).
    std::size_t transfers = 6;
    // About how long before the first retry; the next wait twice, then four times as long.
    std::chrono::milliseconds first_retry_wait{1000};
};

common::Result<void> run(std::string_view sync_url, std::string_view releases_host, const Reporter& report,
                         const signature::Keys& trusted_keys, const Tuning& tuning = {});

}  // namespace zarvo::sync
