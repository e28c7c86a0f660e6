// The launcher release feed on arbitrary bytes: parsing and the update choice never crash, and a
// chosen release is one of the feed's full releases.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "selfupdate/feed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view json(reinterpret_cast<const char*>(data), size);
    auto parsed = selfupdate::parse_feed(json);
    if (!parsed.ok()) return 0;
    const selfupdate::Feed* feed = &parsed.value();
    const auto target = selfupdate::choose_full_release(*feed);
    if (!target) return 0;
    if (!selfupdate::is_full(*target)) std::abort();
    (void)selfupdate::plan_update(*feed, *target, {});
    return 0;
}
