// Several output files that appear together or not at all: each is written
// to a temporary sibling of its target, and only when every one is complete
// are they renamed into place. Whatever is left unrenamed is removed when the
// object goes away, so a refused or failed write leaves the old files as
// they were.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace gorvex::drivers::vector {

class StagedFiles {
 public:
  StagedFiles() = default;
  StagedFiles(const StagedFiles&) = delete;
  StagedFiles& operator=(const StagedFiles&) = delete;
  ~StagedFiles();

  // Writes the bytes to a fresh temporary sibling of `target`.
  Result<void> stage(const std::string& target, std::string_view bytes);
  Result<void> stage(const std::string& target, std::span<const uint8_t> bytes) {
    return stage(target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  // Removes `target` (when it exists) at its place in the commit order.
  void stage_removal(const std::string& target) { staged_.push_back({"", target}); }
  // Renames every staged file over its target (and removes the targets
  // staged for removal), in staging order.
  Result<void> commit();

 private:
  struct Staged {
    std::string tmp, target;  // no tmp: the target is removed
  };
  std::vector<Staged> staged_;
};

}  // namespace gorvex::drivers::vector
