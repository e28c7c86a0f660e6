// zarvo-devserver: a publish tree and a development /login on 127.0.0.1, for demos and tests.
// Not for players: plain HTTP, accounts from the command line, tokens nobody checks.
#include <httplib.h>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "accounts.h"
#include "common/fs.h"
#include "platform/platform.h"

namespace {

void log_request(const httplib::Request& request, const httplib::Response& response) {
    // One line per request; never a body, which may hold a password or a token.
    std::fprintf(stderr, "%s \"%s %s\" %d %zu\n", request.remote_addr.c_str(), request.method.c_str(),
                 request.path.c_str(), response.status, response.body.size());
    std::fflush(stderr);
}

void handle_login(const devserver::Accounts& accounts, const httplib::Request& request,
                  httplib::Response& response) {
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("username") ||
        !body.contains("password") || !body["username"].is_string() || !body["password"].is_string()) {
        response.status = 400;
        response.set_content("Solicitud inválida", "text/plain; charset=utf-8");
        return;
    }
    if (!devserver::accepts(accounts, body["username"].get<std::string>(),
                            body["password"].get<std::string>())) {
        response.status = 401;
        response.set_content("Usuario o contraseña incorrectos", "text/plain; charset=utf-8");
        return;
    }
    auto token = devserver::new_token();
    if (!token.ok()) {
        response.status = 500;
        response.set_content(token.error(), "text/plain; charset=utf-8");
        return;
    }
    response.set_content(nlohmann::json{{"token", token.value()}}.dump(), "application/json");
}

int run(int argc, char** argv) {
    CLI::App cli{
        "Serves a Zarvo publish tree and a development /login on 127.0.0.1. For demos and local "
        "testing only."};
    std::string root;
    std::string accounts_file;
    std::string ready_file;
    std::vector<std::string> account_pairs;
    int port = 8090;
    cli.add_option("--root", root, "The publish tree to serve (zarvo-publish --out)")->required();
    cli.add_option("--port", port, "Port on 127.0.0.1; 0 picks a free one")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    cli.add_option("--account", account_pairs, "An account username:password (repeatable)");
    cli.add_option("--accounts", accounts_file, "A file of username:password lines");
    cli.add_option("--ready-file", ready_file, "Write the port here once listening");
    CLI11_PARSE(cli, argc, argv);

    devserver::Accounts accounts;
    for (const auto& pair : account_pairs) {
        if (auto added = devserver::add_account(accounts, pair); !added.ok()) {
            std::fprintf(stderr, "zarvo-devserver: %s\n", added.error().c_str());
            return 2;
        }
    }
    if (!accounts_file.empty()) {
        auto text = common::read_file(common::path_from_utf8(accounts_file));
        auto added = text.ok() ? devserver::add_accounts_text(accounts, text.value())
                               : common::Result<void>(common::fail(text.error()));
        if (!added.ok()) {
            std::fprintf(stderr, "zarvo-devserver: %s: %s\n", accounts_file.c_str(), added.error().c_str());
            return 2;
        }
    }
    if (accounts.empty()) {
        std::fprintf(stderr, "zarvo-devserver: give at least one account with --account or --accounts\n");
        return 2;
    }

    httplib::Server server;
    if (!server.set_mount_point("/", root)) {
        std::fprintf(stderr, "zarvo-devserver: %s is not a folder\n", root.c_str());
        return 2;
    }
    server.set_logger(log_request);
    server.Post("/login", [&accounts](const httplib::Request& request, httplib::Response& response) {
        handle_login(accounts, request, response);
    });

    // Ctrl-C and SIGTERM stop the server from a thread of their own, outside any signal handler;
    // SIGUSR1 wakes that thread when the server ends by itself.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stop_signals, &signal);
        server.stop();
    });

    const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                                : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound < 0) {
        std::fprintf(stderr, "zarvo-devserver: cannot listen on 127.0.0.1:%d\n", port);
        pthread_kill(stopper.native_handle(), SIGUSR1);
        stopper.join();
        return 1;
    }
    std::fprintf(stderr,
                 "zarvo-devserver: FOR DEMOS AND LOCAL TESTING ONLY, not a server for players.\n"
                 "zarvo-devserver: serving %s and a development /login on http://127.0.0.1:%d\n",
                 root.c_str(), bound);
    std::fflush(stderr);
    if (!ready_file.empty()) {
        if (auto written =
                platform::write_file_atomic(common::path_from_utf8(ready_file), std::to_string(bound));
            !written.ok()) {
            std::fprintf(stderr, "zarvo-devserver: %s\n", written.error().c_str());
        }
    }
    const bool served = server.listen_after_bind();
    pthread_kill(stopper.native_handle(), SIGUSR1);
    stopper.join();
    std::fprintf(stderr, "zarvo-devserver: stopped\n");
    return served ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zarvo-devserver: %s\n", error.what());
        return 1;
    }
}
