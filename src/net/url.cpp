// URL building over libcurl's URL parser.
#include "net/url.h"

#include <curl/curl.h>

#include <memory>

namespace net {

namespace {

std::string encoded(std::string_view text, bool keep_slash) {
    static constexpr std::string_view digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool keep = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                          (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                          (keep_slash && c == '/');
        if (keep) {
            out += c;
        } else {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 0x0F];
        }
    }
    return out;
}

}  // namespace

std::string encode_path(std::string_view path) { return encoded(path, true); }

std::string encode_component(std::string_view text) { return encoded(text, false); }

common::Result<std::string> resolve_url(std::string_view base, std::string_view reference) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    const std::string directory = std::string(base) + "/";
    const std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), &curl_url_cleanup);
    if (!url) return common::fail("out of memory");
    if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, directory.c_str(), 0);
        code != CURLUE_OK)
        return common::fail(std::string(curl_url_strerror(code)) + " (" + std::string(base) + ")");
    const std::string relative(reference);
    if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, relative.c_str(), 0); code != CURLUE_OK)
        return common::fail(std::string(curl_url_strerror(code)) + " (" + relative + ")");
    char* text = nullptr;
    if (const CURLUcode code = curl_url_get(url.get(), CURLUPART_URL, &text, 0); code != CURLUE_OK)
        return common::fail(curl_url_strerror(code));
    std::string resolved(text);
    curl_free(text);
    return resolved;
}

}  // namespace net
