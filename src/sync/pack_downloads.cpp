// Packs side by side: workers take the next pack in manifest order until none is left or one
// fails, all through the pass's client. Over HTTP/1.1 a few (one connection each); over HTTP/2
// small packs go out many at once, as streams of the one connection.
#include "sync/detail/pack_downloads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "common/file.h"
#include "common/fs.h"
#include "diag/diag.h"
#include "net/file_download.h"
#include "net/url.h"
#include "platform/platform.h"
#include "sync/detail/from_hosts.h"
#include "sync/detail/installed_index.h"
#include "sync/detail/pack_delta.h"

namespace zarvo::sync {
namespace {

using common::fail;
using common::Result;

// Downloading events in manifest order, whichever transfer they come from.
class OrderedProgress {
public:
    OrderedProgress(const std::vector<const DataPack*>& packs, const Reporter& report) : report_(report) {
        for (const DataPack* pack : packs) entries_.push_back(Entry{pack->name, 0, 0, false, false});
    }

    void progress(std::size_t index, std::uint64_t done, std::uint64_t total) {
        const std::lock_guard hold(lock_);
        Entry& entry = entries_[index];
        entry.done = done;
        entry.total = total;
        entry.seen = true;
        if (index == current_) report_(Downloading{entry.name, done, total, 0, 0});
    }

    void finished(std::size_t index) {
        const std::lock_guard hold(lock_);
        entries_[index].finished = true;
        if (index != current_) return;
        ++current_;  // its last event is out already
        for (; current_ < entries_.size(); ++current_) {
            const Entry& entry = entries_[current_];
            if (entry.finished) {
                report_(Downloading{entry.name, entry.done, std::max(entry.done, entry.total), 0, 0});
                continue;
            }
            if (entry.seen) report_(Downloading{entry.name, entry.done, entry.total, 0, 0});
            break;
        }
    }

private:
    struct Entry {
        std::string name;
        std::uint64_t done;
        std::uint64_t total;
        bool seen;
        bool finished;
    };
    std::mutex lock_;
    const Reporter& report_;
    std::vector<Entry> entries_;
    std::size_t current_ = 0;
};

// The pack goes into place with the index of its version beside it (when the server offers one);
// the index of the version it replaces is forgotten first, so a kill never leaves an index
// beside a pack it does not describe.
Result<void> install(const std::filesystem::path& temporary, const std::filesystem::path& target,
                     const DataPack& pack, const std::optional<std::string>& index) {
    if (auto forgotten = forget_installed_index(target); !forgotten.ok())
        return fail("installing pack '" + pack.name + "': " + forgotten.error());
    if (auto installed = platform::rename_replace(temporary, target); !installed.ok())
        return fail("installing pack '" + pack.name + "': " + installed.error());
    if (!index) return {};
    // Only a later delta needs it: without it that delta cuts the old copy instead.
    if (auto kept = keep_installed_index(target, *index); !kept.ok())
        diag::line("[sync] not keeping the chunk index of '" + pack.name + "': " + kept.error());
    return {};
}

Result<void> download_pack(net::Client& http, const PackFetch& how, const DataPack& pack,
                           const net::Progress& progress, const net::Shared& shared) {
    const std::string served = net::encode_path(served_path(pack));
    const std::string url = std::string(how.sync_url) + "/" + served;
    const auto target = how.data_dir / common::path_from_utf8(pack.name);
    const auto temporary = how.data_dir / common::path_from_utf8(pack.name + ".download");

    // A changed pack with an older copy on disk costs only the chunks that copy lacks; a partial
    // whole download kept from an earlier pass is resumed instead.
    std::error_code ec;
    const bool worth_a_delta = pack.compressed_size >= delta_from;
    // Only a regular file of ours is a validator to resume with; anything else at its name goes.
    // Looked at once: thousands of small packs pay for every look.
    const auto validator = net::validator_path(temporary);
    const auto validator_type = std::filesystem::symlink_status(validator, ec).type();
    const bool resumable = validator_type == std::filesystem::file_type::regular;
    if (!resumable && validator_type != std::filesystem::file_type::not_found)
        common::make_way_for_file(validator);
    if (worth_a_delta && !resumable && std::filesystem::is_regular_file(target, ec)) {
        const Delta delta = assemble_from_chunks(http, url, pack, target, temporary, progress, shared);
        if (delta.end == Delta::End::done) return install(temporary, target, pack, delta.index);
        if (delta.end == Delta::End::stopped) return fail("reading " + url + ": stopped");
    }

    const net::Checks checks{
        .size_cap = pack.compressed_size, .blake3 = pack.checksum_blake3, .resumable = true};
    auto downloaded = download_from_hosts(http, how.sync_url, how.mirrors, served, "'" + pack.name + "'",
                                          temporary, checks, progress, shared);
    if (!downloaded.ok()) {
        const net::DownloadFailure& failure = downloaded.error();
        if (!failure.mismatch) return fail(failure.message);
        return fail("checksum mismatch for '" + pack.name + "': expected " + failure.mismatch->expected +
                    " got " + failure.mismatch->actual);
    }
    // The index of the version just fetched, for the next change of the pack: kept only when its
    // digests are those of the bytes just checked (one read of a file the system still holds).
    std::optional<std::string> index;
    if (worth_a_delta) {
        if (auto offered = fetch_chunk_index(http, downloaded.value(), pack)) {
            if (file_matches_chunks(temporary, offered->index.chunks))
                index = std::move(offered->bytes);
            else
                diag::line("[sync] not keeping the chunk index of '" + pack.name +
                           "': it does not describe the pack");
        }
    }
    return install(temporary, target, pack, index);
}

// Over HTTP/2, besides the first few packs, packs are let in while the packs in flight come to
// at most this many bytes, up to this many at once: a transfer may buffer up to 4 MiB and each
// has a thread waiting on it, so large packs stay few and small ones go out together.
constexpr std::size_t streams_in_flight = 64;
constexpr std::uint64_t stream_bytes = 32u << 20;

// What the workers share: the next pack to take, a stop per pack, and the failure to report.
struct Work {
    Work(const std::vector<const DataPack*>& chosen, const PackFetch& fetch, OrderedProgress& events)
        : packs(chosen), how(fetch), ordered(events), stops(chosen.size()) {}

    const std::vector<const DataPack*>& packs;
    const PackFetch& how;
    OrderedProgress& ordered;
    std::vector<std::atomic<bool>> stops;  // one per pack, so a failure stops only those after it
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failing{false};
    std::mutex failure_lock;
    std::optional<std::pair<std::size_t, std::string>> failure;
    std::size_t workers = 1;
    std::mutex admit_lock;  // the packs in flight
    std::condition_variable admit_changed;
    std::size_t in_flight = 0;
    std::uint64_t bytes_in_flight = 0;

    // Waits until a pack of `size` bytes may go out; false once the pass is failing.
    bool admit(std::uint64_t size) {
        std::unique_lock held(admit_lock);
        admit_changed.wait(held, [&] {
            return failing || in_flight < how.transfers ||
                   (in_flight < workers && bytes_in_flight + size <= stream_bytes);
        });
        if (failing) return false;
        ++in_flight;
        bytes_in_flight += size;
        return true;
    }

    void leave(std::uint64_t size) {
        {
            const std::lock_guard held(admit_lock);
            --in_flight;
            bytes_in_flight -= size;
        }
        admit_changed.notify_all();
    }

    // The pass reports the failure of the earliest pack in manifest order, as one pack at a time
    // would: a failure stops the packs after it (theirs would be its consequence) and takes no
    // new one, while those before it go on to end or fail themselves.
    void failed(std::size_t index, const std::string& message) {
        const std::lock_guard hold(failure_lock);
        if (!failure || index < failure->first) failure = std::pair(index, message);
        failing = true;
        for (std::size_t later = index + 1; later < stops.size(); ++later) stops[later] = true;
        { const std::lock_guard held(admit_lock); }  // a worker deciding to wait sees `failing` or is woken
        admit_changed.notify_all();
    }
};

// Takes packs until none is left or one failed.
void take_packs(Work& work, net::Client& http) {
    for (;;) {
        const std::size_t index = work.next++;
        if (index >= work.packs.size() || work.failing) return;
        const net::Progress progress = [&work, index](std::uint64_t done, std::uint64_t total) {
            work.ordered.progress(index, done, total);
        };
        const std::uint64_t size = work.packs[index]->compressed_size;
        if (!work.admit(size)) return;
        const net::Shared shared{&work.stops[index], work.how.retry};
        auto done = download_pack(http, work.how, *work.packs[index], progress, shared);
        work.leave(size);
        if (!done.ok()) {
            work.failed(index, done.error());
            return;
        }
        work.ordered.finished(index);
    }
}

}  // namespace

Result<void> download_packs(net::Client& http, const std::vector<const DataPack*>& packs,
                            const PackFetch& how, const Reporter& report) {
    if (packs.empty()) return {};
    OrderedProgress ordered(packs, report);
    Work shared_work(packs, how, ordered);
    const std::size_t most =
        how.transfers > 1 && http.multiplexing() ? std::max(how.transfers, streams_in_flight) : how.transfers;
    const std::size_t count = std::max<std::size_t>(1, std::min(most, packs.size()));
    shared_work.workers = count;
    std::vector<std::thread> workers;
    try {
        for (std::size_t i = 1; i < count; ++i)
            workers.emplace_back([&shared_work, &http] { take_packs(shared_work, http); });
    } catch (const std::system_error&) {
        // Fewer transfers at once is still a pass: the ones started and this thread go on.
    }
    take_packs(shared_work, http);
    for (auto& worker : workers) worker.join();
    if (shared_work.failure) return fail(shared_work.failure->second);
    return {};
}

}  // namespace zarvo::sync
