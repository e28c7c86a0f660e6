// What the pass reports through: its events reach the caller's reporter one at a time (downloads
// report from their workers, a retry's wait from whichever thread waits), each Downloading with
// the whole pass as one figure, bytes fetched over bytes to fetch, packs and client archive
// together: a view that shows the update at a glance (a taskbar button) where the update screen's
// bar follows each file.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "sync/sync_event.h"

namespace zarvo::sync {

class PassMeter {
public:
    explicit PassMeter(const Reporter& given) : given_(given) {}

    // The bytes the pass is to fetch, once the pass knows (before its first download).
    void expect(std::uint64_t total);

    // Passes the event on; a Downloading gets pass_done and pass_total from every download
    // reported so far: pass_done never goes back (a download started again from its first byte is
    // no step back for the whole) and never passes pass_total.
    void operator()(SyncEvent event);

private:
    const Reporter& given_;
    std::mutex lock_;
    std::map<std::string, std::uint64_t> done_;  // each download's latest bytes
    std::uint64_t sum_ = 0;
    std::uint64_t shown_ = 0;
    std::uint64_t total_ = 0;
};

}  // namespace zarvo::sync
