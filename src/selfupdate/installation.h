// The installed launcher: its manifest ("sq.version"), its root, updater and package folder.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"
#include "selfupdate/errors.h"
#include "selfupdate/feed.h"
#include "selfupdate/semver.h"

struct archive;  // libarchive's reader

namespace selfupdate {

struct AppManifest {
    std::string id;
    std::string version_text;
    SemVer version;
    std::string main_exe;
    std::string channel;
    std::string shortcut_aumid;
};

// Elements by exact name anywhere in the document ("shortcutAmuid" accepted for
// "shortcutAumid"); "id", "version" and "mainExe" are required.
common::Result<AppManifest, UpdateError> parse_app_manifest(std::string_view xml);

// The manifest of a package: the first ZIP entry whose name ends in ".nuspec".
common::Result<AppManifest, UpdateError> read_package_manifest(const std::filesystem::path& package);

struct Installation {
    std::filesystem::path root;
    std::filesystem::path updater;      // "Update.exe" in the root, or in the relocated folder
    std::filesystem::path package_dir;  // "packages" in the root, or in local app data under the id
    AppManifest manifest;
};

// Finds the installation from the running executable's path: "Update.exe" beside it, or the last
// "current" folder in the path. Chooses the package folder with the ".dravik_dir_test" probe.
common::Result<Installation, UpdateError> locate_installation(const std::filesystem::path& executable);

// The retry rule for package and manifest files: up to four tries, 333, 666 and 1000 ms apart.
// The pause is a parameter so tests can observe it.
using Pause = std::function<void(std::chrono::milliseconds)>;
void default_pause(std::chrono::milliseconds duration);
template <class Try>
auto with_retry(Try attempt, const Pause& pause = default_pause) {
    static constexpr std::array<std::chrono::milliseconds, 3> waits = {
        std::chrono::milliseconds(333), std::chrono::milliseconds(666), std::chrono::milliseconds(1000)};
    auto result = attempt();
    for (auto wait : waits) {
        if (result.ok()) break;
        pause(wait);
        result = attempt();
    }
    return result;
}

// The full packages ("*-full.nupkg") in the folder whose manifest can be read.
std::vector<LocalPackage> local_full_packages(const std::filesystem::path& package_dir);

// The update channel: the manifest's, or "win".
std::string channel_of(const AppManifest& manifest);

// Opens a package (a ZIP) with libarchive's seekable reader; libarchive's status. On Windows the
// path goes in wide, since libarchive reads narrow names in the ANSI code page there.
int open_package_archive(::archive* reader, const std::filesystem::path& package);

}  // namespace selfupdate
