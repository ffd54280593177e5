#include "core/http/client.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "loopback.h"
#include "support/temp_dir.h"
#include "support/oracle_skip.h"
#include "support/test_paths.h"

namespace {

using gorvex::Error;
using gorvex::http::ByteRange;
using gorvex::http::Client;
using gorvex::http::HttpOptions;
using gorvex::http::Remote;
using gorvex_test::LoopbackServer;
using gorvex_test::ScopedEnv;

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server.ok()) GORVEX_ORACLE_SKIP() << "python3 could not start the loopback server";
    env.set("GORVEX_HTTP_RETRY_DELAY", "0.01");
  }

  Client client(const std::string& path) { return Client::make(Remote::http(server.url(path)), HttpOptions::from_env()); }

  std::vector<uint8_t> expected_bytes(uint64_t from, uint64_t to) {
    std::vector<uint8_t> v;
    for (uint64_t i = from; i <= to; ++i) v.push_back(gorvex_test::object_byte(i));
    return v;
  }

  ScopedEnv env;
  LoopbackServer server;
};

TEST_F(HttpClientTest, FetchesWholeObjectsAndRanges) {
  auto c = client("/obj/1000");
  auto whole = c.fetch(std::nullopt);
  ASSERT_TRUE(whole.ok()) << whole.error().text();
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->total, 1000u);
  EXPECT_EQ(whole->body, expected_bytes(0, 999));

  auto part = c.fetch(ByteRange{100, 199});
  ASSERT_TRUE(part.ok());
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->total, 1000u);
  EXPECT_EQ(part->body, expected_bytes(100, 199));

  // 416 is an answer, not a failure: it tells the object's size.
  auto past = c.fetch(ByteRange{5000, 5009});
  ASSERT_TRUE(past.ok());
  EXPECT_EQ(past->status, 416);
  EXPECT_EQ(past->total, 1000u);

  const auto ranges = server.ranges();
  EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=100-199", "bytes=5000-5009"}));
  for (const auto& e : server.log()) {
    EXPECT_EQ(e["headers"].value("accept-encoding", ""), "identity");
    EXPECT_EQ(e["headers"].value("user-agent", ""), "gorvex/0.1.1");
  }
}

TEST_F(HttpClientTest, RetriesWithGrowingDelaysThenSucceeds) {
  auto c = client("/flaky/3/503/a/50");
  auto r = c.fetch(std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->body.size(), 50u);
  const auto log = server.log();
  ASSERT_EQ(log.size(), 4u);  // three 503 answers, then the object
  // Sleeps of 10, 20 and 40 ms between the four sends.
  const double gaps[] = {0.010, 0.020, 0.040};
  for (size_t i = 0; i < 3; ++i) {
    const double gap = log[i + 1]["time"].get<double>() - log[i]["time"].get<double>();
    EXPECT_GE(gap, gaps[i] * 0.9) << "attempt " << i;
  }
}

TEST_F(HttpClientTest, RetryStatusesAndRetryBudget) {
  struct C {
    std::string path;
    std::string max_retry;
    size_t requests;
    std::optional<std::string> error_tail;
  };
  const std::vector<C> cases = {
      {"/flaky/1/429/b/10", "3", 2, std::nullopt},
      {"/flaky/1/500/c/10", "3", 2, std::nullopt},
      {"/flaky/1/502/d/10", "3", 2, std::nullopt},
      {"/flaky/1/504/e/10", "3", 2, std::nullopt},
      {"/flaky/1/503/f/10", "0", 1, ": status 503"},   // no retries allowed
      {"/flaky/9/503/g/10", "2", 3, ": status 503"},   // retries used up
      {"/flaky/1/501/h/10", "3", 1, ": status 501"},   // never retried
      {"/status/404", "3", 1, ": status 404"},
      {"/status/204", "3", 1, ": status 204"},         // other 2xx are not accepted
  };
  for (const auto& c : cases) {
    server.reset();
    env.set("GORVEX_HTTP_MAX_RETRY", c.max_retry);
    auto r = client(c.path).fetch(std::nullopt);
    EXPECT_EQ(server.log().size(), c.requests) << c.path;
    if (c.error_tail) {
      ASSERT_FALSE(r.ok()) << c.path;
      EXPECT_EQ(r.error().kind(), Error::Kind::Http);
      EXPECT_EQ(r.error().message(), server.url(c.path) + *c.error_tail);
    } else {
      EXPECT_TRUE(r.ok()) << c.path << ": " << r.error().text();
    }
  }
}

TEST_F(HttpClientTest, TransportFailuresAreRetriedThenReported) {
  // A port nobody listens on: the connection fails every time.
  const int dead_port = [] {
    LoopbackServer gone;
    return gone.port();
  }();
  env.set("GORVEX_HTTP_MAX_RETRY", "2");
  const std::string url = "http://127.0.0.1:" + std::to_string(dead_port) + "/x";
  auto c = Client::make(Remote::http(url), HttpOptions::from_env());
  const auto t0 = std::chrono::steady_clock::now();
  auto r = c.fetch(std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(25));  // 10 + 20 ms of sleeps
  EXPECT_EQ(r.error().kind(), Error::Kind::Http);
  EXPECT_EQ(r.error().message().rfind(url + ": ", 0), 0u) << r.error().message();
}

TEST_F(HttpClientTest, BrokenBodiesAreFetchedAgainWithinTheRetryBudget) {
  auto r = client("/cut/2/a/4000").fetch(std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->body, expected_bytes(0, 3999));
  EXPECT_EQ(server.log().size(), 3u);

  env.set("GORVEX_HTTP_MAX_RETRY", "1");
  auto failed = client("/cut/5/b/4000").fetch(std::nullopt);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), Error::Kind::Http);
  EXPECT_EQ(failed.error().message().rfind(server.url("/cut/5/b/4000") + ": ", 0), 0u) << failed.error().message();
}

TEST_F(HttpClientTest, FollowsRedirectsUpToTen) {
  auto ok = client("/redirect/10/20").fetch(std::nullopt);
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(ok->body.size(), 20u);
  EXPECT_EQ(server.log().size(), 11u);

  server.reset();
  auto too_many = client("/redirect/11/20").fetch(std::nullopt);
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error().text(), "HTTP: " + server.url("/redirect/11/20") + ": too many redirects");
  EXPECT_EQ(server.log().size(), 11u);
}

TEST_F(HttpClientTest, FollowsRelativeRedirectFromFolder) {
  auto r = client("/rel/dir/a.tif?x=1").fetch(std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->body.size(), 100u);
  const auto log = server.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1]["path"], "/rel/dir/b.tif");
}

TEST_F(HttpClientTest, RefusesRedirectToAnotherScheme) {
  for (const std::string target : {"file:///etc/passwd", "ftp://127.0.0.1/x"}) {
    server.reset();
    const std::string path = "/to?loc=" + std::regex_replace(target, std::regex(":"), "%3A");
    auto r = client(path).fetch(std::nullopt);
    ASSERT_FALSE(r.ok()) << target;
    EXPECT_EQ(r.error().kind(), Error::Kind::Http);
    EXPECT_NE(r.error().message().find("refused"), std::string::npos) << r.error().message();
    EXPECT_EQ(server.log().size(), 1u);
  }
}

TEST_F(HttpClientTest, LogLinesHaveFixedFormatAndRedactSecrets) {
  env.set("CPL_CURL_VERBOSE", "YES");
  testing::internal::CaptureStderr();
  auto a = client("/flaky/1/503/log/30?X-Amz-Signature=secret").fetch(ByteRange{0, 9});
  auto b = client("/status/404?plain=1").fetch(std::nullopt);
  auto c = Client::make(Remote::http("http://u:pw@127.0.0.1:" + std::to_string(server.port()) + "/obj/5"),
                        HttpOptions::from_env())
               .fetch(std::nullopt);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(a.ok());
  ASSERT_FALSE(b.ok());
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(err.find("secret"), std::string::npos);
  EXPECT_EQ(err.find("pw"), std::string::npos);

  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  const std::string base = server.base();
  const std::vector<std::string> patterns = {
      "gorvex: GET " + base + "/flaky/1/503/log/30\\?<redacted> \\(bytes=0-9\\) -> 503 in \\d+ ms",
      "gorvex: GET " + base + "/flaky/1/503/log/30\\?<redacted> \\(bytes=0-9\\) -> 206 in \\d+ ms",
      "gorvex:   received 10 bytes",
      "gorvex: GET " + base + "/status/404\\?plain=1 \\(whole file\\) -> 404 in \\d+ ms",
      "gorvex: GET http://<redacted>@127\\.0\\.0\\.1:\\d+/obj/5 \\(whole file\\) -> 200 in \\d+ ms",
      "gorvex:   received 5 bytes",
  };
  ASSERT_EQ(lines.size(), patterns.size()) << err;
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(std::regex_match(lines[i], std::regex(patterns[i]))) << lines[i];
  // The error message is redacted the same way.
  env.unset("CPL_CURL_VERBOSE");
  auto d = client("/status/404?sig=zzz").fetch(std::nullopt);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().message(), server.url("/status/404") + "?<redacted>: status 404");
}

TEST_F(HttpClientTest, TransportFailureLogLine) {
  env.set("GORVEX_HTTP_LOG", "on");
  env.set("GORVEX_HTTP_MAX_RETRY", "0");
  testing::internal::CaptureStderr();
  auto r = Client::make(Remote::http("http://127.0.0.1:1/x"), HttpOptions::from_env()).fetch(std::nullopt);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(std::regex_match(err, std::regex("gorvex: GET http://127\\.0\\.0\\.1:1/x \\(whole file\\) -> .+\n")))
      << err;
}

TEST_F(HttpClientTest, FetchRefusesBodiesBeyondItsLimit) {
  auto r = client("/obj/1000").fetch(std::nullopt, 999);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("larger than 999 bytes"), std::string::npos) << r.error().message();
}

TEST_F(HttpClientTest, DownloadReplacesFileOnlyOnSuccess) {
  const gorvex_test::TempDir tmp("gorvex-dltest");
  ASSERT_TRUE(tmp.ok());
  const std::string dir = tmp.path();
  const std::string dest = dir + "/a.bin";
  std::ofstream(dest) << "old";

  auto bad = gorvex::http::download(Remote::http(server.url("/status/404")), dest);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), Error::Kind::Http);
  std::stringstream old;
  old << std::ifstream(dest).rdbuf();
  EXPECT_EQ(old.str(), "old");

  auto good = gorvex::http::download(Remote::http(server.url("/obj/70000")), dest);
  ASSERT_TRUE(good.ok()) << good.error().text();
  std::ifstream in(dest, std::ios::binary);
  std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, expected_bytes(0, 69999));
  // No temporary sibling is left behind either way.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
}

class S3ClientTest : public HttpClientTest {
 protected:
  void SetUp() override {
    HttpClientTest::SetUp();
    env.set("AWS_S3_ENDPOINT", server.base());
    env.set("HOME", "/nonexistent-gorvex-home");
  }
};

TEST_F(S3ClientTest, SignedRequestCarriesBotocoreAuthorization) {
  if (!gorvex_test::python_can_import("botocore")) GORVEX_ORACLE_SKIP() << "botocore is not installed (the signing oracle)";
  env.set("AWS_ACCESS_KEY_ID", "AKIDLOOP");
  env.set("AWS_SECRET_ACCESS_KEY", "loop secret");
  env.set("AWS_SESSION_TOKEN", "sessiontoken");
  env.set("GORVEX_HTTP_LOG", "1");
  testing::internal::CaptureStderr();
  auto c = Client::make(Remote::s3("bkt", "dir/a b/\xc3\xa9.tif"), HttpOptions::from_env());
  auto r = c.fetch(ByteRange{0, 99});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(err.find("sessiontoken"), std::string::npos);
  EXPECT_NE(err.find("(bytes=0-99, signed) -> 206"), std::string::npos) << err;

  const auto log = server.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/bkt/dir/a%20b/%C3%A9.tif");
  const auto& h = log[0]["headers"];
  nlohmann::json q;
  q["url"] = c.url();
  q["headers"] = {{"Range", "bytes=0-99"}};
  q["access_key"] = "AKIDLOOP";
  q["secret_key"] = "loop secret";
  q["token"] = "sessiontoken";
  q["region"] = "us-east-1";
  q["time"] = h.value("x-amz-date", "");
  auto expected = gorvex_test::run_program(
      {"python3", std::string(GORVEX_SOURCE_DIR) + "/tests/cpp/core/http/sigv4_oracle.py"}, {.input = q.dump() + "\n"});
  ASSERT_TRUE(expected);
  EXPECT_EQ(h.value("authorization", "") + "\n", *expected);
  EXPECT_EQ(h.value("x-amz-security-token", ""), "sessiontoken");
}

TEST_F(S3ClientTest, RegionIsCorrectedOnceFromBucketRegionHeader) {
  env.set("AWS_ACCESS_KEY_ID", "AK");
  env.set("AWS_SECRET_ACCESS_KEY", "SK");
  auto c = Client::make(Remote::s3("moved", "k.tif"), HttpOptions::from_env());
  auto r = c.fetch(std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_TRUE(c.s3_auth()->region_fixed);
  EXPECT_EQ(c.s3_auth()->region, "eu-west-1");
  const auto log = server.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0]["headers"].value("authorization", "").find("/us-east-1/s3/"), std::string::npos);
  EXPECT_NE(log[1]["headers"].value("authorization", "").find("/eu-west-1/s3/"), std::string::npos);
}

TEST_F(S3ClientTest, ForbiddenUnsignedRequestHintsAtCredentials) {
  const std::string hint = " (no AWS credentials found: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, or a profile)";
  auto unsigned_r = Client::make(Remote::s3("denied", "k"), HttpOptions::from_env()).fetch(std::nullopt);
  ASSERT_FALSE(unsigned_r.ok());
  EXPECT_EQ(unsigned_r.error().message(), server.url("/denied/k") + ": status 403" + hint);
  EXPECT_FALSE(server.log()[0]["headers"].contains("authorization"));

  env.set("AWS_ACCESS_KEY_ID", "AK");
  env.set("AWS_SECRET_ACCESS_KEY", "SK");
  auto signed_r = Client::make(Remote::s3("denied", "k"), HttpOptions::from_env()).fetch(std::nullopt);
  ASSERT_FALSE(signed_r.ok());
  EXPECT_EQ(signed_r.error().message(), server.url("/denied/k") + ": status 403");
}

}  // namespace
