/*
 * Exercises the HTTP client, the file download built on it and the choice of a proxy, mostly
 * against small servers that send scripted raw bytes. A typical test gives a server a handler,
 * makes a request to its URL, and then checks the response and the request text the server kept.
 * Handlers misbehave on purpose by stalling, dripping, cutting bodies or dropping connections, and
 * their pauses are set against the client's limits, so the two sets of numbers must change
 * together. The proxy tests also change environment variables and, on Windows, the user's registry
 * settings, while the table tests at the end call the selection functions directly.
 */
#include "net/http.h"

#if defined(_WIN32)
// Winsock's header before windows.h, which would otherwise bring in its older one.
#include <winsock2.h>

#include <windows.h>
#endif

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <thread>

#include "common/fs.h"
#include "hash/hash.h"
#include "net/detail/proxy.h"
#include "net/file_download.h"
#include "platform/platform.h"
#include "support/env_guard.h"
#include "support/raw_server.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using test_support::RawConnection;
using test_support::RawServer;
using test_support::response_head;

// Short limits keep the stall tests quick, and the error texts below repeat them: "after 500
// milliseconds" comes from these defaults. A call returns a new client, so two client() calls
// share no connection.
net::Client client(net::Limits limits = {.response = 500ms, .read = 500ms, .whole_body = 1500ms}) {
    return net::Client::create(limits).value();
}

// Takes the text between the first two spaces of the request line. In "GET /start HTTP/1.1" start
// is 4 and the next space is at 10, so six characters, "/start", are returned.
std::string path_of(const std::string& request) {
    const auto start = request.find(' ') + 1;
    return request.substr(start, request.find(' ', start) - start);
}

// Reads the whole body with read(), returning the sizes of the pieces.
std::vector<std::size_t> read_pieces(net::Response& response, std::string& body) {
    std::vector<std::size_t> sizes;
    for (;;) {
        auto piece = response.read();
        EXPECT_TRUE(piece.ok()) << piece.error();
        // An empty piece marks the end of the body. An error ends the loop too, after the EXPECT
        // above has failed the test, and the caller gets the sizes read so far.
        if (!piece.ok() || piece.value().empty()) return sizes;
        sizes.push_back(piece.value().size());
        body += piece.value();
    }
}

std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    // The i / 7 term stretches the repeat from 256 bytes to 896. That does not divide the
    // 65536-byte read chunk, so a lost, doubled or swapped chunk changes the text instead of going
    // unnoticed.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + i / 7) & 0xFF);
    return bytes;
}

TEST(Http, AFastLargeBodyArrivesInFullChunks) {
    // 1 MiB plus 1000 bytes is sixteen chunks of 65536 and a remainder of 1000, which gives the 17
    // pieces counted below.
    const std::string body = pattern(1024 * 1024 + 1000);
    RawServer server([&](RawConnection& c) {
        c.send(response_head(200, {"Content-Length: " + std::to_string(body.size())}) + body);
    });
    auto response = client().get(server.url("/data/pack"));
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response.value().status(), 200);
    EXPECT_EQ(response.value().content_length(), body.size());
    std::string received;
    const auto sizes = read_pieces(response.value(), received);
    EXPECT_EQ(received, body);
    // The count holds only if read() gathers bytes until a chunk is full; handing over whatever
    // the socket delivered would give more, smaller pieces.
    ASSERT_EQ(sizes.size(), 17u);
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], net::read_chunk_size);
    EXPECT_EQ(sizes.back(), 1000u);
}

TEST(Http, ASlowButSteadyBodyIsNotCutByTheReadLimit) {
    RawServer server([](RawConnection& c) {
        c.send(response_head(200, {"Transfer-Encoding: chunked"}));
        // Eight pauses of 150 ms take at least 1200 ms, three times the 400 ms read limit, while a
        // single gap stays well under it. The limit must therefore restart whenever bytes arrive.
        for (int i = 0; i < 8; ++i) {
            c.pause_ms(150);
            // Chunk sizes are hexadecimal: 3e8 is 1000, matching the payload. The zero-size chunk
            // after the loop ends the body.
            c.send("3e8\r\n" + std::string(1000, 'x') + "\r\n");
        }
        c.send("0\r\n\r\n");
    });
    auto response = client({500ms, 400ms, 5000ms}).get(server.url());
    ASSERT_TRUE(response.ok()) << response.error();
    // A chunked body does not announce its total, so the length is absent, which is different from
    // a length of 0.
    EXPECT_EQ(response.value().content_length(), std::nullopt);
    std::string received;
    for (auto size : read_pieces(response.value(), received)) EXPECT_LE(size, net::read_chunk_size);
    EXPECT_EQ(received.size(), 8000u);
    EXPECT_EQ(received, std::string(8000, 'x'));
}

TEST(Http, StallsHitTheirStepLimits) {
    // Nothing is sent before the 500 ms response limit passes, so the failure comes from get()
    // itself and there is no response to read.
    RawServer before_headers([](RawConnection& c) { c.pause_ms(1500); });
    auto stalled = client().get(before_headers.url());
    ASSERT_FALSE(stalled.ok());
    EXPECT_EQ(stalled.error(), "Operation timed out after 500 milliseconds");

    RawServer mid_body([](RawConnection& c) {
        // Half of the declared 200 bytes arrive before the silence. The first read must hand over
        // those 100 instead of losing them to the timeout, and the next read reports it.
        c.send(response_head(200, {"Content-Length: 200"}) + std::string(100, 'a'));
        c.pause_ms(1500);
    });
    auto response = client().get(mid_body.url());
    ASSERT_TRUE(response.ok()) << response.error();
    auto first = response.value().read();
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.value(), std::string(100, 'a'));
    auto second = response.value().read();
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "Operation timed out after 500 milliseconds");
}

// A drip that beats every read limit still fails once a window passes below the floor rate;
// a steady body above it does not.
TEST(Http, ADripBelowTheFloorRateStalls) {
    RawServer server([](RawConnection& c) {
        c.send(response_head(200, {"Content-Length: 100000"}));
        // Ten bytes every 100 ms is about 100 in a one-second window, a tenth of the floor,
        // although no gap comes near the 500 ms read limit. The drip would last 4 s in total.
        for (int i = 0; i < 40; ++i) {
            c.pause_ms(100);
            c.send(std::string(10, 'd'));
        }
    });
    net::Limits limits{
        .response = 500ms, .read = 500ms, .whole_body = 1500ms, .floor_bytes = 1000, .floor_window = 1000ms};
    auto response = client(limits).get(server.url());
    ASSERT_TRUE(response.ok()) << response.error();
    std::string received;
    std::string failure;
    for (;;) {
        auto chunk = response.value().read();
        if (!chunk.ok()) {
            failure = chunk.error();
            break;
        }
        if (chunk.value().empty()) break;
        received += chunk.value();
    }
    EXPECT_EQ(failure, "stalled: fewer than 1000 bytes in 1 s");
    // The whole drip is 40 times 10, or 400 bytes; receiving fewer shows that the floor check
    // ended the transfer before the server ran out.
    EXPECT_LT(received.size(), 400u);

    RawServer steady([](RawConnection& c) {
        c.send(response_head(200, {"Content-Length: 30000"}));
        // About 20000 bytes pass in a window, twenty times the floor. The 1.5 s total outlasts one
        // window, so the rate is really judged, and 15 times 2000 fills the declared 30000.
        for (int i = 0; i < 15; ++i) {
            c.pause_ms(100);
            c.send(std::string(2000, 's'));
        }
    });
    auto fine = client(limits).get(steady.url());
    ASSERT_TRUE(fine.ok()) << fine.error();
    received.clear();
    for (auto size : read_pieces(fine.value(), received)) EXPECT_GT(size, 0u);
    EXPECT_EQ(received.size(), 30000u);
}

TEST(Http, ABodyCutShortIsAReadError) {
    struct Row {
        const char* name;
        std::string response;
    };
    // The first row promises 1000 bytes and closes after 500. The second completes one chunk of
    // 1f4, which is 500 bytes, then announces another and closes after two bytes of it.
    const Row rows[] = {
        {"declared length", response_head(200, {"Content-Length: 1000"}) + std::string(500, 'b')},
        {"chunked", response_head(200, {"Transfer-Encoding: chunked"}) + "1f4\r\n" + std::string(500, 'b') +
                        "\r\n1f4\r\nbb"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RawServer server([&](RawConnection& c) { c.send(row.response); });
        auto response = client().get(server.url());
        ASSERT_TRUE(response.ok()) << response.error();
        std::string received;
        bool failed = false;
        // Ten rounds are plenty for 500 bytes and keep a faulty reader from looping forever. A
        // clean end of body breaks out with failed still false, which fails the test below.
        for (int i = 0; i < 10 && !failed; ++i) {
            auto piece = response.value().read();
            if (!piece.ok()) {
                failed = true;
                EXPECT_FALSE(piece.error().empty());
            } else if (piece.value().empty()) {
                break;
            } else {
                received += piece.value();
            }
        }
        EXPECT_TRUE(failed);
        // The chunked row may also deliver the two bytes of its broken chunk, so just the first
        // 500, common to both rows, are compared.
        EXPECT_EQ(received.substr(0, 500), std::string(500, 'b'));
    }
}

TEST(Http, ABodyWithoutLengthEndsWithTheConnection) {
    // With neither a length nor chunked coding, HTTP/1.1 lets the close of the connection end the
    // body, so here a close is success where the previous test has it as an error.
    RawServer server(
        [](RawConnection& c) { c.send(response_head(200, {"Connection: close"}) + "whole body"); });
    auto response = client().get(server.url());
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response.value().content_length(), std::nullopt);
    auto body = response.value().read_all();
    ASSERT_TRUE(body.ok()) << body.error();
    EXPECT_EQ(body.value(), "whole body");
}

TEST(Http, ReadAllHasOneLimitForTheWholeBody) {
    RawServer server([](RawConnection& c) {
        c.send(response_head(200, {"Content-Length: 100"}));
        for (int i = 0; i < 10; ++i) {
            c.pause_ms(200);
            // The client leaves after 700 ms, well before the ten pieces are out, so a failed send
            // ends the handler early.
            if (!c.send(std::string(10, 'z'))) return;
        }
    });
    // The 200 ms gaps respect the 500 ms read limit, but the full body needs 2 s. The 700 ms for
    // the whole body is what runs out, and the error names that figure.
    auto response = client({500ms, 500ms, 700ms}).get(server.url());
    ASSERT_TRUE(response.ok());
    auto body = response.value().read_all();
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.error(), "Operation timed out after 700 milliseconds");
}

// Messages beyond a GET: a PUT streams its part of a file, HEAD and DELETE carry no body, and a
// signed request carries AWS's signature over the headers it sends, never over one it does not.
TEST(Http, MessagesSendTheirMethodBodyAndSignature) {
    RawServer server([](RawConnection& c) { c.send(response_head(200, {"Content-Length: 2"}) + "ok"); });
    test_support::TempDir dir;
    test_support::write_text(dir / "pack", "0123456789abcdefghij");
    // Default limits: a signed upload first waits up to a second for "100 Continue", which this
    // server does not send.
    auto http = net::Client::create().value();
    // Returns the error text in place of the body, so one comparison covers successful and refused
    // messages alike.
    const auto send = [&](net::Message message) {
        auto response = http.request(server.url("/bucket/key"), message);
        if (!response.ok()) return response.error();
        return response.value().read_all().value();
    };
    net::Message put;
    put.method = "PUT";
    // Offset 5 and length 10 of the twenty-byte file select "56789abcde", the text that the
    // requests below must end with.
    put.file = net::FilePart{dir / "pack", 5, 10};
    // The header has to hold the hash of the part that is sent, not of the whole file, because it
    // describes the request's payload and is among the signed headers.
    put.headers = {"x-amz-content-sha256: " + hash::sha256_hex("56789abcde"), "Cache-Control: no-cache"};
    EXPECT_EQ(send(put), "ok");
    // The same message goes out again with signing added, so the first two requests differ by the
    // signature and a missing Authorization in the first shows that signing is opt-in.
    put.aws = net::AwsSigning{"eu-west-1", "s3", "AKIAEXAMPLE", "secret-never-sent"};
    EXPECT_EQ(send(put), "ok");
    net::Message head;
    head.method = "HEAD";
    // The server still writes "ok" after its headers, but a response to HEAD has no body, whatever
    // its Content-Length says.
    EXPECT_EQ(send(head), "");
    net::Message remove;
    remove.method = "DELETE";
    EXPECT_EQ(send(remove), "ok");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_TRUE(requests[0].starts_with("PUT /bucket/key HTTP/1.1\r\n")) << requests[0];
    EXPECT_TRUE(requests[0].ends_with("\r\n\r\n56789abcde")) << requests[0];
    EXPECT_EQ(requests[0].find("Authorization"), std::string::npos);
    EXPECT_NE(requests[1].find("\r\nAuthorization: AWS4-HMAC-SHA256 Credential=AKIAEXAMPLE/"),
              std::string::npos);
    // AWS signing wants the header names in lower case, sorted and joined by semicolons.
    // Cache-Control, set by the caller, must be listed along with the headers that the signing
    // adds.
    EXPECT_NE(
        requests[1].find("/eu-west-1/s3/aws4_request, SignedHeaders=cache-control;host;x-amz-content-sha256;"
                         "x-amz-date, Signature="),
        std::string::npos)
        << requests[1];
    // The secret is an input to the signature's HMAC and must not appear in the request text.
    EXPECT_EQ(requests[1].find("secret-never-sent"), std::string::npos);
    EXPECT_TRUE(requests[1].ends_with("\r\n\r\n56789abcde"));
    EXPECT_TRUE(requests[2].starts_with("HEAD /bucket/key HTTP/1.1\r\n"));
    EXPECT_TRUE(requests[3].starts_with("DELETE /bucket/key HTTP/1.1\r\n"));

    net::Message unreadable = put;
    // The copy keeps the valid offset, length and signing of put, so the missing path is the one
    // thing that can fail. The file's error is passed on with its name.
    unreadable.file->path = dir / "missing";
    EXPECT_EQ(send(unreadable), "reading " + (dir / "missing").string() + ": No such file or directory");
    net::Message odd;
    // A file body is accepted for PUT above; with POST the client refuses the message instead of
    // sending it without its body.
    odd.method = "POST";
    odd.file = put.file;
    EXPECT_EQ(send(odd), "unsupported request: POST with a body");
}

// A kept-alive connection that turns out dead when an upload goes out on it: curl sends the
// request again on a new connection, and the upload starts over from its part's first byte.
TEST(Http, AnUploadRewindsWhenItsConnectionTurnsOutDead) {
    // Atomic because the handler runs while the test thread is busy with its own request.
    std::atomic<int> seen{0};
    RawServer server([&seen](RawConnection& c) {
        // Connection and request are counted together: 0 is answered and kept open, 1 is read and
        // dropped without an answer, and 2 is the repeat on a fresh connection.
        const int number = seen++;
        if (number == 1) return;  // the kept connection dies under the second request
        c.send(response_head(200, {"Content-Length: 2"}) + "ok");
        if (number == 0) c.keep_alive();
    });
    test_support::TempDir dir;
    test_support::write_text(dir / "pack", "0123456789abcdefghij");
    auto http = net::Client::create().value();
    net::Message put;
    put.method = "PUT";
    put.file = net::FilePart{dir / "pack", 5, 10};
    for (int i = 0; i < 2; ++i) {
        auto response = http.request(server.url("/bucket/key"), put);
        ASSERT_TRUE(response.ok()) << response.error();
        EXPECT_EQ(response.value().read_all().value(), "ok");
    }
    const auto requests = server.requests();
    // Two uploads by the caller make three requests at the server; the extra one is the repeat
    // made inside the second call, which the caller sees as a plain success.
    ASSERT_EQ(requests.size(), 3u);
    // The dropped request had already consumed the part. If the file position were not set back,
    // the repeat would end with too few or wrong bytes.
    for (const auto& request : requests) EXPECT_TRUE(request.ends_with("\r\n\r\n56789abcde")) << request;
}

// A host that does not answer in time is given up on only by a client that learns such hosts
// (a pass); any other client (a push, which retries on its own terms) asks it again.
TEST(Http, OnlyALearningClientGivesUpOnASilentHost) {
    for (const bool learns : {false, true}) {
        SCOPED_TRACE(learns);
        std::atomic<int> seen{0};
        RawServer server([&seen](RawConnection& c) {
            // The first request alone is left unanswered, so a client that does ask again gets a
            // normal response.
            if (seen++ == 0) {
                c.pause_ms(500);  // past the response limit
                return;
            }
            c.send(response_head(200, {"Content-Length: 2"}) + "ok");
        });
        auto http =
            client({.response = 300ms, .read = 500ms, .whole_body = 1500ms, .learn_down_hosts = learns});
        auto silent = http.get(server.url("/manifest"));
        ASSERT_FALSE(silent.ok());
        EXPECT_EQ(silent.error(), "Operation timed out after 300 milliseconds");
        // The question uses another path than the request that timed out: the memory is per host,
        // so one silent answer covers the other addresses there.
        EXPECT_EQ(http.gave_up_on(server.url("/data/p")), learns);
        std::this_thread::sleep_for(700ms);  // the server, one connection at a time, is free again
        auto again = http.get(server.url("/data/p"));
        // The learning client answers from memory and repeats the original timeout as the reason;
        // the other one reaches the server, which by now replies.
        if (learns) {
            ASSERT_FALSE(again.ok());
            EXPECT_TRUE(
                again.error().ends_with(" is not asked again: Operation timed out after 300 milliseconds"))
                << again.error();
        } else {
            ASSERT_TRUE(again.ok()) << again.error();
            EXPECT_EQ(again.value().read_all().value(), "ok");
        }
    }
}

TEST(Http, AnyStatusIsAResponseWithItsReasonPhrase) {
    // An error status is still a complete exchange, so the result is ok and the body stays
    // readable. Callers have to look at status() themselves.
    RawServer server(
        [](RawConnection& c) { c.send(response_head(404, {"Content-Length: 9"}) + "not found"); });
    auto response = client().get(server.url("/manifest"));
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response.value().status(), 404);
    EXPECT_EQ(net::status_text(response.value().status()), "404 Not Found");
    EXPECT_EQ(response.value().read_all().value(), "not found");

    // The phrases come from the number, not from the server's status line. 599 has no registered
    // phrase and yields the bare number, without a trailing space.
    const std::pair<int, const char*> statuses[] = {
        {200, "200 OK"},
        {301, "301 Moved Permanently"},
        {401, "401 Unauthorized"},
        {418, "418 I'm a teapot"},
        {429, "429 Too Many Requests"},
        {500, "500 Internal Server Error"},
        {503, "503 Service Unavailable"},
        {599, "599"},
    };
    for (const auto& [status, text] : statuses) EXPECT_EQ(net::status_text(status), text);
}

TEST(Http, RequestsCarryNoUserAgentNorExpect) {
    RawServer server([](RawConnection& c) { c.send(response_head(200, {"Content-Length: 2"}) + "{}"); });
    // More than 1024 bytes, a size from which some libcurl releases add "Expect: 100-continue" to
    // a POST on their own, so the absence checked below means something.
    const std::string body = "{\"username\":\"ana\",\"password\":\"" + std::string(2000, 'p') + "\"}";
    auto response = client().post_json(server.url("/login"), body);
    ASSERT_TRUE(response.ok()) << response.error();
    ASSERT_TRUE(client().get(server.url("/manifest")).ok());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.find("User-Agent"), std::string::npos) << request;
        EXPECT_EQ(request.find("Expect"), std::string::npos) << request;
    }
    EXPECT_TRUE(requests[0].starts_with("POST /login HTTP/1.1\r\n"));
    EXPECT_NE(requests[0].find("\r\nContent-Type: application/json\r\n"), std::string::npos);
    // The blank line followed directly by the body shows that the JSON is sent byte for byte.
    EXPECT_TRUE(requests[0].ends_with("\r\n\r\n" + body));
}

TEST(Http, RedirectsAreFollowedUpToTenOverHttpOnly) {
    // Paths not named here redirect for ever: "/loop" has 5 characters and leads to "/loop5",
    // which has 6 and leads to "/loop6", which leads to itself.
    RawServer server([](RawConnection& c) {
        const std::string path = path_of(c.request());
        if (path == "/start")
            c.send(response_head(302, {"Location: /end", "Content-Length: 0"}));
        else if (path == "/end")
            c.send(response_head(200, {"Content-Length: 4"}) + "done");
        else if (path == "/ftp")
            c.send(response_head(302, {"Location: ftp://127.0.0.1/x", "Content-Length: 0"}));
        else
            c.send(
                response_head(302, {"Location: /loop" + std::to_string(path.size()), "Content-Length: 0"}));
    });
    auto followed = client().get(server.url("/start"));
    ASSERT_TRUE(followed.ok()) << followed.error();
    EXPECT_EQ(followed.value().read_all().value(), "done");

    auto looping = client().get(server.url("/loop"));
    ASSERT_FALSE(looping.ok());
    // The text around the number is the library's; the limit of ten is the part worth holding on
    // to.
    EXPECT_NE(looping.error().find("10"), std::string::npos) << looping.error();

    // The first address is http, so a check of the caller's URL alone would pass it. The
    // restriction has to apply to redirect targets as well.
    auto ftp = client().get(server.url("/ftp"));
    EXPECT_FALSE(ftp.ok());
}

// Only an explicit http:// or https:// URL is requested; libcurl would guess http:// for the rest.
TEST(Http, OnlyHttpAndHttpsUrlsAreRequested) {
    RawServer server([](RawConnection& c) { c.send(response_head(200, {"Content-Length: 2"}) + "ok"); });
    // Leaves host and port, so the addresses below point at a live server and a request let
    // through by mistake would show up there.
    const std::string authority = server.url("").substr(std::string("http://").size());
    // Covers a missing scheme, a host and port that could be taken for a scheme, two foreign
    // schemes, a leading space and an empty address. The refusal quotes the address exactly as
    // given.
    for (const std::string& url :
         std::vector<std::string>{authority + "/x", "localhost:1/x", "ftp://" + authority + "/x",
                                  "file:///etc/passwd", " http://" + authority + "/x", std::string()}) {
        SCOPED_TRACE(url);
        auto refused = client().post_json(url, "{\"password\":\"secreto\"}");
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(),
                  "unsupported URL '" + url + "': only http:// and https:// addresses are accepted");
    }
    // The refusals happen before anything is sent, so the password in the body has not left the
    // process.
    EXPECT_TRUE(server.requests().empty());
    // URL schemes are case-insensitive, so the check has to accept upper case too.
    auto upper = client().get("HTTP://" + authority + "/x");
    ASSERT_TRUE(upper.ok()) << upper.error();
    EXPECT_EQ(upper.value().read_all().value(), "ok");
}

// A client keeps its connection between requests; another client opens its own.
TEST(Http, AClientReusesItsConnection) {
    RawServer server([](RawConnection& c) {
        c.send(response_head(200, {"Content-Length: 2"}) + "ok");
        c.keep_alive();
    });
    // One client is held for the whole loop; calling client() in each round would open a new
    // connection every time.
    auto http = client();
    for (int i = 0; i < 3; ++i) {
        auto response = http.get(server.url("/" + std::to_string(i)));
        ASSERT_TRUE(response.ok()) << response.error();
        // Reading to the end matters: a connection with unread body bytes cannot carry the next
        // request.
        EXPECT_EQ(response.value().read_all().value(), "ok");
    }
    // One accept for three requests proves the reuse. The temporary client below raises the count
    // to two, since connections belong to a client and are not shared by the process.
    EXPECT_EQ(server.accepts(), 1);
    EXPECT_EQ(client().get(server.url("/other")).value().read_all().value(), "ok");
    EXPECT_EQ(server.accepts(), 2);
    EXPECT_EQ(server.requests().size(), 4u);
}

// Several threads read responses through one client at once (over HTTP/1.1 each on a connection
// of its own; this server takes them one after another): every body arrives whole, whichever
// thread's round received its bytes.
TEST(Http, ThreadsShareOneClient) {
    RawServer server([](RawConnection& c) {
        // The path at the end marks whose body it is, so bytes delivered to the wrong thread are
        // noticed even though the first 256 KiB are identical.
        const std::string body = pattern(256u << 10) + path_of(c.request());
        c.send(response_head(200, {"Content-Length: " + std::to_string(body.size())}) + body);
    });
    // The server works through the connections in turn, so the last thread waits for the other
    // three; the short default limits could expire meanwhile.
    auto http = client({.response = 10s, .read = 10s, .whole_body = 10s});
    // Sized before the threads start: each writes its own element, and the vector must not move
    // while they run.
    std::vector<std::string> bodies(4);
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        readers.emplace_back([&, i] {
            auto response = http.get(server.url("/" + std::to_string(i)));
            // A failed ASSERT returns from this lambda alone. The thread's body then stays empty
            // and the comparison after the joins fails as well.
            ASSERT_TRUE(response.ok()) << response.error();
            read_pieces(response.value(), bodies[i]);
        });
    }
    // Joined before the bodies are read, and before http and the server, which the threads use by
    // reference, go away.
    for (auto& reader : readers) reader.join();
    for (std::size_t i = 0; i < bodies.size(); ++i)
        EXPECT_EQ(bodies[i], pattern(256u << 10) + "/" + std::to_string(i)) << i;
}

// The library this build links speaks HTTP/2 (nghttp2 on both platforms): over https a pass's
// transfers become streams of one connection.
TEST(Http, TheLibrarySpeaksHttp2) {
    // features is a bit mask, so the HTTP/2 bit is tested by itself and other features do not
    // matter.
    EXPECT_NE(curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_HTTP2, 0);
}

// The shared download holds the body to every check it was given while the bytes stream,
// reports its progress, stops a body at its cap, and names the first difference it finds.
// A body that stalls past the read limit half way is a transient failure: the download tries
// again after a short wait and asks only for the rest (Range with If-Range), so the whole file
// arrives once. Without a retry policy the stall is the answer, and the kept half waits.
TEST(Download, AStallIsRetriedFromTheKeptBytes) {
    const std::string body = pattern(200000);
    RawServer server([&](RawConnection& c) {
        // The server tells a resumed request from a fresh one by its exact offset, 100000, which
        // is how many bytes the first attempt received.
        const auto range = c.request().find("Range: bytes=100000-");
        if (range == std::string::npos) {
            // Declares 200000 bytes, sends half and goes quiet for longer than the 300 ms read
            // limit. The ETag gives the client something to send in If-Range.
            c.send(response_head(200, {"Content-Length: " + std::to_string(body.size()), "ETag: \"v\""}) +
                   body.substr(0, 100000));
            c.pause_ms(1500);
            return;
        }
        // A partial answer counts its own 100000 bytes in Content-Length and states their place in
        // the whole in Content-Range, with the same ETag as before.
        c.send(response_head(206, {"Content-Length: 100000", "Content-Range: bytes 100000-199999/200000",
                                   "ETag: \"v\""}) +
               body.substr(100000));
    });
    test_support::TempDir dir;
    // The size and digest are those of the whole file, so after a resume the kept half must be
    // included in the check and not just the new bytes.
    const net::Checks checks{.size = body.size(), .blake3 = hash::blake3_hex(body), .resumable = true};
    std::vector<std::string> said;
    // The 10 ms wait keeps the test short; said collects the retry notices for the checks at the
    // end.
    const net::Retry retry{.first_wait = 10ms,
                           .said = [&](const std::string& line) { said.push_back(line); }};
    // This server takes one connection at a time: the retry's waits until the stalled one ends.
    auto http = client({.response = 3s, .read = 300ms, .whole_body = 3s});

    auto stalled = net::download_to_file(http, server.url("/p"), dir / "p", checks, {});
    ASSERT_FALSE(stalled.ok());
    EXPECT_EQ(stalled.error().message,
              "reading " + server.url("/p") + ": Operation timed out after 300 milliseconds");
    // A timeout counts as transient, the kind of failure that a retry policy acts on. Without a
    // policy the caller gets this mark to decide for itself.
    EXPECT_TRUE(stalled.error().transient());
    EXPECT_EQ(test_support::read_text(dir / "p").size(), 100000u);

    // Both the part and its validator have to go. Otherwise the second download would start with a
    // Range request at once, and the stall and retry would never happen.
    std::filesystem::remove_all(dir / "p");
    std::filesystem::remove_all(net::validator_path(dir / "p"));
    auto fetched = net::download_to_file(http, server.url("/p"), dir / "p", checks, {}, {.retry = &retry});
    ASSERT_TRUE(fetched.ok()) << fetched.error().message;
    EXPECT_TRUE(fetched.value().resumed);
    EXPECT_EQ(test_support::read_text(dir / "p"), body);
    // Exactly one notice means one retry was enough. Its "1 of 3" shows the number of retries when
    // the policy sets only a first wait and a listener.
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(said[0].starts_with("retrying " + server.url("/p") + " in ")) << said[0];
    EXPECT_TRUE(said[0].ends_with(" (1 of 3): reading " + server.url("/p") +
                                  ": Operation timed out after 300 milliseconds"))
        << said[0];
}

TEST(Download, ChecksRunWhileTheBytesStream) {
    const std::string body = pattern(300000);
    RawServer server([&](RawConnection& c) {
        c.send(response_head(200, {"Content-Length: " + std::to_string(body.size())}) + body);
    });
    test_support::TempDir dir;
    // Published digests come in either case, so an upper-case SHA-1 has to match the lower-case
    // one computed from the body.
    std::string upper_sha1 = hash::sha1_hex(body);
    for (auto& c : upper_sha1) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    net::Checks checks{.size = body.size(),
                       .blake3 = hash::blake3_hex(body),
                       .sha1 = upper_sha1,
                       .sha256 = hash::sha256_hex(body)};
    std::vector<std::uint64_t> progress;
    auto http = client();
    // The callback gets running totals, not increments: the last value must equal the size of the
    // body.
    auto fetched = net::download_to_file(http, server.url("/p"), dir / "p", checks,
                                         [&](std::uint64_t done, std::uint64_t total) {
                                             EXPECT_EQ(total, body.size());
                                             progress.push_back(done);
                                         });
    ASSERT_TRUE(fetched.ok()) << fetched.error().message;
    EXPECT_EQ(fetched.value().bytes, body.size());
    EXPECT_EQ(test_support::read_text(dir / "p"), body);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), body.size());
    // Checking the finished file from disk must agree with the checks made while it streamed.
    EXPECT_TRUE(net::check_file(dir / "p", checks).ok());

    using What = net::Mismatch::What;
    const std::string zeros(64, '0');
    // Each case gives the first difference that must be reported. The first row has a wrong size
    // and a wrong digest and must name the size; expected and actual are text, so a size appears
    // in decimal.
    struct Case {
        net::Checks checks;
        What what;
        std::string expected, actual;
    } cases[] = {
        {{.size = 1, .blake3 = zeros}, What::size, "1", std::to_string(body.size())},
        {{.blake3 = zeros, .sha256 = hash::sha256_hex(body)}, What::blake3, zeros, hash::blake3_hex(body)},
        {{.sha1 = upper_sha1, .sha256 = ""}, What::sha256, "", hash::sha256_hex(body)},
        {{.sha1 = zeros}, What::sha1, zeros, hash::sha1_hex(body)},
    };
    for (const auto& c : cases) {
        auto wrong = net::download_to_file(http, server.url("/p"), dir / "w", c.checks, {});
        ASSERT_FALSE(wrong.ok());
        // Asserted before mismatch is dereferenced below, since a failure at another stage need
        // not carry one.
        ASSERT_EQ(wrong.error().stage, net::DownloadFailure::Stage::mismatch);
        EXPECT_EQ(wrong.error().mismatch->what, c.what);
        EXPECT_EQ(wrong.error().mismatch->expected, c.expected);
        EXPECT_EQ(wrong.error().mismatch->actual, c.actual);
        EXPECT_TRUE(std::filesystem::exists(dir / "w")) << "a one-shot download keeps a wrong file";
        auto on_disk = net::check_file(dir / "w", c.checks);
        ASSERT_FALSE(on_disk.ok());
        EXPECT_EQ(on_disk.error().mismatch->actual, c.actual);
    }
    // The other checks still match the body, so the changed BLAKE3 is the one reason for the
    // failure. A complete but wrong file is no base for a resume, hence its removal.
    checks.resumable = true;
    checks.blake3 = zeros;
    EXPECT_FALSE(net::download_to_file(http, server.url("/p"), dir / "r", checks, {}).ok());
    EXPECT_FALSE(std::filesystem::exists(dir / "r")) << "a resumable download keeps no wrong file";

    // A fresh value drops the earlier size and digests, leaving the cap alone to stop the body.
    // One byte under 300000 tests the exact edge and gives the 299999 in the message.
    checks = net::Checks{.size_cap = body.size() - 1};
    auto capped = net::download_to_file(http, server.url("/p"), dir / "q", checks, {});
    ASSERT_TRUE(!capped.ok());
    const auto& failure = capped.error();
    EXPECT_EQ(failure.stage, net::DownloadFailure::Stage::too_large);
    EXPECT_EQ(failure.message, "reading " + server.url("/p") + ": body larger than 299999 bytes");
    EXPECT_FALSE(std::filesystem::exists(dir / "q"));
}

// A cut body is kept to resume only when that is worth it: a small one leaves nothing behind
// (it comes again whole, as fast as a resume), a larger one its part and the server's validator.
TEST(Download, OnlyABodyWorthResumingKeepsItsCutPart) {
    // The two sizes sit on either side of the threshold: one byte below it nothing is kept, and at
    // resume_from itself the part is.
    for (const std::uint64_t size : {net::resume_from - 1, net::resume_from}) {
        SCOPED_TRACE(size);
        const std::string body = pattern(size);
        // Both sizes get the same treatment, an ETag and half of the declared bytes, so the
        // difference in what remains comes from the size alone.
        RawServer server([&](RawConnection& c) {
            c.send(response_head(200, {"Content-Length: " + std::to_string(size), "ETag: \"v\""}) +
                   body.substr(0, size / 2));
        });
        test_support::TempDir dir;
        const net::Checks checks{.size = size, .blake3 = hash::blake3_hex(body), .resumable = true};
        auto http = client();
        ASSERT_FALSE(net::download_to_file(http, server.url("/p"), dir / "p", checks, {}).ok());
        const bool kept = size >= net::resume_from;
        EXPECT_EQ(std::filesystem::exists(dir / "p"), kept);
        // The part and its validator live or vanish together, because a part without one could not
        // be matched to the server's current file.
        EXPECT_EQ(std::filesystem::exists(net::validator_path(dir / "p")), kept);
    }
}

TEST(Http, ConnectionFailuresUseTheLibraryText) {
    std::string url;
    {
        // The server is closed at the end of this block, which leaves an address with a real port
        // on which nothing listens any more.
        RawServer closed([](RawConnection&) {});
        url = closed.url();
    }
    auto refused = client().get(url);
    ASSERT_FALSE(refused.ok());
    // Leaving off the first letter matches "Connect" and "connect", as the library's wording
    // differs between failures.
    EXPECT_NE(refused.error().find("onnect"), std::string::npos) << refused.error();

    // The first text has no HTTP status line, and the second has one whose code is not a number.
    // Neither may pass as a response.
    for (const char* garbage : {"NOT HTTP AT ALL\r\n\r\n", "HTTP/1.1 abc Broken\r\n\r\n"}) {
        SCOPED_TRACE(garbage);
        RawServer malformed([&](RawConnection& c) { c.send(garbage); });
        auto response = client().get(malformed.url());
        EXPECT_FALSE(response.ok());
    }
}

// A proxy named by the environment (or, on Windows, by the system settings when no variable is
// set) carries the request: the proxy sees the absolute URL.
TEST(Proxy, TheConfiguredProxyCarriesTheRequest) {
    RawServer proxy([](RawConnection& c) { c.send(response_head(200, {"Content-Length: 2"}) + "ok"); });
    test_support::EnvGuard env;
    // Cleared so that the machine's own proxy setup cannot redirect the request or exempt the host
    // from the proxy. HTTP_PROXY is not in the list because it is not read.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        env.unset(name);
    env.set("http_proxy", proxy.url(""));
    // Names under .invalid never resolve, so an answer can only have come through the proxy.
    auto response = client().get("http://zarvo.invalid/manifest");
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response.value().read_all().value(), "ok");
    ASSERT_EQ(proxy.requests().size(), 1u);
    // A proxy needs the absolute address in the request line to know where to forward; a direct
    // request would hold just "/manifest".
    EXPECT_TRUE(proxy.requests()[0].starts_with("GET http://zarvo.invalid/manifest HTTP/1.1\r\n"))
        << proxy.requests()[0];
}

#if defined(_WIN32)
// The user's proxy settings as Windows keeps them (Internet Options' blob), replaced for one test
// and put back after it.
class ProxySettingsGuard {
public:
    // Saves the present value, then writes one that names script_url. The change is visible to the
    // whole user session until the destructor runs.
    explicit ProxySettingsGuard(const std::string& script_url) {
        ::RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_,
                          nullptr);
        // The first query passes no buffer and returns the size; the second fills one of that
        // size. had_ becomes true only if both succeed, and it decides what the destructor does.
        DWORD size = 0;
        if (::RegQueryValueExW(key_, value, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
            saved_.resize(size);
            had_ = ::RegQueryValueExW(key_, value, nullptr, nullptr, saved_.data(), &size) == ERROR_SUCCESS;
        }
        // Version, change counter, flags (direct | configuration script), then the proxy, the
        // bypass list and the script's address, each with its length.
        std::string blob;
        const auto dword = [&blob](std::uint32_t number) {
            // Writes the lowest byte first, the order in which the numbers are stored: 0x46
            // becomes 46 00 00 00.
            for (int i = 0; i < 4; ++i) blob += static_cast<char>((number >> (8 * i)) & 0xFF);
        };
        dword(0x46);
        dword(1);
        dword(0x1 | 0x4);
        // The proxy and the bypass list are both empty, so their zero lengths follow each other
        // with no text in between.
        dword(0);
        dword(0);
        dword(static_cast<std::uint32_t>(script_url.size()));
        blob += script_url;
        blob.append(32, '\0');
        ::RegSetValueExW(key_, value, 0, REG_BINARY, reinterpret_cast<const BYTE*>(blob.data()),
                         static_cast<DWORD>(blob.size()));
    }
    ~ProxySettingsGuard() {
        // The old bytes go back exactly as read. Where there was no value before, the new one is
        // deleted, since an empty value is not the same as none.
        if (had_)
            ::RegSetValueExW(key_, value, 0, REG_BINARY, saved_.data(), static_cast<DWORD>(saved_.size()));
        else
            ::RegDeleteValueW(key_, value);
        ::RegCloseKey(key_);
    }
    // A copy would own the same key handle, closing it and restoring the settings twice.
    ProxySettingsGuard(const ProxySettingsGuard&) = delete;
    ProxySettingsGuard& operator=(const ProxySettingsGuard&) = delete;

private:
    static constexpr const wchar_t* key =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
    static constexpr const wchar_t* value = L"DefaultConnectionSettings";
    HKEY key_ = nullptr;
    // Kept as raw bytes, so a restore does not depend on understanding the user's own blob.
    std::vector<BYTE> saved_;
    bool had_ = false;
};

// A configuration script (PAC) served here, set as the user's "Use setup script": Windows' own
// automatic proxy functions run it for each address, and the request goes where it says.
TEST(Proxy, AConfigurationScriptChoosesPerAddress) {
    // Created before the script, which has to contain its port.
    RawServer proxy([](RawConnection& c) { c.send(response_head(200, {"Content-Length: 2"}) + "ok"); });
    const std::string script =
        "function FindProxyForURL(url, host) {\n"
        "  if (host == \"direct.invalid\") return \"DIRECT\";\n"
        "  return \"PROXY 127.0.0.1:" +
        std::to_string(proxy.port()) + "\";\n}\n";
    RawServer pac([&script](RawConnection& c) {
        c.send(response_head(200, {"Content-Type: application/x-ns-proxy-autoconfig",
                                   "Content-Length: " + std::to_string(script.size())}) +
               script);
    });
    test_support::EnvGuard env;
    // A variable takes precedence over the system settings, so http_proxy, which the previous test
    // sets, must be cleared here as well.
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        env.unset(name);
    // Declared after pac, so it is destroyed first: the user's settings are back before the server
    // behind the script address stops.
    const ProxySettingsGuard settings(pac.url("/zarvo.pac"));
    const auto chosen = platform::system_proxy_for("http://zarvo.invalid/manifest");
    ASSERT_TRUE(chosen.has_value());
    EXPECT_TRUE(chosen->from_script);
    EXPECT_EQ(net::system_list_proxy(*chosen, "http", "zarvo.invalid"),
              "http://127.0.0.1:" + std::to_string(proxy.port()));
    // DIRECT is reported as no proxy at all, the same as having no settings.
    EXPECT_FALSE(platform::system_proxy_for("http://direct.invalid/manifest").has_value());

    // The same choice seen from the outside: the client has to ask the system by itself and send
    // the absolute address to the chosen proxy.
    auto response = client().get("http://zarvo.invalid/manifest");
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response.value().read_all().value(), "ok");
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_TRUE(proxy.requests()[0].starts_with("GET http://zarvo.invalid/manifest HTTP/1.1\r\n"));
}
#endif

// The system's proxy list for a URL (Windows' static settings, or what its configuration script
// chose): the scheme's entry, and the bypass list as Windows matches it.
TEST(Proxy, SystemSettingsChooseTheProxyPerHost) {
    struct Row {
        const char* name;
        platform::SystemProxy settings;
        const char* scheme;
        const char* host;
        // Holds nullopt where the request goes straight to the host, be it for lack of a matching
        // entry or because of the bypass list.
        std::optional<std::string> proxy;
    };
    // Entries are divided by semicolons with an optional space, and each one serves a row below.
    // For "*.corp.example" the dot is part of the pattern, so cdn.CORP.example matches, ignoring
    // case, and corp.example does not.
    const std::string bypass = "<local>;*.corp.example; 10.*;intra.example:8080";
    const Row rows[] = {
        {"one proxy for all", {"proxy:8080", ""}, "https", "cdn.example", "http://proxy:8080"},
        {"per scheme", {"http=a:1;https=b:2", ""}, "https", "cdn.example", "http://b:2"},
        {"per scheme, spaces", {"ftp=f:3 http=a:1", ""}, "http", "cdn.example", "http://a:1"},
        {"scheme entry wins", {"c:3;https=b:2", ""}, "https", "cdn.example", "http://b:2"},
        {"no entry for the scheme", {"http=a:1", ""}, "https", "cdn.example", std::nullopt},
        {"empty list", {"", "<local>"}, "http", "cdn.example", std::nullopt},
        {"a script's list: its first",
         {"p1:3128;p2:3128", "", true},
         "https",
         "cdn.example",
         "http://p1:3128"},
        {"<local>: a name without a dot", {"p:1", bypass}, "http", "fileserver", std::nullopt},
        {"a pattern", {"p:1", bypass}, "https", "cdn.CORP.example", std::nullopt},
        {"a pattern is not a suffix", {"p:1", bypass}, "https", "corp.example", "http://p:1"},
        {"an address pattern", {"p:1", bypass}, "http", "10.1.2.3", std::nullopt},
        {"an entry with a port", {"p:1", bypass}, "http", "intra.example", std::nullopt},
        {"not in the list", {"p:1", bypass}, "http", "cdn.example", "http://p:1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(net::system_list_proxy(row.settings, row.scheme, row.host), row.proxy);
    }
}

// The environment as curl reads it: the scheme's variable, HTTPS_PROXY but never HTTP_PROXY,
// all_proxy last; no_proxy's names, subdomains, addresses and blocks.
TEST(Proxy, TheEnvironmentChoosesAsCurlDoes) {
    struct Row {
        const char* name;
        std::map<std::string, std::string> variables;
        const char* scheme;
        const char* host;
        // nullopt is a third outcome, apart from the empty string: no variable applies, so the
        // choice is left open, whereas a no_proxy match settles it.
        std::optional<std::string> proxy;  // "": straight to the host
    };
    const Row rows[] = {
        {"http", {{"http_proxy", "p:1"}}, "http", "h.example", "p:1"},
        {"HTTP_PROXY is not read", {{"HTTP_PROXY", "p:1"}}, "http", "h.example", std::nullopt},
        {"https, either case", {{"HTTPS_PROXY", "p:2"}}, "https", "h.example", "p:2"},
        {"lower case first", {{"https_proxy", "a:1"}, {"HTTPS_PROXY", "b:2"}}, "https", "h.example", "a:1"},
        {"all_proxy", {{"ALL_PROXY", "p:3"}}, "https", "h.example", "p:3"},
        {"the scheme's own first",
         {{"all_proxy", "p:3"}, {"https_proxy", "p:2"}},
         "https",
         "h.example",
         "p:2"},
        {"no_proxy, a name", {{"all_proxy", "p"}, {"no_proxy", "h.example"}}, "http", "h.example", ""},
        {"no_proxy, a subdomain",
         {{"all_proxy", "p"}, {"NO_PROXY", " other, .example"}},
         "http",
         "cdn.h.example",
         ""},
        {"no_proxy, not a suffix of a name",
         {{"all_proxy", "p"}, {"no_proxy", "example"}},
         "http",
         "myexample",
         "p"},
        {"no_proxy, *", {{"all_proxy", "p"}, {"no_proxy", "*"}}, "http", "h.example", ""},
        {"no_proxy, a block", {{"all_proxy", "p"}, {"no_proxy", "127.0.0.0/8"}}, "http", "127.1.2.3", ""},
        {"no_proxy, outside the block",
         {{"all_proxy", "p"}, {"no_proxy", "10.0.0.0/8"}},
         "http",
         "127.0.0.1",
         "p"},
        {"nothing set", {}, "https", "h.example", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Stands in for the real environment, so the rows need no guard and cannot affect each
        // other. An absent name gives nullopt, not an empty string; the two mean different things
        // to the caller.
        const auto read = [&row](std::string_view name) -> std::optional<std::string> {
            const auto found = row.variables.find(std::string(name));
            if (found == row.variables.end()) return std::nullopt;
            return found->second;
        };
        EXPECT_EQ(net::environment_proxy(row.scheme, row.host, read), row.proxy);
    }
    EXPECT_EQ(net::shown_proxy("alice:s3cret@proxy:3128"), "http://alice@proxy:3128");
    EXPECT_EQ(net::shown_proxy("https://proxy:3128/"), "https://proxy:3128/");
}

}  // namespace
