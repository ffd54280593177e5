// The Raster class: every raster reaches Python code through it.
#pragma once

#include <Python.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/dataset.h"
#include "core/error.h"
#include "python/binder.h"
#include "python/borrow.h"

namespace _gorvex {

// The in-memory form: a dataset with its pixels. Shared and immutable, so an
// array handed out by read() can keep the samples alive without copying them,
// also after the Raster object is gone.
struct InMemoryRaster {
  std::shared_ptr<const gorvex::RasterDataset> dataset;
};

// The forms a Raster object holds. The lazy forms (a GeoTIFF read in place, a
// window source) join this variant with the lazy reader; every member below
// dispatches on it.
using RasterForm = std::variant<InMemoryRaster>;

// What the properties report, taken from the form.
struct RasterHeader {
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t count = 0;
  kxraster::DataType data_type;
  std::optional<double> nodata;
  std::array<double, 6> geotransform{};
  std::string driver;
  kxraster::CrsInfo crs;
  std::vector<std::pair<uint64_t, uint64_t>> overviews;  // largest first
  bool lazy = false;
};

struct RasterState {
  explicit RasterState(gorvex::RasterDataset ds)
      : form(InMemoryRaster{std::make_shared<const gorvex::RasterDataset>(std::move(ds))}) {}
  BorrowFlag borrow;
  RasterForm form;
};

// The process-wide type object of gorvex.Raster (borrowed; nullptr with an
// exception set when it cannot be made).
PyTypeObject* raster_type();

// A new Raster object in the in-memory form (new reference, or nullptr with
// the exception set).
PyObject* new_raster(gorvex::RasterDataset dataset);

RasterHeader raster_header(const RasterState& state);

// Runs op on the raster as a RasterDataset: the held dataset of the
// in-memory form (lazy forms read the whole raster first). Call it without
// the interpreter lock, holding the object's borrow.
template <class Op>
auto with_dataset(const RasterState& state, Op&& op) -> decltype(op(std::declval<const gorvex::RasterDataset&>())) {
  return std::visit([&](const auto& form) { return op(*form.dataset); }, state.form);
}

// Converts the required Raster argument `name`: it must be a Raster (or
// subclass), and it is taken for exclusive use for as long as `hold` lives. Returns the
// object (borrowed), or nullptr with the exception set, the note naming the
// parameter attached.
PyObject* take_raster(const Args& args, std::string_view name, std::optional<ExclusiveBorrow>& hold);

}  // namespace _gorvex
