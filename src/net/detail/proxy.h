// The system's proxy settings in libcurl's terms.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace net {

struct CurlProxy {
    std::string proxy;     // CURLOPT_PROXY, e.g. "http://proxy:8080"
    std::string no_proxy;  // CURLOPT_NOPROXY, e.g. "localhost,.corp.example"; empty for none
};

// The proxy the settings name for a URL scheme ("http" or "https"): the entry for that scheme in
// a per-scheme list, else the list's entry without a scheme; nothing when neither is there.
// Bypass entries become libcurl's suffix form ("<local>" -> "localhost", "*.x" -> ".x"); patterns
// libcurl cannot express ("10.*") are left out.
std::optional<CurlProxy> curl_proxy(const platform::SystemProxy& settings, std::string_view scheme);

}  // namespace net
