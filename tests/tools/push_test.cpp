// zarvo-publish push: where it sends (the address forms a store takes) and with what credentials
// (found where AWS's own tools look). The pushes themselves run against a real store in
// tests/e2e/push_e2e.py.
#include <gtest/gtest.h>

#include <string>

#include "aws_credentials.h"
#include "s3_store.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace {

using test_support::EnvGuard;
using test_support::TempDir;
using test_support::write_text;

// Without an endpoint the region builds an AWS address; a given endpoint is kept minus its closing
// slash. A prefix comes back ending in '/', so 'a/b' becomes 'a/b/', while no prefix stays empty.
TEST(StoreAddress, EndpointsBucketsAndPrefixes) {
    struct Row {
        const char* target;
        const char* endpoint;
        bool virtual_hosted;
        const char* bucket;
        const char* prefix;
        const char* endpoint_used;
        // True puts the bucket in the path, false in the host name. On AWS a dotted bucket such as
        // zarvo.content needs the path form, since the wildcard TLS certificate covers a single
        // label. A custom endpoint gets it too, unless virtual_hosted is set.
        bool path_style;
    };
    const Row rows[] = {
        {"s3://zarvo-content", "", false, "zarvo-content", "", "https://s3.eu-west-1.amazonaws.com", false},
        {"s3://zarvo-content/live/", "", false, "zarvo-content", "live/",
         "https://s3.eu-west-1.amazonaws.com", false},
        {"s3://zarvo.content/a/b", "", false, "zarvo.content", "a/b/", "https://s3.eu-west-1.amazonaws.com",
         true},
        {"s3://zarvo-content/live", "http://127.0.0.1:9000/", false, "zarvo-content", "live/",
         "http://127.0.0.1:9000", true},
        {"s3://zarvo-content", "https://acct.r2.cloudflarestorage.com", true, "zarvo-content", "",
         "https://acct.r2.cloudflarestorage.com", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.target);
        auto address =
            publish::parse_store_address(row.target, row.endpoint, "eu-west-1", row.virtual_hosted);
        ASSERT_TRUE(address.ok()) << address.error();
        EXPECT_EQ(address.value().bucket, row.bucket);
        EXPECT_EQ(address.value().prefix, row.prefix);
        EXPECT_EQ(address.value().endpoint, row.endpoint_used);
        EXPECT_EQ(address.value().path_style, row.path_style);
    }
    // 'Zarvo' fails on its capital letter, '..' and the empty name in 'a//b' as prefix parts. The
    // whole message is compared, so rewording an error means changing it here too.
    const std::pair<const char*, const char*> refused[] = {
        {"zarvo-content", "'zarvo-content' is not an s3://BUCKET[/PREFIX] address"},
        {"s3://Zarvo", "'s3://Zarvo': 'Zarvo' is not a bucket name (3 to 63 of a-z 0-9 . -)"},
        {"s3://zarvo/../x", "'s3://zarvo/../x': the prefix must be names separated by single '/'"},
        {"s3://zarvo/a//b", "'s3://zarvo/a//b': the prefix must be names separated by single '/'"},
    };
    for (const auto& [target, error] : refused) {
        auto address = publish::parse_store_address(target, "", "us-east-1", false);
        ASSERT_FALSE(address.ok()) << target;
        EXPECT_EQ(address.error(), error);
    }
    // The store address is valid in both calls, so the error can only come from the endpoint:
    // first its scheme, then its path.
    EXPECT_EQ(publish::parse_store_address("s3://zarvo", "ftp://x", "us-east-1", false).error(),
              "--endpoint 'ftp://x' must start with http:// or https://");
    EXPECT_EQ(publish::parse_store_address("s3://zarvo", "http://x/bucket", "us-east-1", false).error(),
              "--endpoint 'http://x/bucket' must be a scheme and a host, without a path");
}

// Cuts the tests off from the machine's own AWS settings: the variables are cleared, then the file
// locations point into a temporary folder.
struct Credentials : ::testing::Test {
    EnvGuard env;
    TempDir dir;
    void SetUp() override {
        for (const char* name : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN",
                                 "AWS_PROFILE", "AWS_REGION", "AWS_DEFAULT_REGION"})
            env.unset(name);
        env.set("HOME", (dir / "home").string());
        env.set("AWS_SHARED_CREDENTIALS_FILE", (dir / "credentials").string());
        env.set("AWS_CONFIG_FILE", (dir / "config").string());
        // The ci section ends its lines in CRLF and varies the spaces around '=', so the tests
        // also cover trimming.
        write_text(
            dir / "credentials",
            "# operator keys\n[default]\naws_access_key_id = AKIADEFAULT\naws_secret_access_key = s3cr3t\n\n"
            "[ci]\r\naws_access_key_id=AKIACI\r\naws_secret_access_key = ci-secret\r\n"
            "aws_session_token = tok\r\n");
        // The config file writes 'profile ci' where the credentials file writes plain 'ci';
        // default has the same heading in both.
        write_text(dir / "config", "[default]\nregion = eu-west-3\n[profile ci]\nregion = ap-south-1\n");
    }
};

// Adds one source at a time, each outranking the one before: the default profile, the one
// AWS_PROFILE names, then the variables.
TEST_F(Credentials, VariablesFirstThenTheProfileInTheSharedFiles) {
    auto found = publish::find_credentials();
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(found.value().key_id, "AKIADEFAULT");
    EXPECT_EQ(found.value().secret, "s3cr3t");
    EXPECT_EQ(publish::find_region(), "eu-west-3");

    env.set("AWS_PROFILE", "ci");
    found = publish::find_credentials();
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(found.value().key_id, "AKIACI");
    EXPECT_EQ(found.value().session_token, "tok");
    EXPECT_EQ(publish::find_region(), "ap-south-1");

    env.set("AWS_ACCESS_KEY_ID", "AKIAENV");
    env.set("AWS_SECRET_ACCESS_KEY", "env-secret");
    env.set("AWS_REGION", "us-west-2");
    found = publish::find_credentials();
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(found.value().key_id, "AKIAENV");
    // AWS_PROFILE still names ci, but its 'tok' must not leak in here: a session token belongs to
    // the key pair it was issued with.
    EXPECT_EQ(found.value().session_token, "");
    EXPECT_EQ(publish::find_region(), "us-west-2");
}

// The files exist but hold no 'missing' section. For the region that gives an absent value, not an
// error.
TEST_F(Credentials, NoneFoundSaysWhereItLooked) {
    env.set("AWS_PROFILE", "missing");
    auto found = publish::find_credentials();
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(
        found.error(),
        "no credentials for the store: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, or give profile "
        "'missing' aws_access_key_id and aws_secret_access_key in " +
            (dir / "credentials").string());
    EXPECT_EQ(publish::find_region(), std::nullopt);
}

}  // namespace
