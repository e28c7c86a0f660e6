#include "support/content_server.h"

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

void ContentServer::answer(RawConnection& connection) {
    const auto& request = connection.request();
    const auto start = request.find(' ') + 1;
    const std::string target = request.substr(start, request.find(' ', start) - start);
    const std::string path = target.substr(0, target.find('?'));  // routes ignore the query
    Route route{404, "not found"};
    {
        std::lock_guard lock(mutex_);
        if (auto it = routes_.find(path); it != routes_.end()) route = it->second;
    }
    std::vector<std::string> headers;
    if (route.declare_length)
        headers.push_back("Content-Length: " + std::to_string(route.body.size()));
    else
        headers.push_back("Connection: close");
    connection.send(response_head(route.status, headers));
    connection.send(std::string_view(route.body).substr(0, route.cut_after));
}

}  // namespace test_support
