// The HTTP client: one per remote object. GET with an optional byte range,
// our own redirect, retry and S3 region-correction logic, SigV4 signing of S3
// requests, and the request log on standard error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/error.h"
#include "core/http/options.h"
#include "core/http/transport.h"
#include "core/s3.h"

namespace gorvex::http {

// What the HTTP layer fetches: an http(s) URL or an S3 bucket and key.
class Remote {
 public:
  static Remote http(std::string url) { return Remote(Url{std::move(url)}); }
  static Remote s3(std::string bucket, std::string key) { return Remote(s3::S3Object{std::move(bucket), std::move(key)}); }

  bool is_s3() const { return std::holds_alternative<s3::S3Object>(v_); }
  // The URL of an Http remote (empty for S3).
  const std::string& url() const;
  // The object of an S3 remote (only valid when is_s3()).
  const s3::S3Object& object() const { return std::get<s3::S3Object>(v_); }

 private:
  struct Url {
    std::string text;
  };
  explicit Remote(std::variant<Url, s3::S3Object> v) : v_(std::move(v)) {}
  std::variant<Url, s3::S3Object> v_;
};

// An inclusive byte range, as in the Range header.
struct ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;
};

struct S3Auth {
  std::optional<s3::Credentials> credentials;  // none: unsigned requests
  std::optional<std::string> region;
  bool region_fixed = false;  // one correction per client
};

struct FetchResult {
  std::vector<uint8_t> body;
  uint16_t status = 0;
  std::optional<uint64_t> total;  // the object's size, when known
};

// Largest body Client::fetch keeps in memory unless told otherwise.
inline constexpr uint64_t kDefaultFetchLimit = 1ull << 30;

class Client {
 public:
  // Never fails; an S3 client reads its region, endpoint and credentials here.
  static Client make(Remote remote, HttpOptions options);

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // One request to completion: redirects followed, transient failures and
  // retryable statuses retried, the region corrected once. The body of the
  // 200/206/416 response it ends with goes to `sink`; a transport failure
  // inside that body is left in Response::body_error for the caller to judge.
  Result<Response> send(std::optional<ByteRange> range, BodySink& sink);

  // send(), retrying failed body reads, into `sink`.
  Result<Response> fetch_into(std::optional<ByteRange> range, BodySink& sink);

  // The whole body in memory (refused beyond `limit` bytes), the status and
  // the object's total size (the body length for 200, else Content-Range).
  Result<FetchResult> fetch(std::optional<ByteRange> range, uint64_t limit = kDefaultFetchLimit);

  const std::string& url() const { return url_; }
  const HttpOptions& options() const { return options_; }
  const Remote& remote() const { return remote_; }
  const std::optional<S3Auth>& s3_auth() const { return s3_; }

  // Writes a log line when logging is on (one write, so lines never interleave).
  void log(const std::string& line) const;

 private:
  Client(Remote remote, HttpOptions options);

  HttpOptions options_;
  std::string url_;
  Remote remote_;
  std::optional<S3Auth> s3_;
  std::unique_ptr<Transport> agent_;
};

// retry_delay × 2^min(n, 16), saturating.
Duration backoff(const HttpOptions& options, uint32_t n);

// The total size from a Content-Range value: the text after its last '/'.
std::optional<uint64_t> content_range_total(const Response& r);

// HttpOptions::from_env, Client::make, Client::fetch without a range.
Result<FetchResult> get(const Remote& remote);

// Streams the object into `destination`: written to a temporary sibling and
// renamed into place on success, so a failure never leaves a partial file nor
// destroys an earlier one.
Result<void> download(const Remote& remote, const std::string& destination);

}  // namespace gorvex::http
