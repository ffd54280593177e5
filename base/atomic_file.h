// Whole-file writes that never leave a partial file behind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/io_error.h"
#include "base/result.h"

namespace kxbase {

// Temporary siblings. Every file or folder written here first and renamed
// into place later is named ".<name>.gorvex-tmp-<6 letters or digits>"
// (with ".<extension of name>" after that when the writer needs it), in the
// target's folder. The writer of a temporary file holds an advisory lock
// (flock) on it until release_temp_sibling, or until its process ends: a
// write killed before its rename leaves the file behind unlocked, and the
// next write into that folder removes it, whatever its age. Temporary
// folders are removed once older than a day. Nothing whose name does not fit
// the pattern exactly is ever removed.
inline constexpr std::string_view kTempSiblingMark = ".gorvex-tmp-";

// Whether a file name (no folder) is one of our temporary siblings.
bool is_temp_sibling_name(std::string_view file_name);

// Removes our temporary sibling files in `folder` that no writer holds, and
// our temporary sibling folders whose last change is older than
// `max_age_seconds`; anything it cannot remove is left alone.
void remove_stale_temp_siblings(const std::string& folder, long max_age_seconds = 24 * 60 * 60);

// Drops the writer's lock on a temporary file made by
// create_temp_sibling_file, once it has been renamed into place or removed.
void release_temp_sibling(const std::string& tmp);

// The file an output named `path` lands in: `path` itself, or where the
// symlink at `path` leads (followed link by link, a relative link from its
// own folder), so that a replacement updates the link's target and keeps
// the link, as other programs do. A dangling link leads to the file it names.
std::string output_target(const std::string& path);

// Refuses an existing file or folder at `target` that this user may not
// write: PermissionDenied naming it, even when its folder is writable (a
// rename there would otherwise replace a read-only file). Nothing when the
// target does not exist or is writable.
Result<void, IoError> check_replaceable(const std::string& target);

// The failure to write the output `path` (errno `code`), naming it: "cannot
// write '<path>': No space left on device (os error 28)"; a missing folder
// is named as such. A bare OS text does not tell which of a call's paths was
// at fault.
IoError write_failure(const std::string& path, int code);

// The mode a new file of this process gets: read-write for everyone less
// the umask, as open(2) would make it. The umask is read from
// /proc/self/status (umask(2) would change it for every other thread while
// it is read); 0644 where it cannot be read.
unsigned new_file_mode();

// Gives the new file open at `fd`, about to replace `target`, the mode,
// owner and group of the file it replaces, where this user may set them (as
// `cp -p` does: set-user-ID and set-group-ID bits are dropped where the
// owner or group cannot be kept); `new_mode` when there is no such file.
void keep_attributes(int fd, const std::string& target, unsigned new_mode = new_file_mode());

// Renames a complete temporary sibling `tmp` (made by
// create_temp_sibling_file for `path`) over the output `path`: onto the
// target of a symlink, with the attributes of the file replaced (applied
// through `fd` when it is open, else by name). On failure the temporary is
// removed and the error names `path`.
Result<void, IoError> commit_temp_sibling(const std::string& tmp, int fd, const std::string& path,
                                          unsigned new_mode = new_file_mode());

// Puts the complete temporary folder `tmp_dir` (made by
// create_temp_sibling_dir for `path`) in place of `path`: renamed there
// when nothing is there, else exchanged with what is there in one step and
// the old folder (or file) removed after. A folder this user may not write
// is refused before anything moves. Over an old folder, the new folder and
// every file and folder in it that the old one also had (same relative
// name, same type) take the mode, owner and group of their old counterpart,
// as `cp -p` would give them one by one; the others keep their own. On
// failure `tmp_dir` is removed.
Result<void, IoError> replace_with_folder(const std::string& tmp_dir, const std::string& path);

// A new, empty temporary sibling file of `path` (made by mkstemp: mode 0600,
// opened for writing), after removing stale ones from the folder. With
// `keep_extension` the name ends in the target's extension, for writers that
// choose the format by it. The sibling sits beside output_target(path), and
// an existing file there that this user may not write is refused
// (check_replaceable) before anything is made.
Result<std::pair<std::string, int>, IoError> create_temp_sibling_file(const std::string& path,
                                                                      bool keep_extension = false);
// A new temporary sibling folder of `path`, after removing stale ones from
// the folder. It is made as mkdtemp makes one, with `mode` (less the umask,
// which the system applies itself): 0700, owner-only, as mkdtemp; 0777 for a
// folder that is to become an ordinary one, which then gets the mode any
// new folder of this process would get.
Result<std::string, IoError> create_temp_sibling_dir(const std::string& path, unsigned mode = 0700);

// Writes `bytes` to a temporary sibling of `path` (same folder, so the rename
// cannot cross file systems) and renames it over `path` once complete: a failed
// write leaves neither a partial file nor a damaged old one. A new file gets
// new_file_mode() (mkstemp makes it owner-only); a replaced one keeps its mode, owner and group
// (keep_attributes), and a symlink at `path` keeps pointing at the new file.
Result<void, IoError> write_file_atomic(const std::string& path, std::string_view bytes);

struct AtomicWriteOptions {
  // Permission bits of a new file (new_file_mode() when unset); a file replaced keeps
  // its own.
  std::optional<unsigned> mode;
  // Flush the file to the device before the rename and the folder after it,
  // so that a crash leaves the old file or the complete new one.
  bool sync = false;
};
Result<void, IoError> write_file_atomic(const std::string& path, std::string_view bytes,
                                        const AtomicWriteOptions& options);

// A file written front to back, piece by piece, into a temporary sibling of
// `path` and renamed over it by commit(): for outputs too large to build in
// memory first. A failed append or a writer dropped uncommitted removes the
// temporary and leaves `path` as it was.
class AtomicFileWriter {
 public:
  static Result<AtomicFileWriter, IoError> create(const std::string& path);
  AtomicFileWriter(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
  ~AtomicFileWriter();

  Result<void, IoError> append(std::string_view bytes);
  // Overwrites bytes already appended, from `offset`: for a table written
  // before the parts it describes, once their sizes are known.
  Result<void, IoError> write_at(uint64_t offset, std::string_view bytes);
  Result<void, IoError> commit(const AtomicWriteOptions& options = {});

 private:
  AtomicFileWriter(std::string path, std::string tmp, int fd) : path_(std::move(path)), tmp_(std::move(tmp)), fd_(fd) {}
  void abandon();

  std::string path_;
  std::string tmp_;
  int fd_ = -1;
};

}  // namespace kxbase
