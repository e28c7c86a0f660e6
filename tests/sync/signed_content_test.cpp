// A launcher with trusted keys installs only manifests signed by one of them, and never an older
// one than it has.
#include <gtest/gtest.h>

#include "config/config.h"
#include "signature/signature.h"
#include "support/sync_fixture.h"
#include "sync/sync_pass.h"

namespace {

using test_support::blob;
using test_support::read_text;
using zarvo::sync::GameRelease;
using zarvo::sync::Manifest;

using Lines = std::vector<std::string>;

const std::string fallback =
    "fallback: Servidor no disponible, usando datos en caché. (rejecting the manifest: ";

signature::KeyPair new_key() { return signature::generate_key_pair().value(); }

struct SignedContent : test_support::SyncFixture {
    signature::KeyPair operator_key = new_key();
    signature::KeyPair stranger_key = new_key();

    SignedContent() { trusted_keys = signature::parse_keys(operator_key.public_hex).value(); }

    // A manifest with one pack and a client release whose archive holds `tag`.
    Manifest content(const std::string& version, std::uint64_t generated_at, const std::string& tag) {
        Manifest manifest;
        manifest.version = version;
        manifest.generated_at = generated_at;
        manifest.packs = {publish_pack("a.pak", blob(3000, static_cast<unsigned>(tag.size())), version)};
        const auto archive = dir / ("client-" + tag + ".tgz");
        test_support::make_client_archive(dir / ("src-" + tag), archive, tag);
        const std::string bytes = read_text(archive);
        server.set("/client/" + tag + ".tgz", bytes);
        manifest.releases = {GameRelease{std::string(platform::platform_key), tag, "client/" + tag + ".tgz",
                                         hash::blake3_hex(bytes), bytes.size(), "bin/game", ""}};
        return manifest;
    }

    // Serves the manifest and, unless `key` is empty, its signature by that key.
    std::string publish_signed(const Manifest& manifest, const std::string& key_pem) {
        const std::string bytes = zarvo::sync::encode_manifest(manifest);
        server.set("/manifest", bytes);
        if (!key_pem.empty()) server.set("/manifest.sig", signature::sign(bytes, key_pem).value());
        return bytes;
    }

    std::string installed_game() const { return read_text(install_dir() / "bin/game"); }
};

TEST_F(SignedContent, ASignedManifestIsInstalled) {
    publish_signed(content("1.0", 100, "v1"), operator_key.private_pem);
    EXPECT_EQ(run_pass().back(), "completed 1.0");
    EXPECT_EQ(config::read_client_version(), "v1");
    EXPECT_NE(installed_game().find("echo v1"), std::string::npos);
}

TEST_F(SignedContent, AManifestWithoutAValidSignatureInstallsNothing) {
    const std::string first = publish_signed(content("1.0", 100, "v1"), operator_key.private_pem);
    ASSERT_EQ(run_pass().back(), "completed 1.0");
    const std::string record = read_text(data_dir() / "manifest.pb");

    // Someone on the path points the manifest at their own client, with its correct BLAKE3.
    const Manifest forged = content("2.0", 200, "evil");
    const std::string forged_bytes = zarvo::sync::encode_manifest(forged);
    const struct {
        const char* name;
        std::optional<std::string> signature;  // nothing: no manifest.sig at all
        std::string reason;
    } cases[] = {
        {"missing", std::nullopt, "GET /manifest.sig returned 404 Not Found)"},
        {"by another key", signature::sign(forged_bytes, stranger_key.private_pem).value(),
         "the signature is not by the trusted key)"},
        {"of the previous manifest", signature::sign(first, operator_key.private_pem).value(),
         "the signature is not by the trusted key)"},
        {"malformed", "not a signature\n", "the signature file is not 128 hex digits)"},
        {"oversized", std::string(2 << 20, 'a'), "reading /manifest.sig body: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.set("/manifest", forged_bytes);
        if (c.signature)
            server.set("/manifest.sig", *c.signature);
        else
            server.set("/manifest.sig", test_support::Route{404, ""});
        const auto lines = run_pass();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "checking");
        EXPECT_TRUE(lines[1].starts_with(fallback + c.reason)) << lines[1];
        EXPECT_EQ(read_text(data_dir() / "version.txt"), "1.0");
        EXPECT_EQ(read_text(data_dir() / "manifest.pb"), record);
        EXPECT_EQ(config::read_client_version(), "v1");
        EXPECT_NE(installed_game().find("echo v1"), std::string::npos);
    }
    for (const auto& path : server.requested()) EXPECT_NE(path, "/client/evil.tgz");
}

// The signature kept under the manifest's own BLAKE3 is the one checked: beside it, "manifest.sig"
// may already belong to the next manifest of a push under way. A wrong one there is not passed over.
TEST_F(SignedContent, TheSignatureUnderTheManifestsOwnNameComesFirst) {
    const std::string bytes = publish_signed(content("1.0", 100, "v1"), operator_key.private_pem);
    const std::string own_name = "/" + signature::signature_name(bytes);
    server.set(own_name, signature::sign(bytes, operator_key.private_pem).value());
    server.set("/manifest.sig", signature::sign(bytes + "next", operator_key.private_pem).value());
    EXPECT_EQ(run_pass().back(), "completed 1.0");
    EXPECT_EQ(requests_for("/manifest.sig"), 0);

    const std::string next = publish_signed(content("2.0", 200, "v2"), operator_key.private_pem);
    server.set("/" + signature::signature_name(next),
               signature::sign("other", operator_key.private_pem).value());
    EXPECT_EQ(run_pass(), (Lines{"checking", fallback + "the signature is not by the trusted key)"}));
}

TEST_F(SignedContent, AnOlderSignedManifestIsRefused) {
    const Manifest old_content = content("1.0", 100, "v1");
    const std::string old_bytes = zarvo::sync::encode_manifest(old_content);
    const std::string old_signature = signature::sign(old_bytes, operator_key.private_pem).value();
    const Manifest current = content("2.0", 200, "v2");
    publish_signed(current, operator_key.private_pem);
    ASSERT_EQ(run_pass().back(), "completed 2.0");

    // A replay of what the operator once signed would bring the old client back.
    const auto replay_is_refused = [&] {
        server.set("/manifest", old_bytes);
        server.set("/manifest.sig", old_signature);
        EXPECT_EQ(run_pass(),
                  (Lines{"checking", fallback + "it is older than the installed one (generated at 100, the "
                                                "installed one at 200))"}));
        EXPECT_EQ(config::read_client_version(), "v2");
    };
    replay_is_refused();

    // The same manifest again is no replay.
    publish_signed(current, operator_key.private_pem);
    EXPECT_EQ(run_pass(), (Lines{"checking", "verifying", "up to date"}));

    // Other content with the installed one's time is.
    publish_signed(content("2.1", 200, "v2b"), operator_key.private_pem);
    EXPECT_EQ(run_pass(),
              (Lines{"checking", fallback + "it has the installed one's time (200) with other content)"}));
    EXPECT_EQ(config::read_client_version(), "v2");

    // The newest time accepted outlives the content records: deleting them (to download
    // everything again) lets no older signed manifest in.
    std::filesystem::remove(data_dir() / "manifest.pb");
    std::filesystem::remove(data_dir() / "version.txt");
    replay_is_refused();

    // Its own record, deleted on purpose, resets it.
    std::filesystem::remove(dir / "zarvo/newest-manifest.txt");
    EXPECT_EQ(run_pass().back(), "completed 1.0");
    EXPECT_EQ(config::read_client_version(), "v1");
}

TEST_F(SignedContent, DuringARotationEitherBuiltInKeyIsAccepted) {
    trusted_keys = signature::parse_keys(stranger_key.public_hex + "," + operator_key.public_hex).value();
    publish_signed(content("1.0", 100, "v1"), operator_key.private_pem);
    EXPECT_EQ(run_pass().back(), "completed 1.0");
    publish_signed(content("2.0", 200, "v2"), stranger_key.private_pem);
    EXPECT_EQ(run_pass().back(), "completed 2.0");
    EXPECT_EQ(config::read_client_version(), "v2");
}

TEST_F(SignedContent, WithoutKeysTheSignatureIsNeverFetched) {
    trusted_keys.clear();
    publish_signed(content("1.0", 100, "v1"), "");
    EXPECT_EQ(run_pass().back(), "completed 1.0");
    for (const auto& path : server.requested()) EXPECT_NE(path, "/manifest.sig");
}

}  // namespace
