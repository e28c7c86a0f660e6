// session.toml: the first-start template, reading, the remembered username and endpoint
// resolution. A file that cannot be read falls back silently to "the file contributes nothing";
// a write that fails is said on standard error (the launcher goes on without it).
#include "config/config.h"

#include <cstdio>
#include <functional>
#include <system_error>

#include "common/file.h"
#include "common/fs.h"
#include "common/text.h"
#include "config/detail/toml_text.h"
#include "diag/diag.h"
#include "platform/platform.h"

namespace config {

using common::Result;

namespace {

// `what` says which write was lost and `why` gives its cause, joined into one line such as
// "[config] the settings were not saved: …".
void say_not_written(const char* what, const std::string& why) {
    diag::line(std::string("[config] ") + what + ": " + why);
}

}  // namespace

// Strict about [session], [endpoints] and [game], where one wrong type fails the whole document,
// and lenient about [network] and [display], where a wrong value costs only itself. Only the types
// are checked here; whether a limit, mirror or renderer makes sense is decided by the functions
// that use it.
Result<SessionFile> parse_session_file(std::string_view text) {
    auto document = toml_text::parse(text);
    if (!document.ok()) return common::fail(document.error());
    auto session = toml_text::table_at(document.value(), "session");
    auto endpoints = toml_text::table_at(document.value(), "endpoints");
    auto game = toml_text::table_at(document.value(), "game");
    // A missing table comes back empty and passes; this catches a key such as `game = 1`, where
    // something other than a table stands.
    if (!session.ok() || !endpoints.ok() || !game.ok()) return common::fail("reading settings: wrong type");

    // Fills `field` from `table`; any wrong-typed value discards the whole file.
    bool all_strings = true;
    // A missing key is no error: string_at gives an empty string, which resolve_endpoint later
    // treats as unset. A wrong type only clears the flag, so the six calls below need no checks of
    // their own.
    const auto take = [&](const toml::table& table, std::string_view key, std::string& field) {
        auto value = toml_text::string_at(table, key);
        if (!value.ok()) {
            all_strings = false;
            return;
        }
        field = std::move(value).value();
    };
    SessionFile file;
    take(session.value(), "remembered_username", file.session.remembered_username);
    take(endpoints.value(), "sync_url", file.endpoints.sync_url);
    take(endpoints.value(), "releases_host", file.endpoints.releases_host);
    take(game.value(), "server_url", file.game.server_url);
    take(game.value(), "auth_url", file.game.auth_url);
    take(game.value(), "database_name", file.game.database_name);
    // Has to follow the last `take`, since the flag covers all six values.
    if (!all_strings) return common::fail("reading settings: wrong type");
    // The limit is judged where it is used: a wrong one is ignored alone, never the whole file.
    if (auto network = toml_text::table_at(document.value(), "network"); network.ok()) {
        // No such key leaves the field empty, which max_download_bytes_per_s reads as "not set"
        // and passes over without a log line.
        if (const toml::node* limit = network.value().get("max_download_kib_per_s")) {
            // value_exact does not convert between types, so 500 is stored as "500" while 500.0 or
            // true ends up as "(not a number)". That text is not blank, so
            // max_download_bytes_per_s reports it as ignored instead of taking the key for absent.
            // A negative number is stored as written and refused there too.
            if (auto number = limit->value_exact<std::int64_t>())
                file.network.max_download_kib_per_s = std::to_string(*number);
            else if (auto written = limit->value_exact<std::string>())
                file.network.max_download_kib_per_s = *written;
            else
                file.network.max_download_kib_per_s = "(not a number)";
        }
        if (const toml::node* mirrors = network.value().get("mirrors")) {
            if (const toml::array* list = mirrors->as_array()) {
                // One bad entry is skipped by itself; the strings around it keep their order,
                // which is the order the mirrors are tried in.
                for (const toml::node& entry : *list) {
                    if (auto mirror = entry.value_exact<std::string>())
                        file.network.mirrors.push_back(*mirror);
                    else
                        diag::line("[config] ignoring a mirror that is not a string");
                }
            } else {
                diag::line("[config] ignoring mirrors: not an array of strings");
            }
        }
    }
    // If `display` is something other than a table, the renderer just stays empty and the rest of
    // the file still counts.
    if (auto display = toml_text::table_at(document.value(), "display"); display.ok()) {
        if (const toml::node* renderer = display.value().get("renderer")) {
            if (auto written = renderer->value_exact<std::string>())
                file.display.renderer = *written;
            else
                diag::line("[config] ignoring renderer: not a string");
        }
    }
    return file;
}

// Builds the document that parse_session_file reads back. The six strings are written even when
// empty, while [network] and [display] appear only when they have something to hold. Comments in
// an existing file are not part of SessionFile, so they are not in the result.
Result<std::string> session_file_text(const SessionFile& file) {
    std::string document;
    bool serialisable = true;
    // Appends one `key = "value"` line. A value that cannot be quoted only clears the flag; the
    // unfinished document is then dropped at the end, so a caller never gets one with a key left
    // out.
    const auto line = [&](std::string_view key, const std::string& value) {
        auto quoted = toml_text::basic_string(value);
        if (!quoted.ok()) {
            serialisable = false;
            return;
        }
        document.append(key).append(" = ").append(quoted.value()).append("\n");
    };
    document += "[session]\n";
    line("remembered_username", file.session.remembered_username);
    document += "\n[endpoints]\n";
    line("sync_url", file.endpoints.sync_url);
    line("releases_host", file.endpoints.releases_host);
    document += "\n[game]\n";
    line("server_url", file.game.server_url);
    line("auth_url", file.game.auth_url);
    line("database_name", file.game.database_name);
    // Kept across rewrites when it is a number; what is not one was ignored, and goes.
    const auto limit = common::parse_u64(file.network.max_download_kib_per_s);
    // The header is written once for both keys, and only if at least one of them follows.
    if (limit || !file.network.mirrors.empty()) document += "\n[network]\n";
    // Written from the parsed number and without quotes, so a limit that stood in the file as the
    // string " 0500 " comes out as the integer 500.
    if (limit) document.append("max_download_kib_per_s = ").append(std::to_string(*limit)).append("\n");
    // Mirrors are kept as written: judged where they are used, never lost by a rewrite.
    if (!file.network.mirrors.empty()) {
        document += "mirrors = [";
        for (std::size_t i = 0; i < file.network.mirrors.size(); ++i) {
            auto quoted = toml_text::basic_string(file.network.mirrors[i]);
            if (!quoted.ok()) {
                serialisable = false;
                break;
            }
            // The separator goes before each entry but the first, so the list has no trailing
            // comma.
            document.append(i == 0 ? "" : ", ").append(quoted.value());
        }
        document += "]\n";
    }
    // Leaving out the section for an empty name is what makes write_renderer("") remove the
    // setting. Any other name is written as it stands, known or not.
    if (!file.display.renderer.empty()) {
        document += "\n[display]\n";
        line("renderer", file.display.renderer);
    }
    if (!serialisable) return common::fail("writing settings: a value is not UTF-8 encoded");
    return document;
}

// Other paths of the launcher hang off this one: config_path and the default client folder both
// give nothing when it does.
std::optional<std::filesystem::path> data_root() {
    auto base = platform::roaming_data_dir();
    if (!base) return std::nullopt;
    return *base / "zarvo";
}

std::optional<std::filesystem::path> config_path() {
    auto root = data_root();
    if (!root) return std::nullopt;
    return *root / "session.toml";
}

// The section headers are live but each key is commented out, so this text parses to empty values
// and every setting still comes from its default. A player who never edits the file therefore
// follows the built-in values if they change.
std::string config_template() {
    std::string text =
        "# Zarvo launcher configuration.\n"
        "# Uncomment and edit any value to override it. Precedence for each setting:\n"
        "#   environment variable  >  this file  >  built-in default (shown below).\n"
        "\n"
        "[session]\n"
        "# Username remembered from the last login (managed automatically).\n"
        "#remembered_username = \"\"\n"
        "\n"
        "# Where the launcher downloads updates from.\n"
        "[endpoints]\n"
        "# Manifest + game data packs (env: SYNC_URL).\n";
    // Taken from the same constants that the resolvers fall back to, so the value shown is the
    // value used.
    text.append("#sync_url = \"").append(defaults::sync_url).append("\"\n");
    text += "# Game-client release archives (env: RELEASES_HOST).\n";
    text.append("#releases_host = \"").append(defaults::releases_host).append("\"\n");
    text +=
        "\n"
        "# Network settings forwarded to the game client as CLI arguments on launch.\n"
        "[game]\n"
        "# SpacetimeDB server (env: ZARVO_SERVER_URL -> --server-url).\n";
    text.append("#server_url = \"").append(defaults::server_url).append("\"\n");
    text +=
        "# Auth service base URL (env: ZARVO_AUTH_URL). Used both for the launcher login\n"
        "# ({auth_url}/login) and forwarded to the game as --auth-url. Its issuer must\n"
        "# match what the SpacetimeDB server accepts.\n";
    text.append("#auth_url = \"").append(defaults::auth_url).append("\"\n");
    text += "# Database name (env: ZARVO_DATABASE -> --database).\n";
    text.append("#database_name = \"").append(defaults::database_name).append("\"\n");
    // These values are typed by hand, unlike the endpoints above: the 0 has to match the fallback
    // in max_download_bytes_per_s, and the names in the comment have to match `renderers`.
    text +=
        "\n"
        "[network]\n"
        "# Download limit for all downloads together, in KiB/s; 0 means no limit\n"
        "# (env: ZARVO_MAX_DOWNLOAD_KIB_PER_S).\n"
        "#max_download_kib_per_s = 0\n"
        "\n"
        "[display]\n"
        "# The graphics back end (d3d11, opengl or software), written by the launcher when\n"
        "# the default one cannot draw its window; delete the line to try the default again.\n"
        "# The QSG_RHI_BACKEND environment variable, when set, wins.\n"
        "#renderer = \"software\"\n";
    return text;
}

void ensure_config_exists() {
    auto path = config_path();
    if (!path) return;
    std::error_code ec;
    // Whatever is already there, even a folder or a broken file, is the user's: leave it.
    if (std::filesystem::exists(std::filesystem::status(*path, ec))) return;
    // The error code is not looked at here; what gets reported is the result of the write that
    // follows.
    std::filesystem::create_directories(path->parent_path(), ec);
    if (auto written = platform::write_file_atomic(*path, config_template()); !written.ok())
        say_not_written("the settings template was not written", written.error());
}

// No data root, an unreadable file and a document that does not parse all end in the same default
// SessionFile, without a log line. max_settings_size is handed to read_file as the size limit.
SessionFile read_config_file() {
    auto path = config_path();
    if (!path) return {};
    auto text = common::read_file(*path, max_settings_size);
    if (!text.ok()) return {};
    auto file = parse_session_file(text.value());
    if (!file.ok()) return {};
    return std::move(file).value();
}

std::optional<std::string> read_session() {
    SessionFile file = read_config_file();
    if (file.session.remembered_username.empty()) return std::nullopt;
    // Moved out of the local copy of the settings, which is not used again.
    return std::move(file.session.remembered_username);
}

namespace {

// Rewrites the settings file with one change: read, changed, written whole beside it and renamed
// into place. Only the launcher that holds the data root writes it.
void rewrite_settings(const std::function<void(SessionFile&)>& change, const char* what) {
    auto path = config_path();
    if (!path) return;
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    // Read again for each rewrite, so the change lands on what the file holds now and not on a
    // copy the caller read earlier. With no file yet, the change is applied to empty settings and
    // the write creates the file.
    SessionFile file = read_config_file();
    change(file);
    auto document = session_file_text(file);
    // Checked before the file is touched: a username that is not UTF-8, for example, leaves the
    // old settings in place.
    if (!document.ok()) {
        say_not_written(what, document.error());
        return;
    }
    if (auto written = platform::write_file_atomic(*path, document.value()); !written.ok())
        say_not_written(what, written.error());
}

}  // namespace

// With `remember` false the stored name is cleared, not kept, and read_session then returns
// nothing. The lambda may capture by reference because rewrite_settings calls it before returning.
void write_session(std::string_view username, bool remember) {
    rewrite_settings(
        [&](SessionFile& file) {
            file.session.remembered_username = remember ? std::string(username) : std::string();
        },
        "the settings were not saved");
}

// The name is not checked against `renderers` here; display_renderer does that when the setting is
// read.
void write_renderer(std::string_view renderer) {
    rewrite_settings([&](SessionFile& file) { file.display.renderer = std::string(renderer); },
                     "the renderer was not saved");
}

std::optional<std::string> display_renderer(const SessionFile& file) {
    if (file.display.renderer.empty()) return std::nullopt;
    // The match is exact, so "D3D11" is refused and logged. The empty name was returned earlier
    // without a line, as it means the setting is absent.
    for (const std::string_view known : renderers)
        if (file.display.renderer == known) return file.display.renderer;
    diag::line("[config] ignoring renderer '" + file.display.renderer +
               "': not one of d3d11, opengl, software");
    return std::nullopt;
}

std::string resolve_endpoint(std::string_view variable, std::string file_value, std::string_view fallback) {
    // A variable set to nothing but spaces does not hide the file's value. Blankness only decides
    // which layer wins: " x " is returned with its spaces.
    if (auto value = platform::get_env(variable); value && !common::is_blank(*value)) return *value;
    if (!common::is_blank(file_value)) return file_value;
    return std::string(fallback);
}

std::uint64_t max_download_bytes_per_s(const SessionFile& file) {
    // Gives nothing both for a blank value (silently) and for a wrong one (with a log line), so
    // either way the next layer gets its turn. `where` names the layer in that line.
    const auto judged = [](std::string_view where, const std::string& value) -> std::optional<std::uint64_t> {
        if (common::is_blank(value)) return std::nullopt;
        const auto kib = common::parse_u64(value);
        // The bound keeps the product within 64 bits: 18014398509481983 KiB/s is the largest value
        // accepted. 500 becomes 512000 bytes per second.
        if (kib && *kib <= UINT64_MAX / 1024) return *kib * 1024;
        diag::line("[config] ignoring " + std::string(where) + " '" + value +
                   "': not a non-negative whole number of KiB/s");
        return std::nullopt;
    };
    if (auto value = platform::get_env("ZARVO_MAX_DOWNLOAD_KIB_PER_S")) {
        // Tests whether there is a value, not whether it is non-zero: a 0 in the environment
        // counts, and lifts a limit set in the file.
        if (auto limit = judged("ZARVO_MAX_DOWNLOAD_KIB_PER_S", *value)) return *limit;
    }
    return judged("max_download_kib_per_s", file.network.max_download_kib_per_s).value_or(0);
}

std::vector<std::string> content_mirrors(const SessionFile& file) {
    std::vector<std::string> given = file.network.mirrors;
    if (auto value = platform::get_env("ZARVO_MIRRORS"); value && !common::is_blank(*value)) {
        // The variable replaces the file's list and is not added to it.
        given.clear();
        std::string_view rest = *value;
        while (!rest.empty()) {
            // Each round drops the leading blanks, then cuts off one word. "x  y" gives "x",
            // leaves "  y", then gives "y" and leaves nothing. A tail of blanks alone ends the
            // loop here.
            const auto start = rest.find_first_not_of(" \t");
            if (start == std::string_view::npos) break;
            rest.remove_prefix(start);
            // For the last word find_first_of returns npos, which min turns into the remaining
            // length, so remove_prefix stays within the view.
            const auto end = std::min(rest.find_first_of(" \t"), rest.size());
            given.emplace_back(rest.substr(0, end));
            rest.remove_prefix(end);
        }
    }
    std::vector<std::string> mirrors;
    for (std::string& mirror : given) {
        while (!mirror.empty() && mirror.back() == '/') mirror.pop_back();
        if (!common::starts_with_ignoring_case(mirror, "http://") &&
            !common::starts_with_ignoring_case(mirror, "https://")) {
            diag::line("[config] ignoring mirror '" + mirror + "': not an http:// or https:// address");
            continue;
        }
        mirrors.push_back(std::move(mirror));
    }
    return mirrors;
}

// Like the two below, it takes settings already read and leaves them unchanged, but looks at the
// environment on each call.
std::string sync_url(const SessionFile& file) {
    return resolve_endpoint("SYNC_URL", file.endpoints.sync_url, defaults::sync_url);
}

std::string releases_host(const SessionFile& file) {
    return resolve_endpoint("RELEASES_HOST", file.endpoints.releases_host, defaults::releases_host);
}

// game_launch_args calls this as well, so the address passed to the game is resolved by the same
// rule as the launcher's own.
std::string auth_url(const SessionFile& file) {
    return resolve_endpoint("ZARVO_AUTH_URL", file.game.auth_url, defaults::auth_url);
}

}  // namespace config
