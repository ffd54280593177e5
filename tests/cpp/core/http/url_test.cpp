#include "core/http/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using gorvex::http::redact;
using gorvex::http::redirect_allowed;
using gorvex::http::resolve_redirect;

struct Case {
  std::string in;
  std::string out;
};

TEST(HttpRedact, HidesSecretsAndKeepsOrdinaryUrls) {
  const std::vector<Case> cases = {
      {"https://h/a.tif", "https://h/a.tif"},
      {"https://h/a.tif?x=1&page=2", "https://h/a.tif?x=1&page=2"},
      // Presigned S3 and Azure SAS signatures, in any case.
      {"https://b.s3.amazonaws.com/k?X-Amz-Signature=abc&X-Amz-Date=1", "https://b.s3.amazonaws.com/k?<redacted>"},
      {"https://a.blob.core.windows.net/c/b.tif?sv=1&SIG=xyz", "https://a.blob.core.windows.net/c/b.tif?<redacted>"},
      // Parameter names holding a secret word.
      {"https://h/a?access_token=t", "https://h/a?<redacted>"},
      {"https://h/a?x=1&API_KEY=k", "https://h/a?<redacted>"},
      {"https://h/a?Credential=c", "https://h/a?<redacted>"},
      {"https://h/a?password=p", "https://h/a?<redacted>"},
      // A secret word only in a value of an ordinary parameter stays visible.
      {"https://h/a?name=mykey", "https://h/a?name=mykey"},
      // User-info never shows.
      {"https://user:pw@h:8080/a.tif", "https://<redacted>@h:8080/a.tif"},
      {"http://u@h/a?sig=1", "http://<redacted>@h/a?<redacted>"},
      // An '@' after the host is part of the path, not user-info.
      {"https://h/a@b.tif", "https://h/a@b.tif"},
      // Only the first '?' counts.
      {"https://h/a?x=1?sig=2", "https://h/a?<redacted>"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact(c.in), c.out) << c.in;
}

TEST(HttpRedirect, ResolvesAbsoluteRootedAndRelativeLocations) {
  struct R {
    std::string current, location, next;
  };
  const std::vector<R> cases = {
      {"https://h/dir/a.tif?x=1", "b.tif", "https://h/dir/b.tif"},
      {"https://h/dir/a.tif#f", "../c.tif", "https://h/dir/../c.tif"},
      {"https://h:81/dir/a.tif?x=1", "/root/b.tif", "https://h:81/root/b.tif"},
      {"http://h?q=1", "/b", "http://h/b"},
      {"https://h", "b.tif", "https://h/b.tif"},
      {"https://h/a", "https://other/x", "https://other/x"},
      {"h/dir/a", "/b", "https://h/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_redirect(c.current, c.location), c.next) << c.location;
}

TEST(HttpRedirect, NeverDowngradesOrChangesScheme) {
  EXPECT_TRUE(redirect_allowed("http://h/a", "http://g/b"));
  EXPECT_TRUE(redirect_allowed("http://h/a", "https://g/b"));
  EXPECT_TRUE(redirect_allowed("https://h/a", "HTTPS://g/b"));
  EXPECT_FALSE(redirect_allowed("https://h/a", "http://g/b"));
  EXPECT_FALSE(redirect_allowed("HTTPS://h/a", "Http://g/b"));
  EXPECT_FALSE(redirect_allowed("http://h/a", "ftp://g/b"));
  EXPECT_FALSE(redirect_allowed("http://h/a", "file:///etc/passwd"));
}

}  // namespace
