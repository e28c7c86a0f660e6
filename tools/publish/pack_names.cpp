/*
 * Refuses names that could not be stored as one plain file on both Windows and Linux, whichever
 * system the publish runs on. The general check goes from the cheapest refusals to the Windows
 * rules and stops at the first failure; the pack check runs it first and then refuses names that
 * would collide with files kept beside the packs. Nothing is corrected or shortened: a name passes
 * as it is or the caller gets the reason.
 */
#include "pack_names.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "common/text.h"

namespace publish {

using common::fail;
using common::Result;

namespace {

// Windows reserves these names with any extension ("con.pak" is the console).
bool is_reserved_device_name(std::string_view name) {
    // Up to the first dot, so "con.tar.pak" is tested as "CON"; without a dot find gives npos and
    // the whole name is taken.
    const std::string stem(name.substr(0, name.find('.')));
    std::string upper(stem.size(), ' ');
    std::transform(stem.begin(), stem.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    static const std::array<std::string_view, 4> plain{"CON", "PRN", "AUX", "NUL"};
    if (std::find(plain.begin(), plain.end(), upper) != plain.end()) return true;
    // COM1 to COM9 and LPT1 to LPT9. "COM0" fails the digit test and "COM10" the length test, so
    // both are allowed.
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
           upper[3] <= '9';
}

}  // namespace

Result<void> check_plain_name(std::string_view what, std::string_view name) {
    const std::string quoted = std::string(what) + " '" + std::string(name) + "'";
    if (name.empty() || name == "." || name == "..") return fail(quoted + " is not a file name");
    // Names no text in the message, since the bytes could not be printed as UTF-8.
    if (!common::is_valid_utf8(name)) return fail(std::string(what) + " is not UTF-8");
    for (const char signed_c : name) {
        // Bytes from 0x80 up are negative where char is signed, and without the cast letters such
        // as "é" would count as control characters.
        const auto c = static_cast<unsigned char>(signed_c);
        if (c < 0x20 || c == 0x7f) return fail(quoted + " holds a control character");
        if (std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos) {
            return fail(quoted + " holds '" + std::string(1, static_cast<char>(c)) +
                        "': it must be a plain file name");
        }
    }
    // Windows drops these endings, so "a.pak." and "a.pak" would be one file there.
    if (name.back() == '.' || name.back() == ' ') return fail(quoted + " ends with a dot or a space");
    if (is_reserved_device_name(name)) return fail(quoted + " is reserved on Windows");
    return {};
}

Result<void> check_pack_name(std::string_view name) {
    if (auto plain = check_plain_name("data pack name", name); !plain.ok()) return plain;
    const std::string quoted = "data pack name '" + std::string(name) + "'";
    // The launcher keeps these beside the packs, and "{name}.download" while downloading.
    if (name == "manifest.pb" || name == "version.txt")
        return fail(quoted + " is one of the launcher's own files");
    if (name.ends_with(".download"))
        return fail(quoted + " ends with \".download\", the launcher's partial files");
    // Each pack's index is data/{name}.chunks, so a pack "a.chunks" would land on the index of a
    // pack "a".
    if (name.ends_with(".chunks")) return fail(quoted + " ends with \".chunks\", the packs' chunk indexes");
    return {};
}

}  // namespace publish
