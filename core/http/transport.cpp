#include "core/http/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <stdexcept>

#include "base/text.h"
#include "core/http/url.h"

namespace gorvex::http {

namespace {

// Responses we discard (redirects, errors) need none of their body; a server
// that keeps sending one is cut off here.
constexpr size_t kMaxDiscardedBody = 1 << 20;
// Seconds without progress after which a transfer counts as timed out.
constexpr long kStallSeconds = 120;
// Bound on the header lines kept per response, and on the header bytes of
// one exchange (a server streaming headers forever is cut off).
constexpr size_t kMaxHeaders = 512;
constexpr size_t kMaxHeaderBytes = 1 << 20;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool transient(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
      return true;
    default:
      return false;
  }
}

struct Exchange {
  const std::string* url;
  const std::function<bool(uint16_t)>* accept;
  BodySink* sink;
  Response current;
  bool headers_done = false;
  bool accepted = false;
  size_t discarded = 0;
  size_t header_bytes = 0;
  std::optional<Error> sink_error;
};

// Nothing may unwind through libcurl: the callbacks turn exceptions (memory
// exhaustion while buffering a body) into the sink's error and stop the transfer.
template <class F>
size_t guarded(Exchange* ex, F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    ex->sink_error = Error(kxbase::IoError(kxbase::IoErrorKind::OutOfMemory, "out of memory"));
  } catch (const std::exception& e) {
    ex->sink_error = Error(kxbase::IoError(kxbase::IoErrorKind::Other, e.what()));
  }
  return 0;
}

size_t on_header_unguarded(char* data, size_t size, size_t nmemb, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * nmemb;
  ex->header_bytes += n;
  if (ex->header_bytes > kMaxHeaderBytes) {
    ex->sink_error = Error::http(redact(*ex->url) + ": response headers larger than " + std::to_string(kMaxHeaderBytes) + " bytes");
    return 0;
  }
  std::string_view line(data, n);
  std::string_view t = trim(line);
  if (t.rfind("HTTP/", 0) == 0) {
    // A status line starts a new header block (after 1xx answers too).
    ex->current = Response{};
    ex->headers_done = false;
    size_t sp = t.find(' ');
    unsigned code = 0;
    if (sp != std::string_view::npos)
      for (size_t i = sp + 1; i < t.size() && i < sp + 4; ++i)
        if (t[i] >= '0' && t[i] <= '9') code = code * 10 + unsigned(t[i] - '0');
    ex->current.status = static_cast<uint16_t>(std::min(code, 999u));
    return n;
  }
  if (t.empty()) {
    if (ex->current.status >= 100 && ex->current.status < 200) return n;
    ex->headers_done = true;
    ex->accepted = (*ex->accept)(ex->current.status);
    if (ex->accepted) {
      auto r = ex->sink->begin(ex->current);
      if (!r.ok()) {
        ex->sink_error = std::move(r).error();
        return 0;
      }
    }
    return n;
  }
  size_t colon = t.find(':');
  if (colon != std::string_view::npos && ex->current.headers.size() < kMaxHeaders)
    ex->current.headers.emplace_back(std::string(trim(t.substr(0, colon))), std::string(trim(t.substr(colon + 1))));
  return n;
}

size_t on_body_unguarded(char* data, size_t size, size_t nmemb, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * nmemb;
  if (!ex->accepted) {
    ex->discarded += n;
    return ex->discarded > kMaxDiscardedBody ? 0 : n;
  }
  auto r = ex->sink->write(reinterpret_cast<const uint8_t*>(data), n);
  if (!r.ok()) {
    ex->sink_error = std::move(r).error();
    return 0;
  }
  return n;
}

size_t on_header(char* data, size_t size, size_t nmemb, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  return guarded(ex, [&] { return on_header_unguarded(data, size, nmemb, user); });
}

size_t on_body(char* data, size_t size, size_t nmemb, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  return guarded(ex, [&] { return on_body_unguarded(data, size, nmemb, user); });
}

long to_ms(Duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (d.count() > 0 && ms == 0) ms = 1;
  return static_cast<long>(std::min<int64_t>(ms, INT32_MAX));
}

}  // namespace

const std::string* Response::header(std::string_view name) const {
  for (const auto& h : headers)
    if (kxbase::ascii_iequals(h.first, name)) return &h.second;
  return nullptr;
}

Transport::Transport(const HttpOptions& options) : options_(options) {
  global_init();
  handle_ = curl_easy_init();
}

Transport::~Transport() {
  if (handle_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

Transport::Outcome Transport::get(const std::string& url, const std::vector<Header>& headers,
                                  const std::function<bool(uint16_t)>& accept, BodySink& sink) {
  Outcome out;
  CURL* curl = static_cast<CURL*>(handle_);
  if (curl == nullptr) {
    out.failure = TransportFailure{"the HTTP transport could not be initialised", false};
    return out;
  }
  curl_easy_reset(curl);
  char errbuf[CURL_ERROR_SIZE] = {0};
  Exchange ex;
  ex.url = &url;
  ex.accept = &accept;
  ex.sink = &sink;

  curl_slist* list = curl_slist_append(nullptr, "Accept-Encoding: identity");
  for (const auto& [name, value] : headers) {
    const std::string line = name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, options_.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, to_ms(options_.connect_timeout));
  if (options_.timeout) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, to_ms(*options_.timeout));
  // Without a whole-request limit a server that stops sending mid-answer would
  // hold the call forever: a transfer slower than 1 byte/s for this long fails
  // as a timeout (and is retried like one).
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);

  const CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(list);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);

  const std::string text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code));
  if (ex.sink_error) {
    out.sink_error = std::move(ex.sink_error);
    return out;
  }
  if (ex.headers_done) {
    out.response = std::move(ex.current);
    // A dropped body does not matter; a failure inside an accepted one does.
    if (code != CURLE_OK && ex.accepted) out.response->body_error = text;
    return out;
  }
  out.failure = TransportFailure{code == CURLE_OK ? "incomplete response" : text, code == CURLE_OK || transient(code)};
  return out;
}

}  // namespace gorvex::http
