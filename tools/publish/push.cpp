#include "push.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "common/file.h"
#include "common/fs.h"
#include "common/parallel.h"
#include "hash/hash.h"
#include "objects.h"
#include "signature/signature.h"
#include "sync/manifest.h"
#include "tree_lock.h"

namespace publish {
namespace {

using common::fail;
using common::Result;

constexpr const char* never_cached = "no-cache, no-store, must-revalidate";

// When an object may be shown to players: content first (with the signatures kept under their
// file's own BLAKE3, which name no other bytes), then the launcher's feeds, then the manifest, and
// last the signatures beside their files ("{file}.sig"), which launchers before the own-name
// signatures read: one of those between a manifest and its own would not match either.
enum class Stage { content, feed, manifest, signature_beside };

struct Planned {
    std::string key;  // under the prefix, '/' separated
    std::filesystem::path path;
    std::uint64_t size = 0;
    ObjectRules rules;
    Stage stage = Stage::content;
};

std::string content_type(std::string_view key) {
    if (key.ends_with(".zip")) return "application/zip";
    if (key.ends_with(".tar.zst")) return "application/zstd";
    if (key.ends_with(".json")) return "application/json";
    return "application/octet-stream";
}

// The cache rules README's nginx example gives the same paths.
ObjectRules rules_for(const std::string& key, Stage stage, std::string blake3) {
    std::string cache = "no-cache";
    if (key == "manifest" || key == "manifest.sig" ||
        (key.starts_with("launcher/") && stage != Stage::content))
        cache = never_cached;
    else if (key.starts_with("client/") || key.starts_with("objects/") || key.starts_with("signatures/") ||
             key.find("/signatures/") != std::string::npos)
        // Each of these names holds one content for ever.
        cache = "public, max-age=31536000, immutable";
    return ObjectRules{cache, content_type(key), std::move(blake3)};
}

// A file of the tree the manifest names, which must be there with the manifest's bytes.
Result<Planned> named_file(const std::filesystem::path& tree, const std::string& key, std::uint64_t size,
                           const std::string& blake3) {
    const std::string shown = common::path_to_utf8(tree);
    // The manifest's names are checked when it is decoded; a key is still never let out of the tree.
    if (key.empty() || key.front() == '/' || key.find("..") != std::string::npos ||
        key.find('\\') != std::string::npos)
        return fail(shown + " is not a published tree: the manifest names '" + key + "'");
    const auto path = tree / common::path_from_utf8(key);
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error)))
        return fail(shown + " is not a published tree: " + key + " is missing");
    auto digest = hash::blake3_file_hex(path);
    if (!digest.ok()) return fail(digest.error());
    if (digest.value() != blake3 || std::filesystem::file_size(path, error) != size)
        return fail(shown + " is not a published tree: " + key + " is not the file its manifest names");
    return Planned{key, path, size, rules_for(key, Stage::content, blake3), Stage::content};
}

// A file beside the named ones (a chunk index, a signature, the launcher's files), if it is there.
Result<std::optional<Planned>> extra_file(const std::filesystem::path& tree, const std::string& key,
                                          Stage stage) {
    const auto path = tree / common::path_from_utf8(key);
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error)))
        return std::optional<Planned>();
    auto digest = hash::blake3_file_hex(path);
    if (!digest.ok()) return fail(digest.error());
    return std::optional<Planned>(Planned{key, path, std::filesystem::file_size(path, error),
                                          rules_for(key, stage, digest.value()), stage});
}

// The tree's manifest and everything to push, in no order yet.
Result<std::pair<zarvo::sync::Manifest, std::vector<Planned>>> plan(const std::filesystem::path& tree) {
    const std::string shown = common::path_to_utf8(tree);
    auto bytes =
        common::read_file(tree / "manifest", zarvo::sync::max_manifest_size, common::File::Mode::read_named);
    if (!bytes.ok()) return fail(shown + " is not a published tree: manifest: " + bytes.error());
    auto manifest = zarvo::sync::decode_manifest(bytes.value());
    if (!manifest.ok()) return fail(shown + " is not a published tree: manifest: " + manifest.error());
    std::vector<Planned> planned;
    const auto add_extra = [&](const std::string& key, Stage stage) -> Result<void> {
        auto extra = extra_file(tree, key, stage);
        if (!extra.ok()) return fail(extra.error());
        if (extra.value()) planned.push_back(std::move(*extra.value()));
        return {};
    };
    const auto add_named = [&](const std::string& key, std::uint64_t size,
                               const std::string& blake3) -> Result<void> {
        auto file = named_file(tree, key, size, blake3);
        if (!file.ok()) return fail(file.error());
        planned.push_back(std::move(file).value());
        return {};
    };
    // An object: publishing makes it a hard link of the named file just planned, whose bytes were
    // hashed already; a copy is checked on its own.
    const auto add_object = [&](const Planned& named, const std::string& key) -> Result<void> {
        std::error_code error;
        if (!zarvo::sync::is_served_path(key) ||
            !std::filesystem::equivalent(named.path, tree / common::path_from_utf8(key), error))
            return add_named(key, named.size, named.rules.blake3);
        planned.push_back(Planned{key, tree / common::path_from_utf8(key), named.size,
                                  rules_for(key, Stage::content, named.rules.blake3), Stage::content});
        return {};
    };
    for (const auto& pack : manifest.value().packs) {
        if (auto added = add_named("data/" + pack.name, pack.compressed_size, pack.checksum_blake3);
            !added.ok())
            return fail(added.error());
        const Planned named = planned.back();  // (adding to `planned` moves its items)
        if (auto added = add_extra("data/" + pack.name + ".chunks", Stage::content); !added.ok())
            return fail(added.error());
        if (pack.object_path.empty()) continue;
        if (auto added = add_object(named, pack.object_path); !added.ok()) return fail(added.error());
        if (auto added = add_extra(pack.object_path + ".chunks", Stage::content); !added.ok())
            return fail(added.error());
    }
    for (const auto& release : manifest.value().releases) {
        if (auto added = add_named(release.archive_path, release.compressed_size, release.checksum_blake3);
            !added.ok())
            return fail(added.error());
        if (release.object_path.empty()) continue;
        const Planned named = planned.back();  // (add_object adds to `planned`)
        if (auto added = add_object(named, release.object_path); !added.ok()) return fail(added.error());
    }
    if (auto added = add_extra(signature::signature_name(bytes.value()), Stage::content); !added.ok())
        return fail(added.error());
    if (auto added = add_extra("manifest.sig", Stage::signature_beside); !added.ok())
        return fail(added.error());
    if (auto added = add_extra("manifest", Stage::manifest); !added.ok()) return fail(added.error());
    // The launcher's feeds ("releases.{channel}.json") name its packages: packages first, then
    // each feed's signature, then the feed.
    std::error_code error;
    const auto launcher = tree / "launcher";
    if (std::filesystem::is_directory(std::filesystem::symlink_status(launcher, error))) {
        for (auto it = std::filesystem::recursive_directory_iterator(launcher, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
            std::string key;
            for (const auto& part : it->path().lexically_relative(tree))
                key += (key.empty() ? "" : "/") + common::path_to_utf8(part);
            const std::string name = common::path_to_utf8(it->path().filename());
            const bool feed = name.starts_with("releases.") && name.ends_with(".json");
            const bool feed_signature = name.starts_with("releases.") && name.ends_with(".json.sig");
            if (auto added = add_extra(key, feed             ? Stage::feed
                                            : feed_signature ? Stage::signature_beside
                                                             : Stage::content);
                !added.ok())
                return fail(added.error());
        }
        if (error) return fail("reading " + common::path_to_utf8(launcher) + ": " + error.message());
    }
    return std::pair(std::move(manifest).value(), std::move(planned));
}

// Whether `a` comes after `b`: by its time, then, at the same time, by its version compared part
// by part ("1.10" after "1.9"), numbers as numbers.
bool is_newer(const zarvo::sync::Manifest& a, const zarvo::sync::Manifest& b) {
    if (a.generated_at != b.generated_at) return a.generated_at > b.generated_at;
    const auto parts = [](const std::string& version) {
        std::vector<std::string> out;
        std::string part;
        for (const char c : version + ".") {
            if (c != '.') {
                part += c;
                continue;
            }
            out.push_back(part);
            part.clear();
        }
        return out;
    };
    const auto left = parts(a.version);
    const auto right = parts(b.version);
    for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
        if (left[i] == right[i]) continue;
        const bool numbers = !left[i].empty() && !right[i].empty() &&
                             left[i].find_first_not_of("0123456789") == std::string::npos &&
                             right[i].find_first_not_of("0123456789") == std::string::npos;
        if (numbers && left[i].size() != right[i].size()) return left[i].size() > right[i].size();
        return left[i] > right[i];
    }
    return left.size() > right.size();
}

// The keys a manifest (these bytes) names: its packs with their chunk indexes, its client
// archives, their objects, its signature under its own name.
std::set<std::string> named_by(const zarvo::sync::Manifest& manifest, const std::string& bytes) {
    std::set<std::string> keys = objects_named_by(manifest, bytes);
    for (const auto& pack : manifest.packs) {
        keys.insert("data/" + pack.name);
        keys.insert("data/" + pack.name + ".chunks");
    }
    for (const auto& release : manifest.releases) keys.insert(release.archive_path);
    return keys;
}

// Whether a planned file still has the bytes the plan hashed.
Result<void> unchanged_since_plan(const Planned& item) {
    auto digest = hash::blake3_file_hex(item.path);
    std::error_code error;
    if (digest.ok() && digest.value() == item.rules.blake3 &&
        std::filesystem::file_size(item.path, error) == item.size)
        return {};
    return fail(changed_since_plan(item.key));
}

// The store's manifest, as bytes and decoded.
struct StoredManifest {
    zarvo::sync::Manifest manifest;
    std::string bytes;
};

// Runs `work` over the items on `jobs` threads; the first failure stops the rest and is returned.
template <class Item>
Result<void> each_parallel(std::vector<Item>& items, std::size_t jobs,
                           const std::function<Result<void>(Item&)>& work) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex first_failure_lock;
    std::string first_failure;
    auto ran = common::run_parallel(std::max<std::size_t>(1, std::min(jobs, items.size())), [&] {
        for (std::size_t i = next++; i < items.size() && !failed; i = next++) {
            if (auto done = work(items[i]); !done.ok()) {
                const std::lock_guard held(first_failure_lock);
                if (!failed.exchange(true)) first_failure = done.error();
            }
        }
    });
    if (failed) return fail(first_failure);
    // A worker that threw left its item unsent: the stage has failed, and no later stage runs.
    if (!ran.ok()) return fail(ran.error());
    return {};
}

class Pusher {
public:
    Pusher(S3Store& store, UploadJournal& journal, const PushOptions& options,
           const std::function<void(const std::string&)>& say)
        : store_(store), journal_(journal), options_(options), say_(say) {}

    Result<PushReport> run() {
        auto tree_lock = lock_tree(options_.tree);
        if (!tree_lock.ok()) return fail(tree_lock.error());
        auto planned = plan(options_.tree);
        if (!planned.ok()) return fail(planned.error());
        const zarvo::sync::Manifest& tree = planned.value().first;
        report_.version = tree.version;
        auto listed = store_.list();
        if (!listed.ok()) return fail(listed.error());
        std::map<std::string, ListedObject> stored;
        for (auto& object : listed.value()) stored.emplace(object.key, std::move(object));
        std::set<std::string> named;
        for (const Planned& item : planned.value().second) named.insert(item.key);
        // What the store's manifest names stays too: a pass that began on it must complete.
        auto current = store_manifest();
        if (!current.ok()) return fail(current.error());
        if (current.value()) {
            if (auto fresh = check_not_stale(current.value()->manifest, tree); !fresh.ok())
                return fail(fresh.error());
            named.merge(named_by(current.value()->manifest, current.value()->bytes));
        }

        for (const Stage stage : {Stage::content, Stage::feed, Stage::manifest, Stage::signature_beside}) {
            // What players are shown after the content must be what was planned: anything that
            // rewrote the tree meanwhile stops the push while only unnamed content went up. (Each
            // upload is checked again as it is read for sending.)
            if (stage == Stage::feed) {
                for (const Planned& item : planned.value().second)
                    if (item.stage != Stage::content)
                        if (auto same = unchanged_since_plan(item); !same.ok()) return fail(same.error());
            }
            // Small objects side by side, then each large one with its parts side by side.
            std::vector<Planned> small;
            std::vector<Planned> large;
            for (const Planned& item : planned.value().second)
                if (item.stage == stage)
                    (item.size > options_.multipart_above ? large : small).push_back(item);
            const std::function<Result<void>(Planned&)> send = [&](Planned& item) {
                return send_if_changed(item, stored);
            };
            if (auto sent = each_parallel(small, options_.jobs, send); !sent.ok()) return fail(sent.error());
            for (Planned& item : large) {
                if (auto sent = send(item); !sent.ok()) return fail(sent.error());
            }
        }
        if (options_.prune) {
            if (auto pruned = prune(stored, named); !pruned.ok()) return fail(pruned.error());
        }
        return report_;
    }

private:
    // The manifest the store serves now; nothing when there is none, or it cannot be read as one
    // (it is replaced either way).
    Result<std::optional<StoredManifest>> store_manifest() {
        auto bytes = store_.get("manifest", zarvo::sync::max_manifest_size);
        if (!bytes.ok()) return fail(bytes.error());
        if (!bytes.value()) return std::optional<StoredManifest>();
        auto decoded = zarvo::sync::decode_manifest(*bytes.value());
        if (!decoded.ok()) {
            said("the store's manifest cannot be read (" + decoded.error() + "): it is replaced");
            return std::optional<StoredManifest>();
        }
        return std::optional<StoredManifest>(
            StoredManifest{std::move(decoded).value(), std::move(*bytes.value())});
    }

    // A push from an older tree (an old checkout, a second machine) would take players back, and
    // signing launchers would refuse what it wrote: refused unless forced.
    Result<void> check_not_stale(const zarvo::sync::Manifest& current,
                                 const zarvo::sync::Manifest& tree) const {
        if (options_.force || !is_newer(current, tree)) return {};
        return fail("the store holds a newer manifest (version " + current.version + ", generated at " +
                    std::to_string(current.generated_at) + ") than the tree (version " + tree.version +
                    ", generated at " + std::to_string(tree.generated_at) +
                    "); nothing was written (--force replaces it)");
    }

    Result<void> send_if_changed(const Planned& item, const std::map<std::string, ListedObject>& stored) {
        if (const auto there = stored.find(item.key);
            there != stored.end() && there->second.size == item.size) {
            auto blake3 = store_.stored_blake3(item.key);
            if (!blake3.ok()) return fail(blake3.error());
            if (blake3.value() == item.rules.blake3) {
                const std::lock_guard held(report_lock_);
                ++report_.unchanged;
                return {};
            }
        }
        if (options_.dry_run) {
            said("would send " + item.key + " (" + std::to_string(item.size) + " bytes)");
            return {};
        }
        auto sent = item.size > options_.multipart_above
                        ? send_in_parts(item)
                        : store_.put(item.key, net::FilePart{item.path, 0, item.size}, item.rules);
        if (!sent.ok()) return fail(sent.error());
        said("sent " + item.key + " (" + std::to_string(item.size) + " bytes)");
        const std::lock_guard held(report_lock_);
        report_.sent.push_back(item.key);
        report_.bytes_sent += item.size;
        return {};
    }

    std::string journal_id(const std::string& key) const {
        const StoreAddress& at = store_.address();
        return at.endpoint + "\n" + at.bucket + "\n" + at.prefix + key;
    }

    // One upload in parts: the parts a cut push had the store confirm are not sent again.
    Result<void> send_in_parts(const Planned& item) {
        const std::string id = journal_id(item.key);
        for (int attempt = 0;; ++attempt) {
            auto record = journal_.find(id);
            if (record && (record->blake3 != item.rules.blake3 || record->part_size != options_.part_size)) {
                // Parts of another file: that upload is abandoned, so the store frees them.
                if (auto aborted = store_.abort_upload(item.key, record->upload_id); !aborted.ok())
                    said("could not abandon the earlier upload of " + item.key + ": " + aborted.error());
                record.reset();
            }
            if (record) {
                said("resuming the upload of " + item.key + ": " + std::to_string(record->parts.size()) +
                     " parts already there");
            } else {
                auto started = store_.start_upload(item.key, item.rules);
                if (!started.ok()) return fail(started.error());
                record = UploadRecord{started.value(), item.rules.blake3, options_.part_size, {}};
                if (auto kept = journal_.keep(id, *record); !kept.ok()) return fail(kept.error());
            }
            auto finished = send_parts(item, id, *record);
            if (finished.ok()) return journal_.forget(id);
            // A Complete whose answer was lost, asked again, meets NoSuchUpload (S3) or another
            // error (other stores), though the store completed it: the object there with this
            // file's BLAKE3 is this upload, and nothing is sent again.
            if (auto there = store_.stored_blake3(item.key);
                there.ok() && there.value() == item.rules.blake3) {
                said("the upload of " + item.key + " was completed already");
                return journal_.forget(id);
            }
            // A store that no longer has the upload (expired, aborted elsewhere): once, from the start.
            const bool gone = finished.error().find("NoSuchUpload") != std::string::npos ||
                              finished.error().find("InvalidPart") != std::string::npos;
            if (attempt > 0 || !gone) return fail(finished.error());
            if (auto forgotten = journal_.forget(id); !forgotten.ok()) return fail(forgotten.error());
        }
    }

    Result<void> send_parts(const Planned& item, const std::string& id, UploadRecord& record) {
        const auto count = static_cast<int>((item.size + record.part_size - 1) / record.part_size);
        std::vector<int> missing;
        for (int number = 1; number <= count; ++number)
            if (!record.parts.contains(number)) missing.push_back(number);
        std::mutex record_lock;
        const std::function<Result<void>(int&)> send = [&](int& number) -> Result<void> {
            const std::uint64_t offset = static_cast<std::uint64_t>(number - 1) * record.part_size;
            auto etag = store_.upload_part(
                item.key, record.upload_id, number,
                net::FilePart{item.path, offset, std::min(record.part_size, item.size - offset)});
            if (!etag.ok()) return fail(etag.error());
            const std::lock_guard held(record_lock);
            record.parts[number] = etag.value();
            return journal_.keep(id, record);
        };
        if (auto sent = each_parallel(missing, options_.jobs, send); !sent.ok()) return fail(sent.error());
        std::vector<Part> parts;
        for (const auto& [number, etag] : record.parts)
            if (number <= count) parts.push_back({number, etag});
        // Each part's bytes were checked by the store against the SHA-256 read with them; the
        // whole is checked against the plan before it becomes the object.
        if (auto same = unchanged_since_plan(item); !same.ok()) return fail(same.error());
        return store_.finish_upload(item.key, record.upload_id, parts);
    }

    Result<void> prune(const std::map<std::string, ListedObject>& stored,
                       const std::set<std::string>& named) {
        const auto previous = stored.find("manifest");
        if (previous == stored.end()) return {};
        for (const auto& [key, object] : stored) {
            const bool ours = key.starts_with("data/") || key.starts_with("client/") ||
                              key.starts_with("objects/") || key.starts_with("signatures/");
            if (named.contains(key) || !ours) continue;
            if (object.last_modified.empty() || object.last_modified >= previous->second.last_modified)
                continue;
            if (options_.dry_run) {
                said("would remove " + key);
                continue;
            }
            if (auto removed = store_.remove(key); !removed.ok()) return fail(removed.error());
            said("removed " + key);
            report_.removed.push_back(key);
        }
        return {};
    }

    void said(const std::string& line) {
        const std::lock_guard held(say_lock_);
        if (say_) say_(line);
    }

    S3Store& store_;
    UploadJournal& journal_;
    const PushOptions& options_;
    const std::function<void(const std::string&)>& say_;
    std::mutex say_lock_;
    std::mutex report_lock_;
    PushReport report_;
};

}  // namespace

Result<PushReport> push_tree(S3Store& store, UploadJournal& journal, const PushOptions& options,
                             const std::function<void(const std::string&)>& say) {
    return Pusher(store, journal, options, say).run();
}

}  // namespace publish
