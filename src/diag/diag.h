// Diagnostics: the one place that writes the launcher's "[sync] …", "[update] …", "[config] …" and
// fatal lines. Each goes to standard error and, once a log file is named, is appended there with
// its UTC time, so a player on Windows (where a window program has no standard error) can hand
// the file to support. Never pass a password, a token or an Authorization header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace diag {

// The log file's limit: past it the file is renamed "{stem}.1{ext}" (one old file kept).
inline constexpr std::uintmax_t log_file_limit = std::uintmax_t{1} << 20;

// Writes one line, folded (fold_line). Safe from any thread; a log
// file that cannot be written is skipped and never stops the caller.
void line(std::string_view text);

// The line to the log file only: for what runs where standard error is not ours (the start-up
// hook, which the updater may run with its own streams).
void log_only(std::string_view text);

// From now on lines are appended to `path` too (its folder is made when the first line is written,
// a link in its place replaced by a folder). An empty path stops that.
void use_log_file(const std::filesystem::path& path);

// From now on each line written to standard error is handed to `sink` as well (folded, without
// its line break), on the writer's thread and in order; an empty function stops that. Tests read
// what the launcher said through it.
using Sink = std::function<void(std::string_view line)>;
void set_sink(Sink replacement);

// The text as one line that runs nothing in a terminal: "\r" and "\n" become spaces, the other
// control characters are escaped ("\x1b" for ESC, "\u0085" for NEL, "\u2028" for the line
// separator), so one record stays one line.
std::string fold_line(std::string_view text);

// "YYYY-MM-DDTHH:MM:SSZ" for a time in seconds since 1970 (UTC).
std::string utc_stamp(std::int64_t unix_seconds);

}  // namespace diag
