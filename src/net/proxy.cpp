// Choosing the proxy of a request: the environment as curl reads it, the system's settings, and
// their lists of exceptions.
#include "net/detail/proxy.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

#include "common/text.h"
#include "net/url.h"

namespace net {
namespace {

// The non-empty entries of a list separated by any of `separators`.
std::vector<std::string> entries(std::string_view list, std::string_view separators) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // With "a, b" and both separators, the empty stretch between comma and space is dropped and
    // "a" and "b" remain. The last entry ends at size(), which moves start past it and ends the
    // loop.
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find_first_of(separators, start), list.size());
        if (end > start) out.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::optional<std::uint32_t> ipv4(std::string_view text) {
    std::uint32_t address = 0;
    int parts = 0;
    while (parts < 4) {
        unsigned part = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), part);
        if (error != std::errc() || end == text.data() || part > 255) return std::nullopt;
        address = (address << 8) | part;
        ++parts;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        if (parts < 4) {
            if (!text.starts_with('.')) return std::nullopt;
            text.remove_prefix(1);
        }
    }
    if (!text.empty()) return std::nullopt;
    return address;
}

// An address in a block written "10.0.0.0/8" (or one address alone).
bool in_ipv4_block(std::uint32_t address, std::string_view block) {
    // Without a slash all 32 bits count, so a lone address matches itself.
    unsigned bits = 32;
    if (const auto slash = block.find('/'); slash != std::string_view::npos) {
        const auto digits = block.substr(slash + 1);
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
        if (error != std::errc() || end != digits.data() + digits.size() || bits > 32) return false;
        block = block.substr(0, slash);
    }
    const auto network = ipv4(block);
    if (!network) return false;
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (address & mask) == (*network & mask);
}

// "*" for any run of characters, the rest compared without case.
bool glob_matches(std::string_view pattern, std::string_view text) {
    // Each call settles one pattern character and recurses on the rest. A "*" tries every
    // remaining suffix, the empty one included, so "*.corp" matches "db.corp" by skipping two
    // characters.
    if (pattern.empty()) return text.empty();
    if (pattern.front() == '*') {
        for (std::size_t skip = 0; skip <= text.size(); ++skip) {
            if (glob_matches(pattern.substr(1), text.substr(skip))) return true;
        }
        return false;
    }
    return !text.empty() &&
           common::ascii_lowercase(pattern.substr(0, 1)) == common::ascii_lowercase(text.substr(0, 1)) &&
           glob_matches(pattern.substr(1), text.substr(1));
}

// Windows' bypass list: "<local>" for names without a dot, patterns with "*", exact names; an
// entry's scheme and port are not compared.
bool bypass_exempts(std::string_view list, std::string_view host) {
    for (std::string entry : entries(list, "; \t\r\n")) {
        if (entry == "<local>") {
            // An IPv6 literal has no dot either; the colon test keeps it from counting as a local
            // name.
            if (host.find('.') == std::string_view::npos && host.find(':') == std::string_view::npos)
                return true;
            continue;
        }
        if (const auto scheme = entry.find("://"); scheme != std::string::npos) entry.erase(0, scheme + 3);
        // Just a single colon is taken as the start of a port: "host:8080" becomes "host", while
        // "::1" stays whole.
        if (const auto port = entry.rfind(':'); port != std::string::npos && entry.find(':') == port)
            entry.erase(port);
        if (glob_matches(entry, host)) return true;
    }
    return false;
}

std::string with_scheme(std::string_view proxy) {
    if (proxy.find("://") != std::string_view::npos) return std::string(proxy);
    return "http://" + std::string(proxy);
}

// In an address with its scheme: where its authority starts, and the "@" that ends the user
// part in it (npos: no user part).
struct Authority {
    std::size_t start = 0;
    std::size_t at = std::string::npos;
};

// The address must contain "://", or start would be meaningless; callers run with_scheme() first.
Authority authority_of(const std::string& address) {
    Authority parts{address.find("://") + 3};
    const auto end = std::min(address.find('/', parts.start), address.size());
    if (const auto at = address.rfind('@', end); at != std::string::npos && at >= parts.start) parts.at = at;
    return parts;
}

}  // namespace

bool no_proxy_exempts(std::string_view list, std::string_view host) {
    while (host.ends_with('.')) host.remove_suffix(1);
    const std::string name = common::ascii_lowercase(host);
    const auto address = ipv4(name);
    for (std::string entry : entries(list, ", \t")) {
        if (entry == "*") return true;
        entry = common::ascii_lowercase(entry);
        if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']')
            entry = entry.substr(1, entry.size() - 2);
        // An IPv4 host is compared with addresses and blocks alone, not as a name suffix.
        if (address) {
            if (in_ipv4_block(*address, entry)) return true;
            continue;
        }
        while (entry.starts_with('.')) entry.erase(0, 1);
        while (entry.ends_with('.')) entry.pop_back();
        if (entry.empty()) continue;
        // The character before the suffix must be a dot: "example.com" covers "cdn.example.com"
        // but not "notexample.com". The size test keeps that index in range.
        if (name == entry || (name.size() > entry.size() && name.ends_with(entry) &&
                              name[name.size() - entry.size() - 1] == '.'))
            return true;
    }
    return false;
}

std::optional<std::string> environment_proxy(std::string_view scheme, std::string_view host,
                                             const EnvironmentReader& read) {
    const auto named = [&read](const std::string& name) -> std::optional<std::string> {
        auto value = read(name);
        // A blank variable counts as unset, so the search goes on to the next name.
        if (!value || common::trim_unicode_space(*value).empty()) return std::nullopt;
        return std::string(common::trim_unicode_space(*value));
    };
    const std::string lower = common::ascii_lowercase(scheme);
    std::optional<std::string> proxy = named(lower + "_proxy");
    // CGI servers pass a client's Proxy header on as HTTP_PROXY, so for http the upper-case name
    // is not asked for.
    if (!proxy && lower != "http") {
        std::string upper = lower + "_PROXY";
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
        proxy = named(upper);
    }
    if (!proxy) proxy = named("all_proxy");
    if (!proxy) proxy = named("ALL_PROXY");
    if (!proxy) return std::nullopt;
    auto exempt = named("no_proxy");
    if (!exempt) exempt = named("NO_PROXY");
    // An empty string means "connect directly", unlike nullopt, which lets route_for() ask the
    // system's settings.
    if (exempt && no_proxy_exempts(*exempt, host)) return std::string();
    return proxy;
}

std::optional<std::string> system_list_proxy(const platform::SystemProxy& settings, std::string_view scheme,
                                             std::string_view host) {
    if (bypass_exempts(settings.bypass, host)) return std::nullopt;
    std::string chosen;
    for (const auto& entry : entries(settings.proxies, "; ")) {
        const auto equals = entry.find('=');
        if (equals == std::string::npos) {
            // The first entry without "=" is the fallback; an entry for the scheme replaces it
            // wherever it stands. From "a:80;https=b:81", https gets b:81 and http gets a:80.
            if (chosen.empty()) chosen = entry;
        } else if (std::string_view(entry).substr(0, equals) == scheme) {
            chosen = entry.substr(equals + 1);
            break;
        }
    }
    if (chosen.empty()) return std::nullopt;
    return with_scheme(chosen);
}

std::string shown_proxy(std::string_view proxy) {
    std::string shown = with_scheme(proxy);
    const Authority parts = authority_of(shown);
    if (parts.at == std::string::npos) return shown;
    if (const auto colon = shown.find(':', parts.start); colon != std::string::npos && colon < parts.at)
        shown.erase(colon, parts.at - colon);
    return shown;
}

ProxyRoute route_for(std::string_view url) {
    const auto origin = origin_of(url);
    if (!origin.ok()) return {};
    std::optional<std::string> proxy =
        environment_proxy(origin.value().scheme, origin.value().host,
                          [](std::string_view name) { return platform::get_env(name); });
    if (!proxy) {
        if (const auto system = platform::system_proxy_for(url))
            proxy = system_list_proxy(*system, origin.value().scheme, origin.value().host);
    }
    // No proxy found and an exempt host both end as the empty route, which means a direct
    // connection.
    if (!proxy || proxy->empty()) return {};
    // The first field keeps the password, since the connection needs it; the second is the form
    // for messages.
    ProxyRoute route{with_scheme(*proxy), shown_proxy(*proxy), false};
    route.credentials = authority_of(route.proxy).at != std::string::npos;
    return route;
}

}  // namespace net
