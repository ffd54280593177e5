#include "python/raster_bytes.h"

#include "core/memory.h"
#include "python/dataset_io.h"
#include "python/error_map.h"
#include "python/gil.h"

namespace _gorvex {

PyObject* bytes_object(const std::vector<uint8_t>& data) {
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data.data()), static_cast<Py_ssize_t>(data.size()));
}

PyObject* raster_to_bytes_method(const RasterState& state, const std::string& filename,
                                 const std::optional<std::string>& driver, const std::optional<std::string>& compress,
                                 std::optional<uint32_t> tile_size) {
  gorvex::RasterWriteOptions options;
  if (!raster_write_options(driver, compress, tile_size, /*bigtiff=*/false, options)) return nullptr;
  gorvex::Result<std::vector<uint8_t>> r = without_gil([&] {
    return with_dataset(state, [&](const gorvex::RasterDataset& ds) {
      return gorvex::memory::write_raster_bytes(ds, filename, options);
    });
  });
  if (!r.ok()) return to_py(std::move(r).error());
  return bytes_object(r.value());
}

}  // namespace _gorvex
