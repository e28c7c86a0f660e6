// The multi handle and connections a client's requests share, its turns and rounds, and how a
// finished transfer leaves it.
#include <algorithm>
#include <array>

#include "net/detail/transfer.h"

namespace net {
namespace {

void lock_share(CURL* /*easy*/, curl_lock_data data, curl_lock_access /*access*/, void* user) {
    static_cast<Share*>(user)->locks[static_cast<std::size_t>(data)].lock();
}

void unlock_share(CURL* /*easy*/, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->locks[static_cast<std::size_t>(data)].unlock();
}

}  // namespace

Share::~Share() {
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (handle != nullptr) curl_share_cleanup(handle);
}

common::Result<void> Share::round(std::unique_lock<std::mutex>& held, std::chrono::milliseconds wait) {
    if (busy || wanting > 0) {
        turned.wait_for(held, wait);
        return {};
    }
    busy = true;
    held.unlock();
    if (wait.count() > 0) curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    int running = 0;
    const CURLMcode code = curl_multi_perform(multi, &running);
    // The transfers that ended, each told under the lock while this turn still keeps them added.
    std::vector<std::pair<Transfer*, CURLcode>> ended;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        char* owner = nullptr;
        if (message->msg == CURLMSG_DONE &&
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner) == CURLE_OK && owner != nullptr)
            ended.emplace_back(reinterpret_cast<Transfer*>(owner), message->data.result);
    }
    held.lock();
    for (const auto& [transfer, result] : ended) {
        // A response that ended before its headers' end (a body cut short, an answer without
        // headers) still tells what it got.
        if (!transfer->headers_done) transfer->keep_response_facts();
        transfer->done = true;
        transfer->result = result;
        transfer->headers_done = true;
    }
    busy = false;
    turned.notify_all();
    if (code != CURLM_OK) return common::fail(curl_multi_strerror(code));
    return {};
}

common::Result<std::shared_ptr<Share>> make_share() {
    static std::once_flag once;
    static CURLcode init = CURLE_OK;
    std::call_once(once, [] { init = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (init != CURLE_OK)
        return common::fail(std::string("creating the HTTP client: ") + curl_easy_strerror(init));
    auto share = std::make_shared<Share>();
    share->handle = curl_share_init();
    share->multi = curl_multi_init();
    if (share->handle == nullptr || share->multi == nullptr)
        return common::fail("creating the HTTP client: no connection cache");
    const std::array codes = {
        curl_share_setopt(share->handle, CURLSHOPT_LOCKFUNC, lock_share),
        curl_share_setopt(share->handle, CURLSHOPT_UNLOCKFUNC, unlock_share),
        curl_share_setopt(share->handle, CURLSHOPT_USERDATA, share.get()),
        curl_share_setopt(share->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT),
        curl_share_setopt(share->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS),
    };
    for (const CURLSHcode code : codes) {
        if (code != CURLSHE_OK)
            return common::fail(std::string("creating the HTTP client: ") + curl_share_strerror(code));
    }
    return share;
}

Transfer::~Transfer() {
    if (easy != nullptr && added) {
        std::unique_lock held(share->state);
        // A response left before its end (a short body, a cap, a stall): curl closes an HTTP/1.1
        // connection that still carries its bytes and resets an HTTP/2 stream, whose connection
        // the other transfers keep using.
        share->with_turn(held, [this] { curl_multi_remove_handle(share->multi, easy); });
    }
    if (easy != nullptr) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
}

void Transfer::take(std::string& piece, std::size_t most) {
    const std::size_t size = std::min(buffered(), most);
    // The whole buffer goes without a copy while it is small; a large one stays here, so the
    // storage a piece carries on (to the writer's queue) is never more than a piece needs.
    if (head == 0 && size == buffer.size() && buffer.capacity() <= 2 * read_chunk_size) {
        piece.swap(buffer);
        buffer.clear();
        return;
    }
    piece.assign(buffer, head, size);
    head += size;
    if (head == buffer.size()) {
        buffer.clear();
        head = 0;
    } else if (head > buffer.size() / 2) {
        buffer.erase(0, head);
        head = 0;
    }
}

void Transfer::keep_response_facts() {
    long code = 0;
    if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK) status = static_cast<int>(code);
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
        content_length = static_cast<std::uint64_t>(length);
}

std::string Transfer::error_text() const {
    if (error_buffer[0] != '\0') return error_buffer.data();
    return curl_easy_strerror(result);
}

}  // namespace net
