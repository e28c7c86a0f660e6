// The client against nginx: large bodies from a server that speaks HTTP/2, read side by side by
// readers slower than the server, stay out of memory (each on a connection of its own), and the
// download limit holds at the server, not only at the reads.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hash/hash.h"
#include "net/http.h"
#include "support/env_guard.h"
#include "support/local_nginx.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// The process's peak resident memory so far (Linux), in KiB.
std::uint64_t peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
    }
    return 0;
}

// Writes `size` pseudo-random bytes to `path` a piece at a time, returning their BLAKE3.
std::string write_random(const std::filesystem::path& path, std::size_t size, unsigned seed) {
    std::minstd_rand next(seed);
    std::ofstream out(path, std::ios::binary);
    hash::Blake3 digest;
    std::string piece(1u << 20, '\0');
    for (std::size_t written = 0; written < size; written += piece.size()) {
        for (auto& byte : piece) byte = static_cast<char>(next() & 0xFF);
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        digest.update(piece);
    }
    return digest.hex();
}

// Reads {prefix}0 … {prefix}{count - 1} on a thread each, pausing after every piece; their BLAKE3s.
std::vector<std::string> read_side_by_side(net::Client& http, const test_support::LocalNginx& server,
                                           const std::string& prefix, std::size_t count,
                                           std::chrono::milliseconds pause, bool large_bodies = false) {
    std::vector<std::thread> readers;
    std::vector<std::string> got(count);
    for (std::size_t i = 0; i < count; ++i) {
        readers.emplace_back([&, i] {
            net::Message message;
            message.large_body = large_bodies;
            auto response = http.request(server.url(prefix + std::to_string(i)), message);
            ASSERT_TRUE(response.ok()) << response.error();
            hash::Blake3 digest;
            std::string piece;
            for (;;) {
                auto read = response.value().read_into(piece);
                ASSERT_TRUE(read.ok()) << read.error();
                if (piece.empty()) break;
                digest.update(piece);
                if (pause.count() > 0) std::this_thread::sleep_for(pause);
            }
            got[i] = digest.hex();
        });
    }
    for (auto& reader : readers) reader.join();
    return got;
}

// One request as the server logged it (see LocalNginx).
struct Logged {
    std::string connection;
    std::string protocol;
    double seconds = 0;
    std::string uri;
};

std::vector<Logged> logged_requests(const test_support::LocalNginx& server) {
    std::vector<Logged> requests;
    std::istringstream log(server.access_log());
    std::string connection, protocol, bytes, seconds, uri;
    while (log >> connection >> protocol >> bytes >> seconds >> uri)
        requests.push_back({connection, protocol, std::stod(seconds), uri});
    return requests;
}

// Files {prefix}0 … {prefix}{count - 1} of `size` random bytes in `root`; their BLAKE3s.
std::vector<std::string> write_bodies(const test_support::TempDir& root, const std::string& prefix,
                                      std::size_t count, std::size_t size, unsigned seed) {
    std::vector<std::string> digests;
    for (std::size_t i = 0; i < count; ++i)
        digests.push_back(
            write_random(root / (prefix + std::to_string(i)), size, seed + static_cast<unsigned>(i)));
    return digests;
}

TEST(Http2, SlowReadersKeepTheProcessSmall) {
    constexpr std::size_t bodies = 6;
    constexpr std::size_t body_size = 32u << 20;
    test_support::TempDir root;
    const auto digests = write_bodies(root, "p", bodies, body_size, 1);
    test_support::SelfSignedCertificate certificate;
    const test_support::LocalNginx server(root.path(), "ssl http2", "", &certificate);
    test_support::EnvGuard env;
    env.set("SSL_CERT_FILE", certificate.cert().string());
    auto http = net::Client::create({.response = 60s, .read = 60s, .whole_body = 60s}).value();

    const std::uint64_t before = peak_kib();
    // Asked for as large bodies, as downloads of packs and archives ask: each goes on an HTTP/1.1
    // connection of its own, where a paused transfer leaves its socket unread. As HTTP/2 streams
    // this libcurl would keep receiving each paused one up to its 32 MiB window.
    const auto got = read_side_by_side(http, server, "/p", bodies, 1ms, true);  // far slower than loopback
    EXPECT_EQ(got, digests);
    const std::uint64_t grown = peak_kib() - before;
    std::cout << "peak grew by " << grown / 1024 << " MiB for " << bodies << " bodies of "
              << (body_size >> 20) << " MiB\n";
    // Each transfer may hold its buffer's mark and what the kernel lets in; 192 MiB of bodies
    // must not come to rest in memory.
    EXPECT_LT(grown, std::uint64_t{64} << 10);
    std::set<std::string> connections;
    for (const Logged& request : logged_requests(server)) {
        EXPECT_EQ(request.protocol, "HTTP/1.1") << request.uri;
        connections.insert(request.connection);
    }
    EXPECT_EQ(connections.size(), bodies);
}

// Three bodies of 4 MiB fetched side by side at 2 MiB/s: nginx, whose send buffers are kept
// small so that a byte it hands over is a byte the client took, is still sending after 4 s (6 s
// at the limit, less the burst and the receive buffers). Buffering the bodies while only the
// reads were paced let it finish at once.
TEST(Http2, TheDownloadLimitHoldsAtTheServer) {
    constexpr std::size_t bodies = 3;
    test_support::TempDir root;
    const auto digests = write_bodies(root, "q", bodies, 4u << 20, 9);
    test_support::SelfSignedCertificate certificate;
    const test_support::LocalNginx server(root.path(), "ssl http2 sndbuf=64k", "", &certificate);
    test_support::EnvGuard env;
    env.set("SSL_CERT_FILE", certificate.cert().string());
    auto http =
        net::Client::create({.response = 30s, .read = 30s, .whole_body = 60s, .bytes_per_second = 2u << 20})
            .value();
    const auto got = read_side_by_side(http, server, "/q", bodies, 0ms);
    EXPECT_EQ(got, digests);
    double longest = 0;
    for (const Logged& request : logged_requests(server)) longest = std::max(longest, request.seconds);
    std::cout << "nginx sent the longest body over " << longest << " s\n";
    EXPECT_GE(longest, 4.0);
}

// Seven answers at once from one host over HTTP/1.1, each taking about 1.5 s (768 KiB at nginx's
// 512 KiB/s), with a response limit of 1 s: the seventh request waits for one of the host's six
// connections, untimed, and then arrives whole.
TEST(Http1, ARequestWaitingForAConnectionIsNotTimed) {
    constexpr std::size_t bodies = 7;
    test_support::TempDir root;
    const auto digests = write_bodies(root, "r", bodies, 768u << 10, 20);
    const test_support::LocalNginx server(root.path(), "", "limit_rate 512k;");
    auto http = net::Client::create({.response = 1s, .read = 5s, .whole_body = 10s}).value();
    EXPECT_EQ(read_side_by_side(http, server, "/r", bodies, 0ms), digests);
    std::set<std::string> connections;
    for (const Logged& request : logged_requests(server)) connections.insert(request.connection);
    EXPECT_EQ(connections.size(), 6u);  // the host's cap: the seventh went on a freed one
}

// A download limit far below the floor rate, shared by six transfers: each receives a sixth of it,
// and waits seconds for each piece, yet none is held to the floor or to the read and whole-body
// limits for the time the limit kept it waiting (scaled down here: 2 KiB/s against a floor of
// 2 KiB per second and 1 s limits, which each transfer alone would fail).
TEST(Http1, ALowLimitCountsOnlyTheTimeItAllows) {
    test_support::TempDir root;
    std::minstd_rand next(30);
    const auto small_body = [&](const std::string& name, std::size_t size) {
        std::string bytes(size, '\0');
        for (auto& byte : bytes) byte = static_cast<char>(next() & 0xFF);
        std::ofstream(root / name, std::ios::binary) << bytes;
        return hash::blake3_hex(bytes);
    };
    std::vector<std::string> digests;
    for (int i = 0; i < 6; ++i) digests.push_back(small_body("s" + std::to_string(i), 2u << 10));
    const std::vector<std::string> whole{small_body("w0", 4u << 10)};
    const test_support::LocalNginx server(root.path(), "", "");
    auto http = net::Client::create({.response = 5s,
                                     .read = 1s,
                                     .whole_body = 1s,
                                     .floor_bytes = 2048,
                                     .floor_window = 1s,
                                     .bytes_per_second = 2048})
                    .value();
    EXPECT_EQ(read_side_by_side(http, server, "/s", 6, 0ms), digests);
    auto response = http.get(server.url("/w0"));
    ASSERT_TRUE(response.ok()) << response.error();
    auto body = response.value().read_all();
    ASSERT_TRUE(body.ok()) << body.error();
    EXPECT_EQ(hash::blake3_hex(body.value()), whole[0]);
}

// Two large bodies as streams of one HTTP/2 connection: the first is left unread (its buffer fills
// and curl pauses it), yet the second comes whole meanwhile, well within its read limit; then the
// first is read to its end. A delta keeps ranges in flight and reads them in turn: a paused one
// must never hold up the others until a read gives up.
TEST(Http2, APausedStreamDoesNotHoldUpTheOthers) {
    test_support::TempDir root;
    const auto digests = write_bodies(root, "u", 2, 12u << 20, 50);
    test_support::SelfSignedCertificate certificate;
    const test_support::LocalNginx server(root.path(), "ssl http2", "", &certificate);
    test_support::EnvGuard env;
    env.set("SSL_CERT_FILE", certificate.cert().string());
    auto http = net::Client::create({.response = 10s, .read = 5s, .whole_body = 60s}).value();
    auto first = http.get(server.url("/u0"));
    ASSERT_TRUE(first.ok()) << first.error();
    std::this_thread::sleep_for(500ms);  // time for its buffer to fill and the pause to come
    auto second = http.get(server.url("/u1"));
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_TRUE(http.multiplexing());
    const auto digest_of = [](net::Response& response) {
        hash::Blake3 digest;
        std::string piece;
        for (;;) {
            auto read = response.read_into(piece);
            if (!read.ok()) return "failed: " + read.error();
            if (piece.empty()) return digest.hex();
            digest.update(piece);
        }
    };
    EXPECT_EQ(digest_of(second.value()), digests[1]);
    EXPECT_EQ(digest_of(first.value()), digests[0]);
}

}  // namespace
