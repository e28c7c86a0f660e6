// Running one job on several threads.
#include "common/parallel.h"

#include <system_error>
#include <vector>

namespace common {

void run_parallel(std::size_t threads, const std::function<void()>& work, const SpawnThread& spawn) {
    std::vector<std::thread> pool;
    // What a helper thread throws would end the process: it stops that helper, and the work it
    // left is done by the others (each job records its own outcome).
    const std::function<void()> guarded = [&work] {
        try {
            work();
        } catch (...) {
        }
    };
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            pool.push_back(spawn ? spawn(guarded) : std::thread(guarded));
        } catch (const std::system_error&) {
            // Out of threads: the ones that started (and this one) do the rest.
            break;
        }
    }
    work();
    for (auto& thread : pool) thread.join();
}

}  // namespace common
