// Opening the framework's manager, and the one GET every request of the framework makes.
#include "selfupdate/update_manager.h"

namespace selfupdate {
namespace {

using Kind = UpdateError::Kind;

}  // namespace

// Gives the framework its entry point and its single way to fetch: opening binds an installation
// to a source address and limits, and each fetch then makes its own client from those limits and
// folds client, transport and status failures into one network error.
common::Result<net::Response, UpdateError> framework_get(const UpdateManager& manager,
                                                         const std::string& url) {
    auto http = net::Client::create(manager.limits);
    if (!http.ok()) return error(Kind::network, "Http error: " + http.error());
    auto response = http.value().get(url);
    if (!response.ok()) return error(Kind::network, "Http error: " + response.error());
    if (response.value().status() >= 400) {
        return error(Kind::network, "Http error: HTTP status " + net::status_text(response.value().status()) +
                                        " for url (" + url + ")");
    }
    return std::move(response).value();
}

common::Result<UpdateManager, UpdateError> open_update_manager(const std::filesystem::path& executable,
                                                               std::string base_url, net::Limits limits) {
    auto installation = locate_installation(executable);
    if (!installation.ok()) return installation.error();
    // The pause and the trusted keys keep their defaults here, so the manager starts with no keys;
    // a caller that wants the feed's signature checked must set them on the result.
    return UpdateManager{std::move(installation).value(), std::move(base_url), limits};
}

}  // namespace selfupdate
