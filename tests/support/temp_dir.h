// A fresh folder per test, deleted with everything in it when the test ends.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/fs.h"

namespace test_support {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const {
        return path_ / common::path_from_utf8(name);  // UTF-8 names on Windows too
    }

private:
    std::filesystem::path path_;
};

// Writes bytes to a file, creating its folders.
void write_text(const std::filesystem::path& path, std::string_view bytes);

// The file's bytes, or "<missing>" when it cannot be read.
std::string read_text(const std::filesystem::path& path);

// The file's bytes once it exists (waiting up to 10 s for a process that writes it), or "<missing>".
std::string wait_for_text(const std::filesystem::path& path);

}  // namespace test_support
