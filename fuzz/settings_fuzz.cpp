// The settings file on arbitrary bytes: never crashes, and whatever parses is written and read
// back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = config::parse_session_file(text);
    if (!parsed.ok()) return 0;
    auto written = config::session_file_text(parsed.value());
    if (!written.ok()) std::abort();  // parsed strings are UTF-8, so they can be written
    auto again = config::parse_session_file(written.value());
    if (!again.ok() || !(again.value() == parsed.value())) std::abort();
    return 0;
}
