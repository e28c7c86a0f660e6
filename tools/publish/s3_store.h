// The calls of the S3 API a push makes, over the project's HTTP client with its AWS signature:
// listing, metadata, uploads whole or in parts, removal. Transient refusals (throttling, 5xx, a
// dropped connection) are tried again with growing waits before they fail.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aws_credentials.h"
#include "common/result.h"
#include "net/file_download.h"
#include "net/http.h"

namespace publish {

// Where objects go: "s3://BUCKET[/PREFIX]" on an endpoint.
struct StoreAddress {
    std::string bucket;
    std::string prefix;    // "" or ending in "/"
    std::string endpoint;  // "https://s3.{region}.amazonaws.com", or the store's own address
    std::string region;
    bool path_style = false;  // endpoint/bucket/key, else bucket.endpoint-host/key
};

// The address from the command line. Without an endpoint, AWS's for the region, the bucket in
// the host name (unless its name has dots); with one, the bucket in the path unless
// `virtual_hosted`. Fails with "… is not an s3://BUCKET[/PREFIX] address" and the like.
common::Result<StoreAddress> parse_store_address(std::string_view target, const std::string& endpoint,
                                                 const std::string& region, bool virtual_hosted);

// How an object is served, kept with it: its Cache-Control, Content-Type and BLAKE3 (as
// x-amz-meta-blake3, which decides whether a later push sends it again).
struct ObjectRules {
    std::string cache_control;
    std::string content_type;
    std::string blake3;
};

struct ListedObject {
    std::string key;  // without the prefix
    std::uint64_t size = 0;
    std::string last_modified;  // ISO 8601 as the store gives it, e.g. "2026-12-16T14:48:34.000Z"
};

struct Part {
    int number = 0;
    std::string etag;
};

class S3Store {
public:
    S3Store(net::Client& http, StoreAddress address, AwsCredentials credentials, net::Retry retry);

    const StoreAddress& address() const { return address_; }
    // Requests sent so far, retries included.
    std::uint64_t requests() const { return requests_; }

    // Every object under the prefix (ListObjectsV2, page after page).
    common::Result<std::vector<ListedObject>> list();
    // The object's bytes, at most `cap` of them; nothing when it is not there.
    common::Result<std::optional<std::string>> get(const std::string& key, std::size_t cap);
    // The BLAKE3 a push stored with the object; nothing when it has none or is not there.
    common::Result<std::optional<std::string>> stored_blake3(const std::string& key);
    // One PUT of bytes [offset, offset + length) of the file. Fails with "the tree changed during
    // the push: …" when those bytes are not the ones `rules.blake3` names.
    common::Result<void> put(const std::string& key, const net::FilePart& bytes, const ObjectRules& rules);
    common::Result<std::string> start_upload(const std::string& key, const ObjectRules& rules);
    common::Result<std::string> upload_part(const std::string& key, const std::string& upload_id, int number,
                                            const net::FilePart& bytes);
    // Fails with "… NoSuchUpload …" or "… InvalidPart …" when the parts named are not there.
    common::Result<void> finish_upload(const std::string& key, const std::string& upload_id,
                                       const std::vector<Part>& parts);
    common::Result<void> abort_upload(const std::string& key, const std::string& upload_id);
    common::Result<void> remove(const std::string& key);

private:
    struct Answer {
        int status = 0;
        std::string body;
        std::optional<std::string> etag;
        std::optional<std::string> blake3;
    };
    // Sends and reads the answer, trying again while the store says "later"; a non-2xx answer
    // fails with its S3 error code and message.
    common::Result<Answer> call(const std::string& what, const std::string& url, net::Message message,
                                const std::string& payload_sha256);
    std::string object_url(const std::string& key, const std::string& query = {}) const;
    std::string bucket_url(const std::string& query) const;

    net::Client& http_;
    StoreAddress address_;
    AwsCredentials credentials_;
    net::Retry retry_;
    std::atomic<std::uint64_t> requests_{0};
};

// The SHA-256 and BLAKE3 of bytes [offset, offset + length) of a file, as hex, from one read.
struct PartDigests {
    std::string sha256;
    std::string blake3;
};
common::Result<PartDigests> file_part_digests(const net::FilePart& bytes);

// The failure of a push whose file is no longer the bytes it planned to send as `key`.
std::string changed_since_plan(const std::string& key);

}  // namespace publish
