// Times one piece of the content sync (or a sign-in) against the real code and prints its wall
// time in milliseconds and the process's peak resident memory in KiB, for the bench scripts.
//   zarvo-sync-bench pass SYNC_URL RELEASES_HOST   (data root from APPDATA)
//   zarvo-sync-bench pass-serial SYNC_URL RELEASES_HOST   (the same, one pack at a time)
//   zarvo-sync-bench unpack ARCHIVE DESTINATION
//   zarvo-sync-bench login AUTH_URL                 (a failed sign-in is the expected outcome)
// A failure is reported on standard error with status 1, after the figures.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "auth/auth.h"
#include "platform/platform.h"
#include "sync/archive.h"
#include "sync/sync_pass.h"

int main(int argc, char** argv) {
    const bool login = argc == 3 && std::strcmp(argv[1], "login") == 0;
    if (argc != 4 && !login) {
        std::fprintf(stderr,
                     "usage: %s pass|pass-serial SYNC_URL RELEASES_HOST | unpack ARCHIVE DESTINATION | login "
                     "AUTH_URL\n",
                     argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    if (login) {
        platform::set_env("ZARVO_AUTH_URL", argv[2]);
        auto result = auth::login("bench", "bench");
        if (!result.ok()) error = result.error().substr(0, 200);
    } else if (std::strcmp(argv[1], "pass") == 0 || std::strcmp(argv[1], "pass-serial") == 0) {
        const bool serial = std::strcmp(argv[1], "pass-serial") == 0;
        // Any Error, even a fallback, means the pass did not do the work being timed.
        auto result = zarvo::sync::run(argv[2], argv[3],
                                       [&](zarvo::sync::SyncEvent event) {
                                           if (const auto* failure = std::get_if<zarvo::sync::Error>(&event))
                                               error = failure->message;
                                       },
                                       {}, {.transfers = serial ? std::size_t{1} : std::size_t{6}});
        if (!result.ok()) error = result.error();
    } else {
        auto result = zarvo::sync::extract_archive(argv[2], argv[3]);
        if (!result.ok()) error = result.error();
    }
    const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%.1f %ld\n", elapsed.count(), usage.ru_maxrss);
    if (!error.empty()) {
        std::fprintf(stderr, "failed: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
