// The byte sources in front of libarchive's readers: plain buffered reads (before its gzip
// filter) and our own zstd streaming decoder.
#pragma once

#include <archive.h>
#include <zstd.h>

#include <cstdio>
#include <vector>

namespace zarvo::sync::detail {

constexpr std::size_t gzip_read_buffer = 32768;

// Plain reads of a fixed size: the buffer in front of the gzip decoder.
struct BufferedFile {
    std::FILE* file;
    std::vector<char> buffer = std::vector<char>(gzip_read_buffer);
};

la_ssize_t read_buffered(archive* a, void* data, const void** block);

// The zstd streaming decoder between the file and the TAR reader.
struct ZstdSource {
    std::FILE* file = nullptr;
    ZSTD_DStream* stream = nullptr;
    std::vector<char> in_buffer = std::vector<char>(ZSTD_DStreamInSize());
    std::vector<char> out_buffer = std::vector<char>(ZSTD_DStreamOutSize());
    ZSTD_inBuffer input{nullptr, 0, 0};
    bool at_file_end = false;
    bool frame_open = false;  // the decoder is inside a frame it has not finished

    ZstdSource() = default;
    ~ZstdSource() { ZSTD_freeDStream(stream); }
    ZstdSource(const ZstdSource&) = delete;
    ZstdSource& operator=(const ZstdSource&) = delete;
};

la_ssize_t read_zstd(archive* a, void* data, const void** block);

}  // namespace zarvo::sync::detail
