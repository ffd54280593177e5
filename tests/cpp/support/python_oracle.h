// Python oracles for the C++ tests: scripts and snippets run with python3 by
// argument list, and the check that lets a test skip with a clear reason when
// python3 or a module it needs is missing.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/subprocess.h"
#include "support/test_paths.h"

namespace gorvex_test {

// A path inside the source tree, e.g. source_path("tests/cpp/x/gen.py").
inline std::string source_path(const std::string& relative) {
  return std::string(GORVEX_SOURCE_DIR) + "/" + relative;
}

// True when `python3 -c "import <modules>"` succeeds; `modules` is an import
// list such as "tifffile, numpy". Answers are remembered per list.
inline bool python_can_import(const std::string& modules) {
  static std::mutex mu;
  static std::map<std::string, bool> known;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (auto it = known.find(modules); it != known.end()) return it->second;
  }
  RunOptions opt;
  opt.timeout_s = 60;
  opt.quiet = true;
  const bool ok = run_program_status({"python3", "-c", "import " + modules}, opt).ok();
  std::lock_guard<std::mutex> lock(mu);
  known[modules] = ok;
  return ok;
}

// Runs `python3 <script> args...`; its output when it exits with 0.
inline std::optional<std::string> run_python_script(const std::string& script, const std::vector<std::string>& args,
                                                    const RunOptions& opt = {}) {
  std::vector<std::string> argv{"python3", script};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, opt);
}

// Runs `python3 -c <code> args...` and reports how it went.
inline ProgramRun run_python_code(const std::string& code, const std::vector<std::string>& args = {},
                                  const RunOptions& opt = {}) {
  std::vector<std::string> argv{"python3", "-c", code};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program_status(argv, opt);
}

// Regenerating committed data with its generator in tools/, which answers
// `--source` with the data release it would read and `--check` with exit 0
// when a fresh generation equals the committed files.
struct GeneratorCheck {
  std::optional<std::string> skip;  // why the check could not be made
  bool unchanged = false;
};

inline GeneratorCheck check_generator(const std::string& tool, const std::string& committed_source) {
  GeneratorCheck r;
  const auto source =
      run_program({"python3", tool, "--source"}, {.timeout_s = 60, .output_cap = 4096, .quiet = true});
  if (!source) {
    r.skip = "python3 with pyproj is not available";
    return r;
  }
  std::string version = *source;
  while (!version.empty() && (version.back() == '\n' || version.back() == '\r')) version.pop_back();
  if (version != committed_source) {
    r.skip = "pyproj has " + version + "; the data comes from " + committed_source;
    return r;
  }
  r.unchanged =
      run_program({"python3", tool, "--check"}, {.timeout_s = 300, .output_cap = 4096, .quiet = true}).has_value();
  return r;
}

}  // namespace gorvex_test
