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
        share->with_turn(held, [this] {
            // A response left before its end (a short body, a cap, a stall) may leave bytes on its
            // connection: never send the next request over it.
            if (!done || result != CURLE_OK) (void)curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
            curl_multi_remove_handle(share->multi, easy);
        });
    }
    if (easy != nullptr) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
}

std::string Transfer::error_text() const {
    if (error_buffer[0] != '\0') return error_buffer.data();
    return curl_easy_strerror(result);
}

}  // namespace net
