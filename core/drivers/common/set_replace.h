// Replacing a dataset of several files that share a stem (a Shapefile's
// .shp/.shx/.dbf/.cpg/.prj, a MapInfo table's .tab/.map/.id/.dat, a raw
// grid's data file, header, .prj and .aux.xml side files) so that a
// kill at any instant leaves the old set or the new one readable, never a
// mix (a new .shp beside the old .shx, or a new .map beside the old .id,
// makes every row unreadable).
//
// The members are written under temporary names (removed by the next write
// into the folder if the writer dies), each renamed when complete to its
// pending name ".<member>.gorvex-pending", which that cleaner leaves alone.
// Then the note ".<stem>.gorvex-set" is written, listing the members: from
// that instant the set is the new one. The pending files are renamed over
// the members and the note is removed. While a note exists, readers take
// each member it lists from its pending file while that exists, else from
// the member's own name, and a member it lists as removed as absent. The
// next writer of the set first finishes the renames of a note left behind,
// and removes pending files that no note lists (a writer killed before its
// note: the old set stands).
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/dataset_lock.h"
#include "core/error.h"

namespace gorvex::drivers::common {

// The members of the set at `base` (the main file's path without its
// extension) as a reader sees them.
class SetView {
 public:
  static SetView of(const std::string& base);

  // The file that holds the member at `path` (a member's own path): its
  // pending file while the note lists the member and that file exists, else
  // the path itself; none when the note lists the member as removed.
  std::optional<std::string> file(const std::string& path) const;
  // The member of an extension (lower case, else upper case) when it exists, counting a member that the note lists and that is still
  // pending; none otherwise.
  std::optional<std::string> sidecar(std::string_view ext) const;

 private:
  std::string base_;
  std::string folder_;  // with its final '/', or empty
  std::vector<std::pair<std::string, bool>> noted_;  // member file names, put (true) or removed
};

// Writes a file's bytes piece by piece through `write`: for outputs too
// large to build in memory first.
using ByteStream = std::function<Result<void>(const std::function<Result<void>(std::string_view)>& write)>;

// One member of a replacement: the file's path, and its bytes (none: the
// member is removed), or the stream that writes them.
struct SetMember {
  std::string path;
  std::optional<std::span<const uint8_t>> bytes;
  ByteStream stream = {};

  bool put() const { return bytes.has_value() || static_cast<bool>(stream); }
};

// Replaces the members of the set at `base` as described above. A member is
// named `base` itself, `base` + "." + an extension of one to four
// characters, that followed by ".aux.xml", or `base` + ".aux.xml"
// (is_set_member). The caller holds the folder's dataset lock. On an error
// before the note is written the old set is left as it was and nothing of
// the write remains.
Result<void> replace_set(const std::string& base, const std::vector<SetMember>& members);

// Finishes a replacement that a killed writer left with its note written,
// and removes the pending files of one killed before. The caller holds the
// folder's dataset lock.
Result<void> recover_set(const std::string& base);

// Whether `path` can be a member of the set at `base` (see replace_set).
bool is_set_member(const std::string& base, const std::string& path);

// The path of the note of the set at `base` while a replacement of it is
// in progress or was cut off after its note; none otherwise.
std::optional<std::string> pending_note(const std::string& base);

// For a reader about to open `path` (a member of a set, at the set's stem
// with or without the path's extension): finishes a replacement of the set
// that a killed writer left with its note written, under the folder's
// dataset lock, so that the reader sees the new set whole. Nothing when no
// note is pending; the errors of the lock and of recover_set.
Result<void> finish_pending_set(const std::string& path);

// Holds off the writers of the folder of `path` (a member of a set) while a
// reader opens and reads the set's members: writers replace a set under the
// folder's exclusive lock, one rename after another, and a reader that
// opened members on both sides of those renames would pair a new header
// with old data. Readers do not hold each other up; a reader in the process
// that is writing the set (an append) does not wait for itself.
Result<kxbase::DatasetLock> hold_set_for_reading(const std::string& path);

// Called (when set) after each step of replace_set that changes a name in
// the folder, so that tests can end a replacement at each step.
void set_replace_step_hook(void (*hook)());

}  // namespace gorvex::drivers::common
