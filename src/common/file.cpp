// The owned file handle shared by downloads, unpacking and package reads.
#include "common/file.h"

#include <cerrno>
#include <cstring>
#include <utility>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "common/fs.h"

namespace common {

#if defined(_WIN32)
void remove_reparse_point(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return;
    // The link itself goes (a junction is a folder link), never what it points to.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        ::RemoveDirectoryW(path.c_str());
    else
        ::DeleteFileW(path.c_str());
}
#else
int open_not_following(const std::filesystem::path& path, int flags) {
    const int how = flags | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    int fd = ::open(path.c_str(), how, 0644);
    if (fd < 0 && errno == ELOOP && ::unlink(path.c_str()) == 0) fd = ::open(path.c_str(), how, 0644);
    return fd;
}
#endif

namespace {

// Files are written only where the launcher keeps its own: a link found there (planted to make
// the launcher overwrite something elsewhere) is removed, never written through.
std::FILE* open_native(const std::filesystem::path& path, File::Mode mode) {
#if defined(_WIN32)
    const wchar_t* flags = mode == File::Mode::read ? L"rb" : (mode == File::Mode::write ? L"wb" : L"ab");
    if (mode != File::Mode::read) remove_reparse_point(path);
    return ::_wfopen(path.c_str(), flags);
#else
    if (mode == File::Mode::read) return std::fopen(path.c_str(), "rb");
    const int fd = open_not_following(path, O_WRONLY | (mode == File::Mode::write ? O_TRUNC : O_APPEND));
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, mode == File::Mode::write ? "wb" : "ab");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
#endif
}

}  // namespace

File::File(File&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (file_ != nullptr) std::fclose(file_);
        file_ = std::exchange(other.file_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

File::~File() {
    if (file_ != nullptr) std::fclose(file_);
}

Result<File> File::open(const std::filesystem::path& path, Mode mode) {
    File file;
    file.file_ = open_native(path, mode);
    if (file.file_ == nullptr) return fail(std::strerror(errno));
    file.path_ = path;
    return file;
}

Result<void> File::write(std::string_view bytes) {
    // fwrite retries interrupted writes itself; anything it leaves unwritten is a failure.
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
        return fail("writing " + path_to_utf8(path_) + ": " + std::strerror(errno));
    }
    return {};
}

Result<void> File::flush() {
    if (std::fflush(file_) != 0) return fail("writing " + path_to_utf8(path_) + ": " + std::strerror(errno));
    return {};
}

Result<void> File::sync() {
    if (auto flushed = flush(); !flushed.ok()) return flushed;
#if defined(_WIN32)
    const int synced = ::_commit(::_fileno(file_));
#else
    const int synced = ::fsync(::fileno(file_));
#endif
    if (synced != 0) return fail("writing " + path_to_utf8(path_) + ": " + std::strerror(errno));
    return {};
}

Result<void> File::read_at(std::uint64_t offset, std::size_t length, std::string& out) {
#if defined(_WIN32)
    const int sought = _fseeki64(file_, static_cast<__int64>(offset), SEEK_SET);
#else
    const int sought = fseeko(file_, static_cast<off_t>(offset), SEEK_SET);
#endif
    if (sought != 0) return fail("reading " + path_to_utf8(path_) + ": " + std::strerror(errno));
    out.resize(length);
    if (std::fread(out.data(), 1, length, file_) != length)
        return fail("reading " + path_to_utf8(path_) + ": the file ends before " +
                    std::to_string(offset + length));
    return {};
}

Result<std::uint64_t> stream_file(const std::filesystem::path& path,
                                  const std::function<void(std::string_view)>& consume) {
    auto file = File::open(path, File::Mode::read);
    if (!file.ok()) return fail("reading " + path_to_utf8(path) + ": " + file.error());
    std::string buffer(std::size_t{1} << 16, '\0');
    std::uint64_t total = 0;
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.value().get());
        consume(std::string_view(buffer).substr(0, got));
        total += got;
        if (got < buffer.size()) break;
    }
    if (std::ferror(file.value().get()))
        return fail("reading " + path_to_utf8(path) + ": " + std::strerror(errno));
    return total;
}

Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    auto file = File::open(path, File::Mode::read);
    if (!file.ok()) return fail("reading " + path_to_utf8(path) + ": " + file.error());
    std::string bytes;
    std::string buffer(std::size_t{1} << 16, '\0');
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.value().get());
        if (bytes.size() + got > max_bytes)
            return fail("reading " + path_to_utf8(path) + ": larger than " + std::to_string(max_bytes) +
                        " bytes");
        bytes.append(buffer, 0, got);
        if (got < buffer.size()) break;
    }
    if (std::ferror(file.value().get()))
        return fail("reading " + path_to_utf8(path) + ": " + std::strerror(errno));
    return bytes;
}

}  // namespace common
