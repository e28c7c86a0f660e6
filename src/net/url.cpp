// URL building over libcurl's URL parser.
#include "net/url.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <optional>

#include "common/text.h"

namespace net {

namespace {

// Percent-encodes text and takes URLs apart or resolves them through short-lived libcurl handles.
// Both public encoders share one byte loop and differ only in whether a slash survives. Resolving
// against a base first settles its trailing slash, then goes the same way as following a link,
// while origin extraction parses on a handle of its own. No state outlives a call, and libcurl's
// refusals come back as failed results.
std::string encoded(std::string_view text, bool keep_slash) {
    static constexpr std::string_view digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, a byte like 0xC3 would be negative and index outside the digit
        // table, so it is made unsigned first.
        const auto byte = static_cast<unsigned char>(c);
        const bool keep = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                          (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                          (keep_slash && c == '/');
        if (keep) {
            out += c;
        } else {
            out += '%';
            // High half first: 0xC3 gives 12 and 3, hence "%C3"; "é" in UTF-8 becomes "%C3%A9".
            out += digits[byte >> 4];
            out += digits[byte & 0x0F];
        }
    }
    return out;
}

}  // namespace

// Expects raw text: encoding twice turns "%20" into "%2520".
std::string encode_path(std::string_view path) { return encoded(path, true); }

std::string encode_component(std::string_view text) { return encoded(text, false); }

common::Result<std::string> follow_link(std::string_view from, std::string_view link) {
    const std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), &curl_url_cleanup);
    if (!url) return common::fail("out of memory");
    // The order matters: libcurl resolves a URL set on a handle against the one already there, so
    // `from` must go in first and be absolute.
    for (const std::string& part : {std::string(from), std::string(link)}) {
        if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, part.c_str(), 0); code != CURLUE_OK)
            return common::fail(std::string(curl_url_strerror(code)) + " (" + part + ")");
    }
    char* text = nullptr;
    if (const CURLUcode code = curl_url_get(url.get(), CURLUPART_URL, &text, 0); code != CURLUE_OK)
        return common::fail(curl_url_strerror(code));
    // libcurl allocated the text, so it is copied before curl_free releases it.
    std::string resolved(text);
    curl_free(text);
    return resolved;
}

common::Result<std::string> resolve_url(std::string_view base, std::string_view reference) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return follow_link(std::string(base) + "/", reference);
}

common::Result<Origin> origin_of(std::string_view url) {
    const std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed) return common::fail("out of memory");
    const std::string text(url);
    if (const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0); code != CURLUE_OK)
        return common::fail(std::string(curl_url_strerror(code)) + " (" + text + ")");
    const auto part = [&parsed](CURLUPart which, unsigned flags) -> std::optional<std::string> {
        char* value = nullptr;
        if (curl_url_get(parsed.get(), which, &value, flags) != CURLUE_OK || value == nullptr)
            return std::nullopt;
        std::string kept(value);
        curl_free(value);
        return kept;
    };
    const auto scheme = part(CURLUPART_SCHEME, 0);
    auto host = part(CURLUPART_HOST, 0);
    const auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || host->empty() || !port) return common::fail("no host in '" + text + "'");
    if (host->size() > 2 && host->front() == '[' && host->back() == ']')
        *host = host->substr(1, host->size() - 2);
    unsigned number = 0;
    if (std::from_chars(port->data(), port->data() + port->size(), number).ec != std::errc())
        return common::fail("no port in '" + text + "'");
    Origin origin{common::ascii_lowercase(*scheme), common::ascii_lowercase(*host), number, {}};
    origin.text = origin.scheme + "://" +
                  (origin.host.find(':') != std::string::npos ? "[" + origin.host + "]" : origin.host) + ":" +
                  std::to_string(origin.port);
    return origin;
}

}  // namespace net
