// zarvo-publish: writes the static publish tree the launcher syncs from, and shows manifests.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "aws_credentials.h"
#include "common/file.h"
#include "common/fs.h"
#include "hash/hash.h"
#include "inspect.h"
#include "net/file_download.h"
#include "net/http.h"
#include "platform/platform.h"
#include "publish.h"
#include "push.h"
#include "s3_store.h"
#include "signing.h"
#include "sync/manifest.h"

namespace {

// Tells the two outcomes of publish_tree apart by manifest_written. When it is false the served
// manifest was left as it was, so the version shown is the old one and the pack lists are skipped.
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
    // These are the releases the new manifest names, including ones carried over from the previous
    // manifest for other platforms, not just the client packed in this run.
    for (const auto& release : report.manifest.releases) {
        std::printf("  client %s %s: %s\n", release.platform.c_str(), release.version.c_str(),
                    release.archive_path.c_str());
    }
    if (report.manifest_signed) std::printf("  signed: manifest.sig\n");
}

// Returns the exit code as well as printing, so that a command can end with "return
// fail_with(...)". Messages go to stderr, which keeps stdout for the commands' results.
int fail_with(const std::string& message) {
    std::fprintf(stderr, "zarvo-publish: %s\n", message.c_str());
    return 1;
}

// Reads the file once and uses the same bytes for decoding and for the signature check, so the
// text shown and the signature verdict are about the same content. The keys are parsed first: a
// mistyped --public-key fails before anything is printed.
int inspect(const std::string& file, const std::string& public_keys) {
    auto keys = signature::parse_keys(public_keys);
    if (!keys.ok()) return fail_with("--public-key: " + keys.error());
    const auto path = common::path_from_utf8(file);
    // 256u << 20 is 268435456 bytes (256 MiB), the limit on what is read into memory from a file
    // named on the command line.
    auto bytes = common::read_file(path, 256u << 20, common::File::Mode::read_named);
    if (!bytes.ok()) return fail_with(bytes.error());
    auto manifest = zarvo::sync::decode_manifest(bytes.value());
    if (!manifest.ok()) return fail_with(file + ": " + manifest.error());
    // Printed before the signature is looked at, so an operator can still read a manifest whose
    // signature check fails.
    std::cout << publish::describe_manifest(manifest.value());
    auto signature = publish::describe_signature(path, bytes.value(), keys.value());
    // A failed check is part of the inspection's answer, so it goes to stdout under the manifest
    // text; the exit code 1 is what a script can test.
    if (!signature.ok()) {
        std::cout << signature.error() << "\n";
        return 1;
    }
    std::cout << signature.value() << "\n";
    return 0;
}

// The hex text returned by generate_keys is the public half, and it is printed as the build
// setting for the launcher. For the private key only its place is printed, never its content.
int keygen(const std::string& dir) {
    auto public_hex = publish::generate_keys(common::path_from_utf8(dir));
    if (!public_hex.ok()) return fail_with(public_hex.error());
    std::printf("private key: %s/%s (keep it off the servers; readable by you only)\n", dir.c_str(),
                publish::private_key_name);
    std::printf("public key:  %s/%s\n", dir.c_str(), publish::public_key_name);
    std::printf("build the launcher with -DZARVO_CONTENT_PUBLIC_KEY=%s\n", public_hex.value().c_str());
    return 0;
}

// Loads the key before the feed, so a bad key file stops the command before the feed is read. The
// feed is handled as plain bytes and not decoded: the signature covers the file exactly as it
// stands, and a later edit of the feed needs a new signature.
int sign_feed(const std::string& key_file, const std::string& feed) {
    auto key = publish::read_signing_key(common::path_from_utf8(key_file));
    if (!key.ok()) return fail_with(key.error());
    const auto path = common::path_from_utf8(feed);
    auto bytes = common::read_file(path, 256u << 20, common::File::Mode::read_named);
    if (!bytes.ok()) return fail_with(bytes.error());
    // The signature's place is worked out from the feed's path, the same signature_path that is
    // printed below.
    if (auto written = publish::write_signature(path, bytes.value(), key.value()); !written.ok())
        return fail_with(written.error());
    std::printf("signed %s: %s\n", feed.c_str(), common::path_to_utf8(publish::signature_path(path)).c_str());
    return 0;
}

// What the command line gives for a push. The options are bound to these fields, so the initial
// values here are the defaults; push turns the texts into paths and addresses and completes the
// nested options.
struct PushArgs {
    std::string tree;
    std::string target;
    std::string endpoint;
    std::string region;
    std::string state;
    bool virtual_hosted = false;
    // In MiB as typed; push converts it to bytes in options.part_size.
    std::uint64_t part_mib = 16;
    publish::PushOptions options;
};

// Prepares what push_tree needs in order: address, credentials, HTTP client, store, state folder,
// lock, journal. Each step returns on failure, so nothing is uploaded until all are there. It
// takes the arguments by reference because it fills in options.tree and options.part_size.
int push(PushArgs& args) {
    std::string region = args.region;
    // The command line comes first, then whatever find_region finds, then us-east-1. The region is
    // settled before the address is parsed because parse_store_address takes it.
    if (region.empty()) region = publish::find_region().value_or("us-east-1");
    auto address = publish::parse_store_address(args.target, args.endpoint, region, args.virtual_hosted);
    if (!address.ok()) return fail_with(address.error());
    auto credentials = publish::find_credentials();
    if (!credentials.ok()) return fail_with(credentials.error());
    // Each upload side by side has a connection of its own on an HTTP/1.1 store.
    auto http = net::Client::create({.connections_per_host = std::max<std::size_t>(6, args.options.jobs)});
    if (!http.ok()) return fail_with(http.error());
    net::Retry retry;
    // Retry messages go to stderr, apart from the progress lines that push_tree's callback prints
    // to stdout.
    retry.said = [](const std::string& line) { std::fprintf(stderr, "zarvo-publish: %s\n", line.c_str()); };
    publish::S3Store store(http.value(), address.value(), credentials.value(), retry);
    std::filesystem::path state = common::path_from_utf8(args.state);
    // The user's data folder is looked up only without --state, so a machine that has no such
    // folder can still push when --state is given.
    if (args.state.empty()) {
        const auto data = platform::local_data_dir();
        if (!data) return fail_with("no folder for the push's state: give --state DIR");
        state = *data / "zarvo-publish" / "uploads";
    }
    // The folder must exist before the lock file is made in it. create_directories reports no
    // error when the folder is already there.
    std::error_code error;
    std::filesystem::create_directories(state, error);
    if (error) return fail_with("creating " + common::path_to_utf8(state) + ": " + error.message());
    // Two pushes to one place at once would interleave their manifests and parts.
    const std::string place =
        address.value().endpoint + "/" + address.value().bucket + "/" + address.value().prefix;
    // The lock's name comes from endpoint, bucket and prefix, as "push-", 16 hex digits and
    // ".lock", so pushes to different places can share one state folder. Hashing also turns the
    // slashes of the address into a valid file name. The lock is a local variable and stays held
    // until push returns.
    auto lock = platform::try_lock_file(state / ("push-" + hash::blake3_hex(place).substr(0, 16) + ".lock"));
    // Two different outcomes: an error means the lock could not be tried, an empty value means
    // another process holds it.
    if (!lock.ok()) return fail_with(lock.error());
    if (!lock.value()) return fail_with("another push to " + args.target + " is running on this machine");
    publish::UploadJournal journal(state);
    args.options.tree = common::path_from_utf8(args.tree);
    // MiB to bytes: the default 16 becomes 16777216. The largest accepted value, 4096, becomes
    // 4294967296, which needs the 64-bit type of part_mib.
    args.options.part_size = args.part_mib << 20;
    auto report = publish::push_tree(store, journal, args.options,
                                     [](const std::string& line) { std::printf("  %s\n", line.c_str()); });
    if (!report.ok()) return fail_with(report.error());
    const auto& done = report.value();
    // A dry run prints the same line with "checked" in place of "pushed"; its counts tell what a
    // real push would do. The request count is taken from the store after push_tree has returned.
    std::printf(
        "%s content version %s to %s: %zu objects sent (%llu bytes), %zu unchanged, %zu removed, %llu "
        "requests\n",
        args.options.dry_run ? "checked" : "pushed", done.version.c_str(), args.target.c_str(),
        done.sent.size(), static_cast<unsigned long long>(done.bytes_sent), done.unchanged,
        done.removed.size(), static_cast<unsigned long long>(store.requests()));
    return 0;
}

// Declares the five subcommands, parses, then runs the chosen one. CLI11 writes into the bound
// variables during parsing, so they must be declared before the options and outlive the parse, and
// they hold only defaults until then.
int run(int argc, char** argv) {
    CLI::App cli{"Publishes Zarvo Online content for the launcher: a tree of static files to serve as-is."};
    // Exactly one subcommand must be given. The code after the parse relies on this: once the
    // other four are ruled out, it must be publish.
    cli.require_subcommand(1);

    publish::PublishOptions options;
    std::string packs;
    std::string tree;
    std::string client_folder;
    std::string client_version;
    std::string executable;
    std::string version;
    // Starts as the key of the platform this tool was built for, so --platform is needed only when
    // the build is for another one.
    std::string platform_key(platform::platform_key);
    bool zip = false;
    CLI::App* publish_command = cli.add_subcommand("publish", "Write or update a publish tree");
    publish_command->add_option("--packs", packs, "Folder of data packs (plain files)")->required();
    publish_command->add_option("--out", tree, "The publish tree to write or update")->required();
    publish_command->add_option("--version", version,
                                "Content version (default: kept when nothing changed, else the time)");
    // Kept so that the two options below can name it: with needs(), CLI11 refuses --client-version
    // or --executable without --client. The opposite case, --client without them, is tested by
    // hand after the parse.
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
    std::string sign_key;
    publish_command->add_option("--sign-key", sign_key,
                                "Private key file: write manifest.sig beside the manifest");

    std::string inspected;
    std::string public_keys;
    CLI::App* inspect_command =
        cli.add_subcommand("inspect", "Print a manifest as text, and check its signature");
    inspect_command->add_option("FILE", inspected, "A manifest file")->required();
    inspect_command->add_option("--public-key", public_keys,
                                "Check FILE.sig against this key (or two, comma separated)");

    std::string key_dir;
    CLI::App* keygen_command = cli.add_subcommand("keygen", "Make a new Ed25519 key pair for signing");
    keygen_command->add_option("--out", key_dir, "Folder for zarvo-content.key and zarvo-content.pub")
        ->required();

    std::string feed;
    std::string feed_key;
    CLI::App* sign_feed_command =
        cli.add_subcommand("sign-feed", "Write FEED.sig for a launcher release feed");
    sign_feed_command->add_option("--sign-key", feed_key, "Private key file")->required();
    sign_feed_command->add_option("FEED", feed, "The release feed file")->required();

    PushArgs pushed;
    CLI::App* push_command =
        cli.add_subcommand("push", "Upload a published tree to S3-compatible storage, the manifest last");
    push_command->add_option("TREE", pushed.tree, "The publish tree")->required();
    push_command->add_option("TARGET", pushed.target, "s3://BUCKET[/PREFIX]")->required();
    push_command->add_option("--endpoint", pushed.endpoint,
                             "The store's address (default: AWS S3 for the region), e.g. "
                             "https://ACCOUNT.r2.cloudflarestorage.com");
    push_command->add_option(
        "--region", pushed.region,
        "Signing region (default: AWS_REGION, AWS_DEFAULT_REGION, the profile's, us-east-1)");
    push_command->add_flag("--virtual-hosted", pushed.virtual_hosted,
                           "With --endpoint: the bucket in the host name, not the path");
    push_command->add_flag("--dry-run", pushed.options.dry_run,
                           "Say what would be sent or removed; send nothing");
    // The range is checked during parsing, so push never sees 0 jobs or more than 64. The number
    // also sets how many connections the HTTP client may open per host, with 6 as the least.
    push_command->add_option("--jobs", pushed.options.jobs, "Uploads, or parts of a large one, at once")
        ->capture_default_str()
        ->check(CLI::Range(1, 64));
    push_command->add_flag("--force", pushed.options.force,
                           "Replace the store's manifest even when it is newer than the tree's");
    push_command->add_flag(
        "--prune", pushed.options.prune,
        "Remove objects under data/ and client/ the tree no longer names, if older than the "
        "store's previous manifest");
    // S3 refuses parts under 5 MiB, except the last one of an upload, and parts over 5 GiB; 5 to
    // 4096 MiB stays between those limits.
    push_command
        ->add_option("--part-size-mib", pushed.part_mib, "Part size of uploads in parts (over 64 MiB)")
        ->capture_default_str()
        ->check(CLI::Range(5, 4096));
    push_command->add_option("--state", pushed.state,
                             "Folder for the record of cut uploads (default: the user's local data folder)");

    // The macro returns from run by itself on a parse error or --help, with CLI11's own exit code,
    // so the lines below see only a complete command line.
    CLI11_PARSE(cli, argc, argv);

    if (push_command->parsed()) return push(pushed);

    if (inspect_command->parsed()) return inspect(inspected, public_keys);
    if (keygen_command->parsed()) return keygen(key_dir);
    if (sign_feed_command->parsed()) return sign_feed(feed_key, feed);

    // The key is read before any publishing starts, so an unreadable key file leaves the tree
    // untouched. Without --sign-key the option stays empty, and publish_tree then refuses a tree
    // that is already signed.
    if (!sign_key.empty()) {
        auto key = publish::read_signing_key(common::path_from_utf8(sign_key));
        if (!key.ok()) return fail_with(key.error());
        options.signing_key = std::move(key).value();
    }
    options.packs = common::path_from_utf8(packs);
    options.tree = common::path_from_utf8(tree);
    // Left unset when not given, which is how publish_tree knows to choose the version itself.
    if (!version.empty()) options.version = version;
    if (!client_folder.empty()) {
        // A release entry needs both values. The exit code is 2 here, a usage mistake, as against
        // 1 for a publish that failed.
        if (client_version.empty() || executable.empty()) {
            std::fprintf(stderr, "zarvo-publish: --client needs --client-version and --executable\n");
            return 2;
        }
        options.client = publish::ClientBuild{
            common::path_from_utf8(client_folder), client_version, executable, platform_key,
            zip ? publish::ArchiveFormat::zip : publish::ArchiveFormat::tar_zst};
    }
    // Whole seconds since 1970. The clock is read once and handed over, so the version text and
    // the manifest's stamp in one publish come from the same moment.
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

// Expected failures come back as results and exit codes; this catches what is thrown instead, such
// as a failed allocation, so the tool ends with a message and code 1 rather than by
// std::terminate.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zarvo-publish: %s\n", error.what());
        return 1;
    }
}
