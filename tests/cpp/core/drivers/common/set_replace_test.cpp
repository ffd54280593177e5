// A Shapefile set, a MapInfo table, a MIF/MID pair and the raw grids with a
// header and side files replaced by a writer
// killed after each step of the replacement (a child process that ends itself there): the set then reads as
// the old one or the new one whole, also after another write into the folder
// has removed the dead writer's temporary files, and the next write of the
// set leaves only its own rows.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "base/atomic_file.h"
#include "core/dataset.h"
#include "core/drivers/aaigrid/aaigrid.h"
#include "core/drivers/dispatch.h"
#include "core/drivers/ehdr/ehdr.h"
#include "core/drivers/envi/envi.h"
#include "core/drivers/ers/ers.h"
#include "core/drivers/gsbg/gsbg.h"
#include "core/drivers/jp2/jp2.h"
#include "core/drivers/png/png.h"
#include "core/drivers/rst/rst.h"
#include "core/drivers/saga/saga.h"
#include "core/drivers/vector/mapinfo/mif.h"
#include "core/drivers/vector/mapinfo/tab.h"
#include "core/drivers/common/set_replace.h"
#include "core/drivers/vector/shapefile/shapefile.h"
#include "core/info.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using gorvex::drivers::common::set_replace_step_hook;

// A kind of set: the main file's extension, its writer and its reader.
struct SetKind {
  const char* ext;
  gorvex::Result<void> (*write)(const kxvector::Layer&, const std::string&);
  gorvex::Result<kxvector::Layer> (*read)(const std::string&);
  const char* crs_file;  // the member that holds the CRS when it has one of its own
};
const SetKind kKinds[] = {
    {"shp", gorvex::drivers::shapefile::write, gorvex::drivers::shapefile::read, "set.prj"},
    {"tab", gorvex::drivers::mapinfo::tab::write, gorvex::drivers::mapinfo::tab::read, nullptr},
    {"mif", gorvex::drivers::mapinfo::write, gorvex::drivers::mapinfo::read, nullptr},
};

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
std::vector<int64_t> values(const SetKind& kind, const std::string& path) {
  auto layer = kind.read(path);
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
bool write_killed_at(const SetKind& kind, const kxvector::Layer& layer, const std::string& path, int step) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    g_steps_left = step;
    set_replace_step_hook(count_down);
    ::_exit(kind.write(layer, path).ok() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 1) << "the write failed at step " << step;
  return WEXITSTATUS(status) == 7;
}

TEST(FileSetReplace, AKillAtAnyStepLeavesTheOldSetOrTheNewOne) {
  // The old set has 3 rows and a CRS, the new one 5 rows and maybe none; a
  // third write of 2 rows follows each kill.
  for (const SetKind& kind : kKinds) {
    for (const bool new_crs : {false, true}) {
      bool finished = false;
      bool seen_new = false;
      int step = 1;
      for (; !finished; ++step) {
        SCOPED_TRACE(std::string(kind.ext) + " step " + std::to_string(step));
        ASSERT_LT(step, 40);
        gorvex_test::TempDir dir("set-replace");
        const std::string path = dir.file(std::string("set.") + kind.ext);
        ASSERT_TRUE(kind.write(points(0, 3, true), path).ok());
        finished = !write_killed_at(kind, points(10, 5, new_crs), path, step);
        const std::vector<int64_t> got = values(kind, path);
        const bool is_new = got == range(10, 5);
        EXPECT_TRUE(got == range(0, 3) || is_new);
        // Once new, new at every later step.
        EXPECT_TRUE(is_new || !seen_new);
        seen_new = seen_new || is_new;
        if (finished && kind.crs_file) EXPECT_EQ(fs::exists(dir.file(kind.crs_file)), new_crs);
        // Another write into the folder removes the dead writer's temporary
        // files: the set reads the same.
        kxbase::remove_stale_temp_siblings(dir.path());
        EXPECT_EQ(values(kind, path), got);
        if (is_new && kind.crs_file) EXPECT_EQ(kind.read(path)->crs.has_value(), new_crs);
        // The next write of the set is the set, and nothing of ours is left.
        ASSERT_TRUE(kind.write(points(20, 2, false), path).ok());
        EXPECT_EQ(values(kind, path), range(20, 2));
        if (kind.crs_file) EXPECT_FALSE(fs::exists(dir.file(kind.crs_file)));
        for (const auto& e : fs::directory_iterator(dir.path()))
          EXPECT_EQ(e.path().filename().string().rfind("set.", 0), 0u) << e.path();
      }
      EXPECT_TRUE(seen_new) << kind.ext;
      // The write went through the set's replacement, step by step.
      EXPECT_GT(step, 6) << kind.ext;
    }
  }
  set_replace_step_hook(nullptr);
}

// A grid format of several files: the data file's extension, its writer
// and the sample type it takes.
struct GridKind {
  const char* ext;
  gorvex::Result<void> (*write)(const kxraster::Raster&, std::optional<double>, const std::string&);
  kxraster::DataType type = kxraster::DataType::F32;
};
// JPEG is written by the raster dispatch: the image, world file, .prj and
// PAM side file.
gorvex::Result<void> write_jpeg(const kxraster::Raster& r, std::optional<double> nodata, const std::string& path) {
  auto answer = gorvex::drivers::write(r, nodata, path, gorvex::formats::RasterDriver::JPEG, {});
  if (!answer) return kxbase::Err(gorvex::Error::unsupported("no JPEG writer"));
  return std::move(*answer);
}

const GridKind kGrids[] = {
    {"jpg", write_jpeg, kxraster::DataType::U8}, {"jp2", gorvex::drivers::jp2::write, kxraster::DataType::U8},
    {"bil", gorvex::drivers::ehdr::write}, {"dat", gorvex::drivers::envi::write},
    {"ers", gorvex::drivers::ers::write},  {"sdat", gorvex::drivers::saga::write},
    {"asc", gorvex::drivers::aaigrid::write}, {"png", gorvex::drivers::png::write, kxraster::DataType::U8},
    {"grd", gorvex::drivers::gsbg::write},    {"rst", gorvex::drivers::rst::write},
};

// A cols x rows grid of `value`, in EPSG:4326 with `crs`.
kxraster::Raster grid(const GridKind& kind, size_t cols, size_t rows, double value, bool crs) {
  kxraster::Raster r = kxraster::Raster::create(
      {.cols = cols, .rows = rows, .x_min = 10, .y_min = 40, .cell_size = 0.5, .nodata = value,
       .data_type = kind.type});
  if (crs) r.crs.epsg = 4326;
  return r;
}

// What a grid reads as: its width, its samples' value (-1 when they are not
// all one value), and whether it has a CRS; {-1} when it does not read.
std::vector<double> seen(const std::string& path) {
  auto ds = gorvex::dataset::open_raster(path);
  if (!ds.ok()) return {-1};
  const std::vector<double> v = ds->raster.data.to_f64_vec();
  const bool one = !v.empty() && std::all_of(v.begin(), v.end(), [&](double x) { return x == v[0]; });
  return {double(ds->raster.cols), one ? v[0] : -1, ds->raster.crs.is_empty() ? 0.0 : 1.0};
}

// The width info() gives the grid (-1 when it cannot summarise it).
double summarised_width(const std::string& path) {
  auto summary = gorvex::info::info_path(path, false);
  if (!summary.ok()) return -1;
  const auto* r = std::get_if<gorvex::info::RasterInfo>(&*summary);
  return r ? double(r->size[0]) : -1;
}

bool write_grid_killed_at(const GridKind& kind, const kxraster::Raster& r, const std::string& path, int step) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    g_steps_left = step;
    set_replace_step_hook(count_down);
    ::_exit(kind.write(r, std::nullopt, path).ok() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 1) << "the write failed at step " << step;
  return WEXITSTATUS(status) == 7;
}

TEST(FileSetReplace, AGridKilledAtAnyStepReadsAsTheOldOrTheNewOne) {
  // The old grid is 4 wide of 1s with a CRS, the new one 6 wide of 2s with
  // or without; a grid of 3s follows each kill.
  for (const GridKind& kind : kGrids) {
    for (const bool new_crs : {false, true}) {
      const std::vector<double> old_grid{4, 1, 1}, new_grid{6, 2, new_crs ? 1.0 : 0.0};
      bool finished = false, seen_new = false;
      int step = 1;
      for (; !finished; ++step) {
        SCOPED_TRACE(std::string(kind.ext) + " step " + std::to_string(step) + (new_crs ? " crs" : ""));
        ASSERT_LT(step, 40);
        gorvex_test::TempDir dir("grid-set-replace");
        const std::string path = dir.file(std::string("set.") + kind.ext);
        ASSERT_TRUE(kind.write(grid(kind, 4, 3, 1, true), std::nullopt, path).ok());
        ASSERT_EQ(seen(path), old_grid);
        finished = !write_grid_killed_at(kind, grid(kind, 6, 2, 2, new_crs), path, step);
        kxbase::remove_stale_temp_siblings(dir.path());
        // A summary, the first to look, finishes the set as a read does.
        const double summary_width = summarised_width(path);
        const std::vector<double> got = seen(path);
        EXPECT_EQ(summary_width, got[0]);
        const bool is_new = got == new_grid;
        EXPECT_TRUE(got == old_grid || is_new) << got[0] << " " << (got.size() > 1 ? got[1] : 0);
        EXPECT_TRUE(is_new || !seen_new);
        seen_new = seen_new || is_new;
        // Read again, after the reader finished what the writer left.
        EXPECT_EQ(seen(path), got);
        ASSERT_TRUE(kind.write(grid(kind, 5, 2, 3, false), std::nullopt, path).ok());
        EXPECT_EQ(seen(path), (std::vector<double>{5, 3, 0}));
        for (const auto& e : fs::directory_iterator(dir.path()))
          EXPECT_EQ(e.path().filename().string().rfind("set", 0), 0u) << e.path();
      }
      EXPECT_TRUE(seen_new) << kind.ext;
      EXPECT_GT(step, 4) << kind.ext;
    }
  }
  set_replace_step_hook(nullptr);
}

TEST(FileSetReplace, ANoteThatIsNotOursIsIgnored) {
  gorvex_test::TempDir dir("shp-note");
  const std::string path = dir.file("set.shp");
  const SetKind& shp = kKinds[0];
  ASSERT_TRUE(shp.write(points(0, 3, false), path).ok());
  // A note naming a file of another set, one outside the folder, and one
  // cut short: the set reads as its own files say.
  for (const char* text : {"gorvex file set 1\nput other.shp\n", "gorvex file set 1\nput ../set.shp\n",
                           "gorvex file set 1\nput set.shp", "gorvex file set 1\nremove set.b.shp\n",
                           "gorvex shapefile set 1\nput other.shp\n", "gorvex raster set 1\nremove set.shp\n"}) {
    ASSERT_TRUE(kxbase::write_file_atomic(dir.file(".set.gorvex-set"), text).ok());
    EXPECT_EQ(values(shp, path), range(0, 3)) << text;
  }
}

TEST(FileSetReplace, ANoteLeftByAnEarlierShapefileWriterIsFinished) {
  // Its notes had a header of their own; the set they name is the set.
  gorvex_test::TempDir dir("shp-old-note");
  const std::string path = dir.file("set.shp");
  const SetKind& shp = kKinds[0];
  ASSERT_TRUE(shp.write(points(0, 3, false), path).ok());
  ASSERT_TRUE(shp.write(points(10, 2, false), dir.file("new.shp")).ok());
  for (const char* ext : {"shp", "shx", "dbf"})
    fs::rename(dir.file(std::string("new.") + ext), dir.file(std::string(".set.") + ext + ".gorvex-pending"));
  ASSERT_TRUE(kxbase::write_file_atomic(dir.file(".set.gorvex-set"),
                                        "gorvex shapefile set 1\nput set.shp\nput set.dbf\nput set.shx\n")
                  .ok());
  EXPECT_EQ(values(shp, path), range(10, 2));
  ASSERT_TRUE(gorvex::drivers::common::recover_set(dir.file("set")).ok());
  EXPECT_FALSE(fs::exists(dir.file(".set.gorvex-set")));
  EXPECT_EQ(values(shp, path), range(10, 2));
}

}  // namespace
