// zarvo-devserver: a publish tree and a development /login on 127.0.0.1, for demos and tests.
// Not for players: plain HTTP, accounts from the command line, tokens nobody checks.
#include <httplib.h>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "accounts.h"
#include "common/file.h"
#include "common/fs.h"
#include "files.h"
#include "platform/platform.h"
#include "request_log.h"

namespace {

// Streamed files have an empty body, so their size comes from content_length_, which
// set_content_provider fills in; other replies count the body itself.
void log_request(const httplib::Request& request, const httplib::Response& response) {
    // One line per request; never a body, which may hold a password or a token.
    const std::size_t size = response.body.empty() ? response.content_length_ : response.body.size();
    const std::string line =
        devserver::request_log_line(request.remote_addr, request.method, request.path, response.status, size);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// Streams the file in 64 KiB pieces, at most `bytes_per_second` when that is not 0 (a demo on
// loopback would otherwise finish before anyone sees the progress bar move).
void serve_file(const std::filesystem::path& path, std::uint64_t bytes_per_second,
                httplib::Response& response) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // The provider runs after this function has returned and must be copyable, so it shares
    // ownership of the stream; the file closes when the last copy goes.
    auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
    if (ec || !*file) {
        response.status = 500;
        return;
    }
    response.set_content_provider(
        static_cast<std::size_t>(size), "application/octet-stream",
        [file, bytes_per_second](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // The library calls this repeatedly with a new offset and the length still to send, so
            // one call sends one piece.
            std::vector<char> buffer(std::min<std::size_t>(length, 65536));
            // A read that ran into the end of the file leaves failbit set, and seekg would then
            // fail.
            file->clear();
            file->seekg(static_cast<std::streamoff>(offset));
            file->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const auto got = static_cast<std::size_t>(file->gcount());
            // Returning false aborts the response. Reading 0 bytes means that the promised size
            // cannot be reached, for example because the file got shorter meanwhile.
            if (got == 0 || !sink.write(buffer.data(), got)) return false;
            if (bytes_per_second != 0) {
                // Waits as long as this piece should take: 65536 bytes at 65536 per second (--rate
                // 64) give 1,000,000 microseconds. Each response is paced by itself, so parallel
                // downloads do not share the limit.
                std::this_thread::sleep_for(std::chrono::microseconds(got * 1'000'000 / bytes_per_second));
            }
            return true;
        });
}

void handle_login(const devserver::Accounts& accounts, const httplib::Request& request,
                  httplib::Response& response) {
    // The false turns off exceptions: bad JSON gives a discarded value. The order of the tests
    // matters, since operator[] on a const object requires the key to exist.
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

// Checks options, accounts and folder before binding the port. Returns 2 for bad accounts or a bad
// folder, 1 when binding or serving fails, 0 after a normal stop.
int run(int argc, char** argv) {
    CLI::App cli{
        "Serves a Zarvo publish tree and a development /login on 127.0.0.1. For demos and local "
        "testing only."};
    std::string root;
    std::string accounts_file;
    std::string ready_file;
    std::vector<std::string> account_pairs;
    int port = 8090;
    std::uint64_t rate_kib = 0;
    cli.add_option("--root", root, "The publish tree to serve (zarvo-publish --out)")->required();
    cli.add_option("--port", port, "Port on 127.0.0.1; 0 picks a free one")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    cli.add_option("--account", account_pairs, "An account username:password (repeatable)");
    cli.add_option("--accounts", accounts_file, "A file of username:password lines");
    cli.add_option("--ready-file", ready_file, "Write the port here once listening");
    cli.add_option("--rate", rate_kib, "Send files at most this many KiB per second (0: no limit)");
    // The macro itself returns from run on --help or a bad option, with CLI11's exit code.
    CLI11_PARSE(cli, argc, argv);

    devserver::Accounts accounts;
    for (const auto& pair : account_pairs) {
        if (auto added = devserver::add_account(accounts, pair); !added.ok()) {
            std::fprintf(stderr, "zarvo-devserver: %s\n", added.error().c_str());
            return 2;
        }
    }
    // Read after the flags, so a line in the file replaces an --account with the same username.
    if (!accounts_file.empty()) {
        auto text = common::read_file(common::path_from_utf8(accounts_file), 16u << 20,
                                      common::File::Mode::read_named);
        // A read error is turned into the same Result type, so both kinds of failure share one
        // message.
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

    const std::filesystem::path tree = common::path_from_utf8(root);
    std::error_code ec;
    if (!std::filesystem::is_directory(tree, ec)) {
        std::fprintf(stderr, "zarvo-devserver: %s is not a folder\n", root.c_str());
        return 2;
    }

    // Declared after tree and accounts, which its handlers hold by reference, so it is destroyed
    // before them.
    httplib::Server server;
    server.set_logger(log_request);
    server.Get(".*", [&tree, rate_kib](const httplib::Request& request, httplib::Response& response) {
        const auto path = devserver::resolve_request_path(tree, request.path);
        if (!path) {
            response.status = 404;
            return;
        }
        serve_file(*path, rate_kib * 1024, response);
    });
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
    // Must come before the threads start, because they inherit this mask. A thread with SIGTERM
    // unblocked could take the signal and end the process, and sigwait needs its signals blocked.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stop_signals, &signal);
        server.stop();
    });

    // bind_to_port only reports success, so the port is filled in here; a negative value marks
    // failure in both cases.
    const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                                : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound < 0) {
        std::fprintf(stderr, "zarvo-devserver: cannot listen on 127.0.0.1:%d\n", port);
        // The stopper may still wait in sigwait. It must be woken and joined, since destroying a
        // joinable std::thread terminates the program.
        pthread_kill(stopper.native_handle(), SIGUSR1);
        stopper.join();
        return 1;
    }
    std::fprintf(stderr,
                 "zarvo-devserver: FOR DEMOS AND LOCAL TESTING ONLY, not a server for players.\n"
                 "zarvo-devserver: serving %s and a development /login on http://127.0.0.1:%d\n",
                 root.c_str(), bound);
    std::fflush(stderr);
    // The port is bound by now, so the number written is final, also for --port 0. A failed write
    // is reported, but the server still runs.
    if (!ready_file.empty()) {
        if (auto written =
                platform::write_file_atomic(common::path_from_utf8(ready_file), std::to_string(bound));
            !written.ok()) {
            std::fprintf(stderr, "zarvo-devserver: %s\n", written.error().c_str());
        }
    }
    // Blocks until the stopper calls stop() or listening fails. The SIGUSR1 below is for the
    // second case; after Ctrl-C the stopper has already left sigwait, and its id stays valid until
    // the join.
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
