// Ed25519 through OpenSSL's EVP interface, on every platform (libcrypto is cross-built for Windows,
// whose own crypto API has no Ed25519).
#include "signature/signature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "common/text.h"
#include "hash/hash.h"

namespace signature {
namespace {

using common::fail;
using common::Result;

// Makes and checks Ed25519 signatures, with keys and signatures crossing the interface as text. On
// the signing side a PEM key is read, used for one signature and freed, and the result leaves as
// hex; on the checking side the hex is turned back into bytes and tried against each public key in
// turn. The owning pointers built on these deleters release the OpenSSL objects on every early
// return. No state is kept between calls.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// False covers both a signature that does not match and an OpenSSL failure, so an error can never
// count as a valid signature.
bool verifies(const PublicKey& key, std::string_view message, const std::vector<unsigned char>& signature) {
    Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    MdCtx context(EVP_MD_CTX_new());
    if (!pkey || !context) return false;
    // The digest argument stays null because Ed25519 does its own hashing; naming one makes the
    // call fail. For the same reason the whole message goes in with one call instead of in pieces.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

Result<Pkey> read_private_key(std::string_view pem) {
    // The buffer length below is an int, and OpenSSL takes a negative one to mean text ending in a
    // zero byte, so the size is bounded before the cast.
    if (pem.size() > static_cast<std::size_t>(INT32_MAX)) return fail("the key file is too large");
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return fail("out of memory");
    Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    // PEM can hold other kinds of private key, such as RSA, so the type is checked after reading.
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
        return fail("not an Ed25519 private key in PEM form");
    return key;
}

std::string raw_public_hex(EVP_PKEY* key) {
    PublicKey raw{};
    std::size_t size = raw.size();
    // The size goes in as the room available and comes back as the bytes written; anything but 32
    // gives the empty text, which callers treat as failure.
    if (EVP_PKEY_get_raw_public_key(key, raw.data(), &size) != 1 || size != raw.size()) return {};
    return hash::to_hex(raw.data(), raw.size());
}

}  // namespace

Result<Keys> parse_keys(std::string_view text) {
    Keys keys;
    text = common::trim_unicode_space(text);
    if (text.empty()) return keys;
    // Runs once more after each comma, so a trailing comma leaves an empty item, which is not 32
    // bytes and fails. Only wholly blank text means no keys.
    for (bool more = true; more;) {
        const auto comma = text.find(',');
        const std::string_view item = common::trim_unicode_space(text.substr(0, comma));
        more = comma != std::string_view::npos;
        if (more) text = text.substr(comma + 1);
        const auto bytes = hash::from_hex(item);
        if (!bytes || bytes->size() != PublicKey{}.size())
            return fail("a public key is 64 hex digits, not '" + std::string(item.substr(0, 80)) + "'");
        // Checked before adding, so the third key is the one refused. A key given twice counts
        // twice.
        if (keys.size() == max_keys) return fail("a build trusts at most two public keys");
        PublicKey key{};
        std::copy(bytes->begin(), bytes->end(), key.begin());
        keys.push_back(key);
    }
    return keys;
}

// The name depends on the content alone: the same bytes give the same name, and changed bytes look
// for a different signature file.
std::string signature_name(std::string_view signed_bytes) {
    return "signatures/" + hash::blake3_hex(signed_bytes) + ".sig";
}

std::string signature_file_text(const std::array<unsigned char, 64>& signature) {
    return hash::to_hex(signature.data(), signature.size()) + "\n";
}

Result<void> verify(std::string_view message, std::string_view signature_file, const Keys& keys) {
    // Trimming removes the line end that signature_file_text adds; the 128 digits must then decode
    // to exactly 64 bytes.
    const auto signature = hash::from_hex(common::trim_unicode_space(signature_file));
    if (!signature || signature->size() != 64) return fail("the signature file is not 128 hex digits");
    // One matching key is enough, which lets an old and a new key overlap during a rotation. With
    // an empty list nothing can match and the call fails, so a caller without keys has to skip it.
    for (const PublicKey& key : keys) {
        if (verifies(key, message, *signature)) return {};
    }
    return fail(keys.size() == 1 ? "the signature is not by the trusted key"
                                 : "the signature is by neither of the two trusted keys");
}

std::string build_statement(const Keys& keys) {
    if (keys.empty())
        return "signatures are not checked: this launcher was built without a content public key";
    std::string text = "the content manifest and the launcher feed must be signed by ";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) text += " or ";
        text += hash::to_hex(keys[i].data(), keys[i].size());
    }
    return text;
}

Result<KeyPair> generate_key_pair() {
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) return fail("generating an Ed25519 key failed");
    Bio bio(BIO_new(BIO_s_mem()));
    // The null cipher writes the private key unencrypted, so whoever receives the pair must
    // protect it.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return fail("writing the private key failed");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // Copies the PEM out before the next line wipes it, because data points into memory the BIO
    // owns. The wipe clears that buffer only; the copy in the pair lives on with the caller.
    KeyPair pair{std::string(data, static_cast<std::size_t>(size)), raw_public_hex(key.get())};
    OPENSSL_cleanse(data, static_cast<std::size_t>(size));
    if (pair.public_hex.empty()) return fail("reading the public key failed");
    return pair;
}

Result<std::string> public_key_hex(std::string_view private_pem) {
    auto key = read_private_key(private_pem);
    if (!key.ok()) return fail(key.error());
    std::string hex = raw_public_hex(key.value().get());
    if (hex.empty()) return fail("reading the public key failed");
    return hex;
}

Result<std::string> sign(std::string_view message, std::string_view private_pem) {
    auto key = read_private_key(private_pem);
    if (!key.ok()) return fail(key.error());
    MdCtx context(EVP_MD_CTX_new());
    std::array<unsigned char, 64> signature{};
    std::size_t size = signature.size();
    // The conditions run in order and stop at the first failure, so signing is not tried on a
    // missing or unprepared context. The last one makes sure all 64 bytes were written before they
    // are turned into hex.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.value().get()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        size != signature.size()) {
        return fail("signing failed");
    }
    return signature_file_text(signature);
}

}  // namespace signature
