// Which proxy a request goes through: the environment's variables as curl reads them, else the
// system's own choice for the URL (Windows), matched against their exceptions here, so that the
// client knows the proxy it names in a refusal.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace net {

struct ProxyRoute {
    std::string proxy;         // CURLOPT_PROXY, "http://user:secret@proxy:3128"; empty: straight to the host
    std::string shown;         // the proxy as messages name it: its password left out
    bool credentials = false;  // the address carries a user name
};

using EnvironmentReader = std::function<std::optional<std::string>(std::string_view name)>;

// The proxy the environment names for a URL of `scheme` to `host`, as curl reads it:
// {scheme}_proxy (https also HTTPS_PROXY; never HTTP_PROXY, which curl does not read either: a
// web server's CGI sets it from a request's "Proxy:" header), then all_proxy or ALL_PROXY; an
// empty string when no_proxy or NO_PROXY exempts the host; nothing when no variable names one.
std::optional<std::string> environment_proxy(std::string_view scheme, std::string_view host,
                                             const EnvironmentReader& read);

// Whether a no_proxy list exempts `host`: "*" exempts all; a name exempts itself and its
// subdomains (".example.com" and "example.com" alike); an address or an IPv4 block ("10.0.0.0/8")
// exempts the addresses in it. Names compare without case.
bool no_proxy_exempts(std::string_view list, std::string_view host);

// The proxy the system's settings name for `scheme` and `host`: the entry for that scheme in a
// per-scheme list, else the list's entry without a scheme (the first of several); nothing when
// the bypass list exempts the host ("<local>": a name without a dot; "*" patterns such as
// "*.corp.example" or "10.*").
std::optional<std::string> system_list_proxy(const platform::SystemProxy& settings, std::string_view scheme,
                                             std::string_view host);

// The route for `url`: the environment's proxy, else the system's (Windows), else none.
ProxyRoute route_for(std::string_view url);

// "http://user@proxy:3128" for "user:secret@proxy:3128": a scheme added where none was written
// (curl takes a bare address as http://), the password left out.
std::string shown_proxy(std::string_view proxy);

}  // namespace net
