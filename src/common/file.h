// One owned file handle for every module: opened from a UTF-8-safe path on every platform
// (wide names on Windows), written whole, and flushed to the disk before it is renamed into place.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace common {

class File {
public:
    // read: a regular file of the launcher's own, never through a link. read_named: a file the
    // user or operator names (a CA bundle, a key), which may be reached through a link.
    enum class Mode { read, read_named, write, append };

    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // Opens the file: read (binary), write (created or truncated) or append (created or added to).
    // Only ever a regular file, and an open never waits (a FIFO planted at the name would hang
    // the caller for good): reading anything else fails with "not a regular file"; writing
    // removes what is in the way (a link itself, never its target; a folder, a FIFO) and makes
    // the file in its place. Fails with the system's description of the cause, e.g. "No such
    // file or directory".
    static Result<File> open(const std::filesystem::path& path, Mode mode);

    std::FILE* get() const { return file_; }

    // Writes all the bytes; fails with "writing {path}: {cause}".
    Result<void> write(std::string_view bytes);
    // Hands everything written to the system (fflush): a write error shows here, not at close.
    Result<void> flush();
    // Pushes everything written to the disk (fflush, then fsync or FlushFileBuffers), so a rename
    // that follows never publishes a file whose bytes are still only in memory.
    Result<void> sync();
    // Reads exactly `length` bytes at `offset` (64-bit offsets on every platform) into `out`; fails
    // with "reading {path}: {cause}", a file that ends first included.
    Result<void> read_at(std::uint64_t offset, std::size_t length, std::string& out);

private:
    std::FILE* file_ = nullptr;
    std::filesystem::path path_;
};

// Where the launcher is about to make one of its own files: anything at `path` that is not a
// regular file (a link, dangling or not, a folder, a FIFO, a socket) is removed, a link itself
// and never what it points to. True when something was removed; false when there was nothing
// to remove, a regular file, or a removal that failed (errno set).
bool make_way_for_file(const std::filesystem::path& path);

#if !defined(_WIN32)
// open(2) with O_CREAT and `flags` of a regular file that never follows a link and never waits:
// whatever else is at `path` is removed (make_way_for_file) and the file made in its place. The
// descriptor, or -1 with errno set.
int open_not_following(const std::filesystem::path& path, int flags);
#endif

// Feeds the whole file to `consume` in pieces of up to 64 KiB; the bytes fed, or
// "reading {path}: {cause}".
Result<std::uint64_t> stream_file(const std::filesystem::path& path,
                                  const std::function<void(std::string_view)>& consume);

// The whole file as bytes, at most `max_bytes` of them: a file that grew past what it could
// reasonably hold is refused, never loaded. Fails with "reading {path}: {cause}" or
// "reading {path}: larger than {max_bytes} bytes". `mode` is read or read_named.
Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                              File::Mode mode = File::Mode::read);

}  // namespace common
