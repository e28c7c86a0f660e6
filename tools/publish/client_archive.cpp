/*
 * Packs a client folder into one archive with libarchive, as zip or as zstd-compressed tar.
 * write_client_archive lists and sorts the paths, then passes them one by one to add_entry, which
 * writes a header and, for a regular file, has copy_file_data stream the contents. They share one
 * writer, so a file's data must directly follow its own header. The first failure ends the work
 * and travels up as a Result.
 */
#include "client_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/fs.h"

namespace publish {

using common::fail;
using common::Result;
namespace fs = std::filesystem;

namespace {

struct WriterFree {
    void operator()(archive* writer) const { archive_write_free(writer); }
};
struct EntryFree {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

// Archive names use "/" whatever the platform.
std::string entry_name(const fs::path& path) {
    std::string name = common::path_to_utf8(path);
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// libarchive returns null when it has no message stored, and a std::string must not be built from
// null.
std::string archive_error(archive* a) {
    const char* text = archive_error_string(a);
    return text != nullptr ? text : "unknown error";
}

// The epoch of file_clock is up to the library, so the time is converted to the system clock
// before counting seconds.
std::int64_t unix_seconds(fs::file_time_type time) {
    const auto system = std::chrono::file_clock::to_sys(time);
    return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

// A link is kept when its target, read from the link's own folder, stays inside the build.
bool link_stays_inside(const fs::path& relative_link, const fs::path& target) {
    if (target.is_absolute()) return false;
    // Counts how deep the path is below the build folder. Link a/b to ../c walks a, .., c with
    // depths 1, 0, 1 and passes; ../../c reaches -1 and is refused, even if later parts would lead
    // back in.
    int depth = 0;
    for (const auto& part : relative_link.parent_path() / target) {
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (part != "." && !part.empty()) {
            ++depth;
        }
    }
    return true;
}

Result<void> copy_file_data(archive* writer, const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("reading " + common::path_to_utf8(path) + ": cannot open");
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last, short read sets the stream's fail state but still delivers bytes, so they are
        // written before the loop condition is tested again.
        const auto got = in.gcount();
        if (got > 0 && archive_write_data(writer, buffer.data(), static_cast<std::size_t>(got)) != got) {
            return fail("writing the archive: " + archive_error(writer));
        }
    }
    if (in.bad()) return fail("reading " + common::path_to_utf8(path) + ": read error");
    return {};
}

Result<void> add_entry(archive* writer, const fs::path& folder, const fs::path& path) {
    std::error_code ec;
    const fs::path relative = path.lexically_relative(folder);
    const std::string name = entry_name(relative);
    // Does not follow links, so a link is seen as a link and not as what it points to.
    const auto status = fs::symlink_status(path, ec);
    if (ec) return fail("reading " + common::path_to_utf8(path) + ": " + ec.message());

    std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
    archive_entry_set_pathname_utf8(entry.get(), name.c_str());
    // Owner and group are fixed at 0, so the archive does not carry the ids of the building
    // account.
    archive_entry_set_uid(entry.get(), 0);
    archive_entry_set_gid(entry.get(), 0);
    const auto written = fs::last_write_time(path, ec);
    // An unreadable time is no failure: the entry gets time 0. That happens for a link with a
    // missing target, since last_write_time follows links.
    archive_entry_set_mtime(entry.get(), ec ? 0 : unix_seconds(written), 0);

    const auto executable = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    if (fs::is_directory(status)) {
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        archive_entry_set_perm(entry.get(), 0755);
    } else if (fs::is_symlink(status)) {
        const fs::path target = fs::read_symlink(path, ec);
        if (ec || !link_stays_inside(relative, target)) {
            return fail("the link " + name + " points outside the client folder");
        }
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_perm(entry.get(), 0755);
        archive_entry_set_symlink_utf8(entry.get(), entry_name(target).c_str());
    } else if (fs::is_regular_file(status)) {
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // Reduced to two modes: one execute bit is enough for 0755, so 0744 becomes 0755 and 0600
        // becomes 0644.
        archive_entry_set_perm(entry.get(),
                               (status.permissions() & executable) != fs::perms::none ? 0755 : 0644);
        // Must be set before the header is written, because tar stores the size ahead of the data.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(fs::file_size(path, ec)));
    } else {
        return fail(name + " is neither a file, a folder nor a link");
    }
    // Warnings count as failures too, since only ARCHIVE_OK passes.
    if (archive_write_header(writer, entry.get()) != ARCHIVE_OK) {
        return fail("writing the archive: " + archive_error(writer));
    }
    if (fs::is_regular_file(status)) return copy_file_data(writer, path);
    return {};
}

}  // namespace

std::string_view archive_file_name(ArchiveFormat format) {
    return format == ArchiveFormat::zip ? "client.zip" : "client.tar.zst";
}

Result<void> write_client_archive(const fs::path& folder, const fs::path& out, ArchiveFormat format) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return fail("the client folder " + common::path_to_utf8(folder) + " is not a folder");
    std::vector<fs::path> paths;
    // Links to folders are not entered by default, so they are stored as links. A failed increment
    // sets ec and ends the loop, and the check below reports it.
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        paths.push_back(it->path());
    }
    if (ec) return fail("listing " + common::path_to_utf8(folder) + ": " + ec.message());
    // Directory order is unspecified; sorting makes the entry order repeatable and puts a folder
    // before its contents.
    std::sort(paths.begin(), paths.end());

    // The deleter frees the writer on the early returns as well.
    std::unique_ptr<archive, WriterFree> writer(archive_write_new());
    const bool configured = format == ArchiveFormat::zip
                                ? archive_write_set_format_zip(writer.get()) == ARCHIVE_OK
                                : archive_write_set_format_pax_restricted(writer.get()) == ARCHIVE_OK &&
                                      archive_write_add_filter_zstd(writer.get()) == ARCHIVE_OK;
    if (!configured) return fail("preparing the archive: " + archive_error(writer.get()));
    if (archive_write_open_filename(writer.get(), common::path_to_utf8(out).c_str()) != ARCHIVE_OK) {
        return fail("creating " + common::path_to_utf8(out) + ": " + archive_error(writer.get()));
    }
    for (const auto& path : paths) {
        if (auto added = add_entry(writer.get(), folder, path); !added.ok()) return added;
    }
    // Closing writes what is still buffered and the archive's end, so it can fail on a full disk.
    // Left to the deleter, that error would be lost.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        return fail("finishing " + common::path_to_utf8(out) + ": " + archive_error(writer.get()));
    }
    return {};
}

}  // namespace publish
