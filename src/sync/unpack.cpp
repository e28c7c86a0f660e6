// Each entry judged (where it may go, or why it is skipped or refused) and written by libarchive's
// disk writer, with its secure-path checks as a backstop, within the unpack's bounds.
#include "sync/detail/unpack.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "common/fs.h"
#include "common/text.h"
#include "hash/hash.h"
#include "sync/detail/archive_paths.h"

namespace zarvo::sync::detail {

using common::fail;
using common::Result;

std::string archive_error(archive* a) {
    const char* text = archive_error_string(a);
    return text != nullptr ? text : "unknown error";
}

Result<void> Budget::charge(std::uint64_t more) {
    if (more <= bytes) {
        bytes -= more;
        return {};
    }
    if (!space_folder.empty()) {
        return fail("not enough free space in " + space_folder + ": " +
                    std::to_string(bytes_limit - bytes + more) + " bytes needed, " +
                    std::to_string(space_free) + " free");
    }
    return fail("the archive unpacks to more than " + std::to_string(bytes_limit) + " bytes");
}

namespace {

// Entry names as UTF-8 where the archive says what they are, else as stored: in the "C" locale
// libarchive cannot turn a UTF-8 name into the locale's form and would report no name at all.
std::string entry_text(const char* utf8, const char* stored) {
    if (utf8 != nullptr) return utf8;
    return stored != nullptr ? stored : "";
}

std::string entry_name(archive_entry* entry) {
    return entry_text(archive_entry_pathname_utf8(entry), archive_entry_pathname(entry));
}

std::optional<std::string> entry_hardlink(archive_entry* entry) {
    if (archive_entry_hardlink(entry) == nullptr && archive_entry_hardlink_utf8(entry) == nullptr)
        return std::nullopt;
    return entry_text(archive_entry_hardlink_utf8(entry), archive_entry_hardlink(entry));
}

// How one entry is to be written, or why it is skipped or refused.
struct Decision {
    enum Kind { write, skip, refuse } kind = write;
    std::string reason;
    std::string location;                 // where it goes: a path without links in it
    std::optional<std::string> hardlink;  // the file a hard link names, resolved the same way
    std::optional<std::string> symlink;   // a symbolic link's target as stored

    static Decision skipped() {
        Decision decision;
        decision.kind = skip;
        return decision;
    }
    static Decision refused(std::string reason) {
        Decision decision;
        decision.kind = refuse;
        decision.reason = std::move(reason);
        return decision;
    }
};

// Every path is resolved through the links unpacked before it, as the file system would: a link
// inside the destination may be written through, one that leads out is skipped (TAR) or fails
// the extraction (ZIP).
Decision judge(archive_entry* entry, Format format, const archive_paths::EntryPath& path,
               const archive_paths::Links& links) {
    const std::string name = entry_name(entry);
    const auto leaves = [&](const char* what) -> Decision {
        if (format == Format::zip) return Decision::refused(name + ": " + what + " leaves the destination");
        return Decision::skipped();
    };
    if (format == Format::zip && (path.absolute || path.climbs_out)) return leaves("entry path");
    if (format == Format::tar && path.has_dot_dot) return Decision::skipped();
    if (path.relative.empty()) return Decision::skipped();
    auto location = links.resolve(path.relative, false);
    if (!location) return leaves("entry path");
    if (location->empty()) return Decision::skipped();

    Decision decision;
    decision.location = std::move(*location);
    if (const auto hardlink = entry_hardlink(entry)) {
        const auto target = archive_paths::normalise(*hardlink);
        if (target.has_dot_dot || target.relative.empty()) return leaves("link target");
        decision.hardlink = links.resolve(target.relative, false);
        if (!decision.hardlink || decision.hardlink->empty()) return leaves("link target");
        return decision;
    }
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
        std::string target = entry_text(archive_entry_symlink_utf8(entry), archive_entry_symlink(entry));
        if (!links.lead(decision.location, target)) {
            Decision skipped = leaves("link target");
            skipped.location = decision.location;  // remembered: nothing may go beneath it
            return skipped;
        }
        decision.symlink = std::move(target);
        return decision;
    }
    // Devices, FIFOs and sockets are never created.
    if (type != AE_IFREG && type != AE_IFDIR) return Decision::skipped();
    return decision;
}

std::filesystem::path under(const std::filesystem::path& root, const std::string& relative) {
    return root / common::path_from_utf8(relative);
}

// Rewrites the entry to an absolute path under the destination, with plain permissions: the
// archive's owners and special bits are never applied, only whether a file is executable.
// On Windows the disk writer gets wide paths: it would read narrow ones in the ANSI code page.
void place(archive_entry* entry, const std::filesystem::path& root, const Decision& decision) {
    const auto absolute = under(root, decision.location);
#if defined(_WIN32)
    archive_entry_copy_pathname_w(entry, absolute.c_str());
#else
    archive_entry_copy_pathname(entry, absolute.c_str());
#endif
    if (decision.hardlink) {
        const auto linked = under(root, *decision.hardlink);
#if defined(_WIN32)
        archive_entry_copy_hardlink_w(entry, linked.c_str());
#else
        archive_entry_copy_hardlink(entry, linked.c_str());
#endif
    }
    const auto type = archive_entry_filetype(entry);
    const bool executable = (archive_entry_perm(entry) & 0111) != 0;
    archive_entry_set_perm(entry, type == AE_IFDIR || executable ? 0755 : 0644);
    archive_entry_set_uid(entry, 0);
    archive_entry_set_gid(entry, 0);
    archive_entry_set_uname(entry, nullptr);
    archive_entry_set_gname(entry, nullptr);
}

// Once every link is known: a link that a later one made lead out is removed, and fails the
// extraction of a ZIP.
Result<void> drop_leaving_links(archive_paths::Links& links, const std::filesystem::path& root,
                                Format format) {
    while (auto leaving = links.first_leaving()) {
        std::error_code ec;
        std::filesystem::remove(under(root, *leaving), ec);
        if (ec) return fail(*leaving + ": " + ec.message());
        if (format == Format::zip) return fail(*leaving + ": link target leaves the destination");
        links.erase(*leaving);
    }
    return {};
}

// The digest of a file as its blocks are written: the holes of a sparse file are zeros.
struct ContentHash {
    hash::Blake3 blake3;
    std::uint64_t size = 0;

    void zeros_to(std::uint64_t offset) {
        static const std::string zeros(65536, '\0');
        while (size < offset) {
            const auto piece = std::min<std::uint64_t>(offset - size, zeros.size());
            blake3.update(zeros.data(), static_cast<std::size_t>(piece));
            size += piece;
        }
    }
    void block(std::uint64_t offset, const void* data, std::size_t length) {
        zeros_to(offset);
        blake3.update(data, length);
        size += length;
    }
};

// The disk writer reports a failed write (a full disk, an I/O error) as a mere warning: from it,
// anything but ARCHIVE_OK is a failure, or a client padded with zeros would be installed.
// `charged` bytes of the entry are already paid for; data past them (a size the archive did not
// tell, or got wrong) is charged as it comes. Blocks arrive in order of their offsets.
Result<void> copy_data(archive* reader, archive* writer, Budget& budget, std::uint64_t charged,
                       ContentHash& content) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) {
            content.zeros_to(charged);  // a sparse file's trailing hole
            return {};
        }
        if (status < ARCHIVE_WARN) return fail(archive_error(reader));
        const std::uint64_t reach = static_cast<std::uint64_t>(std::max<la_int64_t>(offset, 0)) + size;
        if (reach > charged) {
            if (auto paid = budget.charge(reach - charged); !paid.ok()) return paid;
            charged = reach;
        }
        if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) {
            return fail(archive_error(writer));
        }
        const auto at = static_cast<std::uint64_t>(std::max<la_int64_t>(offset, 0));
        if (at < content.size) return fail("blocks out of order");
        content.block(at, block, size);
    }
}

// The regular files written so far, by path: a later entry of the same name replaces the record.
using FileList = std::map<std::string, UnpackedFile>;

std::vector<UnpackedFile> listed(const FileList& files) {
    std::vector<UnpackedFile> out;
    out.reserve(files.size());
    for (const auto& [path, file] : files) out.push_back(file);
    return out;
}

// The skipped link (TAR) that `location` lies beneath, if any: writing there would make a real
// folder where the archive has a link, a tree other than the archive's.
std::optional<std::string> beneath_skipped(const std::set<std::string>& skipped,
                                           const std::string& location) {
    for (auto slash = location.find('/'); slash != std::string::npos; slash = location.find('/', slash + 1)) {
        if (skipped.contains(location.substr(0, slash))) return location.substr(0, slash);
    }
    return std::nullopt;
}

}  // namespace

namespace {

// What one unpack carries from entry to entry.
struct UnpackState {
    std::filesystem::path root;
    Format format;
    Budget budget;
    Writer writer;
    archive_paths::Links links;
    FileList files;
    std::set<std::string> skipped_links;
};

// A written entry on record: the links known so far, and each regular file with its digest (a
// hard link shares its target's).
void record_entry(archive_entry* entry, const Decision& decision, const ContentHash& content,
                  UnpackState& state) {
    if (decision.symlink)
        state.links.set(decision.location, *decision.symlink);
    else
        state.links.erase(decision.location);
    state.files.erase(decision.location);
    if (decision.hardlink) {
        if (auto target = state.files.find(*decision.hardlink); target != state.files.end())
            state.files[decision.location] =
                UnpackedFile{decision.location, target->second.size, target->second.blake3};
    } else if (archive_entry_filetype(entry) == AE_IFREG) {
        state.files[decision.location] = UnpackedFile{decision.location, content.size, content.blake3.hex()};
    }
}

// One entry judged, then skipped or written within the budget.
Result<void> take_entry(archive* reader, archive_entry* entry, UnpackState& state) {
    if (state.budget.entries == 0)
        return fail("more than " + std::to_string(state.budget.entries_limit) + " entries");
    --state.budget.entries;
    const auto path = archive_paths::normalise(entry_name(entry));
    const Decision decision = judge(entry, state.format, path, state.links);
    if (decision.kind == Decision::refuse) return fail(decision.reason);
    if (!decision.location.empty()) {
        if (auto link = beneath_skipped(state.skipped_links, decision.location))
            return fail(entry_name(entry) + ": beneath the link " + *link + ", which leaves the destination");
    }
    if (decision.kind == Decision::skip) {
        if (!decision.location.empty()) state.skipped_links.insert(decision.location);
        if (archive_read_data_skip(reader) < ARCHIVE_WARN) return fail(archive_error(reader));
        return {};
    }
    place(entry, state.root, decision);
    archive* writer = state.writer.get();
    const auto failed = [&](const std::string& why) { return fail(decision.location + ": " + why); };
    const bool has_data = archive_entry_size(entry) > 0 && !decision.hardlink;
    // The declared size, holes of a sparse file included, is paid before anything is created.
    const auto declared = has_data ? static_cast<std::uint64_t>(archive_entry_size(entry)) : 0;
    if (auto paid = state.budget.charge(declared); !paid.ok()) return failed(paid.error());
    if (archive_write_header(writer, entry) != ARCHIVE_OK) return failed(archive_error(writer));
    ContentHash content;
    if (has_data) {
        if (auto copied = copy_data(reader, writer, state.budget, declared, content); !copied.ok())
            return failed(copied.error());
    }
    if (archive_write_finish_entry(writer) != ARCHIVE_OK) return failed(archive_error(writer));
    record_entry(entry, decision, content, state);
    return {};
}

}  // namespace

Result<std::vector<UnpackedFile>> unpack(archive* reader, const std::filesystem::path& destination,
                                         Format format, Budget budget, archive_entry* first) {
    std::error_code ec;
    std::filesystem::create_directories(destination, ec);
    const auto root = std::filesystem::canonical(destination, ec);
    if (ec) return fail(common::path_to_utf8(destination) + ": " + ec.message());

    UnpackState state{root, format, std::move(budget), Writer(archive_write_disk_new()), {}, {}, {}};
    archive_write_disk_set_options(state.writer.get(), ARCHIVE_EXTRACT_TIME |
                                                           ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                           ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    for (;;) {
        archive_entry* entry = std::exchange(first, nullptr);
        const int status = entry != nullptr ? ARCHIVE_OK : archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN) return fail(archive_error(reader));
        if (auto taken = take_entry(reader, entry, state); !taken.ok()) return fail(taken.error());
    }
    if (auto dropped = drop_leaving_links(state.links, root, format); !dropped.ok())
        return fail(dropped.error());
    return listed(state.files);
}

}  // namespace zarvo::sync::detail
