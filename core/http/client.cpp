#include "core/http/client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <thread>

#include "base/atomic_file.h"
#include "core/http/url.h"

namespace gorvex::http {

namespace {

constexpr int kMaxRedirects = 10;

std::string range_text(const std::optional<ByteRange>& range) {
  if (!range) return "whole file";
  return "bytes=" + std::to_string(range->start) + "-" + std::to_string(range->end);
}

bool final_status(uint16_t s) { return s == 200 || s == 206 || s == 416; }
bool retry_status(uint16_t s) { return s == 429 || s == 500 || s == 502 || s == 503 || s == 504; }

class MemorySink final : public BodySink {
 public:
  MemorySink(std::string url, uint64_t limit) : url_(std::move(url)), limit_(limit) {}
  Result<void> write(const uint8_t* data, size_t n) override {
    if (n > limit_ - std::min<uint64_t>(limit_, body_.size()))
      return kxbase::Err(Error::http(url_ + ": response body larger than " + std::to_string(limit_) + " bytes"));
    body_.insert(body_.end(), data, data + n);
    return {};
  }
  void reset() override { body_.clear(); }
  std::vector<uint8_t>& body() { return body_; }

 private:
  std::string url_;
  uint64_t limit_;
  std::vector<uint8_t> body_;
};

// Writes to an open descriptor; write failures are I/O errors.
class FileSink final : public BodySink {
 public:
  explicit FileSink(int fd) : fd_(fd) {}
  Result<void> write(const uint8_t* data, size_t n) override {
    while (n > 0) {
      ssize_t w = ::write(fd_, data, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return kxbase::Err(Error(kxbase::IoError::last_os_error()));
      }
      data += w;
      n -= static_cast<size_t>(w);
      written_ += static_cast<uint64_t>(w);
    }
    return {};
  }
  void reset() override {
    if (::ftruncate(fd_, 0) == 0) ::lseek(fd_, 0, SEEK_SET);
    written_ = 0;
  }
  uint64_t written() const { return written_; }

 private:
  int fd_;
  uint64_t written_ = 0;
};

// The transport's error text with any copy of the URL or of its user-info
// replaced, so that a secret never reaches a message through it.
std::string scrub(std::string text, const std::string& url) {
  auto replace_all = [&](const std::string& what, const std::string& with) {
    if (what.empty()) return;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
      text.replace(at, what.size(), with);
  };
  replace_all(url, redact(url));
  if (size_t sep = url.find("://"); sep != std::string::npos) {
    const std::string authority = url.substr(sep + 3, url.find_first_of("/?#", sep + 3) - (sep + 3));
    if (size_t at = authority.rfind('@'); at != std::string::npos) replace_all(authority.substr(0, at), "<redacted>");
  }
  return text;
}

}  // namespace

const std::string& Remote::url() const {
  static const std::string empty;
  if (const auto* u = std::get_if<Url>(&v_)) return u->text;
  return empty;
}

Duration backoff(const HttpOptions& options, uint32_t n) {
  const auto base = options.retry_delay.count();
  const int shift = static_cast<int>(std::min<uint32_t>(n, 16));
  const auto max = std::numeric_limits<Duration::rep>::max();
  if (base > (max >> shift)) return Duration(max);
  return Duration(base << shift);
}

std::optional<uint64_t> content_range_total(const Response& r) {
  const std::string* v = r.header("content-range");
  if (v == nullptr || !valid_header_text(*v)) return std::nullopt;
  size_t slash = v->rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string_view t = std::string_view(*v).substr(slash + 1);
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return detail::parse_unsigned(t);
}

Client::Client(Remote remote, HttpOptions options)
    : options_(std::move(options)), remote_(std::move(remote)), agent_(std::make_unique<Transport>(options_)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Client Client::make(Remote remote, HttpOptions options) {
  Client c(std::move(remote), std::move(options));
  if (c.remote_.is_s3()) {
    S3Auth auth;
    auth.credentials = s3::Credentials::from_env();
    auth.region = s3::region_from_env();
    c.url_ = c.remote_.object().url(auth.region);
    c.s3_ = std::move(auth);
  } else {
    c.url_ = c.remote_.url();
  }
  return c;
}

void Client::log(const std::string& line) const {
  if (!options_.log) return;
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

Result<Response> Client::send(std::optional<ByteRange> range, BodySink& sink) {
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  auto elapsed_ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  };
  std::string current = url_;
  uint32_t attempts = 0;
  int redirects = 0;
  const auto accept = [](uint16_t s) { return final_status(s); };

  for (;;) {
    std::vector<Header> headers;
    if (range) headers.emplace_back("Range", range_text(range));
    const bool signing = s3_ && s3_->credentials && current == url_;
    if (signing) {
      std::vector<Header> extra;
      if (range) extra.emplace_back("range", range_text(range));
      for (auto& h : s3::sign_get(current, extra, *s3_->credentials, s3_->region, std::time(nullptr)))
        headers.push_back(std::move(h));
    }
    sink.reset();
    Transport::Outcome out = agent_->get(current, headers, accept, sink);
    const std::string shown = redact(current);
    const std::string what = "gorvex: GET " + shown + " (" + range_text(range) + (signing ? ", signed" : "") + ") -> ";

    if (out.sink_error) return kxbase::Err(std::move(*out.sink_error));
    if (out.failure) {
      out.failure->text = scrub(std::move(out.failure->text), current);
      log(what + out.failure->text);
      if (out.failure->transient && attempts < options_.max_retry) {
        std::this_thread::sleep_for(backoff(options_, attempts));
        ++attempts;
        continue;
      }
      return kxbase::Err(Error::http(shown + ": " + out.failure->text));
    }
    Response& resp = *out.response;
    log(what + std::to_string(resp.status) + " in " + std::to_string(elapsed_ms()) + " ms");

    if (s3_ && !s3_->region_fixed && (resp.status == 301 || resp.status == 307 || resp.status == 400)) {
      const std::string* region = resp.header("x-amz-bucket-region");
      if (region != nullptr && valid_header_text(*region) && (!s3_->region || *s3_->region != *region)) {
        s3_->region = *region;
        s3_->region_fixed = true;
        url_ = remote_.object().url(s3_->region);
        current = url_;
        continue;
      }
    }
    if (resp.status >= 300 && resp.status <= 399) {
      const std::string* location = resp.header("location");
      if (location != nullptr && valid_header_text(*location)) {
        if (++redirects > kMaxRedirects) return kxbase::Err(Error::http(redact(url_) + ": too many redirects"));
        std::string next = resolve_redirect(current, *location);
        if (!redirect_allowed(current, next))
          return kxbase::Err(Error::http(shown + ": redirect to '" + redact(next) + "' refused"));
        current = std::move(next);
        continue;
      }
    }
    if (final_status(resp.status)) {
      if (resp.body_error) resp.body_error = scrub(std::move(*resp.body_error), current);
      return std::move(resp);
    }
    if (retry_status(resp.status)) {
      if (attempts < options_.max_retry) {
        std::this_thread::sleep_for(backoff(options_, attempts));
        ++attempts;
        continue;
      }
      return kxbase::Err(Error::http(shown + ": status " + std::to_string(resp.status)));
    }
    std::string hint;
    if (resp.status == 403 && s3_ && !s3_->credentials)
      hint = " (no AWS credentials found: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, or a profile)";
    return kxbase::Err(Error::http(shown + ": status " + std::to_string(resp.status) + hint));
  }
}

Result<Response> Client::fetch_into(std::optional<ByteRange> range, BodySink& sink) {
  uint32_t failures = 0;
  for (;;) {
    KX_ASSIGN_OR_RETURN(Response resp, send(range, sink));
    if (!resp.body_error) return resp;
    if (failures >= options_.max_retry) return kxbase::Err(Error::http(redact(url_) + ": " + *resp.body_error));
    std::this_thread::sleep_for(backoff(options_, failures));
    ++failures;
  }
}

Result<FetchResult> Client::fetch(std::optional<ByteRange> range, uint64_t limit) {
  MemorySink sink(redact(url_), limit);
  KX_ASSIGN_OR_RETURN(Response resp, fetch_into(range, sink));
  FetchResult out;
  out.status = resp.status;
  out.body = std::move(sink.body());
  out.total = resp.status == 200 ? std::optional<uint64_t>(out.body.size()) : content_range_total(resp);
  log("gorvex:   received " + std::to_string(out.body.size()) + " bytes");
  return out;
}

Result<FetchResult> get(const Remote& remote) {
  Client client = Client::make(remote, HttpOptions::from_env());
  return client.fetch(std::nullopt);
}

Result<void> download(const Remote& remote, const std::string& destination) {
  Client client = Client::make(remote, HttpOptions::from_env());
  auto made = kxbase::create_temp_sibling_file(destination);
  if (!made.ok()) return kxbase::Err(Error(std::move(made).error()));
  const std::string temp = made->first;
  const int fd = made->second;
  kxbase::keep_attributes(fd, kxbase::output_target(destination));
  FileSink sink(fd);
  // However the download ends, the temporary's lock goes with it.
  struct Release {
    const std::string& temp;
    ~Release() { kxbase::release_temp_sibling(temp); }
  } release{temp};
  auto fail = [&](Error e) -> Result<void> {
    ::close(fd);
    ::unlink(temp.c_str());
    return kxbase::Err(std::move(e));
  };
  auto resp = client.send(std::nullopt, sink);
  if (!resp.ok()) return fail(std::move(resp).error());
  if (resp->body_error)
    return fail(Error(kxbase::IoError(kxbase::IoErrorKind::Other, redact(client.url()) + ": " + *resp->body_error)));
  const bool synced = ::fsync(fd) == 0;
  const int sync_errno = errno;
  if (::close(fd) != 0 || !synced) {
    Error e(kxbase::IoError::from_errno(synced ? errno : sync_errno));
    ::unlink(temp.c_str());
    return kxbase::Err(std::move(e));
  }
  if (::rename(temp.c_str(), kxbase::output_target(destination).c_str()) != 0) {
    Error e(kxbase::IoError::last_os_error());
    ::unlink(temp.c_str());
    return kxbase::Err(std::move(e));
  }
  client.log("gorvex:   received " + std::to_string(sink.written()) + " bytes");
  return {};
}

}  // namespace gorvex::http
