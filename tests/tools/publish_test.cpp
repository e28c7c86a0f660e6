// zarvo-publish's tree: what the launcher downloads after each publish, and what it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "client_archive.h"
#include "common/fs.h"
#include "hash/hash.h"
#include "inspect.h"
#include "pack_names.h"
#include "publish.h"
#include "signing.h"
#include "support/temp_dir.h"
#include "sync/archive.h"
#include "sync/chunk_index.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

// Each test gets its own temporary folder holding the inputs (packs and client) and the output
// (tree), and drives the publisher through options(), run() and published(). A test changes the
// input files, publishes again with a time it picks, and compares the report with what is on disk.
// The member order matters: dir must come first, because the other paths are built from it.
struct Publishing : ::testing::Test {
    TempDir dir;
    fs::path packs = dir / "packs";
    fs::path client = dir / "client";
    fs::path tree = dir / "tree";

    // Writes only the inputs. The tree folder is not created here, so the first publish starts
    // from nothing.
    void SetUp() override {
        write_text(packs / "mundo.pak", "mundo v1");
        write_text(packs / "textos.pak", "textos v1");
        write_text(client / "bin" / "game", "#!/bin/sh\n");
        // Sets the owner's execute bit, which the archive test expects to find again after
        // unpacking; readme.txt stays without it as the counterpart.
        fs::permissions(client / "bin" / "game", fs::perms::owner_all);
        write_text(client / "readme.txt", "hola");
    }

    // The argument is the client's version. The content version, result.version, is left at its
    // default, in which case the first publish derives it from the time; tests that need a fixed
    // one set it themselves.
    publish::PublishOptions options(std::string client_version = "1.0.0",
                                    publish::ArchiveFormat format = publish::ArchiveFormat::tar_zst) {
        publish::PublishOptions result;
        result.packs = packs;
        result.tree = tree;
        result.client =
            publish::ClientBuild{client, std::move(client_version), "bin/game", "linux_x86_64", format};
        return result;
    }

    // The time is an argument, never the real clock, so stamps can be checked exactly. A failed
    // publish is recorded and gives an empty report, letting the test go on; tests that expect a
    // refusal therefore call publish_tree directly.
    publish::PublishReport run(const publish::PublishOptions& given, std::uint64_t now) {
        auto report = publish::publish_tree(given, now);
        EXPECT_TRUE(report.ok()) << report.error();
        return report.ok() ? report.value() : publish::PublishReport{};
    }

    // Reads the manifest back from the tree instead of trusting the report, so it shows what a
    // launcher would be served.
    zarvo::sync::Manifest published() {
        auto manifest = publish::read_manifest(tree / "manifest");
        EXPECT_TRUE(manifest.ok()) << manifest.error();
        return manifest.ok() ? manifest.value() : zarvo::sync::Manifest{};
    }

    // The result refers into the manifest passed in, so it is valid only as long as that manifest
    // lives. With a temporary, copy the needed field within the same expression.
    const zarvo::sync::DataPack& pack(const zarvo::sync::Manifest& manifest, const std::string& name) {
        for (const auto& p : manifest.packs) {
            if (p.name == name) return p;
        }
        // A missing pack still needs something to refer to. This static outlives the call, so the
        // test can record the failure and carry on.
        static const zarvo::sync::DataPack none;
        ADD_FAILURE() << "no pack " << name;
        return none;
    }

    // Nothing half-written is left beside the published files.
    void expect_no_staging_files() {
        // The iterator throws if the tree does not exist, so call this only after a publish has
        // created it.
        for (const auto& entry : fs::recursive_directory_iterator(tree)) {
            EXPECT_EQ(entry.path().string().find(".publishing"), std::string::npos) << entry.path();
        }
    }
};

TEST_F(Publishing, FirstPublishWritesManifestPacksAndArchive) {
    const auto report = run(options(), 1'765'000'000);
    EXPECT_TRUE(report.manifest_written);
    const auto manifest = published();
    EXPECT_EQ(manifest, report.manifest);
    // 1'765'000'000 seconds are 20'428 whole days and 20'800 seconds, which gives 2025-12-06 at
    // 05:46:40.
    EXPECT_EQ(manifest.version, "20251206.054640");  // the publish time, UTC
    EXPECT_EQ(manifest.generated_at, 1'765'000'000u);
    ASSERT_EQ(manifest.packs.size(), 2u);
    for (const auto& p : manifest.packs) {
        EXPECT_EQ(read_text(tree / "data" / p.name), read_text(packs / p.name));
        EXPECT_EQ(p.checksum_blake3, hash::blake3_hex(read_text(packs / p.name)));
        // Packs are served byte for byte as they were given, so the compressed size is simply the
        // size of the source file.
        EXPECT_EQ(p.compressed_size, fs::file_size(packs / p.name));
        // On a first publish every pack is new, so each takes the manifest's own version.
        EXPECT_EQ(p.pack_version, manifest.version);
        // Its chunk index beside it, for this pack's bytes.
        auto index = zarvo::sync::decode_chunk_index(read_text(tree / "data" / (p.name + ".chunks")),
                                                     p.compressed_size);
        ASSERT_TRUE(index.ok()) << index.error();
        // The chunks are computed afresh from the published file, so an index made from other
        // bytes would not match.
        EXPECT_EQ(index.value().chunks, zarvo::sync::chunk_file(tree / "data" / p.name).value());
    }
    ASSERT_EQ(manifest.releases.size(), 1u);
    const auto& release = manifest.releases[0];
    EXPECT_EQ(release.platform, "linux_x86_64");
    EXPECT_EQ(release.version, "1.0.0");
    EXPECT_EQ(release.archive_path, "client/1.0.0/client.tar.zst");
    EXPECT_EQ(release.executable, "bin/game");
    const fs::path archive = tree / "client" / "1.0.0" / "client.tar.zst";
    // The digest and size are those of the archive file itself, not of the files packed in it.
    EXPECT_EQ(release.checksum_blake3, hash::blake3_file_hex(archive).value());
    EXPECT_EQ(release.compressed_size, fs::file_size(archive));
    expect_no_staging_files();
}

// Writes an archive in each format and unpacks it with the sync library's extract_archive, so the
// writer and the reader are checked against each other. The extractor is given only the path and
// is not told the format.
TEST_F(Publishing, ArchivesUnpackWithTheLaunchersExtractor) {
    for (auto format : {publish::ArchiveFormat::tar_zst, publish::ArchiveFormat::zip}) {
        TempDir out;
        const fs::path archive = out / std::string(publish::archive_file_name(format));
        ASSERT_TRUE(publish::write_client_archive(client, archive, format).ok());
        ASSERT_TRUE(zarvo::sync::extract_archive(archive, out / "unpacked").ok()) << archive;
        EXPECT_EQ(read_text(out / "unpacked" / "readme.txt"), "hola");
        // The mode must survive both ways: the game stays executable, and readme.txt must not
        // become so. An extractor that marked everything executable would pass the first check and
        // fail the second.
        const auto mode = fs::status(out / "unpacked" / "bin" / "game").permissions();
        EXPECT_NE(mode & fs::perms::owner_exec, fs::perms::none) << archive;
        EXPECT_EQ(fs::status(out / "unpacked" / "readme.txt").permissions() & fs::perms::owner_exec,
                  fs::perms::none);
    }
}

// The second publish comes 500 seconds later with the same inputs. The time alone is no change, so
// neither a new stamp nor a version derived from it may reach the manifest, which stays the same
// byte for byte.
TEST_F(Publishing, RepublishingNothingChangedWritesNothing) {
    run(options(), 1'765'000'000);
    const std::string before = read_text(tree / "manifest");
    const auto report = run(options(), 1'765'000'500);
    EXPECT_FALSE(report.manifest_written);
    EXPECT_TRUE(report.new_packs.empty());
    EXPECT_EQ(read_text(tree / "manifest"), before);
}

// Stamps only go up: two publishes in one second, or a clock set back, still give each new
// manifest a later time than the one before (launchers refuse an equal time with other content).
TEST_F(Publishing, EachNewManifestIsStampedLaterThanTheLast) {
    run(options(), 1'765'000'000);
    write_text(packs / "mundo.pak", "mundo v2");
    auto given = options();
    given.version = "2";
    // The stamp is the later of the given time and the last stamp plus one. The same second gives
    // ...001, and the next publish, with a clock set back by 1'000'000 seconds, gives ...002.
    EXPECT_EQ(run(given, 1'765'000'000).manifest.generated_at, 1'765'000'001u);
    write_text(packs / "mundo.pak", "mundo v3");
    given.version = "3";
    EXPECT_EQ(run(given, 1'764'000'000).manifest.generated_at, 1'765'000'002u);
    EXPECT_EQ(published().generated_at, 1'765'000'002u);
    write_text(packs / "mundo.pak", "mundo v4");
    given.version = "4";
    // Once the clock is ahead of the last stamp again, its time is used as it is.
    EXPECT_EQ(run(given, 1'766'000'000).manifest.generated_at, 1'766'000'000u);
}

// A pack's pack_version is the content version under which its present bytes were first published.
// Changed and new packs take "2", while textos.pak keeps the one from the first publish, because
// bytes are compared and not the fact that the file was written again.
TEST_F(Publishing, OneChangedPackGetsANewVersionTheOthersKeepTheirs) {
    const auto first = run(options(), 1'765'000'000).manifest;
    write_text(packs / "mundo.pak", "mundo v2");
    write_text(packs / "nuevo.pak", "nuevo");
    fs::remove(packs / "textos.pak");
    write_text(packs / "textos.pak", "textos v1");  // rewritten, same bytes
    auto given = options();
    given.version = "2";
    const auto report = run(given, 1'765'000'100);
    // The lists are compared in order as well, here by name.
    EXPECT_EQ(report.new_packs, (std::vector<std::string>{"mundo.pak", "nuevo.pak"}));
    EXPECT_EQ(report.unchanged_packs, (std::vector<std::string>{"textos.pak"}));
    const auto manifest = published();
    EXPECT_EQ(manifest.version, "2");
    EXPECT_EQ(pack(manifest, "mundo.pak").pack_version, "2");
    EXPECT_EQ(pack(manifest, "nuevo.pak").pack_version, "2");
    EXPECT_EQ(pack(manifest, "textos.pak").pack_version, pack(first, "textos.pak").pack_version);
    EXPECT_EQ(read_text(tree / "data" / "mundo.pak"), "mundo v2");
    // The client was not touched, so publishing 1.0.0 again with the same content is accepted and
    // its release entry stays exactly as it was.
    EXPECT_EQ(manifest.releases, first.releases);
}

// Every pack and archive is also served under its BLAKE3, a name whose bytes never change; the
// previous publish's objects stay for passes that began on it, older ones go, and files that are
// not the publisher's are left alone.
TEST_F(Publishing, BytesAreKeptUnderTheirDigestForOnePublishBack) {
    // Reads the manifest anew on each call, so the same pack name gives a different path after
    // each publish. The path is returned as a copy, since the manifest it comes from is a
    // temporary.
    const auto object_of = [&](const std::string& name) { return pack(published(), name).object_path; };
    run(options(), 1'765'000'000);
    const std::string first = object_of("mundo.pak");
    EXPECT_EQ(first, "objects/" + hash::blake3_hex("mundo v1"));
    EXPECT_EQ(read_text(tree / first), "mundo v1");
    // The chunk index is kept beside the object too, so the pair can be used together under the
    // digest name.
    EXPECT_EQ(read_text(tree / (first + ".chunks")), read_text(tree / "data" / "mundo.pak.chunks"));
    const auto release = published().releases.at(0);
    EXPECT_EQ(read_text(tree / release.object_path), read_text(tree / release.archive_path));
    // This name is not a digest, so the clean-up of old objects must pass it by.
    write_text(tree / "objects" / "notes.txt", "the operator's");

    write_text(packs / "mundo.pak", "mundo v2");
    // The current manifest now names v2 and the one before it names v1, so both objects have to be
    // there.
    run(options(), 1'765'000'100);
    const std::string second = object_of("mundo.pak");
    EXPECT_EQ(read_text(tree / second), "mundo v2");
    EXPECT_EQ(read_text(tree / first), "mundo v1");  // the manifest before still names it

    write_text(packs / "mundo.pak", "mundo v3");
    // Now v3 is current and v2 is one publish back. No manifest in that window names v1, so its
    // object goes together with its chunk index.
    run(options(), 1'765'000'200);
    EXPECT_FALSE(fs::exists(tree / first));
    EXPECT_FALSE(fs::exists(tree / (first + ".chunks")));
    EXPECT_EQ(read_text(tree / second), "mundo v2");
    // The client archive's object is as old as v1 but still named by the current manifest: what
    // counts is being named, not age.
    EXPECT_EQ(read_text(tree / release.object_path), read_text(tree / release.archive_path));
    EXPECT_TRUE(fs::exists(tree / "objects" / "notes.txt"));
    expect_no_staging_files();
}

// A tree published before objects gets them at the next publish, its content version kept.
TEST_F(Publishing, ATreeWithoutObjectsGetsThem) {
    run(options(), 1'765'000'000);
    auto manifest = published();
    // Turns the tree into one without objects: the paths are cleared in the manifest here, and the
    // folder itself is removed below. Both must go, or the manifest and the disk would disagree.
    for (auto& p : manifest.packs) p.object_path.clear();
    for (auto& r : manifest.releases) r.object_path.clear();
    write_text(tree / "manifest", zarvo::sync::encode_manifest(manifest));
    fs::remove_all(tree / "objects");
    const auto report = run(options(), 1'765'000'100);
    // No pack or client content changed, yet the manifest has to be written again to carry the
    // object paths. The content version stays, because the content is the same.
    EXPECT_TRUE(report.manifest_written);
    EXPECT_EQ(published().version, manifest.version);
    EXPECT_EQ(read_text(tree / pack(published(), "textos.pak").object_path), "textos v1");
}

// A pack is removed by taking it out of the packs folder; no option names it. The publisher
// notices by comparing the folder with the last manifest.
TEST_F(Publishing, RemovedPacksLeaveTheManifestAndTheTree) {
    run(options(), 1'765'000'000);
    fs::remove(packs / "textos.pak");
    const auto report = run(options(), 1'765'000'100);
    EXPECT_EQ(report.removed_packs, (std::vector<std::string>{"textos.pak"}));
    EXPECT_EQ(published().packs.size(), 1u);
    // The file under data/ and its chunk index go at once, in the same publish that drops the pack
    // from the manifest.
    EXPECT_FALSE(fs::exists(tree / "data" / "textos.pak"));
    EXPECT_FALSE(fs::exists(tree / "data" / "textos.pak.chunks"));
}

// The manifest holds one release per platform here. Publishing Linux 1.1.0 replaces the Linux
// 1.0.0 entry and leaves the Windows one alone, so two entries remain after three publishes.
TEST_F(Publishing, ANewClientReleaseKeepsTheOldArchiveAndOtherPlatforms) {
    run(options(), 1'765'000'000);
    auto windows = options("1.0.0", publish::ArchiveFormat::zip);
    // The same client version may exist for several platforms. Both archives land in client/1.0.0,
    // where their file names, client.tar.zst and client.zip, keep them apart.
    windows.client->platform = "windows_x86_64";
    run(windows, 1'765'000'050);
    write_text(client / "bin" / "game", "#!/bin/sh\necho v2\n");
    const auto report = run(options("1.1.0"), 1'765'000'100);
    EXPECT_TRUE(report.new_release);
    const auto manifest = published();
    ASSERT_EQ(manifest.releases.size(), 2u);
    EXPECT_EQ(manifest.releases[0].archive_path, "client/1.0.0/client.zip");
    EXPECT_EQ(manifest.releases[1].archive_path, "client/1.1.0/client.tar.zst");
    EXPECT_TRUE(fs::exists(tree / "client" / "1.0.0" / "client.tar.zst"));  // players mid-download
    // A new client build does not make any pack count as new.
    EXPECT_TRUE(report.new_packs.empty());
}

// Publishes once, then tries four publishes that must fail. The manifest is compared only at the
// end, which covers all four: none of them may change it or leave staging files behind.
TEST_F(Publishing, RefusesWhatWouldMisleadTheLauncher) {
    run(options(), 1'765'000'000);
    const std::string before = read_text(tree / "manifest");

    // A changed build under a version already published.
    write_text(client / "bin" / "game", "#!/bin/sh\necho changed\n");
    auto same_client = publish::publish_tree(options(), 1'765'000'100);
    ASSERT_FALSE(same_client.ok());
    EXPECT_EQ(
        same_client.error(),
        "client version 1.0.0 is already published for linux_x86_64 with other content: publish the new "
        "build under a new client version");

    // Changed content under the content version already published.
    auto given = options("1.1.0");
    // The client version is already 1.1.0 here, so the check on a reused client version passes and
    // the reused content version is what gets refused.
    given.version = published().version;
    auto same_version = publish::publish_tree(given, 1'765'000'100);
    ASSERT_FALSE(same_version.ok());
    EXPECT_NE(same_version.error().find("is already published with other content"), std::string::npos);

    // A folder among the packs; an executable outside the build.
    fs::create_directories(packs / "extra");
    auto folder = publish::publish_tree(options("1.1.0"), 1'765'000'100);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error(), "data pack 'extra' is not a plain file: the packs folder holds files only");
    // Removed so that the next publish can fail only because of its executable.
    fs::remove(packs / "extra");
    auto outside = options("1.1.0");
    // The path is relative to the client folder, so this one points to a file beside the build,
    // which the archive would not hold.
    outside.client->executable = "../game";
    ASSERT_FALSE(publish::publish_tree(outside, 1'765'000'100).ok());

    // Covers each refusal above, since a write by any one of them would show here.
    EXPECT_EQ(read_text(tree / "manifest"), before);
    expect_no_staging_files();
}

// Checks names alone, without any files. An accepted name has an empty expected error; each other
// case gives the full message, so the wording is fixed as well.
TEST(PackNames, PlainFileNamesOnly) {
    struct Case {
        std::string name;
        std::string error;  // empty: accepted
    };
    // Reserved names are matched whatever their case and extension: "con.pak" is refused like
    // "COM1". Letters outside ASCII are fine as long as the name is valid UTF-8; the message for
    // invalid UTF-8 leaves the name out.
    const Case cases[] = {
        {"mundo.pak", ""},
        {"texturas de ñandú.pak", ""},
        {"", "data pack name '' is not a file name"},
        {"..", "data pack name '..' is not a file name"},
        {"a/b.pak", "data pack name 'a/b.pak' holds '/': it must be a plain file name"},
        {"a\\b.pak", "data pack name 'a\\b.pak' holds '\\': it must be a plain file name"},
        {"c:x.pak", "data pack name 'c:x.pak' holds ':': it must be a plain file name"},
        {"tab\t.pak", "data pack name 'tab\t.pak' holds a control character"},
        {"pack.", "data pack name 'pack.' ends with a dot or a space"},
        {"con.pak", "data pack name 'con.pak' is reserved on Windows"},
        {"COM1", "data pack name 'COM1' is reserved on Windows"},
        {"version.txt", "data pack name 'version.txt' is one of the launcher's own files"},
        {"manifest.pb", "data pack name 'manifest.pb' is one of the launcher's own files"},
        {"a.pak.download",
         "data pack name 'a.pak.download' ends with \".download\", the launcher's partial files"},
        {"a.pak.chunks", "data pack name 'a.pak.chunks' ends with \".chunks\", the packs' chunk indexes"},
        {std::string("bad\xff"), "data pack name is not UTF-8"},
    };
    for (const auto& c : cases) {
        const auto result = publish::check_pack_name(c.name);
        EXPECT_EQ(result.ok() ? "" : result.error(), c.error) << c.name;
    }
}

TEST(Inspect, ShowsEveryField) {
    // The values are given by position, so adding or reordering members of these structs shifts
    // them; several neighbours share a type, and the compiler may not notice.
    zarvo::sync::Manifest manifest{
        "7",
        0,
        {{"a.pak", "3", "ab", 10, 10, "objects/ab"}},
        {{"linux_x86_64", "1.0", "client/1.0/client.zip", "cd", 20, "bin/game", ""}}};
    // An empty object_path gets no line: the pack shows its own, the release ends at its
    // executable. Time 0 is printed as the start of 1970.
    EXPECT_EQ(publish::describe_manifest(manifest),
              "version: 7\n"
              "generated_at: 0 (1970-01-01 00:00:00 UTC)\n"
              "packs: 1\n"
              "  - name: a.pak\n"
              "    pack_version: 3\n"
              "    checksum_blake3: ab\n"
              "    compressed_size: 10\n"
              "    uncompressed_size: 10\n"
              "    object_path: objects/ab\n"
              "releases: 1\n"
              "  - platform: linux_x86_64\n"
              "    version: 1.0\n"
              "    archive_path: client/1.0/client.zip\n"
              "    checksum_blake3: cd\n"
              "    compressed_size: 20\n"
              "    executable: bin/game\n");
}

}  // namespace

namespace {

// Adds a key folder beside the publishing fixture's inputs and tree. No keys exist after SetUp, so
// a test must call generate_keys before it uses key_pem(), public_keys() or
// expect_signed_manifest().
struct Signing : Publishing {
    fs::path keys = dir / "keys";

    // Gives the private key's PEM text, the form that both the signing_key option and
    // write_signature take. A failed read is recorded and gives an empty string.
    std::string key_pem() {
        auto pem = publish::read_signing_key(keys / publish::private_key_name);
        EXPECT_TRUE(pem.ok()) << pem.error();
        return pem.ok() ? pem.value() : std::string();
    }

    // Parses the public key file as generate_keys wrote it, so these tests also show that the
    // written form can be read back.
    signature::Keys public_keys() {
        return signature::parse_keys(read_text(keys / publish::public_key_name)).value();
    }

    // Signed under its own name and beside it.
    void expect_signed_manifest() {
        // The signature covers the manifest's exact bytes, so the file is read raw and not decoded
        // and encoded again. The second name is worked out from those same bytes, and both
        // signature files must hold the same content.
        const std::string manifest = read_text(tree / "manifest");
        EXPECT_TRUE(signature::verify(manifest, read_text(tree / "manifest.sig"), public_keys()).ok());
        EXPECT_EQ(read_text(tree / signature::signature_name(manifest)), read_text(tree / "manifest.sig"));
    }
};

TEST_F(Signing, KeygenWritesAnOwnerOnlyPrivateKeyAndNeverReplacesOne) {
    auto made = publish::generate_keys(keys);
    ASSERT_TRUE(made.ok()) << made.error();
    // The function returns the public key without the line ending that the file has.
    EXPECT_EQ(read_text(keys / publish::public_key_name), made.value() + "\n");
    // The mask leaves only the permission bits for owner, group and others. What remains must be
    // exactly 0600, so an extra bit fails as much as a missing one.
    EXPECT_EQ(fs::status(keys / publish::private_key_name).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Kept to show that the refused second call leaves the first key's bytes alone. Replacing them
    // would make signatures that nobody holding the old public key could verify.
    const std::string first_key = read_text(keys / publish::private_key_name);

    const auto again = publish::generate_keys(keys);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), common::path_to_utf8(keys / publish::private_key_name) +
                                 " already exists: a key is never replaced");
    EXPECT_EQ(read_text(keys / publish::private_key_name), first_key);
    // The refusal leaves no temporary key file in the folder either.
    EXPECT_FALSE(fs::exists(keys / "zarvo-content.key.tmp"));

    write_text(dir / "not-a-key", "hello");
    EXPECT_EQ(publish::read_signing_key(dir / "not-a-key").error(),
              "the signing key " + common::path_to_utf8(dir / "not-a-key") +
                  " is not an Ed25519 private key in PEM form");
}

// Publishes three times with the key: a first time, after a change, and with nothing changed. The
// signature on disk must match the manifest after each one, since one left over from the manifest
// before would not verify.
TEST_F(Signing, EveryPublishSignsTheManifestItServes) {
    ASSERT_TRUE(publish::generate_keys(keys).ok());
    auto signed_options = options();
    signed_options.signing_key = key_pem();
    EXPECT_TRUE(run(signed_options, 1000).manifest_signed);
    expect_signed_manifest();

    write_text(packs / "mundo.pak", "mundo v2");
    EXPECT_TRUE(run(signed_options, 2000).manifest_signed);
    expect_signed_manifest();

    // Nothing changed: the manifest stays, and its signature is written for it all the same (the
    // first signing of a tree published before).
    fs::remove(tree / "manifest.sig");
    const auto unchanged = run(signed_options, 3000);
    // The two flags are independent: a publish can sign without writing the manifest.
    EXPECT_FALSE(unchanged.manifest_written);
    EXPECT_TRUE(unchanged.manifest_signed);
    expect_signed_manifest();
}

TEST_F(Signing, ASignedTreeIsNotRepublishedWithoutTheKey) {
    ASSERT_TRUE(publish::generate_keys(keys).ok());
    auto signed_options = options();
    signed_options.signing_key = key_pem();
    (void)run(signed_options, 1000);
    const std::string manifest = read_text(tree / "manifest");

    write_text(packs / "mundo.pak", "mundo v2");
    // These options carry no key, while the tree has a manifest.sig. Going on would put a new
    // manifest beside a signature made for the old one.
    const auto refused = publish::publish_tree(options(), 2000);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "the published manifest is signed (" +
                                   common::path_to_utf8(tree / "manifest.sig") +
                                   "): give --sign-key, or remove the signature to stop signing");
    // The refusal comes before the manifest is touched, so the old manifest and its signature
    // still belong together.
    EXPECT_EQ(read_text(tree / "manifest"), manifest);
    expect_signed_manifest();
}

// Signing is not tied to manifests: a JSON file is signed and described in the same way, with the
// signature in a file named after it plus ".sig".
TEST_F(Signing, InspectReportsTheSignature) {
    ASSERT_TRUE(publish::generate_keys(keys).ok());
    write_text(dir / "feed.json", R"({"Assets": []})");
    const std::string feed = read_text(dir / "feed.json");
    const auto none = publish::describe_signature(dir / "feed.json", feed, public_keys());
    // A missing signature is an ordinary answer in value(), not an error.
    EXPECT_EQ(none.value(), "signature: none (no feed.json.sig)");

    ASSERT_TRUE(publish::write_signature(dir / "feed.json", feed, key_pem()).ok());
    // Takes the first 64 characters of the key file, which leaves out the newline at its end.
    EXPECT_EQ(publish::describe_signature(dir / "feed.json", feed, public_keys()).value(),
              "signature: valid, by " + read_text(keys / publish::public_key_name).substr(0, 64));
    // With no keys to check against, the signature is only reported as present, never as valid.
    EXPECT_EQ(publish::describe_signature(dir / "feed.json", feed, {}).value(),
              "signature: present, not checked (give --public-key to check it)");
    // One added space is enough to break the signature. Unlike a missing or unchecked one, an
    // invalid signature comes back as an error.
    EXPECT_EQ(publish::describe_signature(dir / "feed.json", feed + " ", public_keys()).error(),
              "signature: invalid: the signature is not by the trusted key");
}

}  // namespace
