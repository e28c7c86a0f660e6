// The diagnostics writer: one line each, to the log file with a UTC time, rotated at its limit.
#include "diag/diag.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
    std::filesystem::create_directories(dir / "launcher.log");  // a folder where the file goes
    const LogTo to(dir / "launcher.log");
    diag::line("[sync] still said on standard error");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "launcher.log"));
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
