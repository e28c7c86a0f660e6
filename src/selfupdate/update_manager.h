// The launcher's side of the install-and-update framework: check the release feed, download the
// chosen package, hand over to the updater.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "common/result.h"
#include "net/http.h"
#include "selfupdate/errors.h"
#include "selfupdate/feed.h"
#include "selfupdate/installation.h"
#include "selfupdate/retry.h"
#include "signature/signature.h"

namespace selfupdate {

struct UpdateManager {
    Installation installation;
    std::string base_url;  // the update source, e.g. {releases_host}/launcher/win
    net::Limits limits;    // every request of the framework is bounded by these
    Pause pause = default_pause;
    // With keys, the release feed counts only with a valid "{feed}.sig" by one of them.
    signature::Keys trusted_keys = {};
};

// Locates the installation from `executable`; fails when the launcher is not installed.
common::Result<UpdateManager, UpdateError> open_update_manager(const std::filesystem::path& executable,
                                                               std::string base_url, net::Limits limits = {});

struct EmptyRemote {};
struct NoUpdate {};
using CheckOutcome = std::variant<EmptyRemote, NoUpdate, UpdateInfo>;

// Reads ".betaId" (or makes and writes a new UUID), fetches releases.{channel}.json with the
// query (and, with trusted keys, its signature, checked before anything is read from the feed),
// and chooses the target and the delta plan.
common::Result<CheckOutcome, UpdateError> check_for_updates(const UpdateManager& manager);

// The staged user id of the package folder, created on first use.
std::string staged_user_id(const std::filesystem::path& package_dir);

// Downloads the target (from deltas when it can) into the package folder under ".dravik_lock".
// Nothing on success.
common::Result<void, UpdateError> download_update(const UpdateManager& manager, const UpdateInfo& info);

// Starts the updater with "apply --package … --waitPid … --root … --packageDir …" (then "--" and
// the restart arguments) in its own folder, and ends this process with status 0. Returns only on
// failure. `exit_process` ends the process (tests replace it).
UpdateError apply_update_and_restart(const UpdateManager& manager, const Asset& target,
                                     const std::vector<std::string>& restart_args,
                                     const std::function<void(int)>& exit_process);

// GETs `url` with the manager's limits: the response, or a network error (no response, or a
// status of 400 or above).
common::Result<net::Response, UpdateError> framework_get(const UpdateManager& manager,
                                                         const std::string& url);

// The updater's arguments for applying `package` (the launcher's process id included).
std::vector<std::string> apply_arguments(const Installation& installation,
                                         const std::filesystem::path& package,
                                         const std::vector<std::string>& restart_args);

}  // namespace selfupdate
