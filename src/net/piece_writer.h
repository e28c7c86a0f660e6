// Consumes a body's pieces (hash, write, report) on a thread of its own, in order, while the
// caller receives the next ones: receiving and storing then use two cores instead of one.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/result.h"

namespace net {

class PieceWriter {
public:
    using Consume = std::function<common::Result<void>(std::string_view piece)>;

    // Pieces waiting at most: a slow disk holds the receiver back instead of filling memory.
    static constexpr std::size_t max_waiting = 8;

    // Bodies smaller than this are consumed on the receiving thread: for them a thread's start
    // and the hand-overs cost more than the overlap saves.
    static constexpr std::uint64_t threaded_from = 8u << 20;

    // With `threaded` false, or when no thread can be started, every piece is consumed as it is
    // handed over.
    PieceWriter(Consume consume, bool threaded);
    ~PieceWriter();
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;

    // Hands the piece over and leaves an empty buffer in `piece` to fill next. Fails with the
    // first failure of `consume`; after one, nothing more is consumed.
    common::Result<void> push(std::string& piece);

    // Waits until every piece handed over is consumed; the first failure, if any.
    common::Result<void> finish();

private:
    void run();

    Consume consume_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> waiting_;
    std::vector<std::string> spare_;  // emptied buffers, handed back to the receiver
    std::optional<std::string> failure_;
    bool closing_ = false;  // no more pieces will come
    std::thread thread_;
};

}  // namespace net
