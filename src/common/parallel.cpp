// Running one job on several threads.
#include "common/parallel.h"

#include <system_error>
#include <vector>

namespace common {

void run_parallel(std::size_t threads, const std::function<void()>& work, const SpawnThread& spawn) {
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            pool.push_back(spawn ? spawn(work) : std::thread(work));
        } catch (const std::system_error&) {
            // Out of threads: the ones that started (and this one) do the rest.
            break;
        }
    }
    work();
    for (auto& thread : pool) thread.join();
}

}  // namespace common
