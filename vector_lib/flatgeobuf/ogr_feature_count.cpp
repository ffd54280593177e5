// The feature count of a FlatGeobuf file as the outside program ogrinfo
// reports it. The program runs by argument list through posix_spawnp (no
// shell), with standard input and error on /dev/null, a time limit and a cap
// on the output kept; past either limit it is killed and the answer is none.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <vector>

#include "base/text.h"
#include "vector_lib/flatgeobuf/probes.h"
#include "vector_lib/registry/text_util.h"

extern char** environ;

namespace kxvector::flatgeobuf {
namespace {

// Output of a finished program, or none when it could not be started, was
// killed, or exited non-zero.
std::optional<std::string> run_program(const std::vector<std::string>& args, const ProgramLimits& limits) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> owned = args;
  std::vector<char*> argv;
  for (std::string& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  bool killed = false;
  const auto deadline = std::chrono::steady_clock::now() + limits.time_limit;
  char buf[65536];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || out.size() > limits.output_cap) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno != EINTR) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    if (ready <= 0) continue;
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  // A program that closed its output may still be running: the time limit
  // holds for its exit too.
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, killed ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (done == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid, SIGKILL);
        killed = true;
      } else {
        ::usleep(2000);
      }
    }
  }
  if (killed || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

std::optional<uint64_t> parse_count(std::string_view text) { return kxbase::parse_unsigned_decimal(text); }

}  // namespace

std::optional<uint64_t> feature_count_from_output(std::string_view output) {
  const std::string text = registry_text::utf8_lossy(output);
  constexpr std::string_view kPrefix = "feature count:";
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = registry_text::trim(std::string_view(text).substr(start, end - start));
    if (kxbase::ascii_istarts_with(line, kPrefix)) {
      if (auto n = parse_count(registry_text::trim(line.substr(kPrefix.size())))) return n;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<uint64_t> ogr_feature_count(const std::string& path, const ProgramLimits& limits) {
  // A path that starts with '-' would read as an option.
  const std::string arg = path.starts_with("-") ? "./" + path : path;
  std::optional<std::string> out = run_program({"ogrinfo", "-ro", "-so", "-al", arg}, limits);
  if (!out) return std::nullopt;
  return feature_count_from_output(*out);
}

}  // namespace kxvector::flatgeobuf
