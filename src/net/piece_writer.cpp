/*
 * Passes strings through a queue of at most max_waiting pieces to a worker thread, which calls
 * consume_ with the lock released. Emptied strings come back through spare_, so their memory can
 * be used again. One mutex guards both lists, the failure and the closing flag, and one condition
 * variable signals changes in both directions. Without a worker, push() consumes in its caller.
 */
#include "net/piece_writer.h"

#include <exception>
#include <string>
#include <system_error>

namespace net {

using common::fail;
using common::Result;

PieceWriter::PieceWriter(Consume consume, bool threaded) : consume_(std::move(consume)) {
    if (!threaded) return;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No second thread: the pieces are consumed on the receiving one.
    }
}

PieceWriter::~PieceWriter() { (void)finish(); }

void PieceWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !waiting_.empty() || closing_; });
        // Closing alone does not end the loop: pieces still queued are worked off first.
        if (waiting_.empty()) return;
        std::string piece = std::move(waiting_.front());
        waiting_.pop_front();
        // After a failure the rest of the queue is still drained, unconsumed, so finish() can
        // join.
        const bool skip = failure_.has_value();
        lock.unlock();
        Result<void> consumed;
        // Nothing may leave this thread: a throw would end the process without a word.
        try {
            if (!skip) consumed = consume_(piece);
        } catch (const std::exception& failure) {
            consumed = fail(std::string("unexpected failure: ") + failure.what());
        } catch (...) {
            consumed = fail("unexpected failure");
        }
        piece.clear();
        lock.lock();
        if (!consumed.ok() && !failure_) failure_ = consumed.error();
        spare_.push_back(std::move(piece));
        changed_.notify_all();
    }
}

Result<void> PieceWriter::push(std::string& piece) {
    if (!thread_.joinable()) {
        if (failure_) return fail(*failure_);
        auto consumed = consume_(piece);
        piece.clear();
        if (!consumed.ok()) failure_ = consumed.error();
        return consumed;
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return waiting_.size() < max_waiting || failure_.has_value(); });
    if (failure_) return fail(*failure_);
    waiting_.push_back(std::move(piece));
    // A moved-from string has unspecified content, so it is reset before the caller fills it.
    piece = std::string();
    if (!spare_.empty()) {
        piece = std::move(spare_.back());
        spare_.pop_back();
    }
    changed_.notify_all();
    return {};
}

Result<void> PieceWriter::finish() {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    // After join() the worker is gone, so failure_ needs no lock here.
    if (failure_) return fail(*failure_);
    return {};
}

}  // namespace net
