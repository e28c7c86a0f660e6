// zarvo-publish: writes the static publish tree the launcher syncs from, and shows manifests.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "common/fs.h"
#include "inspect.h"
#include "platform/platform.h"
#include "publish.h"

namespace {

void print_report(const publish::PublishReport& report, const std::string& tree) {
    if (!report.manifest_written) {
        std::printf("nothing changed: %s stays at content version %s\n", tree.c_str(),
                    report.manifest.version.c_str());
        return;
    }
    std::printf("published content version %s to %s\n", report.manifest.version.c_str(), tree.c_str());
    for (const auto& name : report.new_packs) std::printf("  new or changed pack: %s\n", name.c_str());
    for (const auto& name : report.unchanged_packs) std::printf("  unchanged pack:      %s\n", name.c_str());
    for (const auto& name : report.removed_packs) std::printf("  removed pack:        %s\n", name.c_str());
    for (const auto& release : report.manifest.releases) {
        std::printf("  client %s %s: %s\n", release.platform.c_str(), release.version.c_str(),
                    release.archive_path.c_str());
    }
}

int run(int argc, char** argv) {
    CLI::App cli{"Publishes Zarvo Online content for the launcher: a tree of static files to serve as-is."};
    cli.require_subcommand(1);

    publish::PublishOptions options;
    std::string packs;
    std::string tree;
    std::string client_folder;
    std::string client_version;
    std::string executable;
    std::string version;
    std::string platform_key(platform::platform_key);
    bool zip = false;
    CLI::App* publish_command = cli.add_subcommand("publish", "Write or update a publish tree");
    publish_command->add_option("--packs", packs, "Folder of data packs (plain files)")->required();
    publish_command->add_option("--out", tree, "The publish tree to write or update")->required();
    publish_command->add_option("--version", version,
                                "Content version (default: kept when nothing changed, else the time)");
    auto* client_option =
        publish_command->add_option("--client", client_folder, "Folder holding a game-client build");
    publish_command->add_option("--client-version", client_version, "The client build's version")
        ->needs(client_option);
    publish_command
        ->add_option("--executable", executable, "The game program inside the build, '/' separated")
        ->needs(client_option);
    publish_command->add_option("--platform", platform_key, "Platform key of the build")
        ->capture_default_str();
    publish_command->add_flag("--zip", zip, "Pack the client as client.zip instead of client.tar.zst");

    std::string inspected;
    CLI::App* inspect_command = cli.add_subcommand("inspect", "Print a manifest as text");
    inspect_command->add_option("FILE", inspected, "A manifest file")->required();

    CLI11_PARSE(cli, argc, argv);

    if (inspect_command->parsed()) {
        auto manifest = publish::read_manifest(common::path_from_utf8(inspected));
        if (!manifest.ok()) {
            std::fprintf(stderr, "zarvo-publish: %s\n", manifest.error().c_str());
            return 1;
        }
        std::cout << publish::describe_manifest(manifest.value());
        return 0;
    }

    options.packs = common::path_from_utf8(packs);
    options.tree = common::path_from_utf8(tree);
    if (!version.empty()) options.version = version;
    if (!client_folder.empty()) {
        if (client_version.empty() || executable.empty()) {
            std::fprintf(stderr, "zarvo-publish: --client needs --client-version and --executable\n");
            return 2;
        }
        options.client = publish::ClientBuild{
            common::path_from_utf8(client_folder), client_version, executable, platform_key,
            zip ? publish::ArchiveFormat::zip : publish::ArchiveFormat::tar_zst};
    }
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    auto report = publish::publish_tree(options, static_cast<std::uint64_t>(now));
    if (!report.ok()) {
        std::fprintf(stderr, "zarvo-publish: %s\n", report.error().c_str());
        return 1;
    }
    print_report(report.value(), tree);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zarvo-publish: %s\n", error.what());
        return 1;
    }
}
