// The order of a pass's hosts: the one whose manifest was accepted first.
#include "sync/detail/content_hosts.h"

namespace zarvo::sync {

ContentHosts::ContentHosts(std::string_view sync_url, std::string_view releases_host,
                           const std::vector<std::string>& mirrors)
    : releases_(releases_host) {
    content_.emplace_back(sync_url);
    content_.insert(content_.end(), mirrors.begin(), mirrors.end());
}

HostOrder ContentHosts::for_packs(const std::string& source) const {
    HostOrder order{source, {}};
    for (const auto& host : content_) {
        if (host != source) order.others.push_back(host);
    }
    return order;
}

HostOrder ContentHosts::for_archive(const std::string& source) const {
    // The mirrors hold the releases host's tree: the archive's path is the same on each.
    HostOrder order{source == content_.front() ? releases_ : source, {}};
    if (order.first != releases_) order.others.push_back(releases_);
    for (auto host = content_.begin() + 1; host != content_.end(); ++host) {
        if (*host != source) order.others.push_back(*host);
    }
    return order;
}

}  // namespace zarvo::sync
