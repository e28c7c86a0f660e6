/*
 * Builds the text by appending to one string from top to bottom: the manifest's own fields, then
 * the packs, then the releases, each list headed by its count. The values are printed as decoded,
 * without being checked, so decoding and signature checks belong to the caller. The publish time
 * is shown twice, as raw seconds and as the UTC date worked out from them.
 */
#include "inspect.h"

#include <array>
#include <ctime>

namespace publish {

namespace {

// gmtime_r returns null when the year does not fit std::tm, and the text then says so. 0 gives
// "1970-01-01 00:00:00 UTC", 23 characters, so 40 bytes leave room for much longer years.
std::string utc_time(std::uint64_t seconds) {
    const auto time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    if (gmtime_r(&time, &utc) == nullptr) return "out of range";
    std::array<char, 40> text{};
    std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S UTC", &utc);
    return text.data();
}

}  // namespace

std::string describe_manifest(const zarvo::sync::Manifest& manifest) {
    std::string out;
    out += "version: " + manifest.version + "\n";
    out += "generated_at: " + std::to_string(manifest.generated_at) + " (" + utc_time(manifest.generated_at) +
           ")\n";
    out += "packs: " + std::to_string(manifest.packs.size()) + "\n";
    for (const auto& pack : manifest.packs) {
        out += "  - name: " + pack.name + "\n";
        out += "    pack_version: " + pack.pack_version + "\n";
        out += "    checksum_blake3: " + pack.checksum_blake3 + "\n";
        out += "    compressed_size: " + std::to_string(pack.compressed_size) + "\n";
        out += "    uncompressed_size: " + std::to_string(pack.uncompressed_size) + "\n";
        // A manifest may name no object for a pack; the line is then left out, not printed blank.
        if (!pack.object_path.empty()) out += "    object_path: " + pack.object_path + "\n";
    }
    out += "releases: " + std::to_string(manifest.releases.size()) + "\n";
    for (const auto& release : manifest.releases) {
        out += "  - platform: " + release.platform + "\n";
        out += "    version: " + release.version + "\n";
        out += "    archive_path: " + release.archive_path + "\n";
        out += "    checksum_blake3: " + release.checksum_blake3 + "\n";
        out += "    compressed_size: " + std::to_string(release.compressed_size) + "\n";
        out += "    executable: " + release.executable + "\n";
        if (!release.object_path.empty()) out += "    object_path: " + release.object_path + "\n";
    }
    return out;
}

}  // namespace publish
