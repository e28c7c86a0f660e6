// Where a manifest's packs and archives are fetched from.
#include "sync/manifest.h"

namespace zarvo::sync {

std::string served_path(const DataPack& pack) {
    // Without an object path, a pack named a.bin is served at data/a.bin.
    return pack.object_path.empty() ? "data/" + pack.name : pack.object_path;
}

std::string served_path(const GameRelease& release) {
    return release.object_path.empty() ? release.archive_path : release.object_path;
}

std::string object_path_for(std::string_view blake3) { return "objects/" + std::string(blake3); }

bool is_served_path(std::string_view path) {
    if (path.empty()) return false;
    std::size_t start = 0;
    // The bound includes path.size(): for "a/" start reaches 2, the last segment is empty and the
    // path is refused.
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, slash - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        for (const char c : segment) {
            // Where char is signed, UTF-8 bytes from 0x80 up would be negative and refused without
            // the cast; ? and # would end the path in a URL.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '\\' || c == '?' || c == '#')
                return false;
        }
        start = slash + 1;
    }
    return true;
}

}  // namespace zarvo::sync
