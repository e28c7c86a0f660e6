/*
 * Writes a configuration with one server block into a temporary folder, starts nginx on it as a
 * daemon and later stops it through the pid file nginx leaves there. The constructor settles the
 * port, the configuration and the base address in that order; url() builds on that address, and
 * access_log() rereads the log file at each call.
 */
#include "support/local_nginx.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace test_support {
namespace {

// A file that cannot be opened gives an empty string, not an exception; the destructor relies on
// this when there is no pid file.
std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A port nobody listens on right now (the kernel's pick), for nginx to take.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which asks the kernel to choose one; getsockname then writes the choice
    // back into this struct.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("no free port");
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace

SelfSignedCertificate::SelfSignedCertificate() {
    // -nodes leaves the key without a passphrase, so nginx can load it unattended. The address is
    // also a subjectAltName because clients check an IP address there.
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -days 1 -keyout '" +
        key().string() + "' -out '" + cert().string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl failed");
}

LocalNginx::LocalNginx(const std::filesystem::path& root, std::string_view listen, std::string_view extra,
                       const SelfSignedCertificate* certificate) {
    const std::string work = work_.path().string();
    const int port = free_port();
    std::string tls;
    // The certificate adds only these two directives and the https scheme; the word "ssl" on the
    // listen line must come from the caller's `listen`.
    if (certificate != nullptr)
        tls = "ssl_certificate " + certificate->cert().string() + "; ssl_certificate_key " +
              certificate->key().string() + ";";
    write_text(work_ / "nginx.conf",
               "daemon on; pid " + work + "/nginx.pid; error_log " + work +
                   "/error.log;\n"
                   "events {}\n"
                   "http { log_format facts '$connection $server_protocol $bytes_sent $request_time $uri'; "
                   "access_log " +
                   work +
                   "/access.log facts; "
                   "client_body_temp_path " +
                   work + "; proxy_temp_path " + work + "; fastcgi_temp_path " + work + "; uwsgi_temp_path " +
                   work + "; scgi_temp_path " + work +
                   ";\n"
                   "server { listen 127.0.0.1:" +
                   std::to_string(port) + " " + std::string(listen) + "; root " + root.string() + "; " + tls +
                   " " + std::string(extra) + " } }\n");
    // /usr/sbin is often not on an ordinary user's PATH, so the full path is tried first.
    const std::string nginx = std::filesystem::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "nginx";
    const std::string command =
        nginx + " -c '" + work + "/nginx.conf' -p '" + work + "' 2>'" + work + "/start.log'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("nginx did not start: " + read_all(work_ / "start.log"));
    base_ = std::string(certificate != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
}

LocalNginx::~LocalNginx() {
    const std::string pid = read_all(work_ / "nginx.pid");
    // Without a pid there is nothing to stop, and strtol would turn the empty text into 0, which
    // makes kill signal the test's own process group.
    if (pid.empty()) return;
    ::kill(static_cast<pid_t>(std::strtol(pid.c_str(), nullptr, 10)), SIGTERM);
    // The pid file goes when nginx has ended: only then may its folder be removed.
    for (int i = 0; i < 500 && std::filesystem::exists(work_ / "nginx.pid"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// `path` must begin with "/", as base_ ends with the port number.
std::string LocalNginx::url(std::string_view path) const { return base_ + std::string(path); }

std::string LocalNginx::access_log() const { return read_all(work_ / "access.log"); }

}  // namespace test_support
