// Archive extraction: the format chosen by the file's name, its reader opened over the right byte
// source, and the unpack bounded by the archive's size and the free space.
#include "sync/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <zstd.h>

#include <locale.h>  // NOLINT: newlocale and uselocale are POSIX
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "common/file.h"
#include "common/fs.h"
#include "common/text.h"
#include "sync/detail/byte_sources.h"
#include "sync/detail/unpack.h"

namespace zarvo::sync {
namespace {

using common::fail;
using common::Result;

using detail::archive_error;
using detail::Budget;
using detail::Format;
using detail::Reader;
using detail::unpack;

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Entry names are UTF-8 in the archives we make; on Windows libarchive would otherwise read
// names without a charset marker in the OEM code page.
void names_are_utf8([[maybe_unused]] archive* reader, [[maybe_unused]] const char* format) {
#if defined(_WIN32)
    archive_read_set_format_option(reader, format, "hdrcharset", "UTF-8");
#endif
}

Reader new_tar_reader() {
    Reader reader(archive_read_new());
    archive_read_support_format_tar(reader.get());
    names_are_utf8(reader.get(), "tar");
    return reader;
}

Result<std::vector<UnpackedFile>> extract_tar_zst(std::FILE* file, const std::filesystem::path& destination,
                                                  const Budget& budget) {
    detail::ZstdSource source;
    source.file = file;
    source.stream = ZSTD_createDStream();
    if (source.stream == nullptr) return fail("zstd decode: cannot create the decoder");
    const std::size_t init = ZSTD_initDStream(source.stream);
    if (ZSTD_isError(init)) return fail(std::string("zstd decode: ") + ZSTD_getErrorName(init));

    Reader reader = new_tar_reader();
    archive_read_support_filter_none(reader.get());
    if (archive_read_open(reader.get(), &source, nullptr, detail::read_zstd, nullptr) != ARCHIVE_OK) {
        return fail("untar: " + archive_error(reader.get()));
    }
    auto unpacked = unpack(reader.get(), destination, Format::tar, budget);
    if (!unpacked.ok()) return fail("untar: " + unpacked.error());
    return unpacked;
}

Result<std::vector<UnpackedFile>> extract_tar_gz(std::FILE* file, const std::filesystem::path& destination,
                                                 const Budget& budget) {
    detail::BufferedFile source{file};
    Reader reader = new_tar_reader();
    // Forced, not detected: a file with this suffix must be gzip.
    archive_read_append_filter(reader.get(), ARCHIVE_FILTER_GZIP);
    if (archive_read_open(reader.get(), &source, nullptr, detail::read_buffered, nullptr) != ARCHIVE_OK) {
        return fail("untar: " + archive_error(reader.get()));
    }
    auto unpacked = unpack(reader.get(), destination, Format::tar, budget);
    if (!unpacked.ok()) return fail("untar: " + unpacked.error());
    return unpacked;
}

Result<std::vector<UnpackedFile>> extract_zip(std::FILE* file, const std::filesystem::path& destination,
                                              const Budget& budget) {
    Reader reader(archive_read_new());
    archive_read_support_format_zip_seekable(reader.get());
    names_are_utf8(reader.get(), "zip");
    // The seekable reader starts from the central directory at the end of the file.
    if (archive_read_open_fd(reader.get(), fileno(file), 65536) != ARCHIVE_OK)
        return fail("opening zip: " + archive_error(reader.get()));
    // The first header reads the central directory: a damaged one is a zip that cannot be opened,
    // said before anything is written.
    archive_entry* first = nullptr;
    const int status = archive_read_next_header(reader.get(), &first);
    if (status < ARCHIVE_WARN) return fail("opening zip: " + archive_error(reader.get()));
    auto unpacked =
        unpack(reader.get(), destination, Format::zip, budget, status == ARCHIVE_EOF ? nullptr : first);
    if (!unpacked.ok()) return fail("unzip: " + unpacked.error());
    return unpacked;
}

#if !defined(_WIN32)
// Archive names are UTF-8 on the wire; libarchive converts them to the thread's locale and drops
// a name it cannot convert (as in the "C" locale), so extraction runs in a UTF-8 locale.
class Utf8Locale {
public:
    Utf8Locale() : utf8_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {
        if (utf8_ != static_cast<locale_t>(nullptr)) previous_ = uselocale(utf8_);
    }
    ~Utf8Locale() {
        if (utf8_ == static_cast<locale_t>(nullptr)) return;
        uselocale(previous_);
        freelocale(utf8_);
    }
    Utf8Locale(const Utf8Locale&) = delete;
    Utf8Locale& operator=(const Utf8Locale&) = delete;

private:
    locale_t utf8_;
    locale_t previous_ = static_cast<locale_t>(nullptr);
};
#else
// Windows: names reach libarchive wide, and the readers are told the archives' names are UTF-8.
struct [[maybe_unused]] Utf8Locale {};
#endif

// The bounds of one unpack: relative to the archive's size, and within the free space.
Budget unpack_budget(const std::filesystem::path& archive_path, const std::filesystem::path& destination,
                     const UnpackLimits& limits) {
    std::error_code ec;
    const std::uint64_t archive_size = std::filesystem::file_size(archive_path, ec);
    std::uint64_t limit = std::max(limits.floor, (ec ? 0 : archive_size) * limits.ratio);
    // The free space where the files go: the destination, or the nearest folder above it.
    std::filesystem::path probe = destination;
    while (!probe.empty() && !std::filesystem::exists(probe, ec) && probe.has_relative_path())
        probe = probe.parent_path();
    const auto folder = probe.empty() ? std::filesystem::path(".") : probe;
    const auto space = std::filesystem::space(folder, ec);
    Budget budget{limit, limits.entries, limit, limits.entries, {}, 0};
    if (!ec) {
        const std::uint64_t reserve = std::min<std::uint64_t>(limits.reserve, space.available / 10);
        if (space.available - reserve < limit) {
            budget.bytes = budget.bytes_limit = space.available - reserve;
            budget.space_folder = common::path_to_utf8(folder);
            budget.space_free = space.available;
        }
    }
    return budget;
}

}  // namespace

Result<std::vector<UnpackedFile>> extract_archive(const std::filesystem::path& archive_path,
                                                  const std::filesystem::path& destination,
                                                  const UnpackLimits& limits) {
    std::string name = common::path_to_utf8(archive_path.filename());
    if (!common::is_valid_utf8(name)) name.clear();

    const Utf8Locale locale;
    auto file = common::File::open(archive_path, common::File::Mode::read);
    if (!file.ok()) return fail("opening archive: " + file.error());

    std::FILE* handle = file.value().get();
    const Budget budget = unpack_budget(archive_path, destination, limits);
    if (ends_with(name, ".tar.zst")) return extract_tar_zst(handle, destination, budget);
    if (ends_with(name, ".tar.gz") || ends_with(name, ".tgz"))
        return extract_tar_gz(handle, destination, budget);
    if (ends_with(name, ".zip")) return extract_zip(handle, destination, budget);
    return fail("unsupported archive format: " + name);
}

}  // namespace zarvo::sync
