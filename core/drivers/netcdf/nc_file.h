// The netCDF file reader: libnetcdf behind a small interface that returns
// our own records. Every method takes the library lock for its calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/drivers/netcdf/classic_header.h"
#include "core/drivers/netcdf/file_model.h"
#include "raster_lib/raster_data.h"

namespace gorvex::drivers::netcdf {

struct StoredExtent;

// A failure of the library, with its own message.
struct LibError {
  std::string message;
};
template <class T>
using LibResult = kxbase::Result<T, LibError>;

class NcFile {
 public:
  // Opens any of the four file kinds read-only. With the walked header of a
  // classic file, its variables' values are read from the file directly
  // where the header places them.
  static LibResult<NcFile> open(const std::string& path, std::optional<ClassicHeader> classic = std::nullopt);
  NcFile(NcFile&& other) noexcept;
  NcFile& operator=(NcFile&&) = delete;
  ~NcFile();

  FileKind kind() const { return kind_; }
  // The variables of the root group in the file's order.
  LibResult<std::vector<Variable>> variables() const;
  LibResult<std::vector<Attribute>> global_attributes() const;
  // The whole variable in logical order (last dimension fastest): byte as
  // I8, char and ubyte as U8, every other primitive type as itself; with
  // `as_unsigned` the signed integer types as the unsigned type of their
  // width, bit for bit. The size is checked against what the file can hold
  // before anything is allocated.
  LibResult<kxraster::RasterData> read(const Variable& var, bool as_unsigned) const;
  // The whole variable converted to 64-bit floats; none when that fails.
  std::optional<std::vector<double>> read_f64(const Variable& var) const;

 private:
  NcFile(int ncid, FileKind kind, uint64_t file_size) : ncid_(ncid), kind_(kind), file_size_(file_size) {}
  LibResult<uint64_t> checked_count(const Variable& var, uint64_t sample_size) const;
  LibResult<kxraster::RasterData> read_direct(const Variable& var, const StoredExtent& extent,
                                              bool as_unsigned) const;

  int ncid_ = -1;
  FileKind kind_ = FileKind::Classic;
  uint64_t file_size_ = 0;
  std::string path_;
  std::optional<ClassicHeader> classic_;
};

}  // namespace gorvex::drivers::netcdf
