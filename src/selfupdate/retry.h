// The retry rule for package and manifest files another program may hold for a moment (a virus
// scanner): up to four tries, 333, 666 and 1000 ms apart.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <thread>

namespace selfupdate {

// The pause is a parameter so tests can observe it.
using Pause = std::function<void(std::chrono::milliseconds)>;
inline void default_pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }
template <class Try>
auto with_retry(Try attempt, const Pause& pause = default_pause) {
    static constexpr std::array<std::chrono::milliseconds, 3> waits = {
        std::chrono::milliseconds(333), std::chrono::milliseconds(666), std::chrono::milliseconds(1000)};
    auto result = attempt();
    for (auto wait : waits) {
        if (result.ok()) break;
        pause(wait);
        result = attempt();
    }
    return result;
}

}  // namespace selfupdate
