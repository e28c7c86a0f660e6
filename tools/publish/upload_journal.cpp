/*
 * Turns an upload record into lines of a keyword and its values, and back again. keep and find
 * must agree on the keywords, since find rejects a file holding one it does not know. keep and
 * forget take the same mutex; find takes none and relies on each write replacing the whole file.
 */
#include "upload_journal.h"

#include <sstream>

#include "common/file.h"
#include "common/fs.h"
#include "hash/hash.h"
#include "platform/platform.h"

namespace publish {

std::filesystem::path UploadJournal::file_of(const std::string& id) const {
    // Hashing gives a fixed-length name without the slashes an id may contain; 32 hex digits keep
    // 128 bits.
    return folder_ / (hash::blake3_hex(id).substr(0, 32) + ".upload");
}

std::optional<UploadRecord> UploadJournal::find(const std::string& id) const {
    auto text = common::read_file(file_of(id), 4u << 20, common::File::Mode::read);
    if (!text.ok()) return std::nullopt;
    UploadRecord record;
    std::istringstream lines(text.value());
    std::string word;
    while (lines >> word) {
        if (word == "upload") {
            lines >> record.upload_id;
        } else if (word == "blake3") {
            lines >> record.blake3;
        } else if (word == "part_size") {
            lines >> record.part_size;
        } else if (word == "part") {
            int number = 0;
            std::string etag;
            lines >> number >> etag;
            if (number > 0 && !etag.empty()) record.parts[number] = etag;
        } else {
            return std::nullopt;
        }
        // A last line cut short, such as "part 3" with no ETag, fails the stream and discards the
        // whole record.
        if (!lines) return std::nullopt;
    }
    // An empty part list is accepted; the other three fields are required.
    if (record.upload_id.empty() || record.blake3.empty() || record.part_size == 0) return std::nullopt;
    return record;
}

common::Result<void> UploadJournal::keep(const std::string& id, const UploadRecord& record) const {
    std::string text = "upload " + record.upload_id + "\nblake3 " + record.blake3 + "\npart_size " +
                       std::to_string(record.part_size) + "\n";
    for (const auto& [number, etag] : record.parts)
        text += "part " + std::to_string(number) + " " + etag + "\n";
    const std::lock_guard held(writing_);
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (error) return common::fail("creating " + common::path_to_utf8(folder_) + ": " + error.message());
    return platform::write_file_atomic(file_of(id), text);
}

common::Result<void> UploadJournal::forget(const std::string& id) const {
    const std::lock_guard held(writing_);
    return platform::remove_all(file_of(id));
}

}  // namespace publish
