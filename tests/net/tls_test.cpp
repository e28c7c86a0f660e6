// HTTPS against a local TLS server: the system trust store, SSL_CERT_FILE and the redirect guard.
#include <gtest/gtest.h>

#include <httplib.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "common/fs.h"
#include "net/http.h"
#include "support/env_guard.h"
#include "support/raw_server.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using test_support::RawConnection;
using test_support::RawServer;
using test_support::response_head;

// Generous limits: a handshake that parses the whole trust store is slow under the sanitizers
// on a busy machine, and time limits are not what this test is about.
net::Client client(net::Limits limits = {.response = 10s, .read = 10s, .whole_body = 20s}) {
    return net::Client::create(limits).value();
}

// A CA and a server certificate for 127.0.0.1, made with the openssl tool.
struct TestCertificates {
    test_support::TempDir dir;
    TestCertificates() {
        const std::string d = dir.path().string();
        const std::string script =
            "cd '" + d +
            "' && "
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "
            "/CN=zarvo-test-ca "
            ">/dev/null 2>&1 && "
            "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 "
            ">/dev/null 2>&1 && "
            "printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days "
            "2 "
            "-extfile san.ext >/dev/null 2>&1";
        if (std::system(script.c_str()) != 0) throw std::runtime_error("openssl failed");
    }
};

TEST(Https, CertificatesAreVerifiedAgainstTheTrustStoreAndSslCertFile) {
    TestCertificates certificates;
    httplib::SSLServer server((certificates.dir / "server.pem").c_str(),
                              (certificates.dir / "server.key").c_str());
    server.Get("/manifest",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    // Stopped and joined on every way out, a failed assertion's included.
    const std::unique_ptr<void, std::function<void(void*)>> stop(&server, [&](void*) {
        server.stop();
        thread.join();
    });
    while (!server.is_running()) std::this_thread::sleep_for(10ms);
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/manifest";

    test_support::EnvGuard env;
    env.unset("SSL_CERT_FILE");
    auto untrusted = client().get(url);
    EXPECT_FALSE(untrusted.ok());

    env.set("SSL_CERT_FILE", common::path_to_utf8(certificates.dir / "ca.pem"));
    auto trusted = client().get(url);
    ASSERT_TRUE(trusted.ok()) << trusted.error();
    EXPECT_EQ(trusted.value().read_all().value(), "ok");

    // A redirect from https never takes the request to plain http.
    RawServer plain([](RawConnection& c) { c.send(response_head(200, {"Content-Length: 2"}) + "{}"); });
    const std::string plain_url = plain.url("/login");
    server.Post("/login",
                [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain_url, 307); });
    // Schemes are compared without case: "Https://" is https too.
    for (const char* scheme : {"https://", "Https://"}) {
        SCOPED_TRACE(scheme);
        auto redirected =
            client().post_json(scheme + std::string("127.0.0.1:") + std::to_string(port) + "/login", "{}");
        EXPECT_FALSE(redirected.ok());
        EXPECT_TRUE(plain.requests().empty());
    }
}

}  // namespace
