// Paths of the small helper programs built beside the tests.
#pragma once

#include <filesystem>

#include "platform/platform.h"

namespace test_support {

// zarvo-record-args, which writes its arguments and working directory to $ZARVO_RECORD_FILE.
inline std::filesystem::path record_args_program() {
#if defined(_WIN32)
    return platform::executable_path().value().parent_path() / "zarvo-record-args.exe";
#else
    return platform::executable_path().value().parent_path() / "zarvo-record-args";
#endif
}

}  // namespace test_support
