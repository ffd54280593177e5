#include "core/drivers/common/set_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "base/atomic_file.h"
#include "base/dataset_lock.h"
#include "base/fd.h"
#include "base/text.h"

namespace gorvex::drivers::common {

namespace {

constexpr std::string_view kNoteHeader = "gorvex file set 1\n";
// The header of the notes of earlier writers, which wrote only Shapefile
// sets: a note such a writer left behind is finished as any other.
constexpr std::string_view kShapefileNoteHeader = "gorvex shapefile set 1\n";
constexpr size_t kMaxNoteBytes = 4096;
constexpr std::string_view kPendingSuffix = ".gorvex-pending";

// Whether `tail` is an extension of one to four characters, none of them a
// dot or a slash.
bool is_extension(std::string_view tail) {
  return !tail.empty() && tail.size() <= 4 && tail.find_first_of("./") == std::string_view::npos &&
         tail.find('\0') == std::string_view::npos;
}

// Whether `name` names a member of the set of `stem`: the stem itself (a
// raster's data file without extension), or the stem, a dot and an
// extension, or that followed by ".aux.xml" (a side file of a member), or
// "stem.aux.xml". Never a file outside the folder or of another set:
// "stem.b" of "stem.b.shp" is not one.
bool is_member_name(std::string_view name, std::string_view stem) {
  if (name == stem) return !stem.empty();
  if (!name.starts_with(stem) || name.size() <= stem.size() + 1 || name[stem.size()] != '.') return false;
  std::string_view tail = name.substr(stem.size() + 1);
  if (tail == "aux.xml") return true;
  if (tail.ends_with(".aux.xml")) tail.remove_suffix(8);
  return is_extension(tail);
}

std::atomic<void (*)()> g_step_hook{nullptr};

void step() {
  if (auto hook = g_step_hook.load()) hook();
}

// The folder of a path (with its final '/', empty for none) and its name.
std::pair<std::string, std::string> split(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::string pending_name(const std::string& member) { return "." + member + std::string(kPendingSuffix); }

std::string note_path(const std::string& base) {
  const auto [folder, stem] = split(base);
  return folder + "." + stem + ".gorvex-set";
}

bool is_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Error os_error() { return Error(kxbase::IoError::last_os_error()); }

// The entries of the note at `path` for the set of `stem`: member names, put
// (true) or removed. None when there is no note, or the file is not one of
// ours (a note never names a file outside the set's folder or another set's).
std::optional<std::vector<std::pair<std::string, bool>>> read_note(const std::string& path, const std::string& stem) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string text(kMaxNoteBytes + 1, '\0');
  size_t got = 0;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    while (got < text.size()) {
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  if (got > kMaxNoteBytes) return std::nullopt;
  text.resize(got);
  const std::string_view header = std::string_view(text).starts_with(kNoteHeader)            ? kNoteHeader
                                  : std::string_view(text).starts_with(kShapefileNoteHeader) ? kShapefileNoteHeader
                                                                                              : std::string_view();
  if (header.empty()) return std::nullopt;
  std::vector<std::pair<std::string, bool>> out;
  size_t at = header.size();
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) return std::nullopt;  // cut short: not a note we finished
    const std::string_view line = std::string_view(text).substr(at, end - at);
    at = end + 1;
    const bool put = line.starts_with("put ");
    if (!put && !line.starts_with("remove ")) return std::nullopt;
    const std::string name(line.substr(put ? 4 : 7));
    if (!is_member_name(name, stem)) return std::nullopt;
    out.emplace_back(name, put);
  }
  return out;
}

}  // namespace

void set_replace_step_hook(void (*hook)()) { g_step_hook.store(hook); }

bool is_set_member(const std::string& base, const std::string& path) {
  const auto [folder, stem] = split(base);
  const auto [member_folder, name] = split(path);
  return member_folder == folder && is_member_name(name, stem);
}

std::optional<std::string> pending_note(const std::string& base) {
  const std::string note = note_path(base);
  if (!read_note(note, split(base).second)) return std::nullopt;
  return note;
}

SetView SetView::of(const std::string& base) {
  SetView v;
  v.base_ = base;
  const auto [folder, stem] = split(base);
  v.folder_ = folder;
  if (auto noted = read_note(note_path(base), stem)) v.noted_ = std::move(*noted);
  return v;
}

std::optional<std::string> SetView::file(const std::string& path) const {
  const auto [folder, name] = split(path);
  for (const auto& [member, put] : noted_) {
    if (member != name) continue;
    if (!put) return std::nullopt;
    const std::string pending = folder + pending_name(member);
    return is_file(pending) ? pending : path;
  }
  return path;
}

std::optional<std::string> SetView::sidecar(std::string_view ext) const {
  for (const std::string& e : {kxbase::ascii_lower(ext), kxbase::ascii_upper(ext)}) {
    const std::string path = base_ + "." + e;
    const std::optional<std::string> held = file(path);
    if (held && is_file(*held)) return held;
  }
  return std::nullopt;
}

Result<void> recover_set(const std::string& base) {
  const auto [folder, stem] = split(base);
  const std::string note = note_path(base);
  if (auto noted = read_note(note, stem)) {
    // The writer died after its note: the new set stands; finish it.
    for (const auto& [member, put] : *noted) {
      const std::string target = folder + member, pending = folder + pending_name(member);
      if (put) {
        if (::rename(pending.c_str(), target.c_str()) != 0 && errno != ENOENT) return kxbase::Err(os_error());
      } else if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
        return kxbase::Err(os_error());
      }
    }
    if (::unlink(note.c_str()) != 0 && errno != ENOENT) return kxbase::Err(os_error());
  }
  // Pending files without a note: a writer died before its note, and the
  // old set stands. A name can be a member of two sets ("a.b.aux.xml" of "a"
  // and of "a.b"): the pending files that another set's note lists are that
  // set's, left for its next writer to finish.
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return kxbase::Err(os_error());
  std::vector<std::string> dead;
  std::vector<std::string> noted_elsewhere;
  constexpr std::string_view kNoteSuffix = ".gorvex-set";
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    if (name.size() > 1 + kPendingSuffix.size() && name.front() == '.' && name.ends_with(kPendingSuffix) &&
        is_member_name(name.substr(1, name.size() - 1 - kPendingSuffix.size()), stem))
      dead.push_back(std::string(name));
    if (name.size() > 1 + kNoteSuffix.size() && name.front() == '.' && name.ends_with(kNoteSuffix)) {
      const std::string other(name.substr(1, name.size() - 1 - kNoteSuffix.size()));
      if (other == stem) continue;
      if (auto listed = read_note(folder + std::string(name), other))
        for (const auto& [member, put] : *listed) noted_elsewhere.push_back(pending_name(member));
    }
  }
  ::closedir(dir);
  for (const std::string& pending : dead) {
    if (std::find(noted_elsewhere.begin(), noted_elsewhere.end(), pending) != noted_elsewhere.end()) continue;
    if (::unlink((folder + pending).c_str()) != 0 && errno != ENOENT) return kxbase::Err(os_error());
  }
  return {};
}

Result<void> finish_pending_set(const std::string& path) {
  std::vector<std::string> bases;
  const auto [folder, name] = split(path);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) bases.push_back(folder + name.substr(0, dot));
  bases.push_back(path);
  for (const std::string& base : bases) {
    if (!pending_note(base)) continue;
    // A writer still at work holds the lock: waiting for it finds its set
    // complete.
    auto lock = kxbase::DatasetLock::acquire_folder(path);
    if (!lock.ok()) return kxbase::Err(Error(std::move(lock).error()));
    KX_RETURN_IF_ERROR(recover_set(base));
  }
  return {};
}

Result<kxbase::DatasetLock> hold_set_for_reading(const std::string& path) {
  auto held = kxbase::DatasetLock::acquire_folder_shared(path);
  if (!held.ok()) return kxbase::Err(Error(std::move(held).error()));
  return std::move(held).value();
}

namespace {

// A set named through a symlink (the main file a link to a set elsewhere)
// is written where the link leads, under the target's stem, so that the
// link (and links beside it to the other members) keep naming the new set.
// None when no member put is a link to a file of the same extension.
std::optional<std::string> linked_base(const std::string& base, const std::vector<SetMember>& members) {
  for (const SetMember& m : members) {
    if (!m.put() || !m.path.starts_with(base)) continue;
    struct stat st {};
    if (::lstat(m.path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    const std::string suffix = m.path.substr(base.size());
    const std::string target = kxbase::output_target(m.path);
    if (target.size() <= suffix.size() || !target.ends_with(suffix)) continue;
    return target.substr(0, target.size() - suffix.size());
  }
  return std::nullopt;
}

}  // namespace

Result<void> replace_set(const std::string& base_in, const std::vector<SetMember>& members_in) {
  const std::optional<std::string> linked = linked_base(base_in, members_in);
  const std::string base = linked.value_or(base_in);
  std::vector<SetMember> relinked;
  if (linked) {
    relinked = members_in;
    for (SetMember& m : relinked)
      if (m.path.starts_with(base_in)) m.path = base + m.path.substr(base_in.size());
  }
  const std::vector<SetMember>& members = linked ? relinked : members_in;
  // A member this user may not write is refused before anything is staged.
  for (const SetMember& m : members)
    if (auto allowed = kxbase::check_replaceable(m.path); !allowed.ok()) return kxbase::Err(Error(std::move(allowed).error()));
  KX_RETURN_IF_ERROR(recover_set(base));
  const auto [folder, stem] = split(base);
  // Each member complete under a temporary name, then under its pending one.
  struct Staged {
    std::string tmp, pending;
  };
  std::vector<Staged> staged;
  bool all_pending = false;
  struct Undo {
    std::vector<Staged>& staged;
    bool& done;
    ~Undo() {
      if (done) return;
      for (const Staged& s : staged) {
        if (!s.tmp.empty()) {
          ::unlink(s.tmp.c_str());
          kxbase::release_temp_sibling(s.tmp);
        }
        if (!s.pending.empty()) ::unlink(s.pending.c_str());
      }
    }
  } undo{staged, all_pending};
  std::string note(kNoteHeader);
  for (const SetMember& m : members) {
    const auto [member_folder, name] = split(m.path);
    if (member_folder != folder || !is_member_name(name, stem))
      return kxbase::Err(Error::invalid_argument("'" + m.path + "' is not a member of the set '" + base + "'"));
    note += (m.put() ? "put " : "remove ") + name + "\n";
    if (!m.put()) continue;
    auto made = kxbase::create_temp_sibling_file(m.path);
    if (!made.ok()) return kxbase::Err(Error(std::move(made).error()));
    auto [tmp, fd] = std::move(made).value();
    staged.push_back({tmp, ""});
    // mkstemp makes it owner-only: the member keeps the mode, owner and
    // group of the file it replaces, or gets the mode of a new file.
    kxbase::keep_attributes(fd, m.path);
    const auto write = [fd, &m](std::string_view bytes) -> Result<void> {
      if (const int code = kxbase::write_fully(fd, bytes))
        return kxbase::Err(Error(kxbase::IoError(kxbase::io_error_kind_from_errno(code),
                                                 "cannot write '" + m.path + "': " +
                                                     kxbase::IoError::from_errno(code).text())));
      return {};
    };
    const Result<void> written = m.stream ? m.stream(write)
                                          : write({reinterpret_cast<const char*>(m.bytes->data()), m.bytes->size()});
    if (!written.ok()) {
      ::close(fd);
      return written;
    }
    if (::close(fd) != 0) return kxbase::Err(os_error());
  }
  step();
  size_t next = 0;
  for (const SetMember& m : members) {
    if (!m.put()) continue;
    Staged& s = staged[next++];
    const std::string pending = folder + pending_name(split(m.path).second);
    if (::rename(s.tmp.c_str(), pending.c_str()) != 0) return kxbase::Err(os_error());
    kxbase::release_temp_sibling(s.tmp);
    s.tmp.clear();
    s.pending = pending;
    step();
  }
  // The note makes the new set the set.
  auto noted = kxbase::write_file_atomic(note_path(base), note);
  if (!noted.ok()) return kxbase::Err(Error(std::move(noted).error()));
  all_pending = true;
  step();
  for (const SetMember& m : members) {
    const std::string pending = folder + pending_name(split(m.path).second);
    const bool failed = m.put() ? ::rename(pending.c_str(), m.path.c_str()) != 0
                                : ::unlink(m.path.c_str()) != 0 && errno != ENOENT;
    // The note stays: readers see the new set, the next writer finishes it.
    if (failed) return kxbase::Err(os_error());
    step();
  }
  if (::unlink(note_path(base).c_str()) != 0) return kxbase::Err(os_error());
  step();
  return {};
}

}  // namespace gorvex::drivers::common
