// Inside the unpack: libarchive's handles, the bounds of one unpack, and the loop that judges
// and writes every entry of an opened reader.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "sync/archive.h"

namespace zarvo::sync::detail {

struct ReaderFree {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
struct WriterFree {
    void operator()(archive* writer) const { archive_write_free(writer); }
};
using Reader = std::unique_ptr<archive, ReaderFree>;
using Writer = std::unique_ptr<archive, WriterFree>;

std::string archive_error(archive* a);

// TAR skips what it may not write; ZIP fails on it.
enum class Format { tar, zip };

// What an unpack may still write: bytes of file content and entries.
struct Budget {
    std::uint64_t bytes = 0;
    std::uint64_t entries = 0;
    std::uint64_t bytes_limit = 0;
    std::uint64_t entries_limit = 0;
    std::string space_folder;  // set when the disk's free space, not the archive's size, is the bound
    std::uint64_t space_free = 0;

    // Pays for `more` bytes of file content; fails past the bound, saying which one.
    common::Result<void> charge(std::uint64_t more);
};

// Writes every entry of an opened reader under `destination`, starting with `first` when the
// caller has read that header already; the first failure ends it.
common::Result<std::vector<UnpackedFile>> unpack(archive* reader, const std::filesystem::path& destination,
                                                 Format format, Budget budget,
                                                 archive_entry* first = nullptr);

}  // namespace zarvo::sync::detail
