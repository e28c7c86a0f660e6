// Debian's nginx serving a folder on a free 127.0.0.1 port, started and stopped by the test that
// owns it (its configuration, pid and logs in a folder of its own).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace test_support {

// A throwaway certificate for 127.0.0.1, which is also the CA bundle a client needs to trust it.
struct SelfSignedCertificate {
    SelfSignedCertificate();
    TempDir dir;
    std::filesystem::path cert() const { return dir / "cert.pem"; }
    std::filesystem::path key() const { return dir / "key.pem"; }
};

class LocalNginx {
public:
    // Serves `root`; `listen` follows the address ("ssl http2"), `extra` goes inside the server
    // block. With a certificate the server speaks https. Requests are logged as
    // "{connection} {protocol} {bytes sent} {request time} {uri}".
    LocalNginx(const std::filesystem::path& root, std::string_view listen, std::string_view extra,
               const SelfSignedCertificate* certificate = nullptr);
    ~LocalNginx();
    LocalNginx(const LocalNginx&) = delete;
    LocalNginx& operator=(const LocalNginx&) = delete;

    std::string url(std::string_view path = "/") const;
    // The access log's lines so far (nginx writes each when its request ends).
    std::string access_log() const;

private:
    TempDir work_;
    std::string base_;
};

}  // namespace test_support
