// One writer for every diagnostic line: standard error, then the log file.
#include "diag/diag.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>

#include "common/file.h"
#include "platform/platform.h"

namespace diag {
namespace {

std::mutex& writer_lock() {
    static std::mutex lock;
    return lock;
}

std::filesystem::path& log_path() {
    static std::filesystem::path path;
    return path;
}

Sink& sink() {
    static Sink current;
    return current;
}

std::filesystem::path rotated_path(const std::filesystem::path& path) {
    std::filesystem::path older = path;
    older.replace_extension();
    older += ".1";
    older += path.extension();
    return older;
}

// Renames a full log aside. Two launchers may share the folder: only the one holding the rotation
// lock renames, the other appends to whichever file is there.
void rotate_if_full(const std::filesystem::path& path, std::uintmax_t incoming) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size + incoming <= log_file_limit) return;
    std::filesystem::path lock_path = path;
    lock_path += ".lock";
    auto lock = platform::lock_file(lock_path);
    if (!lock.ok()) return;
    const auto again = std::filesystem::file_size(path, error);
    if (error || again + incoming <= log_file_limit) return;
    (void)platform::rename_replace(path, rotated_path(path));  // a full log is still appended to
}

void append_to_log(const std::string& stamped) {
    const std::filesystem::path& path = log_path();
    if (path.empty()) return;
    rotate_if_full(path, stamped.size());
    auto file = common::File::open(path, common::File::Mode::append);
    if (!file.ok()) return;
    (void)file.value().write(stamped);  // standard error already has the line
    (void)file.value().flush();
}

// "{UTC time} {text}\n", the text folded to one line.
std::string stamped(std::string_view text) {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return utc_stamp(now.count()) + " " + fold_line(text) + "\n";
}

}  // namespace

std::string fold_line(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return folded;
}

std::string utc_stamp(std::int64_t unix_seconds) {
    const auto seconds = static_cast<std::time_t>(unix_seconds);
    std::tm parts{};
#if defined(_WIN32)
    gmtime_s(&parts, &seconds);
#else
    gmtime_r(&seconds, &parts);
#endif
    std::array<char, 32> text{};
    std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text.data();
}

void line(std::string_view text) {
    const std::lock_guard hold(writer_lock());
    const std::string folded = fold_line(text);
    std::fprintf(stderr, "%s\n", folded.c_str());
    std::fflush(stderr);
    if (sink()) sink()(folded);
    append_to_log(stamped(text));
}

void log_only(std::string_view text) {
    const std::lock_guard hold(writer_lock());
    append_to_log(stamped(text));
}

void set_sink(Sink replacement) {
    const std::lock_guard hold(writer_lock());
    sink() = std::move(replacement);
}

void use_log_file(const std::filesystem::path& path) {
    const std::lock_guard hold(writer_lock());
    log_path() = path;
    if (path.empty()) return;
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
}

}  // namespace diag
