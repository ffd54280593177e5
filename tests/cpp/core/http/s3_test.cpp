#include "core/s3.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "loopback.h"
#include "support/temp_dir.h"
#include "support/oracle_skip.h"
#include "support/test_paths.h"

namespace {

namespace s3 = gorvex::s3;
using gorvex_test::ScopedEnv;

// 2024-01-02T03:04:05Z
constexpr std::time_t kTime = 1704164645;

TEST(S3Ini, FindsKeysBySectionAndCaseInsensitiveName) {
  const std::string text =
      "# comment\r\n"
      "[default]\n"
      "aws_access_key_id = D\n"
      "[  work  ]\n"
      "; aws_access_key_id = commented\n"
      "AWS_ACCESS_KEY_ID   =   W = X  \r\n"
      "no equals here\n"
      "empty=\n"
      "[profile work]\n"
      "region=eu-central-1\n";
  struct Q {
    const char* section;
    const char* key;
    std::optional<std::string> want;
  };
  const std::vector<Q> qs = {
      {"default", "aws_access_key_id", "D"},
      {"work", "aws_access_key_id", "W = X"},  // value after the first '=', trimmed
      {"work", "empty", ""},
      {"work", "region", std::nullopt},  // belongs to another section
      {"profile work", "REGION", "eu-central-1"},
      {"Work", "aws_access_key_id", std::nullopt},  // section names are exact
      {"missing", "x", std::nullopt},
  };
  for (const auto& q : qs) EXPECT_EQ(s3::ini_value(text, q.section, q.key), q.want) << q.section << "/" << q.key;
}

TEST(S3EnvFlag, ReadsFlagWordsInAnyCase) {
  ScopedEnv env;
  const std::vector<std::pair<std::string, std::optional<bool>>> cases = {
      {"1", true}, {"yes", true}, {"On", true}, {"TRUE", true}, {"0", false}, {"no", false},
      {"off", false}, {"False", false}, {"2", std::nullopt}, {"", std::nullopt}, {" yes", std::nullopt}};
  for (const auto& [value, want] : cases) {
    env.set("AWS_VIRTUAL_HOSTING", value);
    EXPECT_EQ(s3::env_flag("AWS_VIRTUAL_HOSTING"), want) << "'" << value << "'";
  }
  env.unset("AWS_VIRTUAL_HOSTING");
  EXPECT_EQ(s3::env_flag("AWS_VIRTUAL_HOSTING"), std::nullopt);
}

class S3CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("HOME", dir.path());
    env.unset("USERPROFILE");
  }
  ScopedEnv env;
  gorvex_test::TempDir dir{"gorvex-s3test"};
};

TEST_F(S3CredentialsTest, EnvironmentCredentialsWithToken) {
  env.set("AWS_ACCESS_KEY_ID", "AK");
  env.set("AWS_SECRET_ACCESS_KEY", "SK");
  env.set("AWS_SESSION_TOKEN", "TK");
  auto c = s3::Credentials::from_env();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->access_key_id, "AK");
  EXPECT_EQ(c->secret_access_key, "SK");
  EXPECT_EQ(c->session_token, "TK");
}

TEST_F(S3CredentialsTest, NoSignRequestFlagIgnoresCredentials) {
  env.set("AWS_ACCESS_KEY_ID", "AK");
  env.set("AWS_SECRET_ACCESS_KEY", "SK");
  env.set("AWS_NO_SIGN_REQUEST", "yEs");
  EXPECT_FALSE(s3::Credentials::from_env());
  for (const char* no_effect : {"0", "maybe"}) {
    env.set("AWS_NO_SIGN_REQUEST", no_effect);
    EXPECT_TRUE(s3::Credentials::from_env()) << no_effect;
  }
}

TEST_F(S3CredentialsTest, HalfEnvironmentFallsBackToFiles) {
  std::filesystem::create_directories(dir.path() + "/.aws");
  dir.write(".aws/credentials", "[default]\naws_access_key_id=FA\naws_secret_access_key=FS\n");
  env.set("AWS_ACCESS_KEY_ID", "AK");  // no secret: the files are searched
  auto c = s3::Credentials::from_env();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->access_key_id, "FA");
  EXPECT_FALSE(c->session_token);
}

TEST_F(S3CredentialsTest, ProfilesInCredentialsAndConfigFiles) {
  const std::string creds = dir.write("creds", "[ work ]\naws_access_key_id=WA\naws_secret_access_key=WS\n"
                                               "aws_session_token=WT\n");
  const std::string config = dir.write("config",
                                       "[default]\naws_access_key_id=DA\naws_secret_access_key=DS\nregion=ap-south-1\n"
                                       "[work]\naws_access_key_id=BAD\naws_secret_access_key=BAD\n"
                                       "[profile other]\naws_access_key_id=OA\naws_secret_access_key=OS\n"
                                       "region=sa-east-1\n");
  env.set("AWS_SHARED_CREDENTIALS_FILE", creds);
  env.set("AWS_CONFIG_FILE", config);

  env.set("AWS_PROFILE", "work");  // trimmed section name in the credentials file
  auto c = s3::Credentials::from_env();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->access_key_id, "WA");
  EXPECT_EQ(c->session_token, "WT");

  env.set("AWS_PROFILE", "other");  // config needs "profile other"
  c = s3::Credentials::from_env();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->access_key_id, "OA");
  EXPECT_EQ(s3::region_from_env(), "sa-east-1");

  env.unset("AWS_PROFILE");
  env.set("AWS_DEFAULT_PROFILE", "default");
  c = s3::Credentials::from_env();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->access_key_id, "DA");
  EXPECT_EQ(s3::region_from_env(), "ap-south-1");
  env.set("AWS_DEFAULT_REGION", "us-west-2");
  EXPECT_EQ(s3::region_from_env(), "us-west-2");
  env.set("AWS_REGION", "eu-north-1");
  EXPECT_EQ(s3::region_from_env(), "eu-north-1");

  env.set("AWS_PROFILE", "nobody");
  EXPECT_FALSE(s3::Credentials::from_env());
}

TEST_F(S3CredentialsTest, NothingAnywhereMeansUnsignedAndNoRegion) {
  EXPECT_FALSE(s3::Credentials::from_env());
  EXPECT_FALSE(s3::region_from_env());
  env.unset("HOME");
  EXPECT_FALSE(s3::aws_dir());
  env.set("USERPROFILE", "/users/x");
  EXPECT_EQ(s3::aws_dir(), "/users/x/.aws");
}

TEST(S3ObjectUrl, FollowsEndpointHostingAndSchemeSettings) {
  struct U {
    std::vector<std::pair<std::string, std::string>> env;
    std::string bucket, key;
    std::optional<std::string> region;
    std::string url;
  };
  const std::vector<U> cases = {
      {{}, "b", "k/x.tif", std::nullopt, "https://b.s3.amazonaws.com/k/x.tif"},
      {{}, "b", "k/x.tif", "", "https://b.s3.amazonaws.com/k/x.tif"},
      {{}, "b", "k/x.tif", "eu-west-1", "https://b.s3.eu-west-1.amazonaws.com/k/x.tif"},
      {{}, "b", "dir/a b/\xc3\xa9+~.tif", std::nullopt, "https://b.s3.amazonaws.com/dir/a%20b/%C3%A9%2B~.tif"},
      // Dotted buckets stay in the path under https, not under http.
      {{}, "my.bucket", "k", std::nullopt, "https://s3.amazonaws.com/my.bucket/k"},
      {{{"AWS_HTTPS", "no"}}, "my.bucket", "k", std::nullopt, "http://my.bucket.s3.amazonaws.com/k"},
      {{{"AWS_VIRTUAL_HOSTING", "FALSE"}}, "b", "k", "us-west-2", "https://s3.us-west-2.amazonaws.com/b/k"},
      {{{"AWS_S3_ENDPOINT", "http://127.0.0.1:9000//"}}, "b", "k", "eu-west-1", "http://127.0.0.1:9000/b/k"},
      {{{"AWS_S3_ENDPOINT", "http://127.0.0.1:9000/"}, {"AWS_VIRTUAL_HOSTING", "yes"}}, "b", "k", std::nullopt,
       "http://b.127.0.0.1:9000/k"},
      {{{"AWS_S3_ENDPOINT", "minio.local"}, {"AWS_HTTPS", "off"}}, "b", "", std::nullopt, "http://minio.local/b/"},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    for (const auto& [k, v] : c.env) env.set(k, v);
    EXPECT_EQ((s3::S3Object{c.bucket, c.key}.url(c.region)), c.url) << c.key;
  }
}

TEST(CloudUrls, GoogleAndAzurePathsBecomeHttpsUrls) {
  ScopedEnv env;
  EXPECT_EQ(s3::gs_url("bucket/dir/a.tif"), "https://storage.googleapis.com/bucket/dir/a.tif");
  EXPECT_EQ(s3::az_url("acct/cont/b.tif"), "https://acct.blob.core.windows.net/cont/b.tif");
  EXPECT_EQ(s3::az_url("acct"), "https://acct.blob.core.windows.net/");
  env.set("AZURE_STORAGE_ACCOUNT", "other");
  env.set("AZURE_STORAGE_SAS_TOKEN", "??sv=1&sig=x");
  EXPECT_EQ(s3::az_url("acct/cont/b.tif"), "https://other.blob.core.windows.net/acct/cont/b.tif?sv=1&sig=x");
  env.set("AZURE_STORAGE_SAS_TOKEN", "?");
  EXPECT_EQ(s3::az_url("c/b.tif"), "https://other.blob.core.windows.net/c/b.tif");
}

TEST(SigV4, PrimitivesMatchPublishedVectors) {
  // RFC 4231 test case 2 and the SHA-256 of the empty string.
  EXPECT_EQ(s3::hex(s3::hmac("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(s3::hex(s3::sha256("")), s3::kEmptyPayloadHash);
  EXPECT_EQ(s3::amz_timestamp(kTime), "20240102T030405Z");
  EXPECT_EQ(s3::amz_timestamp(-5), "19700101T000000Z");
}

TEST(SigV4, AddsDateHashTokenAndAuthorizationHeaders) {
  const s3::Credentials c{"AK", "SK", std::string("TOKEN")};
  auto headers = s3::sign_get("https://b.s3.amazonaws.com/k", {{"range", "bytes=0-9"}}, c, std::nullopt, kTime);
  ASSERT_EQ(headers.size(), 4u);
  EXPECT_EQ(headers[0], (s3::Header{"x-amz-content-sha256", s3::kEmptyPayloadHash}));
  EXPECT_EQ(headers[1], (s3::Header{"x-amz-date", "20240102T030405Z"}));
  EXPECT_EQ(headers[2], (s3::Header{"x-amz-security-token", "TOKEN"}));
  EXPECT_EQ(headers[3].first, "Authorization");
  EXPECT_NE(headers[3].second.find("Credential=AK/20240102/us-east-1/s3/aws4_request, "
                                   "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date;x-amz-security-token, "
                                   "Signature="),
            std::string::npos);
}

TEST(SigV4, AuthorizationEqualsBotocoreSigner) {
  if (!gorvex_test::python_can_import("botocore")) GORVEX_ORACLE_SKIP() << "botocore is not installed (the signing oracle)";
  ScopedEnv env;
  env.set("AWS_S3_ENDPOINT", "http://127.0.0.1:9000");
  struct C {
    std::string url;
    std::vector<s3::Header> extra;
    s3::Credentials creds;
    std::optional<std::string> region;
  };
  const s3::Credentials plain{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", std::nullopt};
  const s3::Credentials with_token{"AKID2", "secret two", std::string("FwoGZXIvYXdzE//token+value==")};
  const std::vector<C> cases = {
      {s3::S3Object{"bucket", "a.tif"}.url(std::nullopt), {{"range", "bytes=0-65535"}}, plain, std::nullopt},
      // Keys with blanks and non-ASCII are encoded once, as AWS requires.
      {s3::S3Object{"bucket", "dir/a b/\xc3\xa9t\xc3\xa9.tif"}.url(std::nullopt), {}, plain, "eu-west-1"},
      {s3::S3Object{"bucket", "x+y=z&w~v!.tif"}.url(std::nullopt), {{"range", "bytes=10-19"}}, with_token,
       "ap-southeast-2"},
      // Query parameters are signed in sorted order.
      {"https://bucket.s3.amazonaws.com/k?b=2&a=1&a=0", {}, plain, "us-west-2"},
      {"https://s3.amazonaws.com/my.bucket/", {}, with_token, std::nullopt},
  };
  std::string input;
  for (const auto& c : cases) {
    nlohmann::json j;
    j["url"] = c.url;
    j["headers"] = nlohmann::json::object();
    for (const auto& [k, v] : c.extra) j["headers"][k] = v;
    j["access_key"] = c.creds.access_key_id;
    j["secret_key"] = c.creds.secret_access_key;
    j["token"] = c.creds.session_token ? nlohmann::json(*c.creds.session_token) : nlohmann::json(nullptr);
    j["region"] = c.region.value_or("us-east-1");
    j["time"] = s3::amz_timestamp(kTime);
    input += j.dump() + "\n";
  }
  auto out = gorvex_test::run_program(
      {"python3", std::string(GORVEX_SOURCE_DIR) + "/tests/cpp/core/http/sigv4_oracle.py"}, {.input = input});
  ASSERT_TRUE(out) << "the botocore oracle failed";
  std::istringstream lines(*out);
  for (const auto& c : cases) {
    std::string expected;
    ASSERT_TRUE(std::getline(lines, expected));
    EXPECT_EQ(s3::authorization(c.url, c.extra, c.creds, c.region, kTime), expected) << c.url;
  }
}

}  // namespace
