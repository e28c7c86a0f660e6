// Credentials and region for an S3-compatible store, found where AWS's own tools look: the
// standard variables, then the shared credentials and config files under a profile.
#pragma once

#include <optional>
#include <string>

#include "common/result.h"

namespace publish {

struct AwsCredentials {
    std::string key_id;
    std::string secret;
    std::string session_token;  // temporary credentials only
};

// AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY (with AWS_SESSION_TOKEN), else the profile
// AWS_PROFILE names ("default" without it) in AWS_SHARED_CREDENTIALS_FILE or ~/.aws/credentials.
// Fails with "no credentials for the store: …" saying where it looked.
common::Result<AwsCredentials> find_credentials();

// AWS_REGION, AWS_DEFAULT_REGION, else the profile's `region` in AWS_CONFIG_FILE or ~/.aws/config.
std::optional<std::string> find_region();

// The value of `key` in section `section` of an INI text as AWS's files write it ("[name]",
// "key = value", comments after '#' or ';').
std::optional<std::string> ini_value(const std::string& text, const std::string& section,
                                     const std::string& key);

}  // namespace publish
