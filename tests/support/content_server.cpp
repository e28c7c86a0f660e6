#include "support/content_server.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace test_support {

ContentServer::ContentServer()
    : server_(std::make_unique<RawServer>([this](RawConnection& connection) { answer(connection); })) {}

void ContentServer::set(const std::string& path, Route route) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(route);
}

std::vector<std::string> ContentServer::requested() const {
    std::vector<std::string> paths;
    for (const auto& request : server_->requests()) {
        const auto start = request.find(' ') + 1;
        paths.push_back(request.substr(start, request.find(' ', start) - start));
    }
    return paths;
}

namespace {

// A request header's value ("" when absent); names as the launcher sends them.
std::string header_of(const std::string& request, const std::string& name) {
    const auto at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    const auto start = at + name.size() + 4;
    return request.substr(start, request.find("\r\n", start) - start);
}

}  // namespace

void ContentServer::set_once(const std::string& path, Route route) {
    std::lock_guard lock(mutex_);
    once_[path].push_back(std::move(route));
}

void ContentServer::answer(RawConnection& connection) {
    const auto& request = connection.request();
    const auto start = request.find(' ') + 1;
    const std::string target = request.substr(start, request.find(' ', start) - start);
    const std::string path = target.substr(0, target.find('?'));  // routes ignore the query
    Route route{404, "not found"};
    {
        std::lock_guard lock(mutex_);
        if (auto it = routes_.find(path); it != routes_.end()) route = it->second;
        if (auto it = once_.find(path); it != once_.end() && !it->second.empty()) {
            route = it->second.front();
            it->second.erase(it->second.begin());
        }
    }
    std::this_thread::sleep_for(delay_.load());
    std::vector<std::string> headers;
    if (!route.etag.empty()) headers.push_back("ETag: " + route.etag);
    if (!route.retry_after.empty()) headers.push_back("Retry-After: " + route.retry_after);
    const std::string range = header_of(request, "Range");
    const std::string if_range = header_of(request, "If-Range");
    if (route.range_refusal != 0 && !range.empty()) {
        route.status = route.range_refusal;
        route.body = "refused";
        route.cut_after = std::string::npos;
    } else if (route.ranges && range.starts_with("bytes=") && (if_range.empty() || if_range == route.etag)) {
        char* end = nullptr;
        const std::size_t first = std::strtoull(range.c_str() + 6, &end, 10);
        // "bytes=N-" to the end, or "bytes=N-M" up to M (inclusive).
        std::size_t last = route.body.empty() ? 0 : route.body.size() - 1;
        if (end != nullptr && *end == '-' && end[1] >= '0' && end[1] <= '9')
            last = std::min<std::size_t>(last, std::strtoull(end + 1, nullptr, 10));
        if (first >= route.body.size() || last < first) {
            route.status = 416;
            route.body.clear();
        } else {
            route.status = 206;
            headers.push_back("Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) +
                              "/" + std::to_string(route.body.size()));
            route.body = route.body.substr(first, last - first + 1);
            if (route.cut_after != std::string::npos) route.cut_after -= std::min(route.cut_after, first);
        }
    }
    if (route.declare_length)
        headers.push_back("Content-Length: " + std::to_string(route.body.size()));
    else
        headers.push_back("Connection: close");
    connection.send(response_head(route.status, headers));
    const auto body = std::string_view(route.body).substr(0, route.cut_after);
    connection.send(body);
    body_bytes_sent_ += body.size();
    // A whole answer of a told length leaves the connection usable for the next request.
    if (route.declare_length && route.cut_after >= route.body.size()) connection.keep_alive();
}

}  // namespace test_support
