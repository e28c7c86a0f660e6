/*
 * Creates a key pair on disk, loads the private half back, and writes or describes the signatures
 * kept beside files. Keys are never overwritten, whereas signatures are replaced by each new
 * signing. The PEM text that read_signing_key returns is the form write_signature takes, and
 * describe_signature looks only at the path signature_path builds. Failures come back as Result
 * text.
 */
#include "signing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/file.h"
#include "common/fs.h"
#include "hash/hash.h"
#include "platform/platform.h"

namespace publish {
namespace fs = std::filesystem;
using common::fail;
using common::Result;

namespace {

std::string utf8(const fs::path& path) { return common::path_to_utf8(path); }

// Creates `path` with the bytes and the mode, never over an existing file: written under a
// temporary name first and linked into place, so a kill leaves no half key under the real name.
Result<void> create_new_file(const fs::path& path, const std::string& bytes, mode_t mode) {
    // Appending to the full path keeps the temporary file in the same directory, and so normally
    // on the same filesystem, which link() below requires.
    fs::path temp = path;
    temp += ".tmp";
    ::unlink(temp.c_str());
    // The mode is given at creation, so the private key never exists with wider permissions, not
    // even briefly. O_EXCL makes the open fail if the name reappears after the unlink above.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return fail("creating " + utf8(temp) + ": " + platform::os_error_text(errno));
    std::size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
        // write() may accept fewer bytes than asked, so each pass resumes at the count done so
        // far.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A return of 0 sets no errno, so EIO stands in for it and the loop cannot spin
            // forever.
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // The bytes are flushed before the real name exists, so that name never points at data the
    // system has not yet written out.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    ::close(fd);
    // link() refuses an existing target, where rename() would replace it. This also covers a file
    // that appears after the check in generate_keys.
    if (error == 0 && ::link(temp.c_str(), path.c_str()) != 0) error = errno;
    ::unlink(temp.c_str());
    if (error == EEXIST) return fail(utf8(path) + " already exists: a key is never replaced");
    if (error != 0) return fail("writing " + utf8(path) + ": " + platform::os_error_text(error));
    return {};
}

}  // namespace

Result<std::string> generate_keys(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail("creating " + utf8(dir) + ": " + ec.message());
    const fs::path private_path = dir / private_key_name;
    const fs::path public_path = dir / public_key_name;
    // Both names are checked before anything is generated, so a leftover public key stops the run
    // before a private key is written. symlink_status does not follow links, so a dangling link
    // counts as existing too.
    for (const auto& path : {private_path, public_path}) {
        if (fs::exists(fs::symlink_status(path, ec)))
            return fail(utf8(path) + " already exists: a key is never replaced");
    }
    auto pair = signature::generate_key_pair();
    if (!pair.ok()) return fail(pair.error());
    auto written = create_new_file(private_path, pair.value().private_pem, 0600);
    std::fill(pair.value().private_pem.begin(), pair.value().private_pem.end(), '\0');
    if (!written.ok()) return fail(written.error());
    if (auto pub = create_new_file(public_path, pair.value().public_hex + "\n", 0644); !pub.ok())
        return fail(pub.error());
    return pair.value().public_hex;
}

Result<std::string> read_signing_key(const fs::path& path) {
    auto pem = common::read_file(path, 1u << 20, common::File::Mode::read_named);
    if (!pem.ok()) return fail("reading the signing key: " + pem.error());
    // Deriving the public key serves only as a check here; its value is dropped and the PEM is
    // returned unchanged.
    if (auto checked = signature::public_key_hex(pem.value()); !checked.ok())
        return fail("the signing key " + utf8(path) + " is " + checked.error());
    return std::move(pem).value();
}

fs::path signature_path(const fs::path& file) {
    fs::path path = file;
    // Appends rather than replacing the extension: "a.zip" becomes "a.zip.sig", not "a.sig".
    path += ".sig";
    return path;
}

Result<void> write_signature(const fs::path& file, const std::string& bytes, const std::string& private_pem) {
    auto signed_text = signature::sign(bytes, private_pem);
    if (!signed_text.ok()) return fail("signing " + utf8(file) + ": " + signed_text.error());
    const fs::path own_name = file.parent_path() / common::path_from_utf8(signature::signature_name(bytes));
    std::error_code ec;
    // The name derived from the bytes may include a folder, so its parent is created rather than
    // assumed.
    fs::create_directories(own_name.parent_path(), ec);
    if (ec) return fail("creating " + utf8(own_name.parent_path()) + ": " + ec.message());
    // If this first write fails, the function returns before touching an earlier "{file}.sig".
    if (auto written = platform::write_file_atomic(own_name, signed_text.value()); !written.ok())
        return written;
    return platform::write_file_atomic(signature_path(file), signed_text.value());
}

Result<std::string> describe_signature(const fs::path& file, const std::string& bytes,
                                       const signature::Keys& keys) {
    const fs::path path = signature_path(file);
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::string("signature: none (no " + utf8(path.filename()) + ")");
    auto text = common::read_file(path, 1u << 20, common::File::Mode::read_named);
    if (!text.ok()) return fail("signature: unreadable: " + text.error());
    if (text.value().size() > signature::max_signature_file_size)
        return fail("signature: invalid: the signature file is larger than " +
                    std::to_string(signature::max_signature_file_size) + " bytes");
    if (keys.empty()) return std::string("signature: present, not checked (give --public-key to check it)");
    // Keys are tried one at a time because a successful check against the whole set would not tell
    // which key matched.
    for (const auto& key : keys) {
        if (signature::verify(bytes, text.value(), {key}).ok())
            return "signature: valid, by " + hash::to_hex(key.data(), key.size());
    }
    // No single key matched, so the full set is checked once more just to obtain one error text.
    return fail("signature: invalid: " + signature::verify(bytes, text.value(), keys).error());
}

}  // namespace publish
