// The login request.
#include "auth/auth.h"

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "net/http.h"

namespace auth {

using common::fail;
using common::Result;

namespace {

constexpr std::size_t shown = 1000;

// An error page can be long: the message line shows its start, cut on a character boundary.
std::string shown_part(const std::string& text) {
    if (text.size() <= shown) return text;
    std::size_t cut = shown;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "\xe2\x80\xa6";  // "…"
}

// The start of an error page, however long the page is: only what is shown (and a byte more, to
// know it goes on) is read; a read that fails keeps what came before it.
std::string error_page_start(net::Response& response) {
    std::string text;
    while (text.size() <= shown) {
        auto piece = response.read();
        if (!piece.ok() || piece.value().empty()) break;
        text += piece.value();
    }
    return shown_part(text);
}

}  // namespace

Result<std::string> login_body(const std::string& username, const std::string& password) {
    try {
        const nlohmann::ordered_json body = {{"username", username}, {"password", password}};
        return body.dump();
    } catch (const nlohmann::json::exception& error) {
        return fail(error.what());
    }
}

Result<LoginResponse> parse_login_response(const std::string& body) {
    int tokens = 0;
    // Counts "token" among the top-level members: a duplicate must not silently win.
    const auto count_tokens = [&tokens](int depth, nlohmann::json::parse_event_t event,
                                        nlohmann::json& parsed) {
        if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed == "token") ++tokens;
        return true;
    };
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(body, count_tokens);
    } catch (const nlohmann::json::exception& error) {
        return fail(error.what());
    }
    if (!document.is_object()) return fail("expected a JSON object");
    if (tokens > 1) return fail("duplicate field `token`");
    const auto token = document.find("token");
    if (token == document.end()) return fail("missing field `token`");
    if (!token->is_string()) return fail("invalid type for field `token`: expected a string");
    return LoginResponse{token->get<std::string>()};
}

Result<std::string> login(const std::string& username, const std::string& password) {
    auto http = net::Client::create();
    if (!http.ok()) return fail("Error de conexión: " + http.error());
    std::string url = config::auth_url(config::read_config_file());
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += "/login";
    auto body = login_body(username, password);
    if (!body.ok()) return fail("Error de conexión: " + body.error());

    auto response = http.value().post_json(url, body.value());
    if (!response.ok()) return fail("Error de conexión: " + response.error());
    const int status = response.value().status();
    if (!net::is_success(status)) {
        // The server's own words, when they can be read; otherwise the status alone.
        return fail("Error " + std::to_string(status) + ": " + error_page_start(response.value()));
    }
    auto text = response.value().read_all(max_response_size);
    if (!text.ok()) return fail("Respuesta inválida del servidor: " + text.error());
    auto parsed = parse_login_response(text.value());
    if (!parsed.ok()) return fail("Respuesta inválida del servidor: " + parsed.error());
    return std::move(parsed.value().token);
}

}  // namespace auth
