// Clean-up that runs on every way out of a scope unless it is dismissed: one place for what a
// failure must undo, however many returns the function has.
#pragma once

#include <utility>

namespace common {

template <class F>
class [[nodiscard]] ScopeExit {
public:
    explicit ScopeExit(F clean_up) : clean_up_(std::move(clean_up)) {}
    ~ScopeExit() {
        if (armed_) clean_up_();
    }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

    // The work is done: nothing to undo.
    void dismiss() { armed_ = false; }

private:
    F clean_up_;
    bool armed_ = true;
};

}  // namespace common
