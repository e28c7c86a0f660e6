// Archive extraction on arbitrary bytes: the first byte picks the form, the rest is the archive.
// Extraction may fail, but must never write beside its destination: a sentinel folder next to
// it must stay exactly as it was.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "sync/archive.h"

namespace fs = std::filesystem;

namespace {

const fs::path& work_root() {
    static const fs::path root = [] {
        auto path = fs::temp_directory_path() / ("zarvo-archive-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(path / "sentinel");
        std::ofstream(path / "sentinel" / "keep") << "keep";
        return path;
    }();
    return root;
}

bool sentinel_intact(const fs::path& root) {
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(root / "sentinel")) {
        ++entries;
        if (entry.path().filename() != "keep" || !entry.is_regular_file()) return false;
    }
    std::ifstream in(root / "sentinel" / "keep");
    std::string text;
    in >> text;
    return entries == 1 && text == "keep";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const char* const suffixes[] = {".tar.zst", ".tar.gz", ".tgz", ".zip"};
    const fs::path& root = work_root();
    const fs::path archive = root / (std::string("input") + suffixes[data[0] % 4]);
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    (void)zarvo::sync::extract_archive(archive, root / "dest");

    for (const auto& entry : fs::directory_iterator(root)) {
        const auto name = entry.path().filename().string();
        if (name != "sentinel" && name != "dest" && name != archive.filename().string()) std::abort();
    }
    if (!sentinel_intact(root)) std::abort();
    std::error_code ec;
    fs::remove_all(root / "dest", ec);
    fs::remove(archive, ec);
    return 0;
}
