#include "support/host_shell.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "common/fs.h"
#include "common/text.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/wait.h>
#endif

#include "support/temp_dir.h"

namespace test_support {

#if defined(_WIN32)

std::string host_path(const std::filesystem::path& path) {
    // Wine's own export: the Unix name behind a Windows path.
    using ToUnix = char* (*)(const wchar_t*);
    static const auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    if (to_unix == nullptr) return common::path_to_utf8(path);
    char* unix_name = to_unix(std::filesystem::absolute(path).c_str());
    if (unix_name == nullptr) return common::path_to_utf8(path);
    std::string text = unix_name;
    ::HeapFree(::GetProcessHeap(), 0, unix_name);
    return text;
}

int run_host(const std::string& command) {
    // Wine starts a Unix program but neither waits for it nor sees its status: the shell writes
    // the status to a file, renamed into place when complete, and the test waits for it.
    const TempDir dir;
    const auto status_file = host_path(dir / "status");
    std::wstring line = L"Z:\\bin\\sh -c \"";
    const std::string script = command + "\nprintf %s $? > '" + status_file + ".part' && mv '" + status_file +
                               ".part' '" + status_file + "'";
    // Quoted for CommandLineToArgvW: backslashes double only before a quote.
    std::size_t backslashes = 0;
    for (char16_t c : common::utf8_to_utf16(script).value_or(u"")) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == u'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += static_cast<wchar_t>(c);
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &info))
        return -1;
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(dir / "status");
        int status = -1;
        if (in >> status) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

#else

std::string host_path(const std::filesystem::path& path) { return path.string(); }

int run_host(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif

}  // namespace test_support
