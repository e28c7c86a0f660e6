/*
 * Turns each storage operation into an S3 REST request and its reply into a value or a readable
 * error. An address parsed from the command line fixes the bucket, prefix and URL style, and the
 * URL builders apply these to the keys, which callers give without the prefix. Requests then go
 * through one function that adds the payload hash and credentials, sends, and decides between
 * success, another attempt and a final refusal. Uploads hash the file range first, so that the
 * hash can go out with the request. An upload in parts goes from start, whose id the later calls
 * need, through the parts, whose ETags the finish needs, to finish or abort.
 */
#include "s3_store.h"

#include <pugixml.hpp>

#include <algorithm>
#include <array>

#include "common/file.h"
#include "common/fs.h"
#include "common/text.h"
#include "hash/hash.h"
#include "net/url.h"

namespace publish {
namespace {

using common::fail;
using common::Result;

// Far above any answer of the calls made here (a page of 1,000 keys is about 300 KiB).
constexpr std::size_t max_answer = 8u << 20;
// Sent as the payload hash by the calls that carry no body; a request with a body must pass the
// hash of that body instead.
const std::string empty_sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

bool valid_bucket(std::string_view name) {
    if (name.size() < 3 || name.size() > 63) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    });
}

// The first element of that name anywhere in the document.
std::string element_text(const pugi::xml_node& root, const char* name) {
    // Searches the whole tree, so callers need not know the root element: an error's Code and an
    // upload's UploadId are found the same way. A missing element gives an empty string, the same
    // as an empty one.
    const pugi::xml_node node = root.find_node([name](pugi::xml_node n) {
        return n.type() == pugi::node_element && std::string_view(n.name()) == name;
    });
    return node ? node.child_value() : "";
}

// "NoSuchBucket: The specified bucket does not exist", from an S3 error document.
std::string error_words(const std::string& body) {
    pugi::xml_document document;
    // A body that is empty or not XML gives no words, and callers then fall back on the HTTP
    // status. With both elements present the code comes first, which is what lets refusal and
    // later_code test the result with starts_with.
    if (!document.load_string(body.c_str())) return {};
    const std::string code = element_text(document, "Code");
    std::string message = element_text(document, "Message");
    if (code.empty()) return message;
    return message.empty() ? code : code + ": " + message;
}

// What to tell an operator about a refusal, the cause first.
std::string refusal(const std::string& what, int status, const std::string& body,
                    const StoreAddress& address) {
    const std::string words = error_words(body);
    const std::string said = words.empty() ? net::status_text(status) : words;
    // The order matters: the specific codes are tested before the bare status, because S3 sends
    // bad credentials such as InvalidAccessKeyId as a 403 too, and those would otherwise read only
    // as "access denied".
    if (words.starts_with("NoSuchBucket"))
        return "bucket '" + address.bucket + "' does not exist at " + address.endpoint + " (" + said + ")";
    if (words.starts_with("InvalidAccessKeyId") || words.starts_with("SignatureDoesNotMatch") ||
        words.starts_with("InvalidToken") || words.starts_with("ExpiredToken"))
        return "the store refused the credentials: " + said;
    if (words.starts_with("PermanentRedirect") || words.starts_with("AuthorizationHeaderMalformed"))
        return what + ": " + said + " (is --region or --endpoint the bucket's?)";
    if (status == 403) return what + ": access denied (" + said + ")";
    // The text must go on ending with the store's words or the status text: get and stored_blake3
    // recognise a missing object by the end of this message, since call passes on no status when
    // it fails.
    return what + ": " + said;
}

// The store's "try again": a status that says later, or an error code that does (S3 answers an
// upload it waited too long for with 400 RequestTimeout, and a Complete's 200 can carry
// InternalError or SlowDown).
bool later_code(const std::string& words) {
    static constexpr std::array<std::string_view, 4> codes{"SlowDown", "RequestTimeout", "InternalError",
                                                           "ServiceUnavailable"};
    return std::ranges::any_of(codes, [&words](std::string_view code) { return words.starts_with(code); });
}

// The status alone is not enough, as a 400 can carry RequestTimeout, so the body's error code is
// looked at as well. finish_upload uses later_code directly, because there the status is a
// success.
bool later(int status, const std::string& body) {
    return net::is_transient_status(status) || later_code(error_words(body));
}

}  // namespace

std::string changed_since_plan(const std::string& key) {
    return "the tree changed during the push: " + key +
           " is no longer the file that was planned; nothing after the content was written (push again)";
}

Result<PartDigests> file_part_digests(const net::FilePart& bytes) {
    auto file = common::File::open(bytes.path, common::File::Mode::read_named);
    if (!file.ok()) return fail("reading " + common::path_to_utf8(bytes.path) + ": " + file.error());
    hash::Sha sha(hash::ShaKind::sha256);
    hash::Blake3 blake3;
    std::string piece;
    for (std::uint64_t done = 0; done < bytes.length;) {
        // Reads at most 1 MiB at a time, so memory use stays flat whatever the length: a range of
        // 2.5 MiB is read as 1, 1 and 0.5 MiB. A length of 0 skips the loop and gives the digests
        // of empty input.
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.length - done, 1u << 20));
        if (auto read = file.value().read_at(bytes.offset + done, size, piece); !read.ok())
            return fail(read.error());
        // A file cut short since it was planned fails here, before a request is made that
        // announces more bytes than the file holds.
        if (piece.size() != size)
            return fail("reading " + common::path_to_utf8(bytes.path) + ": it ended before its planned size");
        sha.update(piece);
        blake3.update(piece);
        done += size;
    }
    return PartDigests{sha.hex(), blake3.hex()};
}

Result<StoreAddress> parse_store_address(std::string_view target, const std::string& endpoint,
                                         const std::string& region, bool virtual_hosted) {
    const std::string shown(target);
    if (!target.starts_with("s3://")) return fail("'" + shown + "' is not an s3://BUCKET[/PREFIX] address");
    target.remove_prefix(5);
    const auto slash = target.find('/');
    StoreAddress address;
    address.bucket = std::string(target.substr(0, slash));
    if (!valid_bucket(address.bucket))
        return fail("'" + shown + "': '" + address.bucket +
                    "' is not a bucket name (3 to 63 of a-z 0-9 . -)");
    if (slash != std::string_view::npos) {
        std::string_view prefix = target.substr(slash + 1);
        while (prefix.ends_with('/')) prefix.remove_suffix(1);
        // Walks the segments between slashes. "a//b" fails at its empty second segment, and so
        // does a prefix that begins with a slash. After the last segment, at becomes size + 1 and
        // ends the loop.
        for (std::size_t at = 0; !prefix.empty() && at <= prefix.size();) {
            const auto end = std::min(prefix.find('/', at), prefix.size());
            const auto segment = prefix.substr(at, end - at);
            if (segment.empty() || segment == "." || segment == "..")
                return fail("'" + shown + "': the prefix must be names separated by single '/'");
            at = end + 1;
        }
        if (!prefix.empty()) address.prefix = std::string(prefix) + "/";
    }
    address.region = region;
    if (endpoint.empty()) {
        address.endpoint = "https://s3." + region + ".amazonaws.com";
        // A name with dots does not fit AWS's certificate as a host name.
        address.path_style = address.bucket.find('.') != std::string::npos;
    } else {
        if (!common::starts_with_ignoring_case(endpoint, "http://") &&
            !common::starts_with_ignoring_case(endpoint, "https://"))
            return fail("--endpoint '" + endpoint + "' must start with http:// or https://");
        address.endpoint = endpoint;
        while (address.endpoint.ends_with('/')) address.endpoint.pop_back();
        if (address.endpoint.find('/', address.endpoint.find("//") + 2) != std::string::npos)
            return fail("--endpoint '" + endpoint + "' must be a scheme and a host, without a path");
        address.path_style = !virtual_hosted;
    }
    return address;
}

// The HTTP client is held by reference and must outlive the store; the address, credentials and
// retry policy are the store's own.
S3Store::S3Store(net::Client& http, StoreAddress address, AwsCredentials credentials, net::Retry retry)
    : http_(http),
      address_(std::move(address)),
      credentials_(std::move(credentials)),
      retry_(std::move(retry)) {}

std::string S3Store::bucket_url(const std::string& query) const {
    if (address_.path_style) return address_.endpoint + "/" + address_.bucket + "/?" + query;
    const auto host = address_.endpoint.find("//") + 2;
    return address_.endpoint.substr(0, host) + address_.bucket + "." + address_.endpoint.substr(host) + "/?" +
           query;
}

// Builds on bucket_url so that both URL styles are decided in one place. The key is
// percent-encoded here, but the query is used as given, so callers encode its values themselves.
std::string S3Store::object_url(const std::string& key, const std::string& query) const {
    std::string url = bucket_url("");
    url.pop_back();  // the '?'
    url += net::encode_path(address_.prefix + key);
    if (!query.empty()) url += "?" + query;
    return url;
}

// Takes the message by value because it adds headers to it. They are added once, before the loop,
// so that repeated attempts do not pile up duplicates.
Result<S3Store::Answer> S3Store::call(const std::string& what, const std::string& url, net::Message message,
                                      const std::string& payload_sha256) {
    message.headers.push_back("x-amz-content-sha256: " + payload_sha256);
    if (!credentials_.session_token.empty())
        message.headers.push_back("x-amz-security-token: " + credentials_.session_token);
    // The region is part of the signature, so it matters for a store with its own endpoint too,
    // not just for building AWS's host name.
    message.aws = net::AwsSigning{address_.region, "s3", credentials_.key_id, credentials_.secret};
    for (int number = 0;; ++number) {
        // Counts attempts, not calls. The counter is atomic because several uploads may run at
        // once.
        ++requests_;
        std::string failure;
        std::optional<std::chrono::seconds> retry_after;
        auto response = http_.request(url, message);
        if (response.ok()) {
            auto body = response.value().read_all(max_answer);
            const int status = response.value().status();
            // The body must have been read in full as well: a 2xx whose body breaks off falls
            // through to another attempt. The two headers stay empty optionals when the store did
            // not send them.
            if (body.ok() && net::is_success(status))
                return Answer{status, std::move(body).value(), response.value().header("ETag"),
                              response.value().header("x-amz-meta-blake3")};
            // A refusal that waiting will not cure, such as a missing key or denied access, ends
            // the call at once without using up attempts.
            if (body.ok() && !later(status, body.value()))
                return fail(refusal(what, status, body.value(), address_));
            failure = body.ok() ? refusal(what, status, body.value(), address_) : what + ": " + body.error();
            retry_after = net::retry_after_seconds(response.value().header("Retry-After"));
        } else {
            failure = what + ": " + response.error();
        }
        // Reached for a transient status, an unreadable body or no response at all. The retry
        // policy gets the attempt number, from 0, and the store's Retry-After when there was one;
        // once it declines, the last failure is returned.
        if (!retry_.again(number, what, failure, retry_after, nullptr)) return fail(failure);
    }
}

Result<std::vector<ListedObject>> S3Store::list() {
    std::vector<ListedObject> objects;
    std::string token;
    for (;;) {
        // Parameters in the order the signature sorts them.
        std::string query = token.empty() ? "" : "continuation-token=" + net::encode_component(token) + "&";
        query += "list-type=2&prefix=" + net::encode_component(address_.prefix);
        net::Message message;
        auto answer = call("listing s3://" + address_.bucket + "/" + address_.prefix, bucket_url(query),
                           message, empty_sha256);
        if (!answer.ok()) return fail(answer.error());
        pugi::xml_document document;
        if (!document.load_string(answer.value().body.c_str()))
            return fail("listing s3://" + address_.bucket + ": the store's answer is not XML");
        const pugi::xml_node result = document.child("ListBucketResult");
        for (const pugi::xml_node item : result.children("Contents")) {
            const std::string key = item.child_value("Key");
            // Keys are returned without the prefix, so with "live/" the stored "live/data/a"
            // becomes "data/a", the form the other methods take. A key outside the prefix cannot
            // be cut that way and is passed over.
            if (!key.starts_with(address_.prefix)) continue;
            std::uint64_t size = 0;
            try {
                // stoull throws on an empty or non-numeric text, as when the Size element is
                // missing; the catch turns that into a failed listing.
                size = std::stoull(item.child_value("Size"));
            } catch (const std::exception&) {
                return fail("listing s3://" + address_.bucket + ": a size that is not a number for '" + key +
                            "'");
            }
            objects.push_back({key.substr(address_.prefix.size()), size, item.child_value("LastModified")});
        }
        token = result.child_value("NextContinuationToken");
        if (std::string_view(result.child_value("IsTruncated")) != "true") return objects;
        // Without this check an empty token would ask for the first page again, and the loop might
        // never end.
        if (token.empty())
            return fail("listing s3://" + address_.bucket + ": a page cut short without a next token");
    }
}

Result<std::optional<std::string>> S3Store::get(const std::string& key, std::size_t cap) {
    auto answer = call("reading " + key, object_url(key), net::Message{}, empty_sha256);
    if (!answer.ok()) {
        // An error document names NoSuchKey; a 404 without one ends in the status text. A missing
        // bucket is also a 404, but its message matches neither test, so it stays a failure and is
        // not taken for a missing object.
        if (answer.error().ends_with(net::status_text(404)) ||
            answer.error().find("NoSuchKey") != std::string::npos)
            return std::optional<std::string>();
        return fail(answer.error());
    }
    // The cap is applied after the answer is in memory; what bounds the read itself is max_answer.
    if (answer.value().body.size() > cap)
        return fail("reading " + key + ": larger than " + std::to_string(cap) + " bytes");
    return std::optional<std::string>(std::move(answer.value().body));
}

Result<std::optional<std::string>> S3Store::stored_blake3(const std::string& key) {
    net::Message message;
    message.method = "HEAD";
    auto answer = call("reading " + key, object_url(key), message, empty_sha256);
    if (!answer.ok()) {
        // The answer to a HEAD has no body, so there is no error code to look for and the status
        // text is the only sign of a missing object.
        if (answer.error().ends_with(net::status_text(404))) return std::optional<std::string>();
        return fail(answer.error());
    }
    return answer.value().blake3;
}

namespace {

// Shared by put and start_upload. For an upload in parts the rules have to go with the start, as
// the part requests do not carry them. An empty rule sends no header.
void add_rules(net::Message& message, const ObjectRules& rules) {
    if (!rules.cache_control.empty()) message.headers.push_back("Cache-Control: " + rules.cache_control);
    if (!rules.content_type.empty()) message.headers.push_back("Content-Type: " + rules.content_type);
    if (!rules.blake3.empty()) message.headers.push_back("x-amz-meta-blake3: " + rules.blake3);
}

}  // namespace

Result<void> S3Store::put(const std::string& key, const net::FilePart& bytes, const ObjectRules& rules) {
    auto digests = file_part_digests(bytes);
    if (!digests.ok()) return fail(digests.error());
    // The payload's SHA-256, which the store checks, comes from the same read as this BLAKE3: the
    // object stored is the bytes its x-amz-meta-blake3 describes, or nothing.
    if (!rules.blake3.empty() && digests.value().blake3 != rules.blake3) return fail(changed_since_plan(key));
    net::Message message;
    message.method = "PUT";
    message.file = bytes;
    add_rules(message, rules);
    auto answer = call("uploading " + key, object_url(key), message, digests.value().sha256);
    if (!answer.ok()) return fail(answer.error());
    return {};
}

Result<std::string> S3Store::start_upload(const std::string& key, const ObjectRules& rules) {
    net::Message message;
    message.method = "POST";
    add_rules(message, rules);
    // The "=" is written out although the parameter has no value, because the AWS signature is
    // computed over a query in that form.
    auto answer = call("starting the upload of " + key, object_url(key, "uploads="), message, empty_sha256);
    if (!answer.ok()) return fail(answer.error());
    pugi::xml_document document;
    // The parse result is not looked at: whatever the body was, the upload can go on only if an id
    // is found in it.
    document.load_string(answer.value().body.c_str());
    std::string id = element_text(document, "UploadId");
    if (id.empty()) return fail("starting the upload of " + key + ": the store named no upload");
    return id;
}

Result<std::string> S3Store::upload_part(const std::string& key, const std::string& upload_id, int number,
                                         const net::FilePart& bytes) {
    auto digests = file_part_digests(bytes);
    if (!digests.ok()) return fail(digests.error());
    net::Message message;
    message.method = "PUT";
    message.file = bytes;
    const std::string what = "uploading part " + std::to_string(number) + " of " + key;
    // Sending the same part number again replaces the earlier part, so a repeat after a lost
    // answer does no harm. The parameters are in the sorted order the signature uses.
    auto answer = call(what,
                       object_url(key, "partNumber=" + std::to_string(number) +
                                           "&uploadId=" + net::encode_component(upload_id)),
                       message, digests.value().sha256);
    if (!answer.ok()) return fail(answer.error());
    // The ETag is what finish_upload must quote for this part, so a part without one counts as
    // failed.
    if (!answer.value().etag || answer.value().etag->empty()) return fail(what + ": the store gave no ETag");
    return *answer.value().etag;
}

Result<void> S3Store::finish_upload(const std::string& key, const std::string& upload_id,
                                    const std::vector<Part>& parts) {
    std::string body = "<CompleteMultipartUpload>";
    // Parts are written in the order given, and S3 requires ascending part numbers, so the caller
    // must pass them sorted.
    for (const Part& part : parts) {
        std::string etag;  // escaped for XML: an ETag is quoted
        // An ETag of "abc" with its quotes becomes &quot;abc&quot; in the body.
        for (const char c : part.etag)
            etag += c == '"' ? "&quot;" : c == '&' ? "&amp;" : c == '<' ? "&lt;" : std::string(1, c);
        body += "<Part><PartNumber>" + std::to_string(part.number) + "</PartNumber><ETag>" + etag +
                "</ETag></Part>";
    }
    body += "</CompleteMultipartUpload>";
    net::Message message;
    message.method = "POST";
    message.headers.emplace_back("Content-Type: application/xml");
    message.body = body;
    const std::string what = "finishing the upload of " + key;
    // A second retry loop around the one in call, which sees the 200 as a success and returns. It
    // has its own attempt count, and error codes other than the "later" ones fail at once.
    for (int number = 0;; ++number) {
        auto answer = call(what, object_url(key, "uploadId=" + net::encode_component(upload_id)), message,
                           hash::sha256_hex(body));
        if (!answer.ok()) return fail(answer.error());
        // S3 may answer 200 and still fail: the error is in the body, and may say "later".
        if (answer.value().body.find("<Error>") == std::string::npos) return {};
        const std::string failure = what + ": " + error_words(answer.value().body);
        if (!later_code(error_words(answer.value().body)) ||
            !retry_.again(number, what, failure, std::nullopt, nullptr))
            return fail(failure);
    }
}

Result<void> S3Store::abort_upload(const std::string& key, const std::string& upload_id) {
    net::Message message;
    message.method = "DELETE";
    // The uploadId in the query is what makes this drop an unfinished upload; the same DELETE
    // without it is what remove sends, and deletes the object itself.
    auto answer =
        call("abandoning an upload of " + key,
             object_url(key, "uploadId=" + net::encode_component(upload_id)), message, empty_sha256);
    if (!answer.ok()) return fail(answer.error());
    return {};
}

Result<void> S3Store::remove(const std::string& key) {
    net::Message message;
    message.method = "DELETE";
    // S3 also answers a DELETE for a key that is not there with success, so repeating a removal is
    // harmless.
    auto answer = call("removing " + key, object_url(key), message, empty_sha256);
    if (!answer.ok()) return fail(answer.error());
    return {};
}

}  // namespace publish
