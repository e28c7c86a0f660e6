// Running the real archive and fixture tools (tar, zip, python3) from a test. Under Wine the test
// is a Windows process: the command runs in the Linux host's /bin/sh and paths given to it must be
// the host's paths.
#pragma once

#include <filesystem>
#include <string>

namespace test_support {

// The path as the host shell sees it (on Windows under Wine, the Unix path of the file).
std::string host_path(const std::filesystem::path& path);

// Runs `command` with the host's /bin/sh and waits for it; its exit status (-1 when it could not
// be run or did not finish within two minutes).
int run_host(const std::string& command);

}  // namespace test_support
