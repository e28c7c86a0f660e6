// Reads for libarchive: a buffered file, and a file through the zstd decoder.
#include "sync/detail/byte_sources.h"

#include <cerrno>
#include <cstring>

namespace zarvo::sync::detail {

// Feeds libarchive the archive's bytes block by block, straight from a file or through the zstd
// decoder. Both callbacks hand out a buffer held by their source, which the next call may
// overwrite, and return its length, 0 at the end or -1 with an error set. A read error is reported
// once fread yields nothing, so bytes read before it still go out.
la_ssize_t read_buffered(archive* a, void* data, const void** block) {
    auto* source = static_cast<BufferedFile*>(data);
    const std::size_t got = std::fread(source->buffer.data(), 1, source->buffer.size(), source->file);
    if (got == 0 && std::ferror(source->file)) {
        archive_set_error(a, EIO, "reading archive: %s", std::strerror(errno));
        return -1;
    }
    *block = source->buffer.data();
    return static_cast<la_ssize_t>(got);
}

la_ssize_t read_zstd(archive* a, void* data, const void** block) {
    auto* source = static_cast<ZstdSource*>(data);
    for (;;) {
        if (source->input.pos == source->input.size && !source->at_file_end) {
            const std::size_t got =
                std::fread(source->in_buffer.data(), 1, source->in_buffer.size(), source->file);
            if (got == 0 && std::ferror(source->file)) {
                archive_set_error(a, EIO, "reading archive: %s", std::strerror(errno));
                return -1;
            }
            source->at_file_end = got == 0;
            source->input = ZSTD_inBuffer{source->in_buffer.data(), got, 0};
        }
        // The file may end only between frames; an open frame here means the input was cut short.
        if (source->input.pos == source->input.size && source->at_file_end) {
            if (source->frame_open) {
                archive_set_error(a, EINVAL, "zstd decode: truncated input");
                return -1;
            }
            return 0;
        }
        ZSTD_outBuffer output{source->out_buffer.data(), source->out_buffer.size(), 0};
        const std::size_t status = ZSTD_decompressStream(source->stream, &output, &source->input);
        if (ZSTD_isError(status)) {
            archive_set_error(a, EINVAL, "zstd decode: %s", ZSTD_getErrorName(status));
            return -1;
        }
        // Zero means a frame is fully decoded and flushed. The loop simply goes on, so several
        // frames in a row read as one stream.
        source->frame_open = status != 0;
        // A length of 0 would tell libarchive that the data ended, so a step that gave no output
        // goes round again.
        if (output.pos > 0) {
            *block = source->out_buffer.data();
            return static_cast<la_ssize_t>(output.pos);
        }
    }
}

}  // namespace zarvo::sync::detail
