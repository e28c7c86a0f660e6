// The HTTP client over libcurl's multi interface. A transfer runs only while a caller of its
// client waits in get(), read() or read_all(); each wait has its own deadline. The body is gathered into
// chunks of up to 64 KiB: the transfer pauses when a chunk is full and resumes at the next read.
#include <curl/curl.h>

#include <algorithm>

#include "common/text.h"
#include "net/detail/transfer.h"
#include "net/http.h"

namespace net {

using common::fail;
using common::Result;

std::string timeout_text(std::chrono::milliseconds limit) {
    return "Operation timed out after " + std::to_string(limit.count()) + " milliseconds";
}

Response::Response(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

int Response::status() const {
    Transfer& t = *transfer_;
    long status = 0;
    std::unique_lock held(t.share->state);
    t.share->with_turn(held, [&] { curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status); });
    return static_cast<int>(status);
}

std::optional<std::string> Response::header(std::string_view name) const {
    const std::lock_guard held(transfer_->share->state);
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
    Transfer& t = *transfer_;
    curl_off_t length = -1;
    std::unique_lock held(t.share->state);
    t.share->with_turn(held, [&] { curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length); });
    if (length < 0) return std::nullopt;
    return static_cast<std::uint64_t>(length);
}

Result<std::string> Response::read() {
    std::string piece;
    if (auto got = read_into(piece); !got.ok()) return fail(got.error());
    return piece;
}

Result<void> Response::read_into(std::string& piece) {
    piece.clear();
    Transfer& t = *transfer_;
    const auto now = Clock::now();
    if (t.window_start == Clock::time_point{}) t.window_start = now;
    if (now - t.window_start >= t.limits.floor_window) {
        if (t.window_bytes < t.limits.floor_bytes) {
            return fail("stalled: fewer than " + std::to_string(t.limits.floor_bytes) + " bytes in " +
                        std::to_string(t.limits.floor_window.count() / 1000) + " s");
        }
        t.window_start = now;
        t.window_bytes = 0;
    }
    Share& share = *t.share;
    std::unique_lock held(share.state);
    if (t.paused && t.buffer.size() < read_chunk_size) {
        t.paused = false;
        share.with_turn(held, [&t] { curl_easy_pause(t.easy, CURLPAUSE_CONT); });
    }
    // Gather up to a full chunk; a partial one is handed out once no more bytes come within a
    // short pause. Only a read that gets no byte at all within the limit fails.
    const auto deadline = Clock::now() + t.limits.read;
    std::size_t seen = t.buffer.size();
    std::chrono::milliseconds wait{0};
    while (!t.done) {
        if (auto turned = share.round(held, wait); !turned.ok()) return turned;
        if (t.done || t.paused || t.buffer.size() >= read_chunk_size) break;
        if (!t.buffer.empty() && t.buffer.size() == seen) break;
        seen = t.buffer.size();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            if (!t.buffer.empty()) break;
            return fail(timeout_text(t.limits.read));
        }
        wait = std::min(left, std::chrono::milliseconds(t.buffer.empty() ? 100 : 20));
    }
    if (!t.buffer.empty()) {
        const std::size_t size = std::min(t.buffer.size(), read_chunk_size);
        if (size == t.buffer.size()) {
            piece.swap(t.buffer);  // the common case: the whole buffer, no copy
        } else {
            piece.assign(t.buffer, 0, size);
            t.buffer.erase(0, size);
        }
        t.window_bytes += size;
        return {};
    }
    if (t.result != CURLE_OK) return fail(t.error_text());
    return {};
}

Result<std::string> Response::read_all(std::size_t max_bytes) {
    Transfer& t = *transfer_;
    std::string body;
    // One allocation for a body whose length is told and allowed: growing by doubling would hold
    // the old and the new copy at once.
    if (const auto length = content_length(); length && *length <= max_bytes)
        body.reserve(static_cast<std::size_t>(*length));
    const auto deadline = Clock::now() + t.limits.whole_body;
    const auto too_large = [&] { return "body larger than " + std::to_string(max_bytes) + " bytes"; };
    std::unique_lock held(t.share->state);
    for (;;) {
        body += t.buffer;
        t.buffer.clear();
        if (body.size() > max_bytes) return fail(too_large());
        if (t.paused) {
            t.paused = false;
            t.share->with_turn(held, [&t] { curl_easy_pause(t.easy, CURLPAUSE_CONT); });
            continue;
        }
        if (t.done) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return fail(timeout_text(t.limits.whole_body));
        auto driven = drive(t, held, left, [&t] { return t.paused || !t.buffer.empty(); });
        if (!driven.ok()) return fail(timeout_text(t.limits.whole_body));
    }
    body += t.buffer;
    t.buffer.clear();
    if (body.size() > max_bytes) return fail(too_large());
    if (t.result != CURLE_OK) return fail(t.error_text());
    return body;
}

}  // namespace net
