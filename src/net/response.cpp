// Reading a response: the network thread fills the transfer's buffer, pausing it only past its
// high mark; reads hand the body out in chunks of up to 64 KiB, each wait with its own deadline.
#include <curl/curl.h>

#include <algorithm>

#include "common/text.h"
#include "net/detail/transfer.h"
#include "net/http.h"

namespace net {

using common::fail;
using common::Result;

namespace {

// How often a waiting reader looks again at its deadline, which moves while the limit holds the
// transfer back.
constexpr std::chrono::milliseconds limit_check{500};

}  // namespace

std::string timeout_text(std::chrono::milliseconds limit) {
    return "Operation timed out after " + std::to_string(limit.count()) + " milliseconds";
}

Response::Response(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

int Response::status() const {
    const std::lock_guard held(transfer_->lock);
    return transfer_->status;
}

std::optional<std::string> Response::header(std::string_view name) const {
    const std::lock_guard held(transfer_->lock);
    for (const auto& line : transfer_->header_lines) {
        const auto colon = line.find(':');
        if (colon == std::string::npos || !common::equals_ignoring_case(line.substr(0, colon), name))
            continue;
        std::string_view value = std::string_view(line).substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() &&
               (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        return std::string(value);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> Response::content_length() const {
    const std::lock_guard held(transfer_->lock);
    return transfer_->content_length;
}

Result<std::string> Response::read() {
    std::string piece;
    if (auto got = read_into(piece); !got.ok()) return fail(got.error());
    return piece;
}

Result<void> Response::read_into(std::string& piece) {
    piece.clear();
    Transfer& t = *transfer_;
    std::unique_lock held(t.lock);
    // The time the download limit held the transfer back is not the server's: the floor rate and
    // the read limit count only the rest, so any limit, however low, completes.
    const auto now = Clock::now();
    if (t.window_start == Clock::time_point{}) {
        t.window_start = now;
        t.window_held = t.held_back(now);
    }
    if (now - t.window_start - (t.held_back(now) - t.window_held) >= t.limits.floor_window) {
        if (t.window_bytes < t.limits.floor_bytes) {
            return fail("stalled: fewer than " + std::to_string(t.limits.floor_bytes) + " bytes in " +
                        std::to_string(t.limits.floor_window.count() / 1000) + " s");
        }
        t.window_start = now;
        t.window_held = t.held_back(now);
        t.window_bytes = 0;
    }
    t.resume_if_drained();
    // A full chunk when one is buffered; otherwise gather, handing a partial one out once no
    // more bytes come within a short pause. Only a read that gets no byte at all within the
    // limit fails.
    const auto held_at_start = t.held_back(now);
    const auto due = [&] { return now + t.limits.read + (t.held_back(Clock::now()) - held_at_start); };
    while (!t.done && !t.paused && t.buffered() < read_chunk_size) {
        const std::size_t seen = t.buffered();
        const auto until =
            std::min(due(), Clock::now() + (seen == 0 ? limit_check : std::chrono::milliseconds(20)));
        t.changed.wait_until(held, until, [&t, seen] { return t.done || t.paused || t.buffered() != seen; });
        if (t.buffered() != seen) continue;
        if (seen > 0) break;
        if (Clock::now() >= due() && !t.done) return fail(timeout_text(t.limits.read));
    }
    if (t.buffered() > 0) {
        t.take(piece, read_chunk_size);
        t.window_bytes += piece.size();
        return {};
    }
    if (t.failed()) return fail(t.error_text());
    return {};
}

Result<std::string> Response::read_all(std::size_t max_bytes) {
    Transfer& t = *transfer_;
    std::string body;
    // One allocation for a body whose length is told and allowed: growing by doubling would hold
    // the old and the new copy at once.
    if (const auto length = content_length(); length && *length <= max_bytes)
        body.reserve(static_cast<std::size_t>(*length));
    const auto too_large = [&] { return "body larger than " + std::to_string(max_bytes) + " bytes"; };
    std::unique_lock held(t.lock);
    // As for a read: the limit's hold on the transfer does not count against the body's time.
    const auto start = Clock::now();
    const auto held_at_start = t.held_back(start);
    const auto due = [&] {
        return start + t.limits.whole_body + (t.held_back(Clock::now()) - held_at_start);
    };
    const auto take_all = [&t, &body] {
        body.append(t.buffer, t.head);
        t.buffer.clear();
        t.head = 0;
    };
    for (;;) {
        take_all();
        if (body.size() > max_bytes) return fail(too_large());
        t.resume_if_drained();
        if (t.done) break;
        if (!t.changed.wait_until(held, std::min(due(), Clock::now() + limit_check),
                                  [&t] { return t.done || t.buffered() > 0; }) &&
            Clock::now() >= due())
            return fail(timeout_text(t.limits.whole_body));
    }
    take_all();
    if (body.size() > max_bytes) return fail(too_large());
    if (t.failed()) return fail(t.error_text());
    return body;
}

}  // namespace net
