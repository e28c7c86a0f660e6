// Signing in against the auth service: POST {auth_url}/login with the username and password.
#pragma once

#include <cstddef>
#include <string>

#include "common/result.h"

namespace auth {

struct LoginResponse {
    std::string token;
};

// The largest response body read: a token answer is small, an endless one must not fill memory.
inline constexpr std::size_t max_response_size = 1u << 20;

// The session token, or the Spanish message the login screen shows: "Error de conexión: {error}",
// "Error {status}: {body}" (its first 1000 bytes and "…"; the read error past the size limit) or
// "Respuesta inválida del servidor: {error}". The password goes only into the request body;
// neither it nor the token is written anywhere.
common::Result<std::string> login(const std::string& username, const std::string& password);

// The compact JSON body {"username":…,"password":…}; fails on text that is not UTF-8.
common::Result<std::string> login_body(const std::string& username, const std::string& password);

// The token of a 2xx body: a JSON object with exactly one string member "token".
common::Result<LoginResponse> parse_login_response(const std::string& body);

}  // namespace auth
