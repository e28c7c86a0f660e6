// The operating-system services the launcher needs, behind one header: posix.cpp and win32.cpp
// implement it. Text crosses this boundary as UTF-8.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace platform {

using common::Result;

// The key of this build's platform in the content manifest's release table.
#if defined(_WIN32)
inline constexpr std::string_view platform_key = "windows_x86_64";
#else
inline constexpr std::string_view platform_key = "linux_x86_64";
#endif

// An environment variable as UTF-8 text; nothing when unset or not valid Unicode.
std::optional<std::string> get_env(std::string_view name);

// Sets or removes an environment variable of this process (tests and tools).
void set_env(std::string_view name, std::string_view value);
void unset_env(std::string_view name);

// The roaming application-data folder: "APPDATA" when set and valid Unicode, on every OS.
// Without it: nothing on Windows; elsewhere the XDG data home ($XDG_DATA_HOME when absolute,
// else $HOME/.local/share), or nothing when neither is usable.
std::optional<std::filesystem::path> roaming_data_dir();

// The per-user local application-data folder: Windows' known folder; elsewhere the XDG data home.
std::optional<std::filesystem::path> local_data_dir();

// This process's arguments without the program path, as UTF-8. On Windows they are read from the
// wide command line (argv there is in the ANSI code page and loses what it cannot represent);
// elsewhere they are argv as given.
std::vector<std::string> process_args(int argc, char** argv);

// The proxy the system chooses for a URL. On Windows, as Windows itself resolves it: the
// automatic configuration script (a PAC address) or automatic detection (WPAD) when the user's
// settings ask for them, evaluated for this URL by WinHTTP; else, or when the script cannot be
// had, the static proxy list ("host:port", or per scheme "http=host:port;https=host:port") with
// its bypass list ("<local>;*.example"). `from_script` says the script chose (it already applied
// its own exceptions: the bypass list is empty then). Nothing elsewhere (the usual environment
// variables apply there), when no proxy is set, or when the script says DIRECT.
struct SystemProxy {
    std::string proxies;
    std::string bypass;
    bool from_script = false;
};
std::optional<SystemProxy> system_proxy_for(std::string_view url);

// The absolute path of the running executable.
Result<std::filesystem::path> executable_path();

// This process's id.
std::uint32_t process_id();

// Starts a program with the arguments, inheriting working directory, environment and standard
// handles, and does not wait for it. On Windows no console window is created. A program without
// a folder is searched for by the platform's rules. Fails with the system's description of the
// error and its number, e.g. "No such file or directory (os error 2)".
Result<void> start_process(const std::filesystem::path& program, const std::vector<std::string>& args);

// How to start a process beyond the defaults.
struct ProcessOptions {
    std::filesystem::path working_dir;  // empty: inherit
    std::string windows_command_line;   // Windows only, UTF-8: used as is instead of quoting args
};

// start_process with options: another working directory, or (on Windows) a prepared command line.
Result<void> start_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const ProcessOptions& options);

// Starts a program like start_process and waits for it; returns its exit status.
Result<int> run_process(const std::filesystem::path& program, const std::vector<std::string>& args);

// Lets another process of the user bring its window to the front (Windows keeps the foreground
// for the program the player just started: this one hands it on). Nothing elsewhere.
void allow_foreground_to_others();

// Sets the process's explicit application user model id (Windows; nothing elsewhere).
void set_app_user_model_id(std::string_view id);

// An exclusive lock on a file, held until the object is destroyed.
class FileLock {
public:
    FileLock() = default;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    friend Result<FileLock> lock_file(const std::filesystem::path& path);
    friend Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path);

private:
    std::intptr_t handle_ = -1;
};

// Creates (if needed) and locks the file exclusively; fails at once if another holder has it.
Result<FileLock> lock_file(const std::filesystem::path& path);

// Takes an exclusive lock on the file (created if needed) without waiting: the lock, or nothing
// when another holder has it (another process, or another lock of this one). Fails only when
// the file cannot be opened. The system releases it when the process ends, however it ends
// (flock on POSIX, LockFileEx on Windows), so a crash never leaves it taken.
Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path);

// Renames `from` to `to`, replacing a file at `to`. On Windows, sharing violations (antivirus,
// indexers holding a fresh file) are retried for about two seconds.
Result<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Deletes a file or a folder tree without following links; a missing path is success.
// Sharing violations are retried like rename_replace.
Result<void> remove_all(const std::filesystem::path& path);

// Writes the bytes to a temporary file beside `path`, flushes it to disk and renames it over
// `path`, so a reader or a kill never sees a partly written file. On failure the temporary
// file is removed and `path` is untouched.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Ends the process at once with the status, standard error flushed first: no static destructor
// runs, so no detached worker races one.
[[noreturn]] void end_process(int status);

// The system's text for an error number: "{message} (os error {code})".
std::string os_error_text(int code);

}  // namespace platform
