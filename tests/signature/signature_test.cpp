#include "signature/signature.h"

#include <gtest/gtest.h>

namespace {

signature::Keys keys(const std::string& text) {
    auto parsed = signature::parse_keys(text);
    EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error());
    return parsed.ok() ? parsed.value() : signature::Keys{};
}

// RFC 8032, section 7.1, tests 1 and 2: other implementations' signatures verify here.
const std::string rfc_key_1 = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
const std::string rfc_sig_1 =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0"
    "595bbe24655141438e7a100b";
const std::string rfc_key_2 = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
const std::string rfc_sig_2 =
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eae"
    "b4302aeeb00d291612bb0c00";

TEST(Signature, KnownSignaturesVerifyAndAnyChangeIsCaught) {
    EXPECT_TRUE(signature::verify("", rfc_sig_1 + "\n", keys(rfc_key_1)).ok());
    EXPECT_TRUE(signature::verify("\x72", rfc_sig_2, keys(rfc_key_2)).ok());

    EXPECT_EQ(signature::verify("x", rfc_sig_1, keys(rfc_key_1)).error(),
              "the signature is not by the trusted key");
    EXPECT_EQ(signature::verify("", rfc_sig_2, keys(rfc_key_1 + "," + rfc_key_2)).error(),
              "the signature is by neither of the two trusted keys");
    std::string flipped = rfc_sig_1;
    flipped[10] = flipped[10] == '0' ? '1' : '0';
    EXPECT_FALSE(signature::verify("", flipped, keys(rfc_key_1)).ok());
}

TEST(Signature, EitherOfTwoKeysIsAccepted) {
    EXPECT_TRUE(signature::verify("", rfc_sig_1, keys(rfc_key_2 + "," + rfc_key_1)).ok());
    EXPECT_TRUE(signature::verify("\x72", rfc_sig_2, keys(rfc_key_2 + ", " + rfc_key_1)).ok());
}

TEST(Signature, MalformedSignatureFilesAreRefused) {
    for (const std::string& text :
         {std::string(), rfc_sig_1.substr(2), rfc_sig_1 + "00", "z" + rfc_sig_1.substr(1),
          rfc_sig_1.substr(0, 64) + " " + rfc_sig_1.substr(64), std::string(1024, 'a')}) {
        const auto verified = signature::verify("", text, keys(rfc_key_1));
        ASSERT_FALSE(verified.ok()) << text;
        EXPECT_EQ(verified.error(), "the signature file is not 128 hex digits");
    }
}

TEST(Signature, KeysAreOneOrTwoOf64HexDigits) {
    EXPECT_TRUE(keys("").empty());
    EXPECT_EQ(keys(rfc_key_1).size(), 1u);
    EXPECT_EQ(keys(" " + rfc_key_1 + "," + rfc_key_2 + "\n").size(), 2u);
    EXPECT_EQ(signature::parse_keys(rfc_key_1 + "," + rfc_key_2 + "," + rfc_key_1).error(),
              "a build trusts at most two public keys");
    for (const std::string& bad :
         {rfc_key_1.substr(1), rfc_key_1 + "00", "g" + rfc_key_1.substr(1), rfc_key_1 + ","}) {
        const auto parsed = signature::parse_keys(bad);
        ASSERT_FALSE(parsed.ok()) << bad;
        EXPECT_TRUE(parsed.error().starts_with("a public key is 64 hex digits, not '")) << parsed.error();
    }
}

TEST(Signature, SignedByANewKeyPairVerifiesWithItsPublicKeyOnly) {
    auto pair = signature::generate_key_pair();
    ASSERT_TRUE(pair.ok());
    EXPECT_TRUE(pair.value().private_pem.starts_with("-----BEGIN PRIVATE KEY-----"));
    EXPECT_EQ(signature::public_key_hex(pair.value().private_pem).value(), pair.value().public_hex);
    auto signed_text = signature::sign("manifest bytes", pair.value().private_pem);
    ASSERT_TRUE(signed_text.ok());
    EXPECT_EQ(signed_text.value().size(), 129u);
    EXPECT_TRUE(signature::verify("manifest bytes", signed_text.value(), keys(pair.value().public_hex)).ok());
    EXPECT_FALSE(signature::verify("manifest bytes", signed_text.value(), keys(rfc_key_1)).ok());
    EXPECT_EQ(signature::sign("x", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n").error(),
              "not an Ed25519 private key in PEM form");
}

TEST(Signature, TheBuildStatementSaysWhatIsChecked) {
    EXPECT_EQ(signature::build_statement({}),
              "signatures are not checked: this launcher was built without a content public key");
    EXPECT_EQ(
        signature::build_statement(keys(rfc_key_1 + "," + rfc_key_2)),
        "the content manifest and the launcher feed must be signed by " + rfc_key_1 + " or " + rfc_key_2);
}

}  // namespace
