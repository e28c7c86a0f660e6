// A launcher package read with libarchive, inside the module only.
#pragma once

#include <filesystem>

struct archive;  // libarchive's reader

namespace selfupdate {

// Opens a package (a ZIP) with libarchive's seekable reader; libarchive's status. On Windows the
// path goes in wide, since libarchive reads narrow names in the ANSI code page there.
int open_package_archive(::archive* reader, const std::filesystem::path& package);

}  // namespace selfupdate
