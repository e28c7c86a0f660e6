/*
 * Gives each test a folder of its own under the system's temporary directory, and reads and writes
 * whole files as raw bytes, so that line endings stay as written on every platform.
 */
#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "platform/platform.h"

namespace test_support {

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    // The process id separates test programs running at once, the counter separates folders within
    // one, and the random number avoids a folder left by an earlier process with the same id.
    const auto name = "zarvo-test-" + std::to_string(platform::process_id()) + "-" +
                      std::to_string(counter++) + "-" + std::to_string(random());
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form does not throw for a file that cannot be deleted, which would end the
    // program from a destructor.
    std::filesystem::remove_all(path_, ec);
}

void write_text(const std::filesystem::path& path, std::string_view bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string wait_for_text(const std::filesystem::path& path) {
    // Until it can be read, not merely until it exists: under Wine a file just renamed into place
    // can refuse to open for a moment.
    std::string text = read_text(path);
    // 200 waits of 50 ms make the 10 s limit.
    for (int i = 0; i < 200 && text == "<missing>"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        text = read_text(path);
    }
    return text;
}

}  // namespace test_support
