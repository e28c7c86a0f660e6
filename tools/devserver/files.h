// Serving the publish tree: which file a request path names, if any.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace devserver {

// The regular file under `root` that the (already percent-decoded) request path names, or
// nothing: paths that are not absolute, hold "..", "\\" or NUL, or lead through a link out of
// the root name no file.
std::optional<std::filesystem::path> resolve_request_path(const std::filesystem::path& root,
                                                          std::string_view request_path);

}  // namespace devserver
