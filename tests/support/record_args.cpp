// A stand-in for the programs the launcher starts (the game client, the updater): it writes its
// arguments, one per line, and its working directory to the file named by ZARVO_RECORD_FILE,
// then exits with the status in ZARVO_RECORD_STATUS (0 when unset).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    const char* record = std::getenv("ZARVO_RECORD_FILE");
    if (record != nullptr) {
        std::ofstream out(std::string(record) + ".part", std::ios::binary);
        out << "cwd=" << std::filesystem::current_path().string() << "\n";
        for (int i = 1; i < argc; ++i) out << "arg=" << argv[i] << "\n";
        out.close();
        // Renamed when complete, so a test polling for the file never reads half of it.
        std::filesystem::rename(std::string(record) + ".part", record);
    }
    const char* status = std::getenv("ZARVO_RECORD_STATUS");
    return status != nullptr ? std::atoi(status) : 0;
}
