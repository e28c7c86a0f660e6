/*
 * Looks up store credentials and a region, first in environment variables, then in INI files. Both
 * lookups share the same helpers: aws_file picks the path, read_settings loads it, profile chooses
 * the section and ini_value extracts one entry. Nothing is cached, so a changed variable or file
 * takes effect at the next call. An empty value counts as missing, except for the optional session
 * token.
 */
#include "aws_credentials.h"

#include <filesystem>
#include <sstream>

#include "common/file.h"
#include "common/fs.h"
#include "common/text.h"
#include "platform/platform.h"

namespace publish {
namespace {

constexpr std::uint64_t max_settings_file = 1u << 20;

// Only the end is stripped of '\r', which is what getline leaves of a CRLF line ending.
std::string trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return std::string(text);
}

std::string profile() {
    const auto named = platform::get_env("AWS_PROFILE");
    return named && !named->empty() ? *named : "default";
}

// A file of ~/.aws, or the one the variable names.
std::optional<std::filesystem::path> aws_file(const char* variable, const char* name) {
    if (const auto named = platform::get_env(variable); named && !named->empty())
        return common::path_from_utf8(*named);
#if defined(_WIN32)
    const auto home = platform::get_env("USERPROFILE");
#else
    const auto home = platform::get_env("HOME");
#endif
    if (!home || home->empty()) return std::nullopt;
    return common::path_from_utf8(*home) / ".aws" / name;
}

// No path and a failed read look the same to callers: no settings, and no error of their own.
std::optional<std::string> read_settings(const std::optional<std::filesystem::path>& path) {
    if (!path) return std::nullopt;
    auto text = common::read_file(*path, max_settings_file, common::File::Mode::read_named);
    if (!text.ok()) return std::nullopt;
    return std::move(text).value();
}

}  // namespace

// Returns the first match. Section names must match exactly, key names in any case. A section that
// appears twice is searched in both places.
std::optional<std::string> ini_value(const std::string& text, const std::string& section,
                                     const std::string& key) {
    std::istringstream lines(text);
    std::string line;
    bool inside = false;
    while (std::getline(lines, line)) {
        std::string content = trimmed(line);
        if (content.empty() || content.front() == '#' || content.front() == ';') continue;
        if (content.front() == '[') {
            // For "[ci]" end is 3, so two characters from index 1 give "ci". A heading without ']'
            // closes the current section.
            const auto end = content.find(']');
            inside =
                end != std::string::npos && trimmed(std::string_view(content).substr(1, end - 1)) == section;
            continue;
        }
        const auto equals = content.find('=');
        if (!inside || equals == std::string::npos) continue;
        if (!common::equals_ignoring_case(trimmed(std::string_view(content).substr(0, equals)), key))
            continue;
        // Cut at the first '=', so a value may contain more of them. A '#' later in the line stays
        // part of the value.
        return trimmed(std::string_view(content).substr(equals + 1));
    }
    return std::nullopt;
}

common::Result<AwsCredentials> find_credentials() {
    const auto key_id = platform::get_env("AWS_ACCESS_KEY_ID");
    const auto secret = platform::get_env("AWS_SECRET_ACCESS_KEY");
    // Both variables must be set, or neither is used; key and secret are not mixed across sources.
    // The session token likewise comes from the same source as the pair.
    if (key_id && !key_id->empty() && secret && !secret->empty())
        return AwsCredentials{*key_id, *secret, platform::get_env("AWS_SESSION_TOKEN").value_or("")};
    const std::string name = profile();
    const auto path = aws_file("AWS_SHARED_CREDENTIALS_FILE", "credentials");
    // Shown in the error even when no home folder is known and there is no real path.
    const std::string where = path ? common::path_to_utf8(*path) : "~/.aws/credentials";
    if (const auto text = read_settings(path)) {
        const auto file_key = ini_value(*text, name, "aws_access_key_id");
        const auto file_secret = ini_value(*text, name, "aws_secret_access_key");
        if (file_key && !file_key->empty() && file_secret && !file_secret->empty())
            return AwsCredentials{*file_key, *file_secret,
                                  ini_value(*text, name, "aws_session_token").value_or("")};
    }
    return common::fail(
        "no credentials for the store: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, or give "
        "profile '" +
        name + "' aws_access_key_id and aws_secret_access_key in " + where);
}

std::optional<std::string> find_region() {
    for (const char* variable : {"AWS_REGION", "AWS_DEFAULT_REGION"}) {
        if (auto region = platform::get_env(variable); region && !region->empty()) return region;
    }
    const auto text = read_settings(aws_file("AWS_CONFIG_FILE", "config"));
    if (!text) return std::nullopt;
    const std::string name = profile();
    // The config file titles sections "[profile ci]", but the default one just "[default]".
    auto region = ini_value(*text, name == "default" ? name : "profile " + name, "region");
    if (region && region->empty()) return std::nullopt;
    return region;
}

}  // namespace publish
