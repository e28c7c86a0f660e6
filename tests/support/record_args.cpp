// A stand-in for the programs the launcher starts (the game client, the updater): it writes its
// arguments, one per line, and its working directory to the file named by ZARVO_RECORD_FILE,
// then exits with the status in ZARVO_RECORD_STATUS (0 when unset). Arguments are read the way
// the launcher reads its own (platform::process_args), so non-ASCII text arrives as UTF-8.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/fs.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    const auto record = platform::get_env("ZARVO_RECORD_FILE");
    if (record) {
        const auto path = common::path_from_utf8(*record);
        auto partial = path;
        partial += ".part";
        {
            std::ofstream out(partial, std::ios::binary);
            out << "cwd=" << common::path_to_utf8(std::filesystem::current_path()) << "\n";
            for (const auto& arg : platform::process_args(argc, argv)) out << "arg=" << arg << "\n";
        }
        // Renamed when complete, so a test polling for the file never reads half of it.
        std::filesystem::rename(partial, path);
    }
    const auto status = platform::get_env("ZARVO_RECORD_STATUS");
    return status ? std::atoi(status->c_str()) : 0;
}
