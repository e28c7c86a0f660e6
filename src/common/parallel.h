// Running one job on several threads that share a work counter.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>

#include "common/result.h"

namespace common {

// Starts a thread for `work`; the default is std::thread. Throws std::system_error when the
// system cannot start one.
using SpawnThread = std::function<std::thread(const std::function<void()>&)>;

// Runs `work` on the calling thread and on up to `threads - 1` more, and returns once all have
// returned. A thread that cannot be started is left out: the others take its share, so `work`
// must take its items from a shared counter until none are left. Fails with "a worker stopped:
// {what}" when `work` threw on any thread: the item it was on is not done, so the job is not
// complete whatever the others did.
[[nodiscard]] Result<void> run_parallel(std::size_t threads, const std::function<void()>& work,
                                        const SpawnThread& spawn = {});

}  // namespace common
