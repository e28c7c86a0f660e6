/*
 * Keeps the content-named files of a publish tree: puts them in place, lists the ones a manifest
 * needs, and removes the rest. The three steps share one key form, "objects/..." or
 * "signatures/..." relative to the tree with '/' between, and cleaning up works only because the
 * listed keys and the keys built from the folders match as text. Objects must be placed before the
 * manifest that names them is written, and removal must come after it.
 */
#include "objects.h"

#include <system_error>

#include "common/fs.h"
#include "platform/platform.h"
#include "signature/signature.h"

namespace publish {
namespace fs = std::filesystem;

namespace {

// Lower case only, so a name with "A" to "F" is not taken for a digest.
bool is_hex_digest(std::string_view text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Names publishing gives: "{digest}" or "{digest}.chunks" under objects/, "{digest}.sig" under
// signatures/.
bool is_ours(std::string_view folder, std::string_view name) {
    // The suffix test comes first, so size() - 4 cannot wrap; the bare name ".sig" leaves an empty
    // text, which is not 64 long.
    if (folder == "signatures")
        return name.ends_with(".sig") && is_hex_digest(name.substr(0, name.size() - 4));
    if (name.ends_with(".chunks")) name.remove_suffix(7);
    return is_hex_digest(name);
}

}  // namespace

common::Result<void> place_object(const fs::path& tree, const fs::path& file,
                                  const std::string& object_path) {
    const fs::path target = tree / common::path_from_utf8(object_path);
    std::error_code error;
    // symlink_status does not follow links, so a link under this name does not count as the object
    // and is replaced below. A missing target is the usual case and its error is ignored.
    if (fs::is_regular_file(fs::symlink_status(target, error))) return {};
    fs::create_directories(target.parent_path(), error);
    if (error)
        return common::fail("creating " + common::path_to_utf8(target.parent_path()) + ": " +
                            error.message());
    fs::path staged = target;
    staged += ".publishing";
    // A cut run may have left this name behind. It has to go first: creating a link fails on an
    // existing name, and if the leftover is itself a hard link, the copy below would write into
    // the file it shares.
    fs::remove(staged, error);
    // After linking, both names share the same bytes on disk. The source must therefore later be
    // replaced by a rename, not rewritten in place, or the object would change with it.
    fs::create_hard_link(file, staged, error);
    if (error) {
        fs::copy_file(file, staged, fs::copy_options::overwrite_existing, error);
        if (error)
            return common::fail("copying " + common::path_to_utf8(file) + " to " +
                                common::path_to_utf8(staged) + ": " + error.message());
    }
    return platform::rename_replace(staged, target);
}

std::set<std::string> objects_named_by(const zarvo::sync::Manifest& manifest,
                                       const std::string& manifest_bytes) {
    // The signature is named by the hash of the manifest's exact bytes, so the caller must pass
    // the bytes as served, not a fresh encoding.
    std::set<std::string> named{signature::signature_name(manifest_bytes)};
    for (const auto& pack : manifest.packs) {
        if (pack.object_path.empty()) continue;
        // Two packs with equal content have the same object path, and the set holds it once.
        named.insert(pack.object_path);
        named.insert(pack.object_path + ".chunks");
    }
    for (const auto& release : manifest.releases)
        if (!release.object_path.empty()) named.insert(release.object_path);
    return named;
}

void remove_objects_but(const fs::path& tree, const std::set<std::string>& keep) {
    for (const std::string folder : {"objects", "signatures"}) {
        std::error_code error;
        // A folder that does not exist sets the error and the loop is skipped, as in a tree that
        // has no signatures.
        for (auto it = fs::directory_iterator(tree / folder, error); !error && it != fs::directory_iterator();
             it.increment(error)) {
            const std::string name = common::path_to_utf8(it->path().filename());
            std::string key = folder;
            key += '/';
            key += name;
            if (!is_ours(folder, name) || keep.contains(key)) continue;
            // Space only: what stays is removed by the next publish.
            std::error_code ignored;
            // is_regular_file follows links, so the second test is needed to leave links alone.
            if (it->is_regular_file(ignored) && !it->is_symlink(ignored)) fs::remove(it->path(), ignored);
        }
    }
}

}  // namespace publish
