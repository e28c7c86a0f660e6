// The start-up hook.
#include "selfupdate/startup_hook.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/fs.h"
#include "common/text.h"
#include "diag/diag.h"
#include "platform/platform.h"
#include "selfupdate/installation.h"
#include "selfupdate/update_manager.h"

namespace selfupdate {
namespace {

// Decides at process start whether this run ends at once, hands over to the updater or goes on.
// Notification calls are answered before the installation is even looked up. Otherwise the package
// folder is listed once, and that list serves both the choice of the pending package and the
// clean-up, which is reached only when no hand-over ended the process.
bool is_notification(const std::vector<std::string>& args) {
    if (args.size() < 2) return false;
    const std::string first = common::ascii_lowercase(args[0]);
    return first == "--dravikapp-install" || first == "--dravikapp-updated" ||
           first == "--dravikapp-obsolete" || first == "--dravikapp-uninstall";
}

bool take_variable(std::string_view name) {
    const bool set = platform::get_env(name).has_value();
    platform::unset_env(name);
    return set;
}

}  // namespace

void run_startup_hook(const StartupHook& hook) {
    if (is_notification(hook.args) && !platform::get_env("DRAVIK_DEBUG")) {
        std::fflush(stderr);
        hook.exit_process(0);
        // Reached when exit_process returns, as a replacement may; without it the hook would go on
        // to apply and delete packages.
        return;
    }
    auto located = locate_installation(hook.executable);
    if (!located.ok()) return;
    const Installation& installation = located.value();
    const AppManifest& manifest = installation.manifest;

    platform::set_app_user_model_id(manifest.shortcut_aumid.empty() ? "dravik." + manifest.id
                                                                    : manifest.shortcut_aumid);

    const auto packages = local_full_packages(installation.package_dir);
    const LocalPackage* pending = nullptr;
    // Picks the highest version above the installed one: with 1.0.0 installed and 1.1.0 and 1.2.0
    // on disk, 1.2.0. The pointer aims into the list, so the list must stay unchanged while it is
    // in use.
    for (const auto& package : packages) {
        if (package.version > manifest.version &&
            (pending == nullptr || !(package.version < pending->version))) {
            pending = &package;
        }
    }

    // Both variables are cleared before the hand-over can end the process; only the second one's
    // earlier presence matters below, where it keeps a pending package from being applied on this
    // start.
    take_variable("DRAVIK_FIRSTRUN");
    const bool restarted = take_variable("DRAVIK_RESTART");

    if (pending != nullptr && !restarted) {
        const UpdateManager manager{installation, "", {}};
        const Asset target{pending->id, pending->version.text(), "Full", pending->file_name, "", "", 0, "",
                           ""};
        // A failed hand-over does not stop the player: the installed version starts, the package
        // waits for the next start, and the log file says why (nothing of the hook goes to
        // standard error: the updater may run it with its own streams).
        const UpdateError failed = apply_update_and_restart(manager, target, hook.args, hook.exit_process);
        diag::log_only("[update] the pending launcher " + pending->version.text() +
                       " was not applied: " + failed.text());
    }

    // The pending package is kept even when its hand-over failed, so a later start can try it.
    // With 1.0.0 installed and 1.2.0 pending, 1.1.0 is deleted. A file that cannot be removed is
    // left without an error.
    for (const auto& package : packages) {
        const bool keep = package.version == manifest.version ||
                          (pending != nullptr && package.version == pending->version);
        if (keep) continue;
        std::error_code ec;
        std::filesystem::remove(installation.package_dir / common::path_from_utf8(package.file_name), ec);
    }
}

void run_startup_hook(int argc, char** argv) {
    StartupHook hook;
    hook.args = platform::process_args(argc, argv);
    // A failed lookup leaves the path empty but still runs the hook, because notification calls
    // need no path.
    if (auto executable = platform::executable_path(); executable.ok()) hook.executable = executable.value();
    hook.exit_process = [](int status) { platform::end_process(status); };
    run_startup_hook(hook);
}

}  // namespace selfupdate
