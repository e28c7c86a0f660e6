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

// The log's folder, made when the first line is written (a launcher that says nothing, such as
// the uninstall hook, leaves no folder behind). It is a launcher name: a link there is never
// followed (the log would land outside the data root) but replaced by a folder.
bool ensure_log_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    const auto type = std::filesystem::symlink_status(folder, ec).type();
    if (type == std::filesystem::file_type::directory) return true;
    if (type != std::filesystem::file_type::not_found && !platform::remove_all(folder).ok()) return false;
    std::filesystem::create_directories(folder, ec);
    return !ec;
}

void append_to_log(const std::string& stamped) {
    const std::filesystem::path& path = log_path();
    if (path.empty() || !ensure_log_folder(path.parent_path())) return;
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
    static constexpr std::string_view digits = "0123456789abcdef";
    std::string folded;
    folded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n' || byte == '\r') {
            folded += ' ';
        } else if (byte < 0x20 || byte == 0x7f) {
            folded += "\\x";
            folded += digits[byte >> 4];
            folded += digits[byte & 0xf];
        } else if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // C1 controls (U+0080..U+009F, NEL among them): terminals act on them too.
            folded += "\\u00";
            const auto low = static_cast<unsigned char>(text[++i]);
            folded += digits[low >> 4];
            folded += digits[low & 0xf];
        } else if (byte == 0xe2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
                   (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
            // The line and paragraph separators end a line for many readers of a log.
            folded += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            folded += static_cast<char>(byte);
        }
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
    std::string folded = fold_line(text);
    folded += '\n';
    // By length: no byte of the line is taken for its end.
    std::fwrite(folded.data(), 1, folded.size(), stderr);
    folded.pop_back();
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
}

}  // namespace diag
