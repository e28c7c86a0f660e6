// zarvo-sync-once SYNC_URL RELEASES_HOST [PUBLIC_KEYS]: one sync pass as the launcher runs it
// (data root and install folder from the environment), each event on a line of standard output;
// with keys, as a launcher built with them (content must be signed). Exits 0 when the pass ended
// up to date or completed, 1 otherwise. The fault tests drive it; it fetches one pack at a time.
#include <cstdio>
#include <string>

#include "signature/signature.h"
#include "sync/sync_pass.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s SYNC_URL RELEASES_HOST [PUBLIC_KEYS]\n", argv[0]);
        return 2;
    }
    auto keys = signature::parse_keys(argc == 4 ? argv[3] : "");
    if (!keys.ok()) {
        std::fprintf(stderr, "%s\n", keys.error().c_str());
        return 2;
    }
    using namespace zarvo::sync;
    bool finished = false;
    auto result = run(argv[1], argv[2],
                      [&](SyncEvent event) {
                          std::string line;
                          if (std::holds_alternative<CheckingVersion>(event)) {
                              line = "checking";
                          } else if (std::holds_alternative<VerifyingFiles>(event)) {
                              line = "verifying";
                          } else if (std::holds_alternative<UpToDate>(event)) {
                              line = "up to date";
                              finished = true;
                          } else if (const auto* completed = std::get_if<Completed>(&event)) {
                              line = "completed " + completed->version;
                              finished = true;
                          } else if (const auto* installing = std::get_if<Installing>(&event)) {
                              line = "installing " + installing->name;
                          } else if (const auto* error = std::get_if<Error>(&event)) {
                              line =
                                  std::string(error->critical ? "critical: " : "fallback: ") + error->message;
                          } else {
                              return;  // downloads: one line per chunk would drown the rest
                          }
                          std::printf("%s\n", line.c_str());
                          std::fflush(stdout);
                      },
                      keys.value(),
                      // One transfer at a time: the kill points count the steps of the main
                      // thread, which must be the same on every run.
                      {.transfers = 1});
    return result.ok() && finished ? 0 : 1;
}
