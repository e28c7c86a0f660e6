// A tree's objects: each pack's and client archive's bytes also kept as "objects/{BLAKE3}" (a pack's
// chunk index beside it as "objects/{BLAKE3}.chunks"), which the manifest names as where the bytes
// are served. A name holds one content for ever, so neither a web server serving the tree nor a
// store it is pushed to ever rewrites what a served manifest names; "data/{name}" stays for
// readers that know only the names.
#pragma once

#include <filesystem>
#include <set>
#include <string>

#include "common/result.h"
#include "sync/manifest.h"

namespace publish {

// Makes "{tree}/{object_path}" hold the file's bytes: a hard link to it where the file system
// allows, else a copy renamed into place. An object already there is kept (its name is its content).
common::Result<void> place_object(const std::filesystem::path& tree, const std::filesystem::path& file,
                                  const std::string& object_path);

// The objects and signatures a manifest needs on its server: each pack's object and chunk index,
// each archive's object, and "signatures/{BLAKE3 of manifest_bytes}.sig".
std::set<std::string> objects_named_by(const zarvo::sync::Manifest& manifest,
                                       const std::string& manifest_bytes);

// Removes files of ours under objects/ ({64 hex digits}[.chunks]) and signatures/ ({64 hex
// digits}.sig) that `keep` does not name. Anything else there is left alone.
void remove_objects_but(const std::filesystem::path& tree, const std::set<std::string>& keep);

}  // namespace publish
