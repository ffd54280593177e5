// A Shapefile set replaced by a writer killed after each step of the
// replacement (a child process that ends itself there): the set then reads as
// the old one or the new one whole, also after another write into the folder
// has removed the dead writer's temporary files, and the next write of the
// set leaves only its own rows.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/atomic_file.h"
#include "core/drivers/vector/shapefile/set_replace.h"
#include "core/drivers/vector/shapefile/shapefile.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace gorvex::drivers::shapefile;

// Points (i, -i) with an attribute "n" = i, i from `first`, `count` of them;
// with `crs` an EPSG:4326 .prj is written, without it none.
kxvector::Layer points(int first, int count, bool crs) {
  kxvector::Layer layer("set");
  layer.add_field(kxvector::FieldDef("n", kxvector::FieldType::Integer));
  for (int i = first; i < first + count; ++i) {
    kxvector::Feature f;
    f.geometry = kxvector::Geometry(kxvector::Point{kxvector::Coord{double(i), double(-i)}});
    f.attributes = {kxvector::FieldValue::integer(i)};
    layer.push(std::move(f));
  }
  if (crs) layer.set_crs_epsg(4326);
  return layer;
}

// The attribute values read back, or -1 for a set that does not read.
std::vector<int64_t> values(const std::string& path) {
  auto layer = read(path);
  if (!layer.ok()) return {-1};
  std::vector<int64_t> out;
  for (const auto& f : layer->features) out.push_back(*f.attributes.at(0).if_integer());
  return out;
}

std::vector<int64_t> range(int first, int count) {
  std::vector<int64_t> out;
  for (int i = first; i < first + count; ++i) out.push_back(i);
  return out;
}

int g_steps_left = 0;
void count_down() {
  if (--g_steps_left == 0) ::_exit(7);
}

// Runs the write in a child that ends itself at step `step` (from 1); true
// when it ended there, false when the write finished first.
bool write_killed_at(const kxvector::Layer& layer, const std::string& path, int step) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    g_steps_left = step;
    set_replace_step_hook(count_down);
    ::_exit(write(layer, path).ok() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 1) << "the write failed at step " << step;
  return WEXITSTATUS(status) == 7;
}

TEST(ShapefileSetReplace, AKillAtAnyStepLeavesTheOldSetOrTheNewOne) {
  // The old set has 3 rows and a .prj, the new one 5 rows and none; a third
  // write of 2 rows follows each kill.
  for (const bool new_crs : {false, true}) {
    bool finished = false;
    bool seen_new = false;
    for (int step = 1; !finished; ++step) {
      ASSERT_LT(step, 40);
      gorvex_test::TempDir dir("shp-replace");
      const std::string path = dir.file("set.shp");
      ASSERT_TRUE(write(points(0, 3, true), path).ok());
      finished = !write_killed_at(points(10, 5, new_crs), path, step);
      const std::vector<int64_t> got = values(path);
      const bool is_new = got == range(10, 5);
      EXPECT_TRUE(got == range(0, 3) || is_new) << "step " << step;
      // Once new, new at every later step.
      EXPECT_TRUE(is_new || !seen_new) << "step " << step;
      seen_new = seen_new || is_new;
      const bool has_prj = fs::exists(dir.file("set.prj"));
      if (finished) EXPECT_EQ(has_prj, new_crs);
      // Another write into the folder removes the dead writer's temporary
      // files: the set reads the same.
      kxbase::remove_stale_temp_siblings(dir.path());
      EXPECT_EQ(values(path), got) << "step " << step;
      if (is_new) EXPECT_EQ(read(path)->crs.has_value(), new_crs) << "step " << step;
      // The next write of the set is the set, and nothing of ours is left.
      ASSERT_TRUE(write(points(20, 2, false), path).ok());
      EXPECT_EQ(values(path), range(20, 2)) << "step " << step;
      EXPECT_FALSE(fs::exists(dir.file("set.prj"))) << "step " << step;
      for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().rfind("set.", 0), 0u) << e.path() << " after step " << step;
    }
    EXPECT_TRUE(seen_new);
  }
  set_replace_step_hook(nullptr);
}

TEST(ShapefileSetReplace, ANoteThatIsNotOursIsIgnored) {
  gorvex_test::TempDir dir("shp-note");
  const std::string path = dir.file("set.shp");
  ASSERT_TRUE(write(points(0, 3, false), path).ok());
  // A note naming a file of another set, one outside the folder, and one
  // cut short: the set reads as its own files say.
  for (const char* text : {"gorvex shapefile set 1\nput other.shp\n", "gorvex shapefile set 1\nput ../set.shp\n",
                           "gorvex shapefile set 1\nput set.shp"}) {
    ASSERT_TRUE(kxbase::write_file_atomic(dir.file(".set.gorvex-set"), text).ok());
    EXPECT_EQ(values(path), range(0, 3)) << text;
  }
}

}  // namespace
