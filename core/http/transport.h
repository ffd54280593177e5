// The transport under the HTTP client: one libcurl easy handle per client,
// reused between requests so that range reads share a kept-alive connection.
//
// libcurl is used for the wire only: it follows no redirects, decodes no
// content encodings and reports every status as a response. Retries,
// redirects, logging and redaction live in the client above.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/http/options.h"

namespace gorvex::http {

using Header = std::pair<std::string, std::string>;

struct Response {
  uint16_t status = 0;
  std::vector<Header> headers;  // names as received
  // Transport failure while reading the body of an accepted response.
  std::optional<std::string> body_error;

  // The first header of that name, compared without regard to ASCII case.
  const std::string* header(std::string_view name) const;
};

// Receives the body of the response a request ends with.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // Once per attempt, with the status and headers, before the first body byte.
  virtual Result<void> begin(const Response&) { return {}; }
  // An error stops the transfer and becomes the request's error.
  virtual Result<void> write(const uint8_t* data, size_t n) = 0;
  // Forget everything received so far (before a retry).
  virtual void reset() = 0;
};

struct TransportFailure {
  std::string text;  // the transport's own error text
  bool transient;    // worth retrying: protocol or I/O error, timeout, failed connection
};

class Transport {
 public:
  explicit Transport(const HttpOptions& options);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  struct Outcome {
    std::optional<Response> response;          // headers complete
    std::optional<TransportFailure> failure;   // no complete response
    std::optional<Error> sink_error;           // the sink refused the body
  };

  // One GET. `accept(status)` says whether this response's body goes to
  // `sink`; other bodies are drained and dropped.
  Outcome get(const std::string& url, const std::vector<Header>& headers,
              const std::function<bool(uint16_t)>& accept, BodySink& sink);

 private:
  void* handle_;  // CURL*
  HttpOptions options_;
};

}  // namespace gorvex::http
