// Locating the installation and reading manifests.
#include "selfupdate/installation.h"

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <pugixml.hpp>

#include "common/file.h"
#include "common/fs.h"
#include "platform/platform.h"
#include "selfupdate/detail/package_archive.h"
#include "selfupdate/retry.h"

namespace selfupdate {
namespace {

namespace fs = std::filesystem;
using Kind = UpdateError::Kind;

// An app manifest is a few hundred bytes of XML.
constexpr std::uint64_t max_app_manifest_size = 1u << 20;

#if defined(_WIN32)
// Must be the separator make_preferred produces on this platform, because locate_installation
// searches the converted path for "current" between two of these.
constexpr char separator = '\\';
#else
constexpr char separator = '/';
#endif

// Walks the tree depth first and takes the first element whose name matches exactly, letter case
// included. A missing element and an empty one both give "", so callers cannot tell them apart.
std::string element_text(const pugi::xml_document& document, const char* name) {
    const pugi::xml_node node = document.find_node([name](pugi::xml_node n) {
        return n.type() == pugi::node_element && std::string_view(n.name()) == name;
    });
    return node ? node.text().get() : "";
}

// "path" in double quotes with its backslashes doubled, as a debug rendering would show it.
std::string quoted(const fs::path& path) {
    std::string out = "\"";
    for (const char c : common::path_to_utf8(path)) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Lets a unique_ptr free the reader on each of the many return paths of read_package_manifest.
struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

}  // namespace

common::Result<AppManifest, UpdateError> parse_app_manifest(std::string_view xml) {
    pugi::xml_document document;
    // load_buffer parses a private copy, so the caller's text is left unchanged.
    const auto parsed = document.load_buffer(xml.data(), xml.size());
    if (!parsed)
        return error(Kind::invalid_package, std::string("manifest is not XML: ") + parsed.description());
    AppManifest manifest;
    manifest.id = element_text(document, "id");
    manifest.version_text = element_text(document, "version");
    manifest.main_exe = element_text(document, "mainExe");
    manifest.channel = element_text(document, "channel");
    manifest.shortcut_aumid = element_text(document, "shortcutAumid");
    // The other spelling counts only when the first is missing or empty.
    if (manifest.shortcut_aumid.empty()) manifest.shortcut_aumid = element_text(document, "shortcutAmuid");
    // Runs before the version is parsed, so an absent version is reported as a missing property
    // and not as a Semver error. When several are missing, the first in this order is named: id,
    // mainExe, version.
    for (const auto& [value, name] : {std::pair{&manifest.id, "id"}, std::pair{&manifest.main_exe, "mainExe"},
                                      std::pair{&manifest.version_text, "version"}}) {
        if (value->empty())
            return error(Kind::invalid_package, std::string("Missing required manifest property: ") + name);
    }
    auto version = parse_semver(manifest.version_text);
    if (!version.ok()) return error(Kind::version, version.error());
    manifest.version = std::move(version).value();
    return manifest;
}

int open_package_archive(archive* reader, const fs::path& package) {
#if defined(_WIN32)
    // On Windows a path holds wide characters, so c_str() fits only the wide variant. 65536 is the
    // block size in bytes for reading the file.
    return archive_read_open_filename_w(reader, package.c_str(), 65536);
#else
    return archive_read_open_filename(reader, package.c_str(), 65536);
#endif
}

common::Result<AppManifest, UpdateError> read_package_manifest(const fs::path& package) {
    std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
    // The seekable reader finds entries through the directory at the end of the ZIP, so it needs a
    // source it can seek in, such as a file opened by name.
    archive_read_support_format_zip_seekable(reader.get());
    const std::string path = common::path_to_utf8(package);
    if (open_package_archive(reader.get(), package) != ARCHIVE_OK) {
        // libarchive may have no message to give; the package's path then stands in, as a string
        // cannot be built from a null pointer.
        return error(Kind::archive,
                     archive_error_string(reader.get()) ? archive_error_string(reader.get()) : path);
    }
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        // The codes fall as severity rises: at ARCHIVE_WARN the entry is still usable, and only
        // ARCHIVE_FAILED and ARCHIVE_FATAL lie below it.
        if (status < ARCHIVE_WARN) return error(Kind::archive, archive_error_string(reader.get()));
        const char* name = archive_entry_pathname(entry);
        // Compares the end of the entry's whole path, so a manifest inside a folder matches too,
        // but ".NUSPEC" does not. The next header call skips the data of a passed entry.
        if (name == nullptr || !std::string_view(name).ends_with(".nuspec")) continue;
        std::string xml;
        std::vector<char> buffer(65536);
        for (;;) {
            // Gives at most one buffer per call, 0 at the end of the entry and a negative code on
            // failure, so the text is gathered piece by piece.
            const la_ssize_t got = archive_read_data(reader.get(), buffer.data(), buffer.size());
            if (got < 0) return error(Kind::archive, archive_error_string(reader.get()));
            if (got == 0) break;
            xml.append(buffer.data(), static_cast<std::size_t>(got));
        }
        // The first match decides: if it does not parse, its error is returned and later entries
        // are not tried.
        return parse_app_manifest(xml);
    }
    return error(Kind::invalid_package, "No .nuspec manifest found");
}

common::Result<Installation, UpdateError> locate_installation(const fs::path& executable) {
    fs::path root;
    std::error_code ec;
    // An updater beside the executable wins over the search for "current". With an error code
    // passed, a path that cannot be queried counts as absent instead of throwing.
    if (fs::exists(executable.parent_path() / "Update.exe", ec)) {
        root = executable.parent_path();
    } else {
        // Preferred separators first: a path given with "/" on Windows still names its "current".
        const std::string text = common::path_to_utf8(fs::path(executable).make_preferred());
        const std::string marker = std::string(1, separator) + "current" + std::string(1, separator);
        // The last match is the innermost folder: "/opt/current/app/current/bin/x" gives the root
        // "/opt/current/app". The separators on both sides keep names such as "current2" from
        // matching.
        const auto at = text.rfind(marker);
        if (at == std::string::npos ||
            !fs::exists(common::path_from_utf8(text.substr(0, at)) / "Update.exe", ec)) {
            return error(Kind::not_installed, "Could not auto-locate app manifest");
        }
        root = common::path_from_utf8(text.substr(0, at));
    }
    Installation install;
    install.root = root;
    install.updater = root / "Update.exe";
    if (!fs::exists(install.updater, ec)) {
        return error(Kind::not_installed, "Update.exe does not exist in the expected path (" +
                                              common::path_to_utf8(install.updater) + ")");
    }
    const fs::path manifest_path = root / "current" / "sq.version";
    if (!fs::exists(manifest_path, ec)) {
        return error(Kind::not_installed, "Manifest file does not exist in the expected path (" +
                                              common::path_to_utf8(manifest_path) + ")");
    }
    auto xml = with_retry([&] { return common::read_file(manifest_path, max_app_manifest_size); });
    if (!xml.ok()) {
        // A read failure of whatever cause is reported as not installed, naming the path; a
        // manifest that is read but does not parse keeps its own error kind below.
        return error(Kind::not_installed,
                     "Manifest file does not exist or is not readable: " + quoted(manifest_path));
    }
    auto manifest = parse_app_manifest(xml.value());
    if (!manifest.ok()) return manifest.error();
    install.manifest = std::move(manifest).value();

    // Comes last because it needs the root, and the manifest's id to name the folder in local app
    // data. It may also replace the updater path set above.
    settle_package_folder(install);
    return install;
}

void settle_package_folder(Installation& install) {
    const fs::path& root = install.root;
    std::error_code ec;
    install.package_dir = root / "packages";
    bool writable = false;
    {
        const fs::path probe = root / ".dravik_dir_test";
        std::ofstream test(probe, std::ios::binary | std::ios::trunc);
        // Opening a file for writing is the real test of the folder; the stream's state tells
        // whether it worked.
        writable = static_cast<bool>(test);
        // Closed before the removal, as Windows does not normally delete a file that is still
        // open.
        test.close();
        if (writable) fs::remove(probe, ec);
    }
    if (!writable) {
        // With no local data folder either, the package folder and updater in the root stay as
        // set.
        if (auto local = platform::local_data_dir()) {
            const fs::path folder = *local / common::path_from_utf8(install.manifest.id);
            install.package_dir = folder / "packages";
            install.updater = folder / "Update.exe";
            fs::create_directories(install.package_dir, ec);
            // Copied only when missing, so a copy already there, perhaps refreshed by an earlier
            // download, is not overwritten by the root's.
            if (!fs::exists(install.updater, ec)) fs::copy_file(root / "Update.exe", install.updater, ec);
        }
    }
}

std::vector<LocalPackage> local_full_packages(const fs::path& package_dir) {
    std::vector<LocalPackage> packages;
    std::error_code ec;
    // A missing folder sets the error code and gives an empty list; an error midway ends the walk
    // and keeps the packages found so far.
    for (auto it = fs::directory_iterator(package_dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = common::path_to_utf8(it->path().filename());
        if (!name.ends_with("-full.nupkg")) continue;
        auto manifest = read_package_manifest(it->path());
        // A package whose manifest cannot be read is left out without an error, so plan_update
        // never picks it as the base.
        if (const auto* read = manifest.ok() ? &manifest.value() : nullptr)
            packages.push_back({name, read->id, read->version});
    }
    return packages;
}

std::string channel_of(const AppManifest& manifest) {
    return manifest.channel.empty() ? "win" : manifest.channel;
}

}  // namespace selfupdate
