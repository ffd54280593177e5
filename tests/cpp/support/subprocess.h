// Runs an outside program for a test: by argument list (never through a
// shell), with a time limit and a cap on the captured output, feeding it an
// optional standard input. Oracle scripts and fixture makers go through here.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "support/test_paths.h"

extern char** environ;

namespace gorvex_test {

struct RunOptions {
  std::string input;              // written to the program's standard input
  int timeout_s = 60;             // the program is killed after this long
  size_t output_cap = 64u << 20;  // ... or once its output passes this size
  bool quiet = false;             // send its standard error to /dev/null
  bool merge_stderr = false;      // capture standard error with standard output
};

struct ProgramRun {
  bool started = false;    // false when the program could not be started
  int exit_code = -1;      // -1 when killed (time limit, cap) or ended by a signal
  bool timed_out = false;
  bool over_cap = false;
  std::string out;         // standard output, up to the cap
  bool ok() const { return exit_code == 0; }
};


// Runs argv[0] (looked up on PATH) with the given arguments and waits for it;
// "python3" is the interpreter the build was configured with.
inline ProgramRun run_program_status(const std::vector<std::string>& argv, const RunOptions& opt = {}) {
  ProgramRun run;
  if (argv.empty()) return run;
  // A program that exits before reading all its input must not take the
  // test process down with SIGPIPE.
  static const bool sigpipe_ignored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)sigpipe_ignored;

  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return run;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return run;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  if (opt.merge_stderr)
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
  else if (opt.quiet)
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The interpreter finds its environment from argv[0], so that names it too.
  if (argv[0] == "python3") args[0] = const_cast<char*>(GORVEX_TEST_PYTHON);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return run;
  }
  run.started = true;

  // Input and output are served together so a program that writes before it
  // has read everything cannot deadlock against us.
  int to_child = in[1];
  size_t written = 0;
  if (opt.input.empty()) {
    ::close(to_child);
    to_child = -1;
  } else {
    ::fcntl(to_child, F_SETFL, ::fcntl(to_child, F_GETFL) | O_NONBLOCK);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opt.timeout_s);
  char buf[65536];
  bool killed = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      run.timed_out = killed = true;
      break;
    }
    pollfd p[2] = {{out[0], POLLIN, 0}, {to_child, POLLOUT, 0}};
    const int n_fds = to_child >= 0 ? 2 : 1;
    const int ready = ::poll(p, n_fds, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      killed = true;
      break;
    }
    if (ready == 0) continue;  // the deadline check above ends the loop
    if (to_child >= 0 && (p[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t w = ::write(to_child, opt.input.data() + written, opt.input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if (w < 0 && errno != EAGAIN && errno != EINTR) written = opt.input.size();  // the program stopped reading
      if (written >= opt.input.size()) {
        ::close(to_child);
        to_child = -1;
      }
    }
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      run.out.append(buf, static_cast<size_t>(n));
      if (run.out.size() > opt.output_cap) {
        run.out.resize(opt.output_cap);
        run.over_cap = killed = true;
        break;
      }
    }
  }
  if (to_child >= 0) ::close(to_child);
  ::close(out[0]);
  if (killed) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.exit_code = (!killed && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return run;
}

// The program's standard output when it ran to completion and exited with 0;
// nothing when it could not start, failed, timed out or wrote past the cap.
inline std::optional<std::string> run_program(const std::vector<std::string>& argv, const RunOptions& opt = {}) {
  ProgramRun run = run_program_status(argv, opt);
  if (!run.ok()) return std::nullopt;
  return std::move(run.out);
}

}  // namespace gorvex_test
