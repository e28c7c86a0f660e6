// Launcher settings (session.toml with environment overrides and built-in defaults), the
// game-client install record (client.toml) and the game's network arguments. Nothing here
// reports an error: an unusable folder, file or value falls back to the next layer.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace config {

// Deployment values: the built-in endpoints used when neither the environment nor the settings
// file sets one. The sync and releases defaults share one download host.
namespace defaults {
inline constexpr std::string_view sync_url = "http://downloads.zarvo.online:8085";
inline constexpr std::string_view releases_host = "http://downloads.zarvo.online:8086";
inline constexpr std::string_view server_url = "https://maincloud.spacetimedb.com";
inline constexpr std::string_view auth_url = "https://auth.zarvo.online";
inline constexpr std::string_view database_name = "zarvo-server";
}  // namespace defaults

struct SessionData {
    std::string remembered_username;
    bool operator==(const SessionData&) const = default;
};

struct EndpointsData {
    std::string sync_url;
    std::string releases_host;
    bool operator==(const EndpointsData&) const = default;
};

struct GameData {
    std::string server_url;
    std::string auth_url;
    std::string database_name;
    bool operator==(const GameData&) const = default;
};

struct NetworkData {
    // [network] max_download_kib_per_s as written: an integer in decimal, else the text of what
    // stands there ("" when absent); judged by max_download_bytes_per_s.
    std::string max_download_kib_per_s;
    // [network] mirrors: the strings of the array as written (a value that is not a string is
    // left out, with a line in the log); judged by content_mirrors.
    std::vector<std::string> mirrors;
    bool operator==(const NetworkData&) const = default;
};

struct DisplayData {
    // [display] renderer as written ("" when absent): the graphics back end that last worked
    // after one failed, kept by the launcher; judged by display_renderer.
    std::string renderer;
    bool operator==(const DisplayData&) const = default;
};

struct SessionFile {
    SessionData session;
    EndpointsData endpoints;
    GameData game;
    NetworkData network;
    DisplayData display;
    bool operator==(const SessionFile&) const = default;
};

struct ClientFile {
    std::string version;
    std::string executable;
};

// The launcher's data root: {roaming data folder}/zarvo; nothing when there is no such folder.
std::optional<std::filesystem::path> data_root();

// {data root}/session.toml, or nothing when the data root is unusable.
std::optional<std::filesystem::path> config_path();

// The commented first-start template with the built-in defaults filled in.
std::string config_template();

// Writes the template when nothing exists at the settings path; never touches what is there.
void ensure_config_exists();

// The settings document: fails on bytes that are not UTF-8, on TOML syntax errors and when any
// of the six values is not a string ("reading settings: wrong type").
common::Result<SessionFile> parse_session_file(std::string_view text);

// The plain six-key document every login writes; fails when a value is not UTF-8.
common::Result<std::string> session_file_text(const SessionFile& file);

// The settings file; all six strings empty when it is missing, unreadable or malformed.
SessionFile read_config_file();

// The remembered username, when one is stored (not trimmed).
std::optional<std::string> read_session();

// Rewrites the settings file with the username (or an empty one when `remember` is false) and
// the endpoint values it held. Written through a temporary file and a rename.
void write_session(std::string_view username, bool remember);

// Environment variable, then file value, then default; a blank layer counts as unset, and the
// value of the winning layer is returned untrimmed.
std::string resolve_endpoint(std::string_view variable, std::string file_value, std::string_view fallback);

// The endpoints resolved over one reading of the settings file (read_config_file()), so a caller
// that needs several reads the file once.
std::string sync_url(const SessionFile& file);
std::string releases_host(const SessionFile& file);
std::string auth_url(const SessionFile& file);

// The download limit shared by all transfers of a pass, in bytes per second (0: none):
// ZARVO_MAX_DOWNLOAD_KIB_PER_S, else [network] max_download_kib_per_s, in KiB/s; a blank layer
// counts as unset, and 0 means no limit. A value that is not a non-negative integer is ignored
// with "[config] ignoring {where} '{value}': not a non-negative whole number of KiB/s".
std::uint64_t max_download_bytes_per_s(const SessionFile& file);

// Further content hosts holding the same tree as the sync server and the releases host, tried in
// order once a transfer from the main host failed: ZARVO_MIRRORS (space-separated) when set and
// not blank, else [network] mirrors. Trailing slashes go; an address that is not http:// or
// https:// is left out with "[config] ignoring mirror '{value}': not an http:// or https://
// address".
std::vector<std::string> content_mirrors(const SessionFile& file);

// The graphics back ends the window may be drawn with, in the order tried after a failure.
inline constexpr std::array<std::string_view, 3> renderers{"d3d11", "opengl", "software"};

// [display] renderer when it names one of `renderers`; another value is ignored with a
// "[config] ignoring renderer '…'" line.
std::optional<std::string> display_renderer(const SessionFile& file);

// Records the back end to draw with from now on in [display] renderer ("" removes it), keeping
// every other setting.
void write_renderer(std::string_view renderer);

// "ZARVO_CLIENT_DIR" as given (even empty; trailing separators dropped), else
// {data root}/client, else nothing.
std::optional<std::filesystem::path> client_install_dir();

// True when the player chose the install directory ("ZARVO_CLIENT_DIR" is set, even empty);
// false for the launcher's own {data root}/client.
bool client_dir_is_chosen();
// client.toml of the install directory; nothing when missing, unreadable or malformed.
std::optional<ClientFile> read_client();

// The installed client's version, when the record holds a non-empty one.
std::optional<std::string> read_client_version();

// The install directory joined with the recorded executable. Nothing when the record has none,
// or when the recorded path is absolute or climbs out of the install directory: the record
// comes from downloaded content and must not point the launcher at any other program.
std::optional<std::filesystem::path> client_executable();

// "--server-url=…", "--auth-url=…", "--database=…", each resolved like the endpoints.
std::vector<std::string> game_launch_args();

}  // namespace config
