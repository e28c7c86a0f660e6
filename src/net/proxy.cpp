// Turning the system's proxy lists into libcurl options.
#include "net/detail/proxy.h"

#include <algorithm>
#include <vector>

namespace net {
namespace {

// The non-empty entries of a list separated by any of `separators`.
std::vector<std::string> entries(std::string_view list, std::string_view separators) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find_first_of(separators, start), list.size());
        if (end > start) out.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string no_proxy_list(std::string_view bypass) {
    std::string out;
    for (std::string entry : entries(bypass, "; ,")) {
        if (entry == "<local>") entry = "localhost";
        if (entry.starts_with("*.")) entry.erase(0, 1);
        if (entry.find('*') != std::string::npos) continue;
        if (!out.empty()) out += ',';
        out += entry;
    }
    return out;
}

}  // namespace

std::optional<CurlProxy> curl_proxy(const platform::SystemProxy& settings, std::string_view scheme) {
    std::string chosen;
    for (const auto& entry : entries(settings.proxies, "; ")) {
        const auto equals = entry.find('=');
        if (equals == std::string::npos) {
            if (chosen.empty()) chosen = entry;
        } else if (std::string_view(entry).substr(0, equals) == scheme) {
            chosen = entry.substr(equals + 1);
            break;
        }
    }
    if (chosen.empty()) return std::nullopt;
    return CurlProxy{"http://" + chosen, no_proxy_list(settings.bypass)};
}

}  // namespace net
