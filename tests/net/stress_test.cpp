// Many threads on one client at once, against nginx over plain http, https with HTTP/1.1 and
// https with HTTP/2, fast and rate-limited: whole reads, ranges, slow readers and responses
// dropped mid-body. Every body read to its end is exact; the network thread and the readers
// share state only as they should (this runs under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <thread>

#include "net/http.h"
#include "support/env_guard.h"
#include "support/local_nginx.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

std::string pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::minstd_rand next(seed);
    for (auto& byte : bytes) byte = static_cast<char>(next() & 0xFF);
    return bytes;
}

TEST(HttpStress, ThreadsReadFromEveryKindOfServerAtOnce) {
    test_support::TempDir root;
    const std::array sizes = {std::size_t{1} << 10, std::size_t{200} << 10, std::size_t{3} << 20,
                              std::size_t{9} << 20};
    std::vector<std::string> files;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        files.push_back(pattern(sizes[i], static_cast<unsigned>(i + 1)));
        test_support::write_text(root / ("f" + std::to_string(i)), files.back());
    }
    test_support::SelfSignedCertificate certificate;
    // /slow/ is the same folder at 4 MiB/s per response, so fast and slow transfers share a
    // connection (HTTP/2) or a host (HTTP/1.1).
    const std::string slow = "location /slow/ { alias " + root.path().string() + "/; limit_rate 4m; }";
    const test_support::LocalNginx plain(root.path(), "", slow);
    const test_support::LocalNginx tls(root.path(), "ssl", slow, &certificate);
    const test_support::LocalNginx h2(root.path(), "ssl http2", slow, &certificate);
    const std::array servers = {&plain, &tls, &h2};
    test_support::EnvGuard env;
    env.set("SSL_CERT_FILE", certificate.cert().string());
    auto http = net::Client::create({.response = 60s, .read = 60s, .whole_body = 120s}).value();

    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            std::minstd_rand pick(t + 7);
            for (int round = 0; round < 10; ++round) {
                const auto* server = servers[pick() % servers.size()];
                const std::size_t file = pick() % files.size();
                const std::string& expected = files[file];
                const std::string url =
                    server->url((pick() % 4 == 0 ? "/slow/f" : "/f") + std::to_string(file));
                const unsigned mode = pick() % 4;
                const std::size_t from = mode == 1 ? pick() % expected.size() : 0;
                auto response = http.get(
                    url, mode == 1 ? std::vector<std::string>{"Range: bytes=" + std::to_string(from) + "-"}
                                   : std::vector<std::string>{});
                ASSERT_TRUE(response.ok()) << url << ": " << response.error();
                EXPECT_EQ(response.value().status(), mode == 1 ? 206 : 200) << url;
                if (mode == 3) {
                    auto body = response.value().read_all(16u << 20);
                    ASSERT_TRUE(body.ok()) << url << ": " << body.error();
                    EXPECT_TRUE(body.value() == expected) << url;
                    continue;
                }
                // Whole (a slow reader now and then), a range, or dropped after some bytes.
                const std::size_t drop_at = mode == 2 ? pick() % expected.size() : SIZE_MAX;
                const bool dawdle = pick() % 3 == 0;
                std::string body;
                std::string piece;
                for (;;) {
                    auto read = response.value().read_into(piece);
                    ASSERT_TRUE(read.ok()) << url << ": " << read.error();
                    if (piece.empty()) break;
                    body += piece;
                    if (body.size() >= drop_at) break;
                    if (dawdle) std::this_thread::sleep_for(200us);
                }
                if (mode != 2) {
                    EXPECT_TRUE(body == expected.substr(from)) << url << " " << body.size();
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
}

}  // namespace
