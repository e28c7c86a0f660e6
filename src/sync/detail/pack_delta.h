// Inside the sync pass: a changed pack made from the older copy on disk and only the chunks it
// lacks, fetched with Range requests, when the server offers the pack's chunk index.
#pragma once

#include <filesystem>
#include <string>

#include "net/file_download.h"
#include "sync/manifest.h"

namespace zarvo::sync {

// Assembles `temporary` from the chunks of `old_copy` that the pack's index ("{url}.chunks")
// still lists and the rest fetched with Range requests (neighbouring chunks in one request);
// progress counts the bytes assembled, reused ones included. True only when the whole file has
// the manifest's digest; on anything else (no index, a bad one, an answer that is not the range
// asked for, a stop, a wrong result) what it wrote is removed and the caller fetches the pack
// whole.
bool assemble_from_chunks(net::Client& http, const std::string& url, const DataPack& pack,
                          const std::filesystem::path& old_copy, const std::filesystem::path& temporary,
                          const net::Progress& progress, const net::Shared& shared);

}  // namespace zarvo::sync
