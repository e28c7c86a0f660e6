// What a multipart upload cut in the middle leaves for the next push: the store's upload, the
// file it was for, and the parts the store confirmed. One small file per object in the push's
// state folder, rewritten whole (atomically) after each part.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.h"

namespace publish {

struct UploadRecord {
    std::string upload_id;
    std::string blake3;  // of the whole file the parts are cut from
    std::uint64_t part_size = 0;
    std::map<int, std::string> parts;  // part number: the ETag the store gave
};

class UploadJournal {
public:
    explicit UploadJournal(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // The record for the object named by `id` (any text naming store, bucket and key), if a
    // readable one is there.
    std::optional<UploadRecord> find(const std::string& id) const;
    common::Result<void> keep(const std::string& id, const UploadRecord& record) const;
    common::Result<void> forget(const std::string& id) const;

private:
    std::filesystem::path file_of(const std::string& id) const;
    std::filesystem::path folder_;
    mutable std::mutex writing_;  // parts of one upload finish on several threads
};

}  // namespace publish
