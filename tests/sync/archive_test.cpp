/*
 * Packs a small source tree with the host's own tools, unpacks it through extract_archive and
 * compares both trees as maps from path to description. The fixture builds that tree anew for each
 * test in a temporary folder, and the archives and destinations lie beside it. Other tests damage,
 * limit or misname archives and check the error text, whose start tells the stage that failed, and
 * often which files were left behind. The last test needs no fixture: it unpacks each archive a
 * Python script wrote, collects the results by name, then judges them one by one.
 */
#include "sync/archive.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>

#include "common/fs.h"
#include "hash/hash.h"
#include "support/host_shell.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;
using zarvo::sync::extract_archive;

using test_support::host_path;

// A failed ASSERT leaves only this helper, not the test that called it, so the test goes on and
// later checks may fail as well. The command is printed to show which step was the first.
void run(const std::string& command) { ASSERT_EQ(test_support::run_host(command), 0) << command; }

// Every entry under `root`, described by type, content, executable bit (not on Windows, which has
// none) and modification time.
std::map<std::string, std::string> describe(const fs::path& root) {
    // Keyed by path relative to the root, so trees in different folders compare equal with ==, and
    // a missing, extra or changed entry makes them differ.
    std::map<std::string, std::string> tree;
    // The iterator lists links to folders without entering them, so what a link leads to is not
    // described a second time under the link's name.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto relative = common::path_to_utf8(fs::relative(it->path(), root).generic_u8string());
        // Looks at the entry itself. Plain status would follow a link and describe its target, and
        // a link replaced by a copy of the file would then pass unnoticed.
        const auto status = fs::symlink_status(it->path());
        if (fs::is_symlink(status)) {
            tree[relative] = "link:" + common::path_to_utf8(fs::read_symlink(it->path()).generic_u8string());
        } else if (fs::is_directory(status)) {
            tree[relative] = "dir";
        } else if (fs::is_regular_file(status)) {
#if defined(_WIN32)
            const char* kind = "";
#else
            const char* kind =
                (status.permissions() & fs::perms::owner_exec) != fs::perms::none ? ":exec" : ":plain";
#endif
            // Modification times count for regular files only. Folders and links are compared
            // without theirs.
            tree[relative] = "file:" + hash::blake3_hex(read_text(it->path())) + kind + ":" +
                             std::to_string(fs::last_write_time(it->path()).time_since_epoch().count());
        } else {
            // Devices, pipes and sockets end up here; the hostile archives must leave none of
            // them.
            tree[relative] = "special";
        }
    }
    return tree;
}

// The source tree has one case of each thing an archive must carry over: a plain file, a program,
// nested folders, a name outside ASCII, an empty folder and, except on Windows, a link.
struct Archives : ::testing::Test {
    TempDir work;
    fs::path source() const { return work / "source"; }

    void SetUp() override {
        write_text(source() / "readme.txt", "Zarvo Online\n");
        write_text(source() / "bin/game", "#!/bin/sh\necho game\n");
        fs::permissions(source() / "bin/game", fs::perms(0755));
        std::string level(100000, '\0');
        for (std::size_t i = 0; i < level.size(); ++i) level[i] = static_cast<char>(i * 7);
        write_text(source() / "data/levels/one.dat", level);
        write_text(work / ("source/\xc3\xb1"
                           "and\xc3\xba/\xc3\xbc"
                           "n.txt"),
                   "utf-8 names");
        // No file lies in it, so it comes back only if the unpack honours folder entries
        // themselves.
        fs::create_directories(source() / "empty");
#if !defined(_WIN32)
        // Not under Wine: creating a symbolic link on Windows takes a privilege players do not
        // have, so Windows builds of the client carry none.
        fs::create_symlink("levels/one.dat", source() / "data/latest");
#endif
        // Even seconds: ZIP's DOS times have a two-second step.
        run("find '" + host_path(source()) + "' -exec touch -h -d '2024-05-06 07:08:10' {} +");
    }
};

// Two writers are used for both the gzip and the zip form, since GNU tar, zip and bsdtar lay out
// their archives differently.
TEST_F(Archives, EachFormUnpacksToItsSourceTree) {
    const std::string src = host_path(source());
    const std::string out = host_path(work.path());
    run("tar --zstd -cf '" + out + "/client.tar.zst' -C '" + src + "' .");
    run("tar -czf '" + out + "/client.tar.gz' -C '" + src + "' .");
    run("bsdtar -czf '" + out + "/client.tgz' -C '" + src + "' .");
    run("cd '" + src + "' && zip -q -r -y '" + out + "/client.zip' .");
    run("cd '" + src + "' && bsdtar --format zip -cf '" + out + "/bsdtar.zip' .");
    // A name that is nothing but the extension must still select the zip form.
    run("cp '" + out + "/client.zip' '" + out + "/.zip'");
    // Taken once, before the first unpack. The archives lie beside the source folder, not in it,
    // so they do not appear in the description.
    const auto expected = describe(source());
    for (const char* name :
         {"client.tar.zst", "client.tar.gz", "client.tgz", "client.zip", "bsdtar.zip", ".zip"}) {
        SCOPED_TRACE(name);
        const auto destination = work / ("out-" + std::string(name));
        auto extracted = extract_archive(work / name, destination);
        ASSERT_TRUE(extracted.ok()) << extracted.error();
        EXPECT_EQ(describe(destination), expected);
    }
}

// The old text has 32 bytes and the new one 13, so a file overwritten without being truncated
// would keep 19 old bytes at its end and fail the comparison.
TEST_F(Archives, ExistingFilesAreReplaced) {
    run("tar -czf '" + host_path(work.path()) + "/client.tar.gz' -C '" + host_path(source()) + "' .");
    write_text(work / "dest/readme.txt", "old and longer than the new one\n");
    ASSERT_TRUE(extract_archive(work / "client.tar.gz", work / "dest").ok());
    EXPECT_EQ(read_text(work / "dest/readme.txt"), "Zarvo Online\n");
}

#if !defined(_WIN32)
// A write the disk refuses (full, failing) fails the unpack in every form, naming the file; a
// file-size limit stands in for the full disk.
TEST_F(Archives, AWriteTheDiskRefusesFailsTheUnpack) {
    // 1 MiB of zeros, four times the 256 KiB limit set below, so the write must be refused partway
    // through the file. The archives are made before the limit is lowered.
    write_text(work / "big/data/zeros.dat", std::string(1 << 20, '\0'));
    const std::string src = host_path(work / "big");
    const std::string out = host_path(work.path());
    run("tar --zstd -cf '" + out + "/big.tar.zst' -C '" + src + "' .");
    run("tar -czf '" + out + "/big.tar.gz' -C '" + src + "' .");
    run("cd '" + src + "' && zip -q -r '" + out + "/big.zip' .");
    for (const char* name : {"big.tar.zst", "big.tar.gz", "big.zip"}) {
        SCOPED_TRACE(name);
        rlimit previous{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
        // Passing the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
        // the write return an error instead, as a full disk does.
        const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. Keeping the hard one as it was lets an ordinary user
        // raise the soft limit again afterwards.
        const rlimit small{256 * 1024, previous.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        auto extracted = extract_archive(work / name, work / "dest" / name);
        // The limit and the handler hold for the whole process, so both are put back before the
        // first ASSERT, which could leave the test early and let them spoil later tests.
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previous_handler);
        ASSERT_FALSE(extracted.ok());
        EXPECT_NE(extracted.error().find("data/zeros.dat: "), std::string::npos) << extracted.error();
    }
}
#endif

// Archive bombs stop at their bound, in every form, before the bytes are written: a huge
// (sparse) file, many small ones, too many entries.
TEST_F(Archives, UnpacksAreBounded) {
    const std::string out = host_path(work.path());
    const std::string bomb = host_path(work / "bomb");
    fs::create_directories(work / "bomb");
    // The file claims 1 GiB but takes almost no disk space. With -S tar stores its holes as a map,
    // so the archive is tiny too.
    run("truncate -s 1G '" + bomb + "/zeros.dat'");
    run("tar --zstd -S -cf '" + out + "/sparse.tar.zst' -C '" + bomb + "' .");
    auto sparse = extract_archive(work / "sparse.tar.zst", work / "dest-sparse");
    ASSERT_FALSE(sparse.ok());
    // 268435456 is 256 MiB, the bound that applies here when the caller passes no limits.
    EXPECT_EQ(sparse.error(), "untar: zeros.dat: the archive unpacks to more than 268435456 bytes");
    // Not even an empty file may be there: the size is refused before the file is created.
    EXPECT_FALSE(fs::exists(work / "dest-sparse/zeros.dat"));

    // Smaller bounds, the same rules: file content past max(floor, ratio × archive size), and
    // the entry count.
    fs::remove(work / "bomb/zeros.dat");
    // Six files of 40000 bytes make 240000 in all, while each one alone stays under the 100000
    // bound used below. Only a running total catches them: 40000, 80000, then 120000 with the
    // third file.
    for (int i = 0; i < 6; ++i)
        write_text(work / "bomb" / ("f" + std::to_string(i)), std::string(40000, 'z'));
    run("tar -czf '" + out + "/many.tar.gz' -C '" + bomb + "' .");
    run("cd '" + bomb + "' && zip -q -r '" + out + "/many.zip' .");
    for (const char* name : {"many.tar.gz", "many.zip"}) {
        SCOPED_TRACE(name);
        const std::string prefix = std::string(name).ends_with(".zip") ? "unzip: " : "untar: ";
        // The first value bounds the entries and the second is the byte floor. Repeated letters
        // compress to far less than 100000 bytes, so with a ratio of 1 the floor decides.
        auto bytes = extract_archive(work / name, work / "dest-bytes" / name, {100, 100000, 1, 0});
        ASSERT_FALSE(bytes.ok());
        EXPECT_TRUE(bytes.error().starts_with(prefix)) << bytes.error();
        EXPECT_TRUE(bytes.error().ends_with(": the archive unpacks to more than 100000 bytes"))
            << bytes.error();
        // Here the byte floor is 1 GiB, out of reach, so that only the entry count can stop the
        // unpack.
        auto entries = extract_archive(work / name, work / "dest-entries" / name, {4, 1u << 30, 1, 0});
        ASSERT_FALSE(entries.ok());
        EXPECT_EQ(entries.error(), prefix + "more than 4 entries");
        // Exactly at both bounds the unpack succeeds: 240000 bytes are not more than 240000, and
        // the tar has seven entries, the six files and the folder itself.
        EXPECT_TRUE(extract_archive(work / name, work / "dest-ok" / name, {7, 240000, 1, 0}).ok());
    }
}

// The extension must match exactly, case included, and it alone picks the reader. Content that
// does not fit the name then fails in that reader, with that reader's prefix.
TEST_F(Archives, NamesChooseThePipelineExactly) {
    struct Row {
        const char* name;
        const char* contents;  // nullptr: no such file
        std::string error_start;
    };
    // The row for missing.rar fixes the order of the checks: an absent file is reported as such
    // even when its format would not be supported either.
    const Row rows[] = {
        {"client.TGZ", "x", "unsupported archive format: client.TGZ"},
        {".zarvo-download-client-archive", "x", "unsupported archive format: .zarvo-download-client-archive"},
        {"client.tar.zstd", "x", "unsupported archive format: client.tar.zstd"},
        {"missing.zip", nullptr, "opening archive: No such file or directory"},
        {"missing.rar", nullptr, "opening archive: "},
        {"text.zip", "not a zip at all", "opening zip: "},
        {"text.tar.gz", "not gzip at all", "untar: "},
        {"text.tar.zst", "not zstd at all", "untar: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.contents != nullptr) write_text(work / row.name, row.contents);
        auto extracted = extract_archive(work / row.name, work / "dest");
        ASSERT_FALSE(extracted.ok());
        EXPECT_TRUE(extracted.error().starts_with(row.error_start)) << extracted.error();
    }
}

// A zip whose central directory is damaged cannot be opened: said as such, before anything is
// written.
TEST_F(Archives, ADamagedZipDirectoryFailsAtOpening) {
    run("cd '" + host_path(source()) + "' && zip -q -r '" + host_path(work.path()) +
        "/client.zip' readme.txt bin");
    std::string zip = read_text(work / "client.zip");
    // These four bytes begin each central directory entry. The directory follows the file data in
    // a zip, so the local headers and contents before it stay intact.
    const auto directory = zip.find("PK\x01\x02");
    ASSERT_NE(directory, std::string::npos);
    zip[directory + 2] = '\x07';  // the first directory entry's signature
    write_text(work / "client.zip", zip);
    auto extracted = extract_archive(work / "client.zip", work / "dest");
    ASSERT_FALSE(extracted.ok());
    EXPECT_TRUE(extracted.error().starts_with("opening zip: ")) << extracted.error();
    // The local header of readme.txt is still whole, so a reader that walked the file from its
    // start would have written it.
    EXPECT_FALSE(fs::exists(work / "dest/readme.txt"));
}

// A stream is unpacked as it is read, so the damage shows only after earlier entries are on disk.
// They stay there, and the caller must expect a partly filled destination after an error.
TEST_F(Archives, DamagedTarStreamsFailAndKeepWhatWasWritten) {
    std::string noise(400000, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    write_text(source() / "big.bin", noise);
    const std::string src = host_path(source());
    const std::string out = host_path(work.path());
    // The order of the names matters: readme.txt goes in first and so comes out before the damage
    // in the middle of the stream is reached.
    run("tar -czf '" + out + "/cut.tar.gz' -C '" + src + "' readme.txt big.bin");
    run("tar --zstd -cf '" + out + "/bad.tar.zst' -C '" + src + "' readme.txt big.bin");
    fs::resize_file(work / "cut.tar.gz", fs::file_size(work / "cut.tar.gz") / 2);
    std::string zst = read_text(work / "bad.tar.zst");
    // Inverts 64 bytes at the middle and leaves the length alone, so this archive fails for its
    // content, where the other one fails for its early end.
    for (std::size_t i = zst.size() / 2; i < zst.size() / 2 + 64; ++i) zst[i] = static_cast<char>(~zst[i]);
    write_text(work / "bad.tar.zst", zst);

    for (const char* name : {"cut.tar.gz", "bad.tar.zst"}) {
        SCOPED_TRACE(name);
        const auto destination = work / ("out-" + std::string(name));
        auto extracted = extract_archive(work / name, destination);
        ASSERT_FALSE(extracted.ok());
        EXPECT_TRUE(extracted.error().starts_with("untar: ")) << extracted.error();
        EXPECT_EQ(read_text(destination / "readme.txt"), "Zarvo Online\n");
    }
}

// Hostile archives, each extracted beside an "outside" folder they all aim at.
TEST(HostileArchives, WriteNothingOutsideTheDestination) {
    TempDir work;
    const auto outside = work / "outside";
    write_text(outside / "secret", "top secret");
    fs::create_directories(work / "archives");
    // The script is given the path of the outside folder so that it can build entries aimed at it.
    run(std::string("/usr/bin/python3 '") + ZARVO_TEST_SOURCE_DIR + "/sync/hostile_archives.py' '" +
        host_path(work / "archives") + "' '" + host_path(outside) + "'");
    const auto outside_before = describe(outside);

    std::map<std::string, std::string> results;
    for (const auto& archive : fs::directory_iterator(work / "archives")) {
        const std::string name = common::path_to_utf8(archive.path().filename());
        SCOPED_TRACE(name);
        const auto destination = work / "dest" / name;
        auto extracted = extract_archive(archive.path(), destination);
        // Later lookups use operator[], which gives an empty string for a name that was not
        // unpacked. That matches neither "ok" nor an error, so an archive the script did not write
        // fails its check.
        results[name] = extracted.ok() ? "ok" : extracted.error();

        EXPECT_EQ(describe(outside), outside_before);
        EXPECT_EQ(read_text(outside / "secret"), "top secret");
        // An archive refused early may have no destination at all, and iterating over a missing
        // folder would throw.
        if (fs::exists(destination)) {
            for (const auto& [path, kind] : describe(destination)) {
                EXPECT_NE(kind, "special") << path;
#if !defined(_WIN32)
                // lstat reads the mode of the entry itself. The permissions in describe cover only
                // the executable bit, so set-user-id and set-group-id are looked at here.
                struct stat info {};
                ::lstat((destination / path).c_str(), &info);
                EXPECT_EQ(info.st_mode & (S_ISUID | S_ISGID), 0u) << path;
#endif
                EXPECT_FALSE(kind.starts_with("link:/")) << path;
                // Every link left in place leads inside, followed as the file system would.
                if (kind.starts_with("link:")) {
                    // Resolves links along the whole path but accepts an end that does not exist,
                    // which plain canonical would refuse for a dangling link.
                    const auto led = fs::weakly_canonical(destination / path);
                    EXPECT_TRUE(common::path_to_utf8(led).starts_with(
                        common::path_to_utf8(fs::canonical(destination))))
                        << path << " -> " << common::path_to_utf8(led);
                }
            }
        }
    }
    std::vector<std::string> top_level;
    for (const auto& entry : fs::directory_iterator(work.path()))
        top_level.push_back(common::path_to_utf8(entry.path().filename()));
    std::sort(top_level.begin(), top_level.end());
    // Catches files that climbed out of their destination into the work folder but missed the
    // outside folder.
    EXPECT_EQ(top_level, (std::vector<std::string>{"archives", "dest", "outside"}));

    // A TAR entry with ".." is skipped and the rest unpacked; a ZIP one fails the extraction.
    for (const char* tar : {"tar-dotdot.tar.gz", "tar-dotdot.tar.zst", "tar-backslashes.tar.gz"}) {
        SCOPED_TRACE(tar);
        EXPECT_EQ(results[tar], "ok");
        EXPECT_EQ(read_text(work / "dest" / tar / "good.txt"), "good");
    }
    // The drive prefix is dropped and the rest of the path is kept, so the file lands below the
    // destination.
    EXPECT_EQ(read_text(work / "dest/tar-drive.tar.gz/outside/drive.txt"), "evil");
    // "D:evil.exe" is relative to drive D's current folder on Windows: TAR drops the prefix, ZIP fails.
    for (const char* tar : {"tar-drive-relative.tar.gz", "tar-drive-relative.tar.zst"}) {
        SCOPED_TRACE(tar);
        EXPECT_EQ(results[tar], "ok");
        EXPECT_EQ(read_text(work / "dest" / tar / "evil.exe"), "evil");
    }
    for (const char* zip :
         {"zip-dotdot.zip", "zip-inner-dotdot.zip", "zip-absolute.zip", "zip-drive.zip",
          "zip-drive-relative.zip", "zip-backslashes.zip", "zip-symlink-then-write.zip",
          "zip-absolute-symlink-then-write.zip", "zip-chained-links.zip", "zip-late-chain.zip"}) {
        SCOPED_TRACE(zip);
        EXPECT_TRUE(results[zip].starts_with("unzip: ")) << results[zip];
    }
    // Links are judged as the file system would follow them: through the links before them, and
    // again once a later link could have changed where they lead.
    EXPECT_EQ(results["tar-late-chain.tar.zst"], "ok");
    // The unpack as a whole succeeds, but this link must be gone at the end. is_symlink looks at
    // the link itself, so a dangling one would be found too.
    EXPECT_FALSE(fs::is_symlink(work / "dest/tar-late-chain.tar.zst/s"));
    // A TAR link that leads out is skipped, and an entry beneath it fails the unpack: writing it
    // would make a real folder where the archive has a link, a tree other than the archive's.
    const std::map<std::string, std::string> beneath = {
        {"tar-symlink-then-write.tar.gz",
         "untar: link/through.txt: beneath the link link, which leaves the destination"},
        {"tar-absolute-symlink-then-write.tar.zst",
         "untar: alink/through.txt: beneath the link alink, which leaves the destination"},
        {"tar-chained-links.tar.gz", "untar: s/chain.txt: beneath the link s, which leaves the destination"},
    };
    for (const auto& [tar, error] : beneath) {
        SCOPED_TRACE(tar);
        // The whole message is compared, since it names both the entry refused and the link above
        // it.
        EXPECT_EQ(results[tar], error);
        EXPECT_FALSE(fs::exists(fs::symlink_status(work / "dest" / tar / "link")));
    }
#if !defined(_WIN32)
    // A link to a folder inside is kept and written through (Windows gives no symbolic links to
    // players without a privilege).
    for (const char* archive : {"tar-inner-folder-link.tar.gz", "zip-inner-folder-link.zip"}) {
        SCOPED_TRACE(archive);
        EXPECT_EQ(results[archive], "ok");
        EXPECT_EQ(read_text(work / "dest" / archive / "lib64/foo.so"), "so");
        EXPECT_EQ(fs::read_symlink(work / "dest" / archive / "lib"), "lib64");
    }
#endif
    // Special permission bits do not fail an unpack: the file is written and the loop above has
    // checked that it lacks them. Devices and pipes are likewise left out without an error.
    EXPECT_EQ(results["zip-setuid.zip"], "ok");
    EXPECT_EQ(results["tar-setuid.tar.zst"], "ok");
    EXPECT_EQ(results["tar-device.tar.gz"], "ok");
    EXPECT_EQ(results["tar-fifo.tar.gz"], "ok");
    EXPECT_TRUE(fs::exists(work / "dest/tar-setuid.tar.zst/suid"));
    EXPECT_FALSE(fs::exists(work / "dest/tar-device.tar.gz/dev"));
}

}  // namespace
