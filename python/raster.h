// The Raster class: every raster reaches Python code through it.
#pragma once

#include <Python.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/dataset.h"
#include "core/error.h"
#include "core/lazy/lazy_raster.h"
#include "python/binder.h"
#include "python/borrow.h"

namespace _gorvex {

// The in-memory form: a dataset with its pixels. Shared and immutable, so an
// array handed out by read() can keep the samples alive without copying them,
// also after the Raster object is gone.
struct InMemoryRaster {
  std::shared_ptr<const gorvex::RasterDataset> dataset;
};

// The lazy forms (a GeoTIFF read in place, a window source): the reader,
// used under the object's exclusive borrow for reads.
struct LazyForm {
  std::unique_ptr<gorvex::lazy::LazyRaster> raster;
};

// The forms a Raster object holds; every member below dispatches on it.
using RasterForm = std::variant<InMemoryRaster, LazyForm>;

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
  kxraster::Metadata metadata;
  std::vector<gorvex::BandAttributes> bands;  // empty: no band carries any
  size_t mask_planes = 0;  // RasterMask::planes
  // The band (from 0) whose opacity is the others' validity (alpha_band).
  std::optional<size_t> alpha_band() const;
  // The nodata of band `band` (from 0): its own where the bands differ, else
  // the raster's.
  std::optional<double> band_nodata(size_t band) const;
};

struct RasterState {
  explicit RasterState(gorvex::RasterDataset ds)
      : form(InMemoryRaster{std::make_shared<const gorvex::RasterDataset>(std::move(ds))}) {}
  explicit RasterState(RasterForm f) : form(std::move(f)) {}
  BorrowFlag borrow{"Raster"};
  RasterForm form;
  // A lazy reader serves one read at a time and no query during it: reads
  // from several threads (each under a shared borrow) take this exclusively
  // and wait their turn, header queries take it shared. Taken only without
  // the interpreter lock, or with try_lock first, so it never waits on it.
  mutable std::shared_mutex reading;
};

// The process-wide type object of gorvex.Raster (borrowed; nullptr with an
// exception set when it cannot be made).
PyTypeObject* raster_type();

// A new Raster object in the in-memory form (new reference, or nullptr with
// the exception set).
PyObject* new_raster(gorvex::RasterDataset dataset);
// A new Raster object owning a lazy raster: its in-memory variant becomes the
// in-memory form, the others the lazy form.
PyObject* new_raster(gorvex::lazy::LazyRaster raster);

RasterHeader raster_header(const RasterState& state);

// Runs op on the raster as a RasterDataset: the held dataset of the
// in-memory form; a lazy form reads the whole raster into a temporary that is
// dropped afterwards (a read error is returned without running op). Call it
// without the interpreter lock, holding the object's exclusive borrow.
template <class Op>
auto with_dataset(const RasterState& state, Op&& op) -> decltype(op(std::declval<const gorvex::RasterDataset&>())) {
  using R = decltype(op(std::declval<const gorvex::RasterDataset&>()));
  if (const auto* m = std::get_if<InMemoryRaster>(&state.form)) return op(*m->dataset);
  gorvex::Result<gorvex::RasterDataset> whole = std::get<LazyForm>(state.form).raster->read();
  if (!whole.ok()) return R(kxbase::Err(std::move(whole).error()));
  return op(whole.value());
}

// Converts the required Raster argument `name`: it must be a Raster (or
// subclass), and it is taken for exclusive use for as long as `hold` lives. Returns the
// object (borrowed), or nullptr with the exception set, the note naming the
// parameter attached.
PyObject* take_raster(const Args& args, std::string_view name, std::optional<ExclusiveBorrow>& hold);

}  // namespace _gorvex
