// Inside the sync pass: the order in which its hosts are asked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zarvo::sync {

// A host to ask first and the others to ask in turn when it cannot deliver.
struct HostOrder {
    std::string first;
    std::vector<std::string> others;
};

// The hosts of one pass: the sync server, then its mirrors, for the manifest; once a host's
// manifest is accepted, that host first for the packs, and for the client archive too when it is
// a mirror (the releases host comes first otherwise).
class ContentHosts {
public:
    ContentHosts(std::string_view sync_url, std::string_view releases_host,
                 const std::vector<std::string>& mirrors);

    const std::vector<std::string>& for_manifest() const { return content_; }
    HostOrder for_packs(const std::string& source) const;
    HostOrder for_archive(const std::string& source) const;

private:
    std::vector<std::string> content_;  // the sync server, then the mirrors
    std::string releases_;
};

}  // namespace zarvo::sync
