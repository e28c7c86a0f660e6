// What the launcher said on standard error while an instance lives, read through diag's sink
// (never the process's own stream, which other tests and threads share).
#pragma once

#include <mutex>
#include <string>

#include "diag/diag.h"

namespace test_support {

class SaidLines {
public:
    SaidLines() {
        diag::set_sink([this](std::string_view line) {
            const std::lock_guard hold(lock_);
            text_.append(line).append("\n");
        });
    }
    ~SaidLines() { diag::set_sink({}); }
    SaidLines(const SaidLines&) = delete;
    SaidLines& operator=(const SaidLines&) = delete;

    // Every line so far, each ended by "\n".
    std::string text() const {
        const std::lock_guard hold(lock_);
        return text_;
    }

private:
    mutable std::mutex lock_;
    std::string text_;
};

}  // namespace test_support
