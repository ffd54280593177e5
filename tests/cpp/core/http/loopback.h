// Test support for the HTTP tests: a scoped environment and the loopback
// server (loopback_server.py) started on a free port and stopped when the
// object goes away. Oracle scripts run through support/python_oracle.h.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/http/client.h"
#include "support/python_oracle.h"
#include "support/test_paths.h"

namespace gorvex_test {

// Sets and unsets variables for one scope and restores what was there. The
// HTTP, AWS and Azure variables are cleared first so the host's set-up never
// leaks into a test.
class ScopedEnv {
 public:
  ScopedEnv() {
    for (const char* name : kManaged) unset(name);
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  static constexpr const char* kManaged[] = {
      "GORVEX_HTTP_TIMEOUT", "GDAL_HTTP_TIMEOUT", "GORVEX_HTTP_CONNECTTIMEOUT", "GDAL_HTTP_CONNECTTIMEOUT",
      "GORVEX_HTTP_MAX_RETRY", "GDAL_HTTP_MAX_RETRY", "GORVEX_HTTP_RETRY_DELAY", "GDAL_HTTP_RETRY_DELAY",
      "GORVEX_HTTP_BLOCK_SIZE", "CPL_VSIL_CURL_CHUNK_SIZE", "GORVEX_HTTP_CACHE_SIZE", "CPL_VSIL_CURL_CACHE_SIZE",
      "GORVEX_HTTP_USERAGENT", "GDAL_HTTP_USERAGENT", "GORVEX_HTTP_LOG", "CPL_CURL_VERBOSE",
      "AWS_NO_SIGN_REQUEST", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN",
      "AWS_SHARED_CREDENTIALS_FILE", "AWS_CONFIG_FILE", "AWS_PROFILE", "AWS_DEFAULT_PROFILE", "AWS_REGION",
      "AWS_DEFAULT_REGION", "AWS_S3_ENDPOINT", "AWS_VIRTUAL_HOSTING", "AWS_HTTPS", "AZURE_STORAGE_ACCOUNT",
      "AZURE_STORAGE_SAS_TOKEN", "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
      "ALL_PROXY"};

  void remember(const std::string& name) {
    for (const auto& s : saved_)
      if (s.first == name) return;
    const char* v = std::getenv(name.c_str());
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Byte i of every object the loopback server serves.
inline uint8_t object_byte(uint64_t i) { return static_cast<uint8_t>((i * 31 + 7) % 251); }

class LoopbackServer {
 public:
  // How long the server may take to start and print its port.
  static constexpr int kStartSeconds = 60;

  LoopbackServer() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    const std::string script = std::string(GORVEX_SOURCE_DIR) + "/tests/cpp/core/http/loopback_server.py";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      const char* args[] = {"python3", script.c_str(), "--lifetime", "600", nullptr};
      ::execvp(args[0], const_cast<char* const*>(args));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    // The server's python3 prints its port once it listens: on a loaded
    // machine (a CI runner of two cores building in parallel) its start-up
    // alone can take many seconds, so the wait is a minute in all.
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStartSeconds);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0 || ::read(out[0], &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    ::close(out[0]);
    if (!line.empty()) port_ = std::atoi(line.c_str());
  }

  ~LoopbackServer() { stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Ends the server (it exits when its stdin closes) and waits for it.
  void stop() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
    if (pid_ <= 0) return;
    const pid_t pid = pid_;
    pid_ = -1;
    for (int i = 0; i < 200; ++i) {
      int status;
      if (::waitpid(pid, &status, WNOHANG) == pid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return base() + path; }

  // The requests received since the last reset: path, time, headers.
  nlohmann::json log() const { return nlohmann::json::parse(control("/__log")); }
  void reset() const { control("/__reset"); }

  // Range headers of the logged requests, in order ("" for none).
  std::vector<std::string> ranges() const {
    std::vector<std::string> out;
    for (const auto& e : log()) out.push_back(e["headers"].value("range", ""));
    return out;
  }

 private:
  std::string control(const std::string& path) const {
    auto c = gorvex::http::Client::make(gorvex::http::Remote::http(url(path)), gorvex::http::HttpOptions::defaults());
    auto r = c.fetch(std::nullopt);
    if (!r.ok()) return "[]";
    return std::string(r->body.begin(), r->body.end());
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

}  // namespace gorvex_test
