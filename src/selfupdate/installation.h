// The installed launcher: its manifest ("sq.version"), its root, updater and package folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "selfupdate/errors.h"
#include "selfupdate/feed.h"
#include "selfupdate/semver.h"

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
// "current" folder in the path, and settles its package folder (settle_package_folder).
common::Result<Installation, UpdateError> locate_installation(const std::filesystem::path& executable);

// The package folder: "packages" in a writable root (the ".dravik_dir_test" probe), else in local
// app data under the id, where the updater is copied too, the folder made when missing.
void settle_package_folder(Installation& installation);

// The full packages ("*-full.nupkg") in the folder whose manifest can be read.
std::vector<LocalPackage> local_full_packages(const std::filesystem::path& package_dir);

// The update channel: the manifest's, or "win".
std::string channel_of(const AppManifest& manifest);

}  // namespace selfupdate
