/*
 * Brings a publish tree up to date with a folder of packs and, if given, a client build. It
 * compares digests with the previous manifest to find what changed, settles the version and the
 * stamp, then writes in a fixed order: archive, packs, chunk indexes, objects, signature,
 * manifest, and removals last. A reader that follows a manifest therefore finds the files it names
 * already there. The tree lock is held throughout, and files are put in place by renaming, which
 * also keeps older objects that are hard links to the replaced files unchanged.
 */
#include "publish.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <set>
#include <system_error>

#include "common/file.h"
#include "common/fs.h"
#include "hash/hash.h"
#include "objects.h"
#include "pack_names.h"
#include "platform/platform.h"
#include "signing.h"
#include "sync/chunk_index.h"
#include "tree_lock.h"

namespace publish {

using common::fail;
using common::Result;
using zarvo::sync::DataPack;
using zarvo::sync::GameRelease;
using zarvo::sync::Manifest;
namespace fs = std::filesystem;

namespace {

// Marks a file still being written beside its final name. A fixed suffix lets the next run
// overwrite what a cut run left.
constexpr std::string_view staging_suffix = ".publishing";

std::string utf8(const fs::path& path) { return common::path_to_utf8(path); }

// The name is the entry's own in the packs folder, the path is where the bytes are after links are
// resolved: a link "maps.pak" to "/builds/maps-17.pak" is published as "maps.pak".
struct PackFile {
    std::string name;
    fs::path path;
};

// The packs folder's plain files, in name order; anything else in it is refused.
Result<std::vector<PackFile>> list_packs(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return fail("the packs folder " + utf8(folder) + " is not a folder");
    std::vector<PackFile> packs;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = utf8(it->path().filename());
        if (auto valid = check_pack_name(name); !valid.ok()) return common::fail(valid.error());
        // Follows links, so a link to a file passes, while a folder or a link to nothing is
        // refused.
        if (!it->is_regular_file(ec)) {
            return fail("data pack '" + name + "' is not a plain file: the packs folder holds files only");
        }
        // A pack reached through a link is read where it lives: the launcher's own reads never
        // follow links, the operator's inputs may.
        auto real = fs::canonical(it->path(), ec);
        if (ec) return fail("reading " + utf8(it->path()) + ": " + ec.message());
        packs.push_back({name, std::move(real)});
    }
    // The loop also ends on an error. Without this test a listing cut short would look like a
    // smaller folder, and the missing packs would be published as removed.
    if (ec) return fail("listing " + utf8(folder) + ": " + ec.message());
    // Directory order is not fixed. Sorting gives the same folder the same list each time, which
    // the comparison with the previous manifest's packs needs.
    std::sort(packs.begin(), packs.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return packs;
}

// Copies beside the final name, then renames over it: readers see the old file or the new one.
Result<void> place_file(const fs::path& from, const fs::path& to) {
    // The copy never opens the final name for writing. That name may share its bytes with an
    // object through a hard link; renaming swaps the name and leaves the old object's bytes as
    // they were.
    std::error_code ec;
    fs::path staged = to;
    staged += staging_suffix;
    fs::copy_file(from, staged, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail("copying " + utf8(from) + " to " + utf8(staged) + ": " + ec.message());
    return platform::rename_replace(staged, to);
}

// UTC, so the text does not depend on the machine's time zone, and it sorts by time as plain text.
// 90061 seconds gives "19700102.010101".
std::string version_from_time(std::uint64_t now) {
    const auto seconds = static_cast<std::time_t>(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    std::array<char, 32> text{};
    std::strftime(text.data(), text.size(), "%Y%m%d.%H%M%S", &utc);
    return text.data();
}

// The path is stored in the manifest as given, so it has to mean the same file on a player's
// machine: relative to the build, with '/' between parts.
Result<void> check_executable(const ClientBuild& client) {
    const fs::path relative = common::path_from_utf8(client.executable);
    // The root-name test is for Windows, where "C:game.exe" has a drive but does not count as
    // absolute.
    if (client.executable.empty() || relative.is_absolute() || relative.has_root_name() ||
        client.executable.find('\\') != std::string::npos) {
        return fail("the client executable '" + client.executable + "' must be a relative path with '/'");
    }
    // Compares whole parts: "a..b" is allowed, and "bin/../game" is refused even though it stays
    // inside the build.
    for (const auto& part : relative) {
        if (part == "..")
            return fail("the client executable '" + client.executable + "' climbs out of the build");
    }
    std::error_code ec;
    if (!fs::is_regular_file(client.folder / relative, ec)) {
        return fail("the client executable '" + client.executable + "' is not a file in " +
                    utf8(client.folder));
    }
    return {};
}

// is_new stays false when the archive already in the tree was kept, and is true when one was put
// in place.
struct BuiltRelease {
    GameRelease release;
    bool is_new = false;
};

// Packs the build, compares it with the release already published for the platform, and puts
// a new archive in place (the manifest is not touched here).
Result<BuiltRelease> build_release(const ClientBuild& client, const fs::path& tree,
                                   const Manifest& previous) {
    // The version becomes a folder name under client/, so it must be a single plain name; a '/' in
    // it would change where the archive lands.
    if (auto valid = check_plain_name("client version", client.version); !valid.ok())
        return fail(valid.error());
    if (client.platform.empty()) return fail("the client platform key is empty");
    if (auto valid = check_executable(client); !valid.ok()) return fail(valid.error());

    // For version "1.4.0" as zip this is "client/1.4.0/client.zip", relative to the tree and
    // always with '/', as the manifest stores it.
    const std::string archive_path =
        "client/" + client.version + "/" + std::string(archive_file_name(client.format));
    const fs::path final_path = tree / common::path_from_utf8(archive_path);
    std::error_code ec;
    fs::create_directories(final_path.parent_path(), ec);
    if (ec) return fail("creating " + utf8(final_path.parent_path()) + ": " + ec.message());
    // The new archive is written in full under the staged name, because its digest must be known
    // before it may take the final one.
    fs::path staged = final_path;
    staged += staging_suffix;
    if (auto written = write_client_archive(client.folder, staged, client.format); !written.ok()) {
        // A half-written archive is of no use to a later run, so it is removed before the failure
        // is reported.
        fs::remove(staged, ec);
        return fail(written.error());
    }
    auto digest = hash::blake3_file_hex(staged);
    if (!digest.ok()) return fail(digest.error());

    BuiltRelease built;
    built.release = {client.platform,
                     client.version,
                     archive_path,
                     digest.value(),
                     fs::file_size(staged, ec),
                     client.executable,
                     zarvo::sync::object_path_for(digest.value())};
    const auto same_platform =
        std::find_if(previous.releases.begin(), previous.releases.end(),
                     [&](const GameRelease& r) { return r.platform == client.platform; });
    // Asked before the rename below, after which the answer would always be yes.
    const bool already_there = fs::exists(final_path, ec);
    if (same_platform != previous.releases.end() && same_platform->version == client.version) {
        // A published version keeps its content: another digest, or another path because the
        // format changed, is refused. The comparison relies on packing the same build the same way
        // twice giving the same bytes.
        if (same_platform->checksum_blake3 != built.release.checksum_blake3 ||
            same_platform->archive_path != archive_path) {
            fs::remove(staged, ec);
            return fail("client version " + client.version + " is already published for " + client.platform +
                        " with other content: publish the new build under a new client version");
        }
        // Same version and same digest: the archive in the tree stays and the staged one is
        // dropped. If the archive has gone missing from the tree, the code goes on and puts it
        // back.
        if (already_there) {
            fs::remove(staged, ec);
            return built;
        }
    }
    built.is_new = true;
    if (auto placed = platform::rename_replace(staged, final_path); !placed.ok()) return fail(placed.error());
    return built;
}

}  // namespace

Result<Manifest> read_manifest(const fs::path& path) {
    auto bytes = common::read_file(path, zarvo::sync::max_manifest_size);
    if (!bytes.ok()) return fail(bytes.error());
    auto decoded = zarvo::sync::decode_manifest(bytes.value());
    // The decoder sees only bytes, so the path is added to its message here.
    if (!decoded.ok()) return fail(utf8(path) + ": " + decoded.error());
    return decoded;
}

// "data/{name}.chunks" for a served pack, written whole; one already there for these bytes stays.
Result<void> write_chunk_index(const fs::path& data_dir, const DataPack& pack) {
    // Works from the served copy in data/, so on a changed pack it must run after place_file.
    const fs::path served = data_dir / common::path_from_utf8(pack.name);
    const fs::path index_path = data_dir / common::path_from_utf8(pack.name + ".chunks");
    auto chunks = zarvo::sync::chunk_file(served);
    if (!chunks.ok()) return fail(chunks.error());
    const std::string bytes =
        zarvo::sync::encode_chunk_index({{}, pack.compressed_size, std::move(chunks).value()});
    // A failed read, as when there is no index yet, counts as different and leads to a write.
    // Comparing first spares rewriting the indexes of unchanged packs on each publish.
    if (auto present = common::read_file(index_path, bytes.size()); present.ok() && present.value() == bytes)
        return {};
    if (auto written = platform::write_file_atomic(index_path, bytes); !written.ok())
        return fail(written.error());
    return {};
}

namespace {

// The same packs and releases, wherever their bytes are served from.
template <class Record>
bool same_content(std::vector<Record> a, std::vector<Record> b) {
    // The parameters are copies, so clearing the paths does not touch the caller's manifests. With
    // them cleared, a release that merely gains an object path still counts as unchanged.
    for (auto* records : {&a, &b})
        for (auto& record : *records) record.object_path.clear();
    return a == b;
}

// A release published before objects gets one when its archive is in the tree.
void give_objects(std::vector<GameRelease>& releases, const fs::path& tree) {
    for (auto& release : releases) {
        std::error_code ec;
        // The archive must be there because place_objects links to it later. A release without its
        // archive keeps an empty path and is skipped there, so it does not fail the publish.
        if (release.object_path.empty() &&
            fs::is_regular_file(tree / common::path_from_utf8(release.archive_path), ec))
            release.object_path = zarvo::sync::object_path_for(release.checksum_blake3);
    }
}

// Each pack's and archive's object, and each pack's chunk index beside its object.
Result<void> place_objects(const fs::path& tree, const Manifest& manifest) {
    // Links or copies from data/ and client/, so the packs, their indexes and the archives must
    // already be in place. Objects that exist are kept, which makes repeating this on an unchanged
    // tree cheap.
    for (const auto& pack : manifest.packs) {
        const fs::path served = tree / "data" / common::path_from_utf8(pack.name);
        if (auto placed = place_object(tree, served, pack.object_path); !placed.ok()) return placed;
        fs::path index = served;
        index += ".chunks";
        if (auto placed = place_object(tree, index, pack.object_path + ".chunks"); !placed.ok())
            return placed;
    }
    for (const auto& release : manifest.releases) {
        if (release.object_path.empty()) continue;
        if (auto placed =
                place_object(tree, tree / common::path_from_utf8(release.archive_path), release.object_path);
            !placed.ok())
            return placed;
    }
    return {};
}

}  // namespace

// Goes through three stages: reading and comparing, settling version and stamp, then writing. An
// unchanged tree leaves early, after missing indexes, objects or a first signature are added. On a
// failure before the manifest is written, the served manifest is still the previous one.
Result<PublishReport> publish_tree(const PublishOptions& options, std::uint64_t now) {
    // Held until the function returns, so another publish that takes the lock cannot change the
    // tree between the comparison and the writes.
    auto tree_lock = lock_tree(options.tree);
    if (!tree_lock.ok()) return fail(tree_lock.error());
    std::error_code ec;
    const fs::path manifest_path = options.tree / "manifest";
    const fs::path data_dir = options.tree / "data";
    fs::create_directories(data_dir, ec);
    if (ec) return fail("creating " + utf8(data_dir) + ": " + ec.message());

    // A signed tree stays signed: a new manifest beside the old signature would be refused by
    // every launcher that checks.
    if (!options.signing_key && fs::exists(signature_path(manifest_path), ec)) {
        return fail("the published manifest is signed (" + utf8(signature_path(manifest_path)) +
                    "): give --sign-key, or remove the signature to stop signing");
    }

    // Stays empty on a first publish, so the comparisons below find nothing and treat each pack as
    // new.
    Manifest previous;
    std::string previous_bytes;
    const bool had_previous = fs::exists(manifest_path, ec);
    if (had_previous) {
        // Read once: decoded here, and its exact bytes name its signature.
        auto bytes = common::read_file(manifest_path, zarvo::sync::max_manifest_size);
        if (!bytes.ok()) return fail("reading the published manifest: " + bytes.error());
        auto decoded = zarvo::sync::decode_manifest(bytes.value());
        if (!decoded.ok())
            return fail("reading the published manifest: " + utf8(manifest_path) + ": " + decoded.error());
        previous = std::move(decoded).value();
        previous_bytes = std::move(bytes).value();
    }

    // The whole folder is listed and its names are checked before a pack is copied, so one bad
    // name stops the publish early.
    auto packs = list_packs(options.packs);
    if (!packs.ok()) return fail(packs.error());

    PublishReport report;
    std::vector<DataPack> next_packs;
    std::vector<const PackFile*> to_copy;
    for (const auto& pack : packs.value()) {
        auto digest = hash::blake3_file_hex(pack.path);
        if (!digest.ok()) return fail(digest.error());
        // The pack version is left empty for now: it is the content version for a changed pack,
        // and that is known only after all packs are compared.
        DataPack entry{pack.name,
                       "",
                       digest.value(),
                       fs::file_size(pack.path, ec),
                       0,
                       zarvo::sync::object_path_for(digest.value())};
        if (ec) return fail("reading " + utf8(pack.path) + ": " + ec.message());
        // Packs are served as they are, without compression, so both sizes are the same.
        entry.uncompressed_size = entry.compressed_size;
        const auto before = std::find_if(previous.packs.begin(), previous.packs.end(),
                                         [&](const DataPack& p) { return p.name == pack.name; });
        const fs::path served = data_dir / common::path_from_utf8(pack.name);
        // The digest is compared with the manifest's, and the served file only by presence and
        // size. A pack whose copy was deleted or cut short thus counts as new and is copied again.
        if (before != previous.packs.end() && before->checksum_blake3 == entry.checksum_blake3 &&
            fs::exists(served, ec) && fs::file_size(served, ec) == entry.compressed_size) {
            // An unchanged pack keeps the version it last changed in: with content version "2" it
            // may still say "1".
            entry.pack_version = before->pack_version;
            report.unchanged_packs.push_back(pack.name);
        } else {
            // Points into the list returned by list_packs, which is not changed afterwards, so the
            // pointer stays valid until the copying below.
            to_copy.push_back(&pack);
            report.new_packs.push_back(pack.name);
        }
        next_packs.push_back(std::move(entry));
    }
    std::set<std::string> names;
    for (const auto& pack : next_packs) names.insert(pack.name);
    for (const auto& pack : previous.packs) {
        if (!names.contains(pack.name)) report.removed_packs.push_back(pack.name);
    }

    // A copy, so the previous manifest stays as it was for the comparisons that follow. Without a
    // new client build these releases are carried over.
    std::vector<GameRelease> releases = previous.releases;
    give_objects(releases, options.tree);
    if (options.client) {
        auto built = build_release(*options.client, options.tree, previous);
        if (!built.ok()) return fail(built.error());
        report.new_release = built.value().is_new;
        // The platform's earlier release makes way for the new one; those of other platforms stay.
        std::erase_if(releases, [&](const GameRelease& r) { return r.platform == options.client->platform; });
        releases.push_back(built.value().release);
    }

    const bool content_changed = !report.new_packs.empty() || !report.removed_packs.empty() ||
                                 !same_content(releases, previous.releases);
    std::string version;
    // A version given by the operator may be reused only for the same content. Giving a new one
    // for unchanged content is allowed and leads to a new manifest.
    if (options.version) {
        if (auto valid = check_plain_name("content version", *options.version); !valid.ok())
            return fail(valid.error());
        if (had_previous && *options.version == previous.version && content_changed) {
            return fail("content version " + previous.version +
                        " is already published with other content: give the new content a new version");
        }
        version = *options.version;
    } else {
        // Unchanged content keeps its version, so running publish twice does not make launchers
        // see a new one. A first publish or changed content is named after the time.
        version = had_previous && !content_changed ? previous.version : version_from_time(now);
    }
    // Only the packs marked new still have an empty version here.
    for (auto& pack : next_packs) {
        if (pack.pack_version.empty()) pack.pack_version = version;
    }

    // Stamps only go up, even for two publishes in one second or a clock set back: a launcher
    // refuses a signed manifest older than, or as old as but other than, the one it has.
    const std::uint64_t stamp = had_previous ? std::max<std::uint64_t>(now, previous.generated_at + 1) : now;
    // With a previous stamp of 1000, a publish at 1000 or at 900 gets 1001, and one at 2000 gets
    // 2000. On a first publish the stamp is the time itself.
    report.manifest = Manifest{version, stamp, std::move(next_packs), std::move(releases)};
    // A tree published before objects is written again with them, its content version kept.
    const bool objects_named =
        report.manifest.packs == previous.packs && report.manifest.releases == previous.releases;
    // The early way out needs the same content, the same version and the same object paths. If one
    // differs, the manifest has to be written again.
    if (had_previous && !content_changed && version == previous.version && objects_named) {
        // The manifest on disk is not rewritten, so the report must show its stamp and not the one
        // just worked out.
        report.manifest.generated_at = previous.generated_at;
        // A tree published before chunk indexes gets them; the manifest is not touched.
        for (const auto& pack : report.manifest.packs) {
            if (auto indexed = write_chunk_index(data_dir, pack); !indexed.ok()) return fail(indexed.error());
        }
        if (auto placed = place_objects(options.tree, report.manifest); !placed.ok())
            return fail(placed.error());
        // Signing an unchanged tree signs the bytes already served (the first signing of a tree).
        if (options.signing_key) {
            // The signature has to match the file as served, so its bytes are read and signed, not
            // a new encoding of the decoded manifest.
            auto served = common::read_file(manifest_path, zarvo::sync::max_manifest_size);
            if (!served.ok()) return fail(served.error());
            if (auto written = write_signature(manifest_path, served.value(), *options.signing_key);
                !written.ok()) {
                return fail(written.error());
            }
            report.manifest_signed = true;
        }
        // manifest_written is still false, which tells the caller that the served manifest did not
        // change.
        return report;
    }

    // Packs (and above, the archive) first, each with its chunk index; the manifest that names
    // them last.
    for (const PackFile* pack : to_copy) {
        if (auto placed = place_file(pack->path, data_dir / common::path_from_utf8(pack->name));
            !placed.ok()) {
            return fail(placed.error());
        }
    }
    // Goes over all packs, not just the copied ones, so an unchanged pack that lacks its index
    // gets one. place_objects needs the indexes and therefore comes after.
    for (const auto& pack : report.manifest.packs) {
        if (auto indexed = write_chunk_index(data_dir, pack); !indexed.ok()) return fail(indexed.error());
    }
    if (auto placed = place_objects(options.tree, report.manifest); !placed.ok()) return fail(placed.error());
    // Encoded once: the same bytes are signed, written and used to name the signature to keep. A
    // second encoding would have to be identical for the signature to hold.
    const std::string bytes = zarvo::sync::encode_manifest(report.manifest);
    if (options.signing_key) {
        // Signing comes before the manifest is written, so when it fails the publish ends with the
        // previous manifest still in place.
        if (auto written = write_signature(manifest_path, bytes, *options.signing_key); !written.ok())
            return fail(written.error());
        report.manifest_signed = true;
    }
    if (auto written = platform::write_file_atomic(manifest_path, bytes); !written.ok())
        return fail(written.error());
    report.manifest_written = true;
    // Only now is no served manifest naming them. The previous manifest's objects stay for the
    // passes that began on it.
    for (const auto& name : report.removed_packs) {
        // Errors are not looked at: the new manifest is already served, and a file that could not
        // be removed does not make the publish a failure.
        fs::remove(data_dir / common::path_from_utf8(name), ec);
        fs::remove(data_dir / common::path_from_utf8(name + ".chunks"), ec);
    }
    auto keep = objects_named_by(report.manifest, bytes);
    // Keeps what two manifests name. After publishes A, B and C the objects of B and C stay, and
    // those that only A named are removed. The previous manifest's own bytes are needed to name
    // its signature.
    if (had_previous) keep.merge(objects_named_by(previous, previous_bytes));
    remove_objects_but(options.tree, keep);
    return report;
}

}  // namespace publish
