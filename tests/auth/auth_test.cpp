/*
 * Logins run over real connections to a scripted local server, whose address reaches auth::login
 * through ZARVO_AUTH_URL. The tests set that variable before calling login, then compare the
 * returned token or Spanish error text, and several also read the requests the server recorded.
 * Those recordings show what a result cannot: how often the client posted, to which path, and
 * whether the password left for another site. The response parser is also tested directly, without
 * a server.
 */
#include "auth/auth.h"

#include <gtest/gtest.h>

#include "support/env_guard.h"
#include "support/raw_server.h"

namespace {

using test_support::RawConnection;
using test_support::RawServer;
using test_support::response_head;

struct Login : ::testing::Test {
    test_support::EnvGuard env;
};

// The length is counted in bytes from the body, so accented letters count as two and an empty body
// is announced as 0.
std::string reply(int status, const std::string& body) {
    return response_head(status, {"Content-Length: " + std::to_string(body.size())}) + body;
}

// Takes a string because a two-byte UTF-8 letter cannot be repeated with the single-character
// std::string constructor. A count of zero gives an empty string.
std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// The request must contain the blank line that ends its headers; + 4 steps over the two line
// breaks that form it.
std::string body_of(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

TEST_F(Login, AnswersBecomeTokensOrExactMessages) {
    struct Row {
        const char* name;
        std::string response;
        bool ok;
        std::string result;  // the token, or the message (a prefix for "Respuesta inválida")
    };
    // In "long 401" the leading x puts the two-byte letters off the even positions: 1 + 499 * 2 =
    // 999 bytes, and the next letter would straddle byte 1,000. The cut therefore falls back to
    // 999 bytes, and the ellipsis follows a whole letter.
    const Row rows[] = {
        {"token", reply(200, R"({"token":"abc 1"})"), true, "abc 1"},
        {"extra members", reply(200, R"({"user":"ana","token":"t","x":1})"), true, "t"},
        {"empty token", reply(201, R"({"token":""})"), true, ""},
        {"401 body verbatim", reply(401, R"({"error":"bad credentials"})"), false,
         R"(Error 401: {"error":"bad credentials"})"},
        {"500 empty body", reply(500, ""), false, "Error 500: "},
        {"numeric token", reply(200, R"({"token":5})"), false, "Respuesta inválida del servidor: "},
        {"empty body", reply(200, ""), false, "Respuesta inválida del servidor: "},
        {"token twice", reply(200, R"({"token":"a","token":"b"})"), false,
         "Respuesta inválida del servidor: duplicate field `token`"},
        {"no token", reply(200, "{}"), false, "Respuesta inválida del servidor: missing field `token`"},
        // Bodies past 1 MiB are not read into memory; a long error page is shown by its start.
        {"huge 200", reply(200, std::string(2u << 20, ' ')), false,
         "Respuesta inválida del servidor: body larger than 1048576 bytes"},
        // An error page of any length shows its first 1,000 bytes (only those are read).
        {"long 401 past 1 MiB", reply(401, std::string(2u << 20, 'x')), false,
         "Error 401: " + std::string(1000, 'x') + "\xe2\x80\xa6"},
        {"long 401", reply(401, "x" + repeat("\xc3\xa9", 2000)), false,
         "Error 401: x" + repeat("\xc3\xa9", 499) + "\xe2\x80\xa6"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh server for each row makes the count of one request below mean that this answer,
        // even a 500, was not retried.
        RawServer server([&](RawConnection& c) { c.send(row.response); });
        // The base address ends in two slashes, yet the request line must be exactly /login, so
        // trailing slashes are dropped before the path is joined.
        env.set("ZARVO_AUTH_URL", server.url("//"));
        auto result = auth::login("ana", "secreto");
        // A mismatch ends the test here, before value() or error() is asked of a result that holds
        // the other one.
        ASSERT_EQ(result.ok(), row.ok) << (result.ok() ? result.value() : result.error());
        // The row's name picks the check: names starting with "long" are compared in full, since a
        // prefix match would miss text left behind after the cut.
        if (row.ok)
            EXPECT_EQ(result.value(), row.result);
        else if (std::string(row.name).starts_with("long"))
            EXPECT_EQ(result.error(), row.result);
        else
            EXPECT_TRUE(result.error().starts_with(row.result)) << result.error().substr(0, 200);
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_TRUE(server.requests()[0].starts_with("POST /login HTTP/1.1\r\n")) << server.requests()[0];
    }
}

TEST_F(Login, TheBodyCarriesBothFieldsExactly) {
    RawServer server([](RawConnection& c) { c.send(reply(200, R"({"token":"t"})")); });
    env.set("ZARVO_AUTH_URL", server.url("/"));
    const std::string username = "Jos\xc3\xa9 \"el\" \\ \xc3\xb1";
    // The literal is split after \x01 because a hex escape takes in every hex digit that follows,
    // and the d would become part of it.
    const std::string password =
        "pa\"ss\\w\tor\x01"
        "d \xc3\xa1";
    ASSERT_TRUE(auth::login(username, password).ok());
    const std::string request = server.requests().at(0);
    // UTF-8 letters go out as they are, while quotes, backslashes, the tab and byte 1 are escaped.
    // Comparing the whole body also fixes the order of the two fields.
    EXPECT_EQ(body_of(request),
              "{\"username\":\"Jos\xc3\xa9 \\\"el\\\" \\\\ \xc3\xb1\",\"password\":\"pa\\\"ss\\\\w\\tor"
              "\\u0001d \xc3\xa1\"}");
    EXPECT_NE(request.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
    EXPECT_EQ(request.find("User-Agent"), std::string::npos);
    EXPECT_EQ(request.find("Authorization"), std::string::npos);
}

TEST_F(Login, ConnectionFailures) {
    std::string closed;
    {
        // The inner scope ends the server before login runs, leaving an address where nothing
        // listens.
        RawServer gone([](RawConnection&) {});
        closed = gone.url("");
    }
    env.set("ZARVO_AUTH_URL", closed);
    auto refused = auth::login("ana", "x");
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().starts_with("Error de conexión: ")) << refused.error();

    // An address without a scheme is not taken for http://: the password stays home.
    env.set("ZARVO_AUTH_URL", "localhost:8443");
    // The message shows /login because the path is joined before the scheme is judged.
    EXPECT_EQ(auth::login("ana", "x").error(),
              "Error de conexión: unsupported URL 'localhost:8443/login': only http:// and https:// "
              "addresses are accepted");

    env.set("ZARVO_AUTH_URL", "https://127.0.0.1:1");
    EXPECT_TRUE(auth::login("ana", "x").error().starts_with("Error de conexión: "));
}

// The password goes only where the player's settings send it: a redirect within the auth
// service's own origin is followed (307 and 308 post the body again there), one to another site
// is an error that names it, and that site hears nothing.
TEST_F(Login, RedirectsStayWithinTheOrigin) {
    // Declared outside the loop so its request list covers both statuses. It would answer with a
    // valid token, so following the redirect would turn the expected error into a success.
    RawServer elsewhere([](RawConnection& c) { c.send(reply(200, R"({"token":"stolen"})")); });
    for (const int status : {307, 308}) {
        SCOPED_TRACE(status);
        RawServer server([&](RawConnection& c) {
            if (c.request().starts_with("POST /login "))
                c.send(response_head(status, {"Location: " + elsewhere.url("/login"), "Content-Length: 0"}));
        });
        env.set("ZARVO_AUTH_URL", server.url(""));
        EXPECT_EQ(auth::login("ana", "secreto").error(),
                  "Error de conexión: redirected to another site: " + elsewhere.url("/login"));

        RawServer moved([&](RawConnection& c) {
            if (c.request().starts_with("POST /login "))
                c.send(response_head(status, {"Location: /v2/login", "Content-Length: 0"}));
            else
                c.send(reply(200, R"({"token":"t"})"));
        });
        env.set("ZARVO_AUTH_URL", moved.url(""));
        auto result = auth::login("ana", "secreto");
        ASSERT_TRUE(result.ok()) << result.error();
        // One post to the old path and one to the new; the check also guards the index 1 used
        // next.
        ASSERT_EQ(moved.requests().size(), 2u);
        EXPECT_TRUE(moved.requests()[1].starts_with("POST /v2/login ")) << moved.requests()[1];
        EXPECT_NE(moved.requests()[1].find("secreto"), std::string::npos);
    }
    EXPECT_TRUE(elsewhere.requests().empty());
}

// Only the top-level member counts, so the number in the nested object does no harm. An array, a
// null token and text that is not JSON are failures.
TEST(LoginResponse, ParsesOnlyOneStringToken) {
    EXPECT_EQ(auth::parse_login_response(R"({"token":"x","a":{"token":5}})").value().token, "x");
    EXPECT_FALSE(auth::parse_login_response(R"(["token"])").ok());
    EXPECT_FALSE(auth::parse_login_response(R"({"token":null})").ok());
    EXPECT_FALSE(auth::parse_login_response("not json").ok());
}

}  // namespace
