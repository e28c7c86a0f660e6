// Handing over to the updater.
#include <cstdio>

#include "common/fs.h"
#include "platform/platform.h"
#include "selfupdate/detail/command_line.h"
#include "selfupdate/update_manager.h"

namespace selfupdate {

// Builds the updater's "apply" call: the verb, then flag and value pairs, then the restart
// arguments. Paths go in as UTF-8, since the process layer refuses other text on Windows. The id
// passed is that of the calling process, so the list must be built in the launcher that is about
// to exit.
std::vector<std::string> apply_arguments(const Installation& installation,
                                         const std::filesystem::path& package,
                                         const std::vector<std::string>& restart_args) {
    std::vector<std::string> args = {"apply",
                                     "--package",
                                     common::path_to_utf8(package),
                                     "--waitPid",
                                     std::to_string(platform::process_id()),
                                     "--root",
                                     common::path_to_utf8(installation.root),
                                     "--packageDir",
                                     common::path_to_utf8(installation.package_dir)};
    // Everything after "--" belongs to the restarted program: {"--quiet"} ends the list with "--",
    // "--quiet".
    if (!restart_args.empty()) {
        args.emplace_back("--");
        args.insert(args.end(), restart_args.begin(), restart_args.end());
    }
    return args;
}

// There is no success value: a good hand-over ends inside exit_process. Failures before that
// return with this process still running.
UpdateError apply_update_and_restart(const UpdateManager& manager, const Asset& target,
                                     const std::vector<std::string>& restart_args,
                                     const std::function<void(int)>& exit_process) {
    const Installation& installation = manager.installation;
    const auto package = installation.package_dir / common::path_from_utf8(target.file_name);
    std::error_code ec;
    // With the error code overload, a path that cannot be examined counts as not found instead of
    // throwing.
    if (!std::filesystem::exists(package, ec)) {
        return error(UpdateError::Kind::file_not_found, common::path_to_utf8(package));
    }
    const auto args = apply_arguments(installation, package, restart_args);
    auto command_line = updater_command_line(common::path_to_utf8(installation.updater), args);
    if (!command_line.ok()) return command_line.error();

    // On Windows a non-empty windows_command_line is used in place of args.
    const platform::ProcessOptions options{.working_dir = installation.updater.parent_path(),
                                           .windows_command_line = command_line.value()};
    if (auto started = platform::start_process(installation.updater, args, options); !started.ok()) {
        return error(UpdateError::Kind::io, started.error());
    }
    // exit_process may end the process without flushing stdio, so stderr is flushed first.
    std::fflush(stderr);
    exit_process(0);
    // Reached only when exit_process returns; the updater has already been started by then.
    return error(UpdateError::Kind::system, "the process did not end after the hand-over");
}

}  // namespace selfupdate
