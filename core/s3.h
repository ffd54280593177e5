// S3 object URLs, AWS credentials and regions, and AWS Signature Version 4
// request signing; plus the plain HTTPS URLs of Google Cloud Storage and
// Azure Blob Storage paths, which need no signing.
//
// Everything is read afresh from the environment and the shared AWS files
// each time it is asked for; nothing is cached. Nothing here fails: missing
// variables, files or keys fall back to the documented defaults.
//
// Signing follows the AWS "Signature Version 4 signing process" (AWS General
// Reference, "Create a canonical request" / "Create a string to sign" /
// "Calculate the signature"), GET requests with an empty payload only.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gorvex::s3 {

// The public S3 endpoints (configuration values of this implementation).
inline constexpr const char* kGlobalEndpoint = "s3.amazonaws.com";
// Google Cloud Storage's public HTTPS endpoint and the Azure Blob host suffix.
inline constexpr const char* kGcsEndpoint = "storage.googleapis.com";
inline constexpr const char* kAzureBlobSuffix = ".blob.core.windows.net";
// The SHA-256 of an empty payload, lower-case hex.
inline constexpr const char* kEmptyPayloadHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct S3Object {
  std::string bucket;
  std::string key;

  // The object's URL for an optional region, following AWS_S3_ENDPOINT,
  // AWS_VIRTUAL_HOSTING and AWS_HTTPS. The key is percent-encoded (unreserved
  // bytes and '/' stay).
  std::string url(const std::optional<std::string>& region) const;
};

struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;

  // The environment, then the shared credentials and config files of the
  // profile; none when AWS_NO_SIGN_REQUEST is true or nothing is found.
  static std::optional<Credentials> from_env();
};

using Header = std::pair<std::string, std::string>;

// A variable's value when set, valid UTF-8 and not empty (not trimmed).
std::optional<std::string> env_value(const char* name);
// 1/ON/YES/TRUE -> true, 0/NO/OFF/FALSE -> false (any case); otherwise not given.
std::optional<bool> env_flag(const char* name);
// HOME/.aws, else USERPROFILE/.aws; none when neither is set.
std::optional<std::string> aws_dir();
// AWS_PROFILE, then AWS_DEFAULT_PROFILE, else "default".
std::string profile_name();
// AWS_SHARED_CREDENTIALS_FILE / AWS_CONFIG_FILE, else the file in aws_dir().
std::optional<std::string> credentials_file();
std::optional<std::string> config_file();
// The config file's section for a profile: "default" or "profile <name>".
std::string config_section(const std::string& profile);
// AWS_REGION, AWS_DEFAULT_REGION, else the profile's region in the config file.
std::optional<std::string> region_from_env();

// The value of `key` (ASCII case ignored) in section `section` (exact) of an
// INI text; lines starting with '#' or ';' are comments.
std::optional<std::string> ini_value(std::string_view text, std::string_view section, std::string_view key);

std::array<uint8_t, 32> sha256(std::string_view data);
std::array<uint8_t, 32> hmac(std::string_view key, std::string_view message);
std::string hex(const uint8_t* data, size_t n);
template <size_t N>
std::string hex(const std::array<uint8_t, N>& a) {
  return hex(a.data(), N);
}

// "YYYYMMDDTHHMMSSZ" for a UTC time; times before 1970 count as 1970-01-01.
std::string amz_timestamp(std::time_t t);

// Signs a GET of `url` carrying `extra` headers (the "range" header when
// present) at time `now`; returns the headers to add: the x-amz-* headers and
// "Authorization". An empty region signs for "us-east-1".
std::vector<Header> sign_get(std::string_view url, const std::vector<Header>& extra, const Credentials& creds,
                             const std::optional<std::string>& region, std::time_t now);
// The Authorization value alone, for the same inputs.
std::string authorization(std::string_view url, const std::vector<Header>& extra, const Credentials& creds,
                          const std::optional<std::string>& region, std::time_t now);

// https://<GCS endpoint>/<rest> for the text after "gs://".
std::string gs_url(std::string_view rest);
// https://<account><Azure suffix>/<path>[?<SAS>] for the text after "az://",
// the account from AZURE_STORAGE_ACCOUNT or the first path component, the
// query from AZURE_STORAGE_SAS_TOKEN.
std::string az_url(std::string_view rest);

}  // namespace gorvex::s3
