#include "base/atomic_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace kxbase {
namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t entries(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(AtomicFileWriter, AppendsInOrderAndReplacesOnlyOnCommit) {
  gorvex_test::TempDir dir("atomic");
  const std::string path = dir.path() + "/out.bin";
  std::ofstream(path) << "old";
  {
    auto w = AtomicFileWriter::create(path);
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(w->append("new ").ok());
    ASSERT_TRUE(w->append("").ok());
    ASSERT_TRUE(w->append("bytes").ok());
    EXPECT_EQ(read_all(path), "old");  // nothing replaced before the commit
    ASSERT_TRUE(w->commit().ok());
  }
  EXPECT_EQ(read_all(path), "new bytes");
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));
  EXPECT_EQ(entries(dir.path()), 1u);  // no temporary left

  // Dropped uncommitted: the old file stays, the temporary goes.
  {
    auto w = AtomicFileWriter::create(path);
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(w->append("half").ok());
    EXPECT_EQ(entries(dir.path()), 2u);
  }
  EXPECT_EQ(read_all(path), "new bytes");
  EXPECT_EQ(entries(dir.path()), 1u);

  // A folder that does not exist fails at once.
  EXPECT_FALSE(AtomicFileWriter::create(dir.path() + "/missing/out.bin").ok());
}

TEST(AtomicFileWriter, WritesOverAppendedBytesOnly) {
  gorvex_test::TempDir dir("atomic");
  const std::string path = dir.path() + "/out.bin";
  auto w = AtomicFileWriter::create(path);
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE(w->append("head ....").ok());
  ASSERT_TRUE(w->append(" tail").ok());
  ASSERT_TRUE(w->write_at(5, "TOC!").ok());
  ASSERT_TRUE(w->write_at(14, "").ok());
  ASSERT_TRUE(w->commit().ok());
  EXPECT_EQ(read_all(path), "head TOC! tail");

  // Past the end would grow the file: refused, and the writer gives up.
  std::ofstream(path) << "old";
  auto v = AtomicFileWriter::create(path);
  ASSERT_TRUE(v.ok());
  ASSERT_TRUE(v->append("abc").ok());
  EXPECT_FALSE(v->write_at(2, "xy").ok());
  EXPECT_FALSE(v->commit().ok());
  EXPECT_EQ(read_all(path), "old");
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFileWriter, FailedRenameLeavesNothingBehind) {
  gorvex_test::TempDir dir("atomic");
  // A non-empty folder cannot be replaced by a file.
  const std::string target = dir.path() + "/taken";
  std::filesystem::create_directory(target);
  std::ofstream(target + "/keep") << "x";
  auto w = AtomicFileWriter::create(target);
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE(w->append("data").ok());
  EXPECT_FALSE(w->commit().ok());
  EXPECT_EQ(entries(dir.path()), 1u);
  EXPECT_FALSE(w->append("more").ok());  // a finished writer takes nothing
  EXPECT_FALSE(write_file_atomic(target, "data").ok());
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(TempSiblings, OnlyOurExactNamesCount) {
  const struct {
    const char* name;
    bool ours;
  } cases[] = {
      {".out.tif.gorvex-tmp-a1B2c3", true},
      {".out.tif.gorvex-tmp-a1B2c3.tif", true},  // the extension kept
      {".set.shp.gorvex-tmp-Zz9yY8", true},
      {".out.zarr.gorvex-tmp-000000", true},
      {".out.tif.gorvex-tmp-a1B2c3.png", false},  // another extension
      {".out.tif.gorvex-tmp-a1B2c", false},       // five characters
      {".out.tif.gorvex-tmp-a1B2c3d", false},     // seven
      {".out.tif.gorvex-tmp-a1-2c3", false},
      {"out.tif.gorvex-tmp-a1B2c3", false},  // not hidden
      {"..gorvex-tmp-a1B2c3", false},        // no target name
      {".out.tif.tmp-123-4", false},
      {".out.tif.gorvex-a1B2c3", false},
      {"out.tif", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_temp_sibling_name(c.name), c.ours) << c.name;

  gorvex_test::TempDir dir("temp-names");
  for (bool keep : {false, true}) {
    auto made = create_temp_sibling_file(dir.path() + "/data.v2.tif", keep);
    ASSERT_TRUE(made.ok());
    const std::string name = std::filesystem::path(made->first).filename().string();
    EXPECT_TRUE(is_temp_sibling_name(name)) << name;
    EXPECT_EQ(name.ends_with(".tif"), keep) << name;
    ::close(made->second);
  }
  auto folder = create_temp_sibling_dir(dir.path() + "/cube.zarr");
  ASSERT_TRUE(folder.ok());
  EXPECT_TRUE(std::filesystem::is_directory(*folder));
  EXPECT_TRUE(is_temp_sibling_name(std::filesystem::path(*folder).filename().string())) << *folder;
}

// What a killed write leaves behind goes when the next write into the folder
// starts: a file as soon as no writer holds its lock, whatever its age, a
// folder once older than a day; nothing else is touched.
TEST(TempSiblings, StaleOnesGoWhenTheNextWriteStarts) {
  namespace fs = std::filesystem;
  gorvex_test::TempDir dir("temp-stale");
  const auto make = [&](const std::string& name, bool folder, bool old) {
    const fs::path p = fs::path(dir.path()) / name;
    if (folder) {
      fs::create_directories(p / "c" / "0");
      std::ofstream(p / "c" / "0" / "0") << "chunk";
    } else {
      std::ofstream(p) << "partial";
    }
    if (old) fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(25));
    return p;
  };
  const fs::path stale_file = make(".out.tif.gorvex-tmp-Ab12Cd", false, true);
  const fs::path stale_ext = make(".out.tif.gorvex-tmp-Ab12Cd.tif", false, true);
  const fs::path stale_dir = make(".cube.zarr.gorvex-tmp-xY7zQ1", true, true);
  const fs::path fresh = make(".out.tif.gorvex-tmp-Fresh1", false, false);
  const fs::path young_dir = make(".cube.zarr.gorvex-tmp-Young1", true, false);
  // A writer still at work, in another process as far as the lock goes.
  const fs::path held = make(".out.tif.gorvex-tmp-Held01", false, false);
  const int held_fd = ::open(held.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(held_fd, LOCK_EX), 0);
  // And one of this process, made the ordinary way.
  auto ours = create_temp_sibling_file(dir.path() + "/mine.bin");
  ASSERT_TRUE(ours.ok());
  const fs::path kept[] = {
      make(".out.tif.gorvex-tmp-Ab12C", false, true), make("out.tif.gorvex-tmp-Ab12Cd", false, true),
      make(".out.tif.gorvex-tmp-Ab12Cd.bak", false, true), make("old.tif", false, true),
      make(".hidden", false, true)};
  // A link with our name pointing at a folder of someone else's: neither goes.
  const fs::path elsewhere = make("elsewhere", true, true);
  const fs::path link = fs::path(dir.path()) / ".x.gorvex-tmp-L1nk00";
  fs::create_directory_symlink(elsewhere, link);

  ASSERT_TRUE(write_file_atomic(dir.path() + "/new.bin", "new").ok());
  EXPECT_FALSE(fs::exists(stale_file));
  EXPECT_FALSE(fs::exists(stale_ext));
  EXPECT_FALSE(fs::exists(stale_dir));
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(young_dir));
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::exists(ours->first));
  for (const fs::path& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(fs::symlink_status(link)));
  EXPECT_TRUE(fs::exists(elsewhere / "c" / "0" / "0"));
  EXPECT_EQ(read_all(dir.path() + "/new.bin"), "new");
  // Once their writers are gone (the lock released, the process ended), the
  // next write takes them.
  ::close(held_fd);
  ::close(ours->second);
  release_temp_sibling(ours->first);
  ASSERT_TRUE(write_file_atomic(dir.path() + "/new.bin", "newer").ok());
  EXPECT_FALSE(fs::exists(held));
  EXPECT_FALSE(fs::exists(ours->first));
}

namespace attributes {

namespace fs = std::filesystem;

unsigned mode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

// A replaced file keeps its own mode (the mode of a private file must not
// become world-readable); a new one gets 0666 less the umask (0644 under
// the usual 022), or the mode asked for.
TEST(AtomicFileWriter, ReplacedFilesKeepTheirMode) {
  gorvex_test::TempDir dir("atomic-mode");
  const mode_t old_mask = ::umask(022);
  const struct {
    const char* name;
    int existing;  // -1: no file there yet
    std::optional<unsigned> asked;
    unsigned want;
  } cases[] = {
      {"new.bin", -1, std::nullopt, 0644}, {"new-asked.bin", -1, 0600u, 0600},
      {"private.bin", 0600, std::nullopt, 0600}, {"group.bin", 0640, std::nullopt, 0640},
      {"asked-but-kept.bin", 0640, 0644u, 0640}, {"sticky-exec.bin", 0755, std::nullopt, 0755},
  };
  for (const auto& c : cases) {
    const std::string path = dir.path() + "/" + c.name;
    if (c.existing >= 0) {
      std::ofstream(path) << "old";
      ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.existing)), 0);
    }
    AtomicWriteOptions options;
    options.mode = c.asked;
    ASSERT_TRUE(write_file_atomic(path, "new", options).ok()) << c.name;
    EXPECT_EQ(read_all(path), "new") << c.name;
    EXPECT_EQ(mode_of(path), c.want) << c.name;
    // The piecewise writer and a bare temporary sibling alike.
    auto w = AtomicFileWriter::create(path);
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(w->append("newer").ok());
    ASSERT_TRUE(w->commit(options).ok());
    EXPECT_EQ(mode_of(path), c.want) << c.name;
    auto made = create_temp_sibling_file(path);
    ASSERT_TRUE(made.ok());
    ASSERT_TRUE(commit_temp_sibling(made->first, made->second, path).ok());
    ::close(made->second);
    EXPECT_EQ(mode_of(path), c.want) << c.name;
  }
  ::umask(old_mask);
  EXPECT_EQ(entries(dir.path()), std::size(cases));
}

// An output named by a symlink replaces the file the link leads to, and the
// link stays a link: relative links (from the link's folder), chains of
// links, and a dangling link (whose target is made).
TEST(AtomicFileWriter, ALinkKeepsPointingAtTheNewFile) {
  gorvex_test::TempDir dir("atomic-link");
  fs::create_directories(dir.path() + "/real");
  fs::create_directories(dir.path() + "/links");
  std::ofstream(dir.path() + "/real/data.bin") << "old";
  ::chmod((dir.path() + "/real/data.bin").c_str(), 0600);
  fs::create_symlink("../real/data.bin", dir.path() + "/links/relative.bin");
  fs::create_symlink(dir.path() + "/links/relative.bin", dir.path() + "/links/chain.bin");
  fs::create_symlink("../real/later.bin", dir.path() + "/links/dangling.bin");

  EXPECT_EQ(output_target(dir.path() + "/links/chain.bin"), dir.path() + "/links/../real/data.bin");
  EXPECT_EQ(output_target(dir.path() + "/real/data.bin"), dir.path() + "/real/data.bin");

  ASSERT_TRUE(write_file_atomic(dir.path() + "/links/relative.bin", "one").ok());
  EXPECT_TRUE(fs::is_symlink(dir.path() + "/links/relative.bin"));
  EXPECT_EQ(read_all(dir.path() + "/real/data.bin"), "one");
  EXPECT_EQ(mode_of(dir.path() + "/real/data.bin"), 0600u);

  auto w = AtomicFileWriter::create(dir.path() + "/links/chain.bin");
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE(w->append("two").ok());
  ASSERT_TRUE(w->commit().ok());
  EXPECT_TRUE(fs::is_symlink(dir.path() + "/links/chain.bin"));
  EXPECT_TRUE(fs::is_symlink(dir.path() + "/links/relative.bin"));
  EXPECT_EQ(read_all(dir.path() + "/real/data.bin"), "two");

  ASSERT_TRUE(write_file_atomic(dir.path() + "/links/dangling.bin", "three").ok());
  EXPECT_TRUE(fs::is_symlink(dir.path() + "/links/dangling.bin"));
  EXPECT_EQ(read_all(dir.path() + "/real/later.bin"), "three");
  // No temporary is left in either folder.
  EXPECT_EQ(entries(dir.path() + "/links"), 3u);
  EXPECT_EQ(entries(dir.path() + "/real"), 2u);
}

// A folder output replaces what is there in one step and leaves no
// temporary; a file there is replaced too.
TEST(ReplaceWithFolder, ReplacesAFolderOrFileWhole) {
  gorvex_test::TempDir dir("atomic-folder");
  const std::string target = dir.path() + "/store";
  for (const bool old_is_folder : {true, false}) {
    if (old_is_folder) {
      fs::create_directories(target + "/old/deep");
      std::ofstream(target + "/old/deep/chunk") << "old";
      ::chmod(target.c_str(), 0750);
    } else {
      fs::remove_all(target);
      std::ofstream(target) << "a file";
    }
    auto made = create_temp_sibling_dir(target);
    ASSERT_TRUE(made.ok());
    std::ofstream(*made + "/new") << "new";
    ASSERT_TRUE(replace_with_folder(*made, target).ok());
    EXPECT_EQ(read_all(target + "/new"), "new");
    EXPECT_FALSE(fs::exists(target + "/old"));
    if (old_is_folder) EXPECT_EQ(mode_of(target), 0750u);
    EXPECT_EQ(entries(dir.path()), 1u);
  }
  // Nothing there yet: a plain rename.
  auto made = create_temp_sibling_dir(dir.path() + "/fresh");
  ASSERT_TRUE(made.ok());
  ASSERT_TRUE(replace_with_folder(*made, dir.path() + "/fresh").ok());
  EXPECT_TRUE(fs::is_directory(dir.path() + "/fresh"));
  EXPECT_EQ(entries(dir.path()), 2u);
}

// Each file and folder of the new folder that the old one also had takes
// its old counterpart's mode; one of another type, or one the old folder
// lacked, keeps its own. A link in the new folder is left as it is.
TEST(ReplaceWithFolder, KeepsTheModeOfEachFileItReplaces) {
  gorvex_test::TempDir dir("atomic-folder-modes");
  const std::string target = dir.path() + "/store";
  fs::create_directories(target + "/band/c");
  fs::create_directories(target + "/was_folder");
  for (const char* f : {"/meta", "/band/0.0", "/band/c/1", "/was_file"}) std::ofstream(target + f) << "old";
  const struct {
    const char* rel;
    unsigned old_mode;  // 0: not in the old folder
    bool dir;       // a folder in the new one
    unsigned want;  // 0: what the new one was made with
  } cases[] = {
      {"/meta", 0600, false, 0600},   {"/band/0.0", 0444, false, 0444}, {"/band/c/1", 0640, false, 0640},
      {"/band/c", 0711, true, 0711},  {"/band", 0700, true, 0700},      {"/was_file", 0600, true, 0},
      {"/was_folder", 0700, false, 0}, {"/band/new", 0, false, 0},       {"", 0750, true, 0750},
  };
  for (const auto& c : cases)
    if (c.old_mode) ASSERT_EQ(::chmod((target + c.rel).c_str(), c.old_mode), 0) << c.rel;
  auto made = create_temp_sibling_dir(target, 0777);
  ASSERT_TRUE(made.ok());
  const std::string tmp = *made;
  fs::create_directories(tmp + "/band/c");
  fs::create_directories(tmp + "/was_file");  // a folder now
  for (const char* f : {"/meta", "/band/0.0", "/band/c/1", "/was_folder", "/band/new"}) std::ofstream(tmp + f) << "new";
  ASSERT_EQ(::symlink("0.0", (tmp + "/band/link").c_str()), 0);
  const unsigned new_file = mode_of(tmp + "/band/new"), new_dir = mode_of(tmp + "/was_file");
  ASSERT_TRUE(replace_with_folder(tmp, target).ok());
  for (const auto& c : cases)
    EXPECT_EQ(mode_of(target + c.rel), c.want ? c.want : c.dir ? new_dir : new_file) << c.rel;
  EXPECT_EQ(read_all(target + "/band/c/1"), "new");
  EXPECT_TRUE(fs::is_symlink(target + "/band/link"));
  EXPECT_EQ(entries(dir.path()), 1u);
}

// A folder made for a store has the mode any new folder gets (the umask
// applied by the system), not mkdtemp's owner-only one, and a fresh name
// each time.
TEST(TempSiblings, AFolderTakesTheModeAskedLessTheUmask) {
  gorvex_test::TempDir dir("atomic-folder-umask");
  const mode_t mask = ::umask(027);  // tests are single-threaded here
  auto a = create_temp_sibling_dir(dir.path() + "/cube.zarr", 0777);
  auto b = create_temp_sibling_dir(dir.path() + "/cube.zarr");
  ::umask(mask);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_NE(*a, *b);
  EXPECT_EQ(mode_of(*a), 0750u);
  EXPECT_EQ(mode_of(*b), 0700u);
  EXPECT_TRUE(is_temp_sibling_name(fs::path(*a).filename().string()));
  // A folder that cannot be made names the output.
  auto missing = create_temp_sibling_dir(dir.path() + "/no/such/cube.zarr", 0777);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().text().find(dir.path() + "/no/such/cube.zarr"), std::string::npos) << missing.error().text();
}

}  // namespace attributes
}  // namespace
}  // namespace kxbase
