// The owned file handle shared by downloads, unpacking and package reads.
#include "common/file.h"

#include <cerrno>
#include <cstring>
#include <utility>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "common/fs.h"

namespace common {

// The text File::open gives for something at a launcher name that is not a regular file.
constexpr const char* not_regular = "not a regular file";

#if defined(_WIN32)
// The attributes are those of the name itself, so a link is seen as a link. A name whose
// attributes cannot be read counts as nothing to remove.
bool make_way_for_file(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    // A link goes itself (a junction is a folder link), never what it points to.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // Windows removes folder links and file links through different calls, so the directory
        // bit picks which one applies.
        const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                                 ? ::RemoveDirectoryW(path.c_str()) != 0
                                 : ::DeleteFileW(path.c_str()) != 0;
        if (!removed) errno = EACCES;
        return removed;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
    // Only an empty folder: a recursive delete here could walk into a junction's target.
    if (::RemoveDirectoryW(path.c_str()) != 0) return true;
    errno = ENOTEMPTY;
    return false;
}
#else
bool make_way_for_file(const std::filesystem::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link shows up as a link here and gets
    // removed instead of passing for a missing name.
    const auto type = std::filesystem::symlink_status(path, ec).type();
    if (ec || type == std::filesystem::file_type::not_found || type == std::filesystem::file_type::regular)
        return false;
    // remove_all removes links themselves, never what they point to.
    std::filesystem::remove_all(path, ec);
    if (ec) errno = ec.value();
    return !ec;
}

namespace {

// The descriptor when it is a regular file, made blocking again (regular files never wait);
// otherwise closed, -1 and errno EINVAL.
int keep_if_regular(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        return fd;
    }
    ::close(fd);
    // Set after close, which may change errno. File::open turns exactly this value into its "not a
    // regular file" text.
    errno = EINVAL;
    return -1;
}

}  // namespace

// Makes at most two attempts. With a link at the path, O_NOFOLLOW makes the first open fail,
// make_way_for_file removes the link, and the second open creates a regular file. A regular file
// that cannot be opened, for lack of permission say, is left alone and fails at once.
int open_not_following(const std::filesystem::path& path, int flags) {
    const int how = flags | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    for (int attempt = 0;; ++attempt) {
        const int fd = ::open(path.c_str(), how, 0644);
        if (fd >= 0 && keep_if_regular(fd) >= 0) return fd;
        // Saved because make_way_for_file may overwrite errno, and the caller should get the
        // reason the open failed.
        const int error = errno;
        if (attempt > 0 || !make_way_for_file(path)) {
            errno = error;
            return -1;
        }
    }
}
#endif

namespace {

#if defined(_WIN32)
// A regular file read without following a link (or through one, for a file the user names).
std::FILE* open_for_reading(const std::filesystem::path& path, bool through_links) {
    // With FILE_FLAG_OPEN_REPARSE_POINT the handle refers to the link itself, so the attribute
    // check below sees the reparse bit and refuses it. Without the flag the attributes are the
    // target's.
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (through_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE handle =
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // File::open builds its message from errno, which CreateFileW does not set, so the Windows
        // error is reduced to "missing" or "no access".
        errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool regular =
        ::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle(handle, &info) != 0 &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    if (!regular) {
        ::CloseHandle(handle);
        errno = EINVAL;
        return nullptr;
    }
    // Ownership moves up one layer at a time: once this succeeds the descriptor owns the handle,
    // and after _fdopen the stream owns the descriptor. Each failure therefore closes only the
    // layer reached so far.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = ::_fdopen(fd, "rb");
    if (file == nullptr) ::_close(fd);
    return file;
}
#endif

// Files are read and written only as regular files where the launcher keeps its own: a link
// found there (planted to make the launcher overwrite something elsewhere) is removed, never
// written through, and nothing opened can block.
std::FILE* open_native(const std::filesystem::path& path, File::Mode mode) {
    const bool reading = mode == File::Mode::read || mode == File::Mode::read_named;
#if defined(_WIN32)
    if (reading) return open_for_reading(path, mode == File::Mode::read_named);
    make_way_for_file(path);
    return ::_wfopen(path.c_str(), mode == File::Mode::write ? L"wb" : L"ab");
#else
    if (reading) {
        const int follow = mode == File::Mode::read ? O_NOFOLLOW : 0;
        // O_NONBLOCK lets the open of a FIFO return at once, and keep_if_regular then rejects it.
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | follow);
        if (fd >= 0) fd = keep_if_regular(fd);
        if (fd < 0) return nullptr;
        std::FILE* file = ::fdopen(fd, "rb");
        if (file == nullptr) ::close(fd);
        return file;
    }
    const int fd = open_not_following(path, O_WRONLY | (mode == File::Mode::write ? O_TRUNC : O_APPEND));
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, mode == File::Mode::write ? "wb" : "ab");
    if (file == nullptr) {
        // close may change errno, which File::open still has to read.
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
#endif
}

}  // namespace

// Emptying the source's pointer leaves one owner, so the stream is closed once.
File::File(File&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
    // Without this check a self-move would close the very stream it is meant to keep.
    if (this != &other) {
        if (file_ != nullptr) std::fclose(file_);
        file_ = std::exchange(other.file_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

File::~File() {
    // The result of fclose is dropped here, so a writer that must know its bytes went out calls
    // flush or sync first.
    if (file_ != nullptr) std::fclose(file_);
}

Result<File> File::open(const std::filesystem::path& path, Mode mode) {
    File file;
    // Cleared so that an EINVAL left by some earlier call cannot be mistaken for the "not a
    // regular file" signal.
    errno = 0;
    file.file_ = open_native(path, mode);
    if (file.file_ == nullptr) return fail(errno == EINVAL ? not_regular : std::strerror(errno));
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
    // fsync and _commit cover only what the system already has, so the stream's own buffer must be
    // emptied first.
    if (auto flushed = flush(); !flushed.ok()) return flushed;
#if defined(_WIN32)
    const int synced = ::_commit(::_fileno(file_));
#else
    const int synced = ::fsync(::fileno(file_));
#endif
    if (synced != 0) return fail("writing " + path_to_utf8(path_) + ": " + std::strerror(errno));
    return {};
}

// Moves the stream's position, so a later sequential read continues after these bytes. Asking for
// 50 bytes at offset 100 of a 120-byte file reads 20 and fails with "the file ends before 150".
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
        // A 150000-byte file arrives as 65536, 65536 and 18928 bytes. When the size is an exact
        // multiple of the buffer, or zero, the last call passes an empty view, so `consume` must
        // accept one.
        consume(std::string_view(buffer).substr(0, got));
        total += got;
        if (got < buffer.size()) break;
    }
    // A short read means either the end or an error, and only ferror tells them apart. By then
    // `consume` has already had the earlier pieces, so a caller must discard them on failure.
    if (std::ferror(file.value().get()))
        return fail("reading " + path_to_utf8(path) + ": " + std::strerror(errno));
    return total;
}

Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes, File::Mode mode) {
    // Any mode other than read_named becomes read, so passing write here cannot truncate the file.
    auto file = File::open(path, mode == File::Mode::read_named ? mode : File::Mode::read);
    if (!file.ok()) return fail("reading " + path_to_utf8(path) + ": " + file.error());
    std::string bytes;
    std::string buffer(std::size_t{1} << 16, '\0');
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.value().get());
        // Checked before appending, so `bytes` never exceeds the limit. With a limit of 100000, a
        // file of exactly that size passes (65536 + 34464) and one more byte is refused.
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
