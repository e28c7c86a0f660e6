// The handler of login_requested: remember or forget the username, show the busy state, sign in
// on a login thread, then start the game and end, or show the failure.
#pragma once

#include <functional>
#include <string>

#include "app/window_queue.h"
#include "common/result.h"

struct LoginServices {
    std::function<common::Result<std::string>(const std::string&, const std::string&)> login;
    std::function<common::Result<void>(const std::string&)> launch_game;
    std::function<void(int)> exit_process;
};

// The real services: auth::login, launcher::launch_game, and flush-then-_Exit.
LoginServices default_login_services();

// Runs on the UI thread for one press of the button (or Enter).
void handle_login_request(const WeakWindow& window, const QString& username, const QString& password,
                          const LoginServices& services);

void install_login_handler(AppWindow& model, const WeakWindow& handle);
