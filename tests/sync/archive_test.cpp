#include "sync/archive.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>

#include "hash/hash.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;
using zarvo::sync::extract_archive;

void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Every entry under `root`, described by type, content, executable bit and modification time.
std::map<std::string, std::string> describe(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto relative = fs::relative(it->path(), root).generic_string();
        struct stat info {};
        ::lstat(it->path().c_str(), &info);
        if (S_ISLNK(info.st_mode)) {
            tree[relative] = "link:" + fs::read_symlink(it->path()).string();
        } else if (S_ISDIR(info.st_mode)) {
            tree[relative] = "dir";
        } else if (S_ISREG(info.st_mode)) {
            tree[relative] = "file:" + hash::blake3_hex(read_text(it->path())) +
                             ((info.st_mode & 0100) ? ":exec" : ":plain") + ":" +
                             std::to_string(info.st_mtime);
        } else {
            tree[relative] = "special";
        }
    }
    return tree;
}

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
        write_text(source() /
                       "\xc3\xb1"
                       "and\xc3\xba/\xc3\xbcn.txt",
                   "utf-8 names");
        fs::create_directories(source() / "empty");
        fs::create_symlink("levels/one.dat", source() / "data/latest");
        // Even seconds: ZIP's DOS times have a two-second step.
        run("find '" + source().string() + "' -exec touch -h -d '2024-05-06 07:08:10' {} +");
    }
};

TEST_F(Archives, EachFormUnpacksToItsSourceTree) {
    const std::string src = source().string();
    const std::string out = work.path().string();
    run("tar --zstd -cf '" + out + "/client.tar.zst' -C '" + src + "' .");
    run("tar -czf '" + out + "/client.tar.gz' -C '" + src + "' .");
    run("bsdtar -czf '" + out + "/client.tgz' -C '" + src + "' .");
    run("cd '" + src + "' && zip -q -r -y '" + out + "/client.zip' .");
    run("cd '" + src + "' && bsdtar --format zip -cf '" + out + "/bsdtar.zip' .");
    run("cp '" + out + "/client.zip' '" + out + "/.zip'");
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

TEST_F(Archives, ExistingFilesAreReplaced) {
    run("tar -czf '" + work.path().string() + "/client.tar.gz' -C '" + source().string() + "' .");
    write_text(work / "dest/readme.txt", "old and longer than the new one\n");
    ASSERT_TRUE(extract_archive(work / "client.tar.gz", work / "dest").ok());
    EXPECT_EQ(read_text(work / "dest/readme.txt"), "Zarvo Online\n");
}

TEST_F(Archives, NamesChooseThePipelineExactly) {
    struct Row {
        const char* name;
        const char* contents;  // nullptr: no such file
        std::string error_start;
    };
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

TEST_F(Archives, DamagedTarStreamsFailAndKeepWhatWasWritten) {
    std::string noise(400000, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    write_text(source() / "big.bin", noise);
    const std::string src = source().string();
    const std::string out = work.path().string();
    run("tar -czf '" + out + "/cut.tar.gz' -C '" + src + "' readme.txt big.bin");
    run("tar --zstd -cf '" + out + "/bad.tar.zst' -C '" + src + "' readme.txt big.bin");
    fs::resize_file(work / "cut.tar.gz", fs::file_size(work / "cut.tar.gz") / 2);
    std::string zst = read_text(work / "bad.tar.zst");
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
    const std::string script = std::string("/usr/bin/python3 '") + ZARVO_TEST_SOURCE_DIR +
                               "/sync/hostile_archives.py' '" + (work / "archives").string() + "' '" +
                               outside.string() + "'";
    ASSERT_EQ(std::system(script.c_str()), 0);
    const auto outside_before = describe(outside);

    std::map<std::string, std::string> results;
    for (const auto& archive : fs::directory_iterator(work / "archives")) {
        const std::string name = archive.path().filename().string();
        SCOPED_TRACE(name);
        const auto destination = work / "dest" / name;
        auto extracted = extract_archive(archive.path(), destination);
        results[name] = extracted.ok() ? "ok" : extracted.error();

        EXPECT_EQ(describe(outside), outside_before);
        EXPECT_EQ(read_text(outside / "secret"), "top secret");
        if (fs::exists(destination)) {
            for (const auto& [path, kind] : describe(destination)) {
                EXPECT_NE(kind, "special") << path;
                struct stat info {};
                ::lstat((destination / path).c_str(), &info);
                EXPECT_EQ(info.st_mode & (S_ISUID | S_ISGID), 0u) << path;
                EXPECT_FALSE(kind.starts_with("link:/")) << path;
            }
        }
    }
    std::vector<std::string> top_level;
    for (const auto& entry : fs::directory_iterator(work.path()))
        top_level.push_back(entry.path().filename());
    std::sort(top_level.begin(), top_level.end());
    EXPECT_EQ(top_level, (std::vector<std::string>{"archives", "dest", "outside"}));

    // A TAR entry with ".." is skipped and the rest unpacked; a ZIP one fails the extraction.
    for (const char* tar : {"tar-dotdot.tar.gz", "tar-dotdot.tar.zst", "tar-backslashes.tar.gz"}) {
        SCOPED_TRACE(tar);
        EXPECT_EQ(results[tar], "ok");
        EXPECT_EQ(read_text(work / "dest" / tar / "good.txt"), "good");
    }
    EXPECT_EQ(read_text(work / "dest/tar-drive.tar.gz/outside/drive.txt"), "evil");
    for (const char* zip :
         {"zip-dotdot.zip", "zip-inner-dotdot.zip", "zip-absolute.zip", "zip-drive.zip",
          "zip-backslashes.zip", "zip-symlink-then-write.zip", "zip-absolute-symlink-then-write.zip"}) {
        SCOPED_TRACE(zip);
        EXPECT_TRUE(results[zip].starts_with("unzip: ")) << results[zip];
    }
    EXPECT_EQ(results["zip-setuid.zip"], "ok");
    EXPECT_EQ(results["tar-setuid.tar.zst"], "ok");
    EXPECT_EQ(results["tar-device.tar.gz"], "ok");
    EXPECT_EQ(results["tar-fifo.tar.gz"], "ok");
    EXPECT_TRUE(fs::exists(work / "dest/tar-setuid.tar.zst/suid"));
    EXPECT_FALSE(fs::exists(work / "dest/tar-device.tar.gz/dev"));
}

}  // namespace
