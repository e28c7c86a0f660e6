// POSIX implementation of the platform layer (Linux is where we build and test every day).
#include "platform/platform.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "common/file.h"
#include "common/fs.h"
#include "common/text.h"

namespace platform {
namespace {

using common::fail;
using common::path_to_utf8;

// Carries out the platform services with POSIX calls and reports failures as result text. The data
// folders are derived from environment lookups, and every process launch passes through one spawn
// helper, with only the waiting variant collecting an exit status. A lock lives exactly as long as
// the descriptor its move-only object owns. The atomic writer depends on its order: write, sync,
// close, then rename. Services without a counterpart here do nothing or return nothing.
std::optional<std::filesystem::path> xdg_data_home() {
    // The XDG rules ignore a relative XDG_DATA_HOME.
    if (auto xdg = get_env("XDG_DATA_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') {
        return common::path_from_utf8(*xdg);
    }
    // An empty HOME counts as unset; otherwise the result would be the relative path
    // ".local/share".
    if (auto home = get_env("HOME"); home && !home->empty()) {
        return common::path_from_utf8(*home) / ".local" / "share";
    }
    return std::nullopt;
}

// The pointers borrow from `program` and `args`, so both must outlive the result. The casts only
// satisfy the signature of posix_spawnp, which does not modify the strings, and the closing null
// marks the end of the list.
std::vector<char*> make_argv(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

Result<pid_t> spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::filesystem::path& working_dir = {}) {
    const std::string& path = program.native();
    // A NUL would silently cut the argument (and a token with it): refuse instead.
    for (const auto& arg : args) {
        if (arg.find('\0') != std::string::npos) return fail("an argument holds a NUL byte");
    }
    auto argv = make_argv(path, args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The directory change happens in the child before the program is executed, so this process
    // keeps its own, and a relative program path containing a slash is looked up from the new one.
    if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
    pid_t pid = 0;
    // glibc reports a failed exec (or chdir) as the return value, so a missing program fails here.
    const int rc = posix_spawnp(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number instead of setting errno, so the text is made from
    // `rc`.
    if (rc != 0) return fail(os_error_text(rc));
    return pid;
}

// Succeeds only once every byte is written and synced; empty input skips the loop but is still
// synced.
Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            // Interrupted by a signal before anything was written: the same bytes are tried again.
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        // A write may be partial: if 4 of 10 bytes went out, the next round sends the remaining 6.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::fsync(fd) != 0) return fail(os_error_text(errno));
    return {};
}

}  // namespace

// The name is copied because a string_view need not end in a NUL, and the value because a later
// setenv may invalidate getenv's pointer. A variable set to nothing gives an empty string, not
// nullopt, so xdg_data_home checks for that itself.
std::optional<std::string> get_env(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !common::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

void set_env(std::string_view name, std::string_view value) {
    ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void unset_env(std::string_view name) { ::unsetenv(std::string(name).c_str()); }

std::optional<std::filesystem::path> roaming_data_dir() {
    if (auto appdata = get_env("APPDATA")) return common::path_from_utf8(*appdata);
    return xdg_data_home();
}

std::optional<std::filesystem::path> local_data_dir() { return xdg_data_home(); }

std::vector<std::string> process_args(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

std::optional<SystemProxy> system_proxy_for(std::string_view /*url*/) { return std::nullopt; }

Result<std::filesystem::path> executable_path() {
    std::error_code ec;
    // The kernel keeps this link for the running process, so the answer depends on neither argv[0]
    // nor the working directory.
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail("locating the executable: " + ec.message());
    return path;
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

Result<void> start_process(const std::filesystem::path& program, const std::vector<std::string>& args) {
    auto pid = spawn(program, args);
    if (!pid.ok()) return fail(pid.error());
    return {};
}

Result<void> start_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const ProcessOptions& options) {
    auto pid = spawn(program, args, options.working_dir);
    if (!pid.ok()) return fail(pid.error());
    return {};
}

Result<int> run_process(const std::filesystem::path& program, const std::vector<std::string>& args) {
    auto pid = spawn(program, args);
    if (!pid.ok()) return fail(pid.error());
    int status = 0;
    // A signal handled by this process can interrupt the wait without the child having ended, so
    // EINTR waits again.
    while (::waitpid(pid.value(), &status, 0) < 0) {
        if (errno != EINTR) return fail(os_error_text(errno));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Without WUNTRACED, waitpid reports only children that ended, so one that did not exit was
    // killed by a signal. As in shells, signal 9 becomes 137.
    return 128 + WTERMSIG(status);
}

void set_app_user_model_id(std::string_view /*id*/) {}

void allow_foreground_to_others() {}

// A handle of -1 means nothing is held; resetting the source leaves exactly one object to close
// the descriptor.
FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        // The lock already held is released before the other is taken over. The self-check above
        // keeps a self-move from closing the very descriptor it should keep.
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

FileLock::~FileLock() {
    // There is no explicit unlock: flock's lock goes away when the open file description is
    // closed. The lock file itself stays on disk.
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<FileLock> lock_file(const std::filesystem::path& path) {
    auto taken = try_lock_file(path);
    if (!taken.ok()) return fail(taken.error());
    // Here a busy lock is an error, whereas try_lock_file reports it as a successful but empty
    // result.
    if (!taken.value()) return fail("locking " + path_to_utf8(path) + ": " + os_error_text(EWOULDBLOCK));
    return std::move(*taken.value());
}

Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path) {
    // A lock file is the launcher's own name: a link, folder or FIFO planted there is replaced,
    // so it can neither turn the guard off nor fail every pass.
    const int fd = common::open_not_following(path, O_RDWR);
    if (fd < 0) return fail("opening lock file " + path_to_utf8(path) + ": " + os_error_text(errno));
    // flock locks belong to the open file description, so a second open of the same file conflicts
    // even within this process. LOCK_NB makes that fail at once instead of waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, since close may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return std::optional<FileLock>();
        return fail("locking " + path_to_utf8(path) + ": " + os_error_text(error));
    }
    std::optional<FileLock> lock(std::in_place);
    lock->handle_ = fd;
    return lock;
}

Result<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // rename swaps the target in one step, but only within one filesystem; across two it fails.
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return fail("renaming " + path_to_utf8(from) + " to " + path_to_utf8(to) + ": " +
                    os_error_text(errno));
    }
    return {};
}

Result<void> remove_all(const std::filesystem::path& path) {
    // std::filesystem::remove_all deletes links themselves, never what they point to.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) return fail("deleting " + path_to_utf8(path) + ": " + ec.message());
    return {};
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
    // The temporary name is the full name plus a suffix, "a.json" to "a.json.tmp", which keeps it
    // in the same folder and so lets the final rename work.
    auto temp = path;
    temp += ".tmp";
    // A link where the temporary file goes is removed, never written through.
    const int fd = common::open_not_following(temp, O_WRONLY | O_TRUNC);
    if (fd < 0) return fail("writing " + path_to_utf8(temp) + ": " + os_error_text(errno));
    auto written = write_all(fd, bytes);
    ::close(fd);
    // The rename has not been reached, so the old file at `path` is still whole and only the
    // temporary one has to go.
    if (!written.ok()) {
        ::unlink(temp.c_str());
        return fail("writing " + path_to_utf8(temp) + ": " + written.error());
    }
    auto renamed = rename_replace(temp, path);
    if (!renamed.ok()) ::unlink(temp.c_str());
    return renamed;
}

void end_process(int status) {
    // _Exit does not flush stdio buffers itself, so this must come first or buffered error output
    // could be lost.
    std::fflush(stderr);
    std::_Exit(status);
}

std::string os_error_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace platform
