// The framework's failures: one kind each, with the exact display text the update worker prints.
#pragma once

#include <string>

namespace selfupdate {

struct UpdateError {
    enum class Kind {
        file_not_found,   // "File does not exist: {detail}"
        io,               // "IO error: {detail}"
        checksum,         // "Checksum did not match for {detail}"
        size,             // "Size did not match for {detail}"
        archive,          // "Zip error: {detail}"
        network,          // "Network error: {detail}" (detail starts "Http error: " or "Url error: ")
        json,             // "Json error: {detail}"
        version,          // "Semver parse error: {detail}"
        invalid_package,  // "This update package is invalid: {detail}."
        not_installed,    // "This application is not properly installed: {detail}"
        not_supported,    // "This is not supported: {detail}"
        system,           // "Win32 error: {detail}"
        signature,        // "Signature error: {detail}"
    };
    Kind kind;
    std::string detail;

    std::string text() const;
};

inline UpdateError error(UpdateError::Kind kind, std::string detail) { return {kind, std::move(detail)}; }

}  // namespace selfupdate
