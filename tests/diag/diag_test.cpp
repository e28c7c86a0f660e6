// The diagnostics writer: one line each, to the log file with a UTC time, rotated at its limit.
#include "diag/diag.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/said_lines.h"
#include "support/temp_dir.h"

namespace {

using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

// Stops writing to the test's folder when the test ends.
struct LogTo {
    explicit LogTo(const std::filesystem::path& path) { diag::use_log_file(path); }
    ~LogTo() { diag::use_log_file({}); }
    LogTo(const LogTo&) = delete;
    LogTo& operator=(const LogTo&) = delete;
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(Diag, StampsAndFolds) {
    EXPECT_EQ(diag::utc_stamp(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(diag::utc_stamp(1'797'371'542), "2026-12-15T21:52:22Z");
    EXPECT_EQ(diag::fold_line("a\nb\r\nc"), "a b  c");
}

// Control characters from a pack name or a setting never reach a terminal or split a record.
TEST(Diag, ControlCharactersAreEscaped) {
    const std::pair<std::string, std::string> rows[] = {
        {"\x1b[31mred", "\\x1b[31mred"},
        {"bell\x07 vt\x0b ff\x0c tab\t del\x7f", "bell\\x07 vt\\x0b ff\\x0c tab\\x09 del\\x7f"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"nel\xc2\x85 csi\xc2\x9b", "nel\\u0085 csi\\u009b"},
        {"ls\xe2\x80\xa8ps\xe2\x80\xa9", "ls\\u2028ps\\u2029"},
        {"Jos\xc3\xa9 \xe2\x80\xa6 \xc2\xa0", "Jos\xc3\xa9 \xe2\x80\xa6 \xc2\xa0"},  // printable UTF-8 stays
    };
    for (const auto& [text, folded] : rows) EXPECT_EQ(diag::fold_line(text), folded);
}

// A line is written by its length: a NUL inside it cuts nothing, on standard error or in the log.
TEST(Diag, ALineWithANulIsWrittenWhole) {
    TempDir dir;
    const auto log = dir / "launcher.log";
    const LogTo to(log);
    test_support::SaidLines said;
    diag::line(std::string("[sync] before\0after", 19));
    EXPECT_EQ(said.text(), "[sync] before\\x00after\n");
    EXPECT_NE(read_text(log).find("[sync] before\\x00after\n"), std::string::npos);
}

TEST(Diag, AppendsStampedLinesToTheLogFileCreatingItsFolder) {
    TempDir dir;
    const auto log = dir / "logs" / "launcher.log";
    const LogTo to(log);
    diag::line("[sync] first");
    diag::line("[update] two\nlines, José");
    const auto lines = lines_of(read_text(log));
    ASSERT_EQ(lines.size(), 2u) << read_text(log);
    const std::regex stamped(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (.*))");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, stamped)) << lines[0];
    EXPECT_EQ(match[1], "[sync] first");
    ASSERT_TRUE(std::regex_match(lines[1], match, stamped)) << lines[1];
    EXPECT_EQ(match[1], "[update] two lines, José");
}

TEST(Diag, AFullLogIsRenamedAsideKeepingOneOldFile) {
    TempDir dir;
    const auto log = dir / "launcher.log";
    write_text(dir / "launcher.1.log", "the oldest\n");
    const std::string full(diag::log_file_limit - 10, 'x');
    write_text(log, full);
    const LogTo to(log);
    diag::line("[sync] after the limit");
    EXPECT_EQ(read_text(dir / "launcher.1.log"), full);
    const auto lines = lines_of(read_text(log));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[sync] after the limit"), std::string::npos);
}

TEST(Diag, ALogThatCannotBeWrittenIsSkipped) {
    TempDir dir;
    write_text(dir / "file", "not a folder");  // the log's folder cannot be made below it
    const LogTo to(dir / "file" / "logs" / "launcher.log");
    test_support::SaidLines said;
    diag::line("[sync] still said on standard error");
    EXPECT_EQ(said.text(), "[sync] still said on standard error\n");
    EXPECT_EQ(read_text(dir / "file"), "not a folder");
}

// The log's folder is made by the first line, not before: a launcher that says nothing (the
// uninstall hook) leaves no folder behind.
TEST(Diag, TheLogFolderIsMadeOnlyForALine) {
    TempDir dir;
    const LogTo to(dir / "logs" / "launcher.log");
    EXPECT_FALSE(std::filesystem::exists(dir / "logs"));
    diag::line("[sync] now");
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "logs" / "launcher.log"));
}

// What is planted at the log's names is never followed: a link at logs/ (the log would be written
// outside the data root) becomes a folder of ours, and a folder or link at the rotation lock does
// not stop rotation (the log would grow without bound).
TEST(Diag, TheLogsNamesAreTheLaunchers) {
    namespace fs = std::filesystem;
    TempDir dir;
    const auto log = dir / "logs" / "launcher.log";
#if !defined(_WIN32)
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "logs");
    {
        const LogTo to(log);
        diag::line("[sync] stays at home");
    }
    EXPECT_FALSE(fs::is_symlink(dir / "logs"));
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "launcher.log"));
    EXPECT_NE(read_text(log).find("[sync] stays at home"), std::string::npos);
#endif
    std::vector<std::function<void(const fs::path&)>> plants = {
        [](const fs::path& at) { fs::create_directories(at); }};
#if !defined(_WIN32)
    plants.emplace_back([&dir](const fs::path& at) { fs::create_symlink(dir / "nowhere", at); });
#endif
    for (const auto& plant : plants) {
        fs::remove_all(dir / "logs");
        write_text(log, std::string(diag::log_file_limit - 10, 'x'));
        plant(dir / "logs" / "launcher.log.lock");
        const LogTo to(log);
        diag::line("[sync] after the limit");
        EXPECT_EQ(fs::file_size(dir / "logs" / "launcher.1.log"), diag::log_file_limit - 10);
        EXPECT_LT(fs::file_size(log), 100u);
    }
}

TEST(Diag, LinesFromManyThreadsStayWhole) {
    TempDir dir;
    const auto log = dir / "launcher.log";
    const LogTo to(log);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                diag::line("[sync] thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    }
    for (auto& thread : threads) thread.join();
    const auto lines = lines_of(read_text(log));
    ASSERT_EQ(lines.size(), 200u);
    const std::regex whole(R"(\S+ \[sync\] thread \d line \d+)");
    for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, whole)) << line;
}

}  // namespace
