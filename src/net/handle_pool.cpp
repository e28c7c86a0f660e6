// The handles and connections a client's requests share, and how a finished transfer gives its
// handles back.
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
    for (const Handles& handles : idle) {
        curl_easy_cleanup(handles.easy);
        curl_multi_cleanup(handles.multi);
    }
    if (handle != nullptr) curl_share_cleanup(handle);
}

Handles Share::take() {
    {
        std::lock_guard lock(idle_lock);
        if (!idle.empty()) {
            const Handles handles = idle.back();
            idle.pop_back();
            return handles;
        }
    }
    return {curl_multi_init(), curl_easy_init()};
}

bool Share::keep(CURLM* multi, CURL* easy) {
    curl_easy_reset(easy);
    std::lock_guard lock(idle_lock);
    if (idle.size() >= max_idle) return false;
    idle.push_back({multi, easy});
    return true;
}

common::Result<std::shared_ptr<Share>> make_share() {
    static std::once_flag once;
    static CURLcode init = CURLE_OK;
    std::call_once(once, [] { init = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (init != CURLE_OK)
        return common::fail(std::string("creating the HTTP client: ") + curl_easy_strerror(init));
    auto share = std::make_shared<Share>();
    share->handle = curl_share_init();
    if (share->handle == nullptr) return common::fail("creating the HTTP client: no connection cache");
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
    if (multi != nullptr && easy != nullptr) {
        // A response left before its end (a short body, a cap, a stall) may leave bytes on its
        // connection: never send the next request over it.
        if (!done || result != CURLE_OK) (void)curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
        curl_multi_remove_handle(multi, easy);
        // Reset before the header list below is freed: the handle no longer points at it.
        if (share && share->keep(multi, easy)) multi = easy = nullptr;
    }
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
}

std::string Transfer::error_text() const {
    if (error_buffer[0] != '\0') return error_buffer.data();
    return curl_easy_strerror(result);
}

}  // namespace net
