// Display texts of the framework's failures.
#include "selfupdate/errors.h"

namespace selfupdate {

// Picks a fixed prefix by kind and appends the detail unchanged, so callers pass only the specific
// part: kind size with detail "a.nupkg" gives "Size did not match for a.nupkg".
std::string UpdateError::text() const {
    switch (kind) {
        case Kind::file_not_found: return "File does not exist: " + detail;
        case Kind::io: return "IO error: " + detail;
        case Kind::checksum: return "Checksum did not match for " + detail;
        case Kind::size: return "Size did not match for " + detail;
        case Kind::archive: return "Zip error: " + detail;
        case Kind::network: return "Network error: " + detail;
        case Kind::json: return "Json error: " + detail;
        case Kind::version: return "Semver parse error: " + detail;
        // The one text that closes the sentence itself, so the detail comes without its full stop.
        case Kind::invalid_package: return "This update package is invalid: " + detail + ".";
        case Kind::not_installed: return "This application is not properly installed: " + detail;
        case Kind::not_supported: return "This is not supported: " + detail;
        case Kind::system: return "Win32 error: " + detail;
        case Kind::signature: return "Signature error: " + detail;
    }
    // Reached only by a value outside the enum, since each listed kind returns above.
    return detail;
}

}  // namespace selfupdate
