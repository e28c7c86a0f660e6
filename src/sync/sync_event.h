// What the sync pass and the game-client installer report, one value per report.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

namespace zarvo::sync {

struct CheckingVersion {
    bool operator==(const CheckingVersion&) const = default;
};
struct VerifyingFiles {
    bool operator==(const VerifyingFiles&) const = default;
};
struct UpToDate {
    bool operator==(const UpToDate&) const = default;
};
struct Downloading {
    std::string name;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    // The whole pass so far (every pack and the client archive): bytes fetched, never going back,
    // and bytes to fetch; both 0 when the pass has not said.
    std::uint64_t pass_done = 0;
    std::uint64_t pass_total = 0;
    bool operator==(const Downloading&) const = default;
};
struct Installing {
    std::string name;
    bool operator==(const Installing&) const = default;
};
struct Completed {
    std::string version;
    bool operator==(const Completed&) const = default;
};
// A download of the pass waits to try again after a transient failure (its [sync] line says
// which and why); the next event ends the wait.
struct Retrying {
    bool operator==(const Retrying&) const = default;
};
struct Error {
    std::string message;
    bool critical = false;
    bool operator==(const Error&) const = default;
};

using SyncEvent = std::variant<CheckingVersion, VerifyingFiles, UpToDate, Downloading, Installing, Completed,
                               Retrying, Error>;

// The sync reporter: called for each event, one call at a time (the pass's download workers
// report through one lock).
using Reporter = std::function<void(SyncEvent)>;

// A download's progress reported as Downloading{name, done, total}.
inline std::function<void(std::uint64_t, std::uint64_t)> report_downloading(const Reporter& report,
                                                                            std::string name) {
    return [&report, name = std::move(name)](std::uint64_t done, std::uint64_t total) {
        report(Downloading{name, done, total, 0, 0});
    };
}

}  // namespace zarvo::sync
