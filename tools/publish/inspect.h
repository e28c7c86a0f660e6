// A content manifest as readable text, for operators.
#pragma once

#include <string>

#include "sync/manifest.h"

namespace publish {

// One "key: value" line per field, packs and releases indented under their headings.
std::string describe_manifest(const zarvo::sync::Manifest& manifest);

}  // namespace publish
