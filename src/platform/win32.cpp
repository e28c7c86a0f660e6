// Windows implementation of the platform layer: wide-character APIs only.
#include "platform/platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
// windows.h first: the other system headers rely on its macros.
#include <windows.h>

#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <winhttp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/file.h"
#include "common/fs.h"
#include "common/text.h"

namespace platform {
namespace {

using common::fail;
using common::path_to_utf8;

std::wstring widen(std::string_view text) {
    auto wide = common::utf8_to_utf16(text);
    if (!wide) return {};
    return std::wstring(wide->begin(), wide->end());
}

std::optional<std::string> narrow(std::wstring_view text) {
    return common::utf16_to_utf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::string last_error_text() { return os_error_text(static_cast<int>(::GetLastError())); }

// Only a file held open by another process is worth waiting for: access denied (a folder or a
// read-only file in the way) does not go away, and waiting on it would freeze the caller.
bool is_sharing_error(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Antivirus scanners and indexers open fresh files for a moment: retry those failures.
template <class Operation>
bool with_retry(Operation operation) {
    for (int attempt = 0;; ++attempt) {
        if (operation()) return true;
        if (attempt >= 20 || !is_sharing_error(::GetLastError())) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Quotes one argument so that CommandLineToArgvW and the C runtime read it back unchanged.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            line.append(backslashes * 2 + 1, L'\\');
        else
            line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

Result<HANDLE> spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const ProcessOptions& options = {}) {
    const std::wstring program_text = program.native();
    std::wstring command_line;
    if (!options.windows_command_line.empty()) {
        command_line = widen(options.windows_command_line);
    } else {
        append_quoted(command_line, program_text);
        for (const auto& arg : args) {
            // A NUL ends the command line there, dropping every later argument; text that is not
            // UTF-8 has no wide form. Either is refused rather than passed on cut.
            if (arg.find('\0') != std::string::npos) return fail("an argument holds a NUL byte");
            if (!common::is_valid_utf8(arg)) return fail("an argument is not valid UTF-8");
            command_line += L' ';
            append_quoted(command_line, widen(arg));
        }
    }
    const std::wstring working_dir = options.working_dir.native();
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // With a folder in the name the program is taken as given; a bare name is searched for.
    const bool has_folder = program_text.find_first_of(L"\\/:") != std::wstring::npos;
    if (!::CreateProcessW(has_folder ? program_text.c_str() : nullptr, command_line.data(), nullptr, nullptr,
                          TRUE, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr,
                          working_dir.empty() ? nullptr : working_dir.c_str(), &startup, &info)) {
        return fail(last_error_text());
    }
    ::CloseHandle(info.hThread);
    return info.hProcess;
}

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    if (FAILED(::SHGetKnownFolderPath(id, 0, nullptr, &raw))) {
        ::CoTaskMemFree(raw);
        return std::nullopt;
    }
    std::filesystem::path path(raw);
    ::CoTaskMemFree(raw);
    return path;
}

}  // namespace

std::optional<std::string> get_env(std::string_view name) {
    const std::wstring wide_name = widen(name);
    ::SetLastError(ERROR_SUCCESS);
    DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    // A variable set to the empty text also reports size 0, but without an error.
    if (size == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring value(size, L'\0');
    size = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    value.resize(size);
    return narrow(value);
}

void set_env(std::string_view name, std::string_view value) {
    ::SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str());
}

void unset_env(std::string_view name) { ::SetEnvironmentVariableW(widen(name).c_str(), nullptr); }

std::optional<std::filesystem::path> roaming_data_dir() {
    if (auto appdata = get_env("APPDATA")) return common::path_from_utf8(*appdata);
    return std::nullopt;
}

std::optional<std::filesystem::path> local_data_dir() { return known_folder(FOLDERID_LocalAppData); }

std::vector<std::string> process_args(int /*argc*/, char** /*argv*/) {
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return args;
    for (int i = 1; i < count; ++i) args.push_back(narrow(wide[i]).value_or(std::string()));
    ::LocalFree(wide);
    return args;
}

namespace {

// One WinHTTP session for proxy questions, opened once: WinHTTP keeps what it learned of the
// script and of auto-detection in it, so a later URL costs no second download of the script.
HINTERNET proxy_session() {
    static HINTERNET session = [] {
        HINTERNET opened = ::WinHttpOpen(L"zarvo-launcher", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                         WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
        // A script host that does not answer must not hold an update up: 5 s for each step.
        if (opened != nullptr) ::WinHttpSetTimeouts(opened, 5000, 5000, 5000, 5000);
        return opened;
    }();
    return session;
}

// Automatic detection that found no script (most networks: no WPAD) is not tried again by this
// process: each try costs DHCP and DNS queries, for every host of every update.
std::atomic<bool> detection_failed{false};

// The script's answer for `url` (auto-detection, the configuration script or both): the proxy
// list, or an empty one for DIRECT; nothing when no script could be had or run.
std::optional<SystemProxy> proxy_from_script(std::string_view url, bool auto_detect, const wchar_t* script) {
    HINTERNET session = proxy_session();
    if (session == nullptr) return std::nullopt;
    if (auto_detect && detection_failed.load()) {
        if (script == nullptr) return std::nullopt;
        auto_detect = false;
    }
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (auto_detect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (script != nullptr) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = script;
    }
    // A script behind the user's own Windows sign-in (an intranet server) is fetched with it.
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    const std::wstring wide_url = widen(url);
    if (!::WinHttpGetProxyForUrl(session, wide_url.c_str(), &options, &info)) {
        if (auto_detect && script == nullptr && ::GetLastError() == ERROR_WINHTTP_AUTODETECTION_FAILED)
            detection_failed = true;
        return std::nullopt;
    }
    SystemProxy chosen;
    chosen.from_script = true;
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && info.lpszProxy != nullptr)
        chosen.proxies = narrow(info.lpszProxy).value_or("");
    for (wchar_t* text : {info.lpszProxy, info.lpszProxyBypass}) {
        if (text != nullptr) ::GlobalFree(text);
    }
    return chosen;
}

}  // namespace

std::optional<SystemProxy> system_proxy_for(std::string_view url) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!::WinHttpGetIEProxyConfigForCurrentUser(&config)) return std::nullopt;
    std::optional<SystemProxy> chosen;
    if (config.fAutoDetect || config.lpszAutoConfigUrl != nullptr)
        chosen = proxy_from_script(url, config.fAutoDetect != FALSE, config.lpszAutoConfigUrl);
    // As Windows does: without a script that answers, the static settings hold.
    if (!chosen && config.lpszProxy != nullptr) {
        chosen = SystemProxy{narrow(config.lpszProxy).value_or(""), {}, false};
        if (config.lpszProxyBypass != nullptr) chosen->bypass = narrow(config.lpszProxyBypass).value_or("");
    }
    for (wchar_t* text : {config.lpszProxy, config.lpszProxyBypass, config.lpszAutoConfigUrl}) {
        if (text != nullptr) ::GlobalFree(text);
    }
    if (!chosen || chosen->proxies.empty()) return std::nullopt;
    return chosen;
}

Result<std::filesystem::path> executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (size == 0) return fail("locating the executable: " + last_error_text());
        if (size < buffer.size()) {
            buffer.resize(size);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

Result<void> start_process(const std::filesystem::path& program, const std::vector<std::string>& args) {
    auto process = spawn(program, args);
    if (!process.ok()) return fail(process.error());
    ::CloseHandle(process.value());
    return {};
}

Result<void> start_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const ProcessOptions& options) {
    auto process = spawn(program, args, options);
    if (!process.ok()) return fail(process.error());
    ::CloseHandle(process.value());
    return {};
}

Result<int> run_process(const std::filesystem::path& program, const std::vector<std::string>& args) {
    auto process = spawn(program, args);
    if (!process.ok()) return fail(process.error());
    ::WaitForSingleObject(process.value(), INFINITE);
    DWORD status = 0;
    const BOOL got = ::GetExitCodeProcess(process.value(), &status);
    ::CloseHandle(process.value());
    if (!got) return fail(last_error_text());
    return static_cast<int>(status);
}

void allow_foreground_to_others() { ::AllowSetForegroundWindow(ASFW_ANY); }

void set_app_user_model_id(std::string_view id) {
    ::SetCurrentProcessExplicitAppUserModelID(widen(id).c_str());
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

FileLock::~FileLock() {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

Result<FileLock> lock_file(const std::filesystem::path& path) {
    common::make_way_for_file(path);  // a link or folder planted at the lock's name is replaced
    // No sharing: a second open of the same file fails while this handle lives.
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return fail("locking " + path_to_utf8(path) + ": " + last_error_text());
    FileLock lock;
    lock.handle_ = reinterpret_cast<std::intptr_t>(handle);
    return lock;
}

Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path) {
    common::make_way_for_file(path);  // a link or folder planted at the lock's name is replaced
    // Shared opens, one byte locked: a scanner that opens the file for a moment is no holder.
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return fail("opening lock file " + path_to_utf8(path) + ": " + last_error_text());
    OVERLAPPED whole{};
    if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        const DWORD error = ::GetLastError();
        const std::string text = last_error_text();
        ::CloseHandle(handle);
        if (error == ERROR_LOCK_VIOLATION) return std::optional<FileLock>();
        return fail("locking " + path_to_utf8(path) + ": " + text);
    }
    std::optional<FileLock> lock(std::in_place);
    lock->handle_ = reinterpret_cast<std::intptr_t>(handle);
    return lock;
}

Result<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    const bool moved = with_retry([&] {
        return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) !=
               0;
    });
    if (!moved) {
        return fail("renaming " + path_to_utf8(from) + " to " + path_to_utf8(to) + ": " + last_error_text());
    }
    return {};
}

Result<void> remove_all(const std::filesystem::path& path) {
    // std::filesystem::remove_all deletes links and junctions themselves, never their targets.
    std::error_code ec;
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::filesystem::remove_all(path, ec);
        if (!ec) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return fail("deleting " + path_to_utf8(path) + ": " + ec.message());
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
    auto temp = path;
    temp += ".tmp";
    common::make_way_for_file(temp);  // a link where the temporary file goes is never written through
    HANDLE handle = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return fail("writing " + path_to_utf8(temp) + ": " + last_error_text());
    bool ok = true;
    while (ok && !bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        ok = ::WriteFile(handle, bytes.data(), chunk, &written, nullptr) != 0;
        bytes.remove_prefix(written);
    }
    ok = ok && ::FlushFileBuffers(handle) != 0;
    const std::string error = ok ? std::string() : last_error_text();
    ::CloseHandle(handle);
    if (!ok) {
        ::DeleteFileW(temp.c_str());
        return fail("writing " + path_to_utf8(temp) + ": " + error);
    }
    auto renamed = rename_replace(temp, path);
    if (!renamed.ok()) ::DeleteFileW(temp.c_str());
    return renamed;
}

void end_process(int status) {
    std::fflush(stderr);
    std::_Exit(status);
}

std::string os_error_text(int code) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::wstring message = length > 0 ? std::wstring(buffer, length) : std::wstring();
    ::LocalFree(buffer);
    while (!message.empty() &&
           (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
        message.pop_back();
    }
    return narrow(message).value_or("unknown error") + " (os error " + std::to_string(code) + ")";
}

}  // namespace platform
