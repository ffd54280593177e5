#include "core/drivers/netcdf/nc_file.h"

#include <netcdf.h>
#include <sys/stat.h>

#include <limits>
#include <new>

#include "core/drivers/netcdf/chunked_read.h"
#include "core/drivers/netcdf/stored_data.h"
#include "core/drivers/netcdf/library_guard.h"
#include "core/sample_buffer.h"

namespace gorvex::drivers::netcdf {

namespace {

LibError lib_error(int status) { return LibError{nc_strerror(status)}; }

// Bytes per element of the primitive types; 0 for others.
uint64_t type_size(int type) {
  switch (type) {
    case kByte: case kChar: case kUByte: return 1;
    case kShort: case kUShort: return 2;
    case kInt: case kUInt: case kFloat: return 4;
    case kDouble: case kInt64: case kUInt64: return 8;
    case kString: return sizeof(char*);
    default: return 0;
  }
}

// Deflate, the one codec netCDF-4 files here carry, shrinks data at most
// about 1032 times; a variable claiming more than that is refused before its
// buffer is allocated (variables never written read as fill values, so a
// fixed allowance stays for them).
constexpr uint64_t kMaxCompression = 1100;
constexpr uint64_t kUnbackedAllowance = uint64_t{256} << 20;

LibResult<AttrValue> read_attribute(int ncid, int varid, const char* name, uint64_t file_size) {
  nc_type type = 0;
  size_t len = 0;
  if (const int st = nc_inq_att(ncid, varid, name, &type, &len); st != NC_NOERR) return kxbase::Err(lib_error(st));
  AttrValue v;
  v.type = type;
  const uint64_t size = type_size(type);
  // A length the file cannot hold is damage; the value stays unreadable.
  if (size == 0 || (len > 0 && len > file_size / std::min<uint64_t>(size, 8))) return v;
  if (type == NC_CHAR) {
    v.kind = AttrValue::Kind::Text;
    v.text.resize(len);
    if (const int st = nc_get_att_text(ncid, varid, name, v.text.data()); st != NC_NOERR)
      return kxbase::Err(lib_error(st));
  } else if (type == NC_STRING) {
    std::vector<char*> ptrs(len, nullptr);
    if (const int st = nc_get_att_string(ncid, varid, name, ptrs.data()); st != NC_NOERR)
      return kxbase::Err(lib_error(st));
    v.kind = AttrValue::Kind::Strings;
    for (char* p : ptrs) v.strings.emplace_back(p ? p : "");
    nc_free_string(len, ptrs.data());
  } else {
    v.kind = AttrValue::Kind::Numbers;
    v.numbers.resize(len);
    if (len > 0) {
      const int st = nc_get_att_double(ncid, varid, name, v.numbers.data());
      // Out-of-range conversions still fill every value.
      if (st != NC_NOERR && st != NC_ERANGE) return kxbase::Err(lib_error(st));
      if (type == NC_INT64) {
        std::vector<long long> exact(len);
        if (nc_get_att_longlong(ncid, varid, name, exact.data()) == NC_NOERR)
          for (long long x : exact) v.integer_texts.push_back(std::to_string(x));
      } else if (type == NC_UINT64) {
        std::vector<unsigned long long> exact(len);
        if (nc_get_att_ulonglong(ncid, varid, name, exact.data()) == NC_NOERR)
          for (unsigned long long x : exact) v.integer_texts.push_back(std::to_string(x));
      }
    }
  }
  return v;
}

LibResult<std::vector<Attribute>> read_attributes(int ncid, int varid, int count, uint64_t file_size) {
  std::vector<Attribute> out;
  for (int i = 0; i < count; ++i) {
    char name[NC_MAX_NAME + 1] = {};
    if (const int st = nc_inq_attname(ncid, varid, i, name); st != NC_NOERR) return kxbase::Err(lib_error(st));
    KX_ASSIGN_OR_RETURN(AttrValue value, read_attribute(ncid, varid, name, file_size));
    out.push_back(Attribute{name, std::move(value)});
  }
  return out;
}

// The sample type a variable is read as: byte as I8, char and ubyte as U8,
// every other primitive type as itself; with `as_unsigned` the signed
// integer types as the unsigned type of their width.
kxraster::DataType sample_type(int nc_type, bool as_unsigned) {
  using kxraster::DataType;
  switch (nc_type) {
    case kByte: return as_unsigned ? DataType::U8 : DataType::I8;
    case kShort: return as_unsigned ? DataType::U16 : DataType::I16;
    case kUShort: return DataType::U16;
    case kInt: return as_unsigned ? DataType::U32 : DataType::I32;
    case kUInt: return DataType::U32;
    case kInt64: return as_unsigned ? DataType::U64 : DataType::I64;
    case kUInt64: return DataType::U64;
    case kFloat: return DataType::F32;
    case kDouble: return DataType::F64;
    default: return DataType::U8;  // char, ubyte
  }
}

// The sample buffer about to be overwritten by a read.
LibResult<kxraster::RasterData> allocate(kxraster::DataType type, uint64_t count) {
  try {
    return zeroed_samples(type, static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return kxbase::Err(LibError{"not enough memory for " + std::to_string(count) + " values"});
  }
}

// The HDF5 dataset behind a variable has the variable's shape and width
// (a variable along an unlimited dimension may have fewer stored values,
// which the library fills in).
bool chunked_matches(const ChunkedData& c, const Variable& var, uint64_t width) {
  if (static_cast<uint64_t>(c.width) != width || c.shape.size() != var.dims.size()) return false;
  for (size_t i = 0; i < c.shape.size(); ++i)
    if (c.shape[i] != var.dims[i].length) return false;
  return true;
}

void* data_of(kxraster::RasterData& d) {
  return d.visit([](auto& v) -> void* { return v.data(); });
}

}  // namespace

LibResult<NcFile> NcFile::open(const std::string& path, std::optional<ClassicHeader> classic) {
  struct stat st_buf {};
  const uint64_t size = ::stat(path.c_str(), &st_buf) == 0 ? static_cast<uint64_t>(st_buf.st_size) : 0;
  LibraryLock lock;
  int ncid = -1;
  // Classic files are read through a buffer of the hinted size (the file
  // system's block size by default): larger reads mean far fewer calls.
  size_t chunk_hint = size_t{4} << 20;
  if (const int st = nc__open(path.c_str(), NC_NOWRITE, &chunk_hint, &ncid); st != NC_NOERR)
    return kxbase::Err(lib_error(st));
  int format = 0;
  if (const int st = nc_inq_format(ncid, &format); st != NC_NOERR) {
    nc_close(ncid);
    return kxbase::Err(lib_error(st));
  }
  const FileKind kind =
      format == NC_FORMAT_NETCDF4 || format == NC_FORMAT_NETCDF4_CLASSIC ? FileKind::NetCdf4 : FileKind::Classic;
  NcFile file(ncid, kind, size);
  file.path_ = path;
  if (kind == FileKind::Classic) file.classic_ = std::move(classic);
  return file;
}

NcFile::NcFile(NcFile&& other) noexcept
    : ncid_(other.ncid_),
      kind_(other.kind_),
      file_size_(other.file_size_),
      path_(std::move(other.path_)),
      classic_(std::move(other.classic_)) {
  other.ncid_ = -1;
}

NcFile::~NcFile() {
  if (ncid_ < 0) return;
  LibraryLock lock;
  nc_close(ncid_);
}

LibResult<std::vector<Variable>> NcFile::variables() const {
  LibraryLock lock;
  int nvars = 0;
  if (const int st = nc_inq_varids(ncid_, &nvars, nullptr); st != NC_NOERR) return kxbase::Err(lib_error(st));
  std::vector<int> ids(static_cast<size_t>(std::max(nvars, 0)));
  if (nvars > 0)
    if (const int st = nc_inq_varids(ncid_, &nvars, ids.data()); st != NC_NOERR) return kxbase::Err(lib_error(st));
  std::vector<Variable> out;
  out.reserve(ids.size());
  for (const int id : ids) {
    Variable v;
    v.id = id;
    char name[NC_MAX_NAME + 1] = {};
    nc_type type = 0;
    int ndims = 0, natts = 0;
    if (const int st = nc_inq_var(ncid_, id, name, &type, &ndims, nullptr, &natts); st != NC_NOERR)
      return kxbase::Err(lib_error(st));
    v.name = name;
    v.type = type;
    std::vector<int> dimids(static_cast<size_t>(std::max(ndims, 0)));
    if (ndims > 0)
      if (const int st = nc_inq_vardimid(ncid_, id, dimids.data()); st != NC_NOERR) return kxbase::Err(lib_error(st));
    for (const int d : dimids) {
      char dname[NC_MAX_NAME + 1] = {};
      size_t len = 0;
      if (const int st = nc_inq_dim(ncid_, d, dname, &len); st != NC_NOERR) return kxbase::Err(lib_error(st));
      v.dims.push_back(Dimension{dname, len});
    }
    KX_ASSIGN_OR_RETURN(v.attrs, read_attributes(ncid_, id, natts, file_size_));
    out.push_back(std::move(v));
  }
  return out;
}

LibResult<std::vector<Attribute>> NcFile::global_attributes() const {
  LibraryLock lock;
  int natts = 0;
  if (const int st = nc_inq_natts(ncid_, &natts); st != NC_NOERR) return kxbase::Err(lib_error(st));
  return read_attributes(ncid_, NC_GLOBAL, natts, file_size_);
}

LibResult<uint64_t> NcFile::checked_count(const Variable& var, uint64_t sample_size) const {
  uint64_t count = 1;
  for (const Dimension& d : var.dims) {
    if (d.length != 0 && count > std::numeric_limits<uint64_t>::max() / d.length)
      return kxbase::Err(LibError{"variable '" + var.name + "' has more values than a 64-bit count holds"});
    count *= d.length;
  }
  const uint64_t limit = kind_ == FileKind::Classic
                             ? file_size_
                             : std::max(file_size_ > std::numeric_limits<uint64_t>::max() / kMaxCompression
                                            ? std::numeric_limits<uint64_t>::max()
                                            : file_size_ * kMaxCompression,
                                        kUnbackedAllowance);
  if (count > limit / sample_size)
    return kxbase::Err(LibError{"variable '" + var.name + "' claims " + std::to_string(count) + " values of " +
                                std::to_string(sample_size) + " bytes, more than a file of " +
                                std::to_string(file_size_) + " bytes holds"});
  return count;
}

LibResult<kxraster::RasterData> NcFile::read(const Variable& var, bool as_unsigned) const {
  const uint64_t size = type_size(var.type);
  if (size == 0 || var.type == kString) return kxbase::Err(LibError{"variable '" + var.name + "' is not numeric"});
  KX_ASSIGN_OR_RETURN(const uint64_t count, checked_count(var, size));
  if (classic_)
    if (const auto extent = classic_extent(*classic_, var);
        extent && extent->total_bytes() == count * size)
      return read_direct(var, *extent, as_unsigned);
  if (kind_ == FileKind::NetCdf4 && var.contiguous && static_cast<uint64_t>(var.contiguous->width) == size &&
      var.contiguous->size == count * size && var.type != kChar) {
    StoredExtent extent;
    extent.begin = var.contiguous->offset;
    extent.slab_bytes = extent.stride = extent.end = var.contiguous->size;
    extent.width = var.contiguous->width;
    extent.big_endian = var.contiguous->big_endian;
    if (extent.begin <= ~uint64_t{0} - extent.slab_bytes) {
      extent.end = extent.begin + extent.slab_bytes;
      return read_direct(var, extent, as_unsigned);
    }
  }
  if (kind_ == FileKind::NetCdf4 && var.chunked && chunked_matches(*var.chunked, var, size) && var.type != kChar) {
    KX_ASSIGN_OR_RETURN(kxraster::RasterData out, allocate(sample_type(var.type, as_unsigned), count));
    if (count == 0) return out;
    auto done = read_chunked(path_, file_size_, *var.chunked, data_of(out));
    if (done.ok()) return out;
    if (done.error() == kShortUnfilteredChunk)
      return kxbase::Err(LibError{"variable '" + var.name + "': " + done.error()});
    // Whatever this path does not handle the library reads below, with its
    // own result or message.
  }
  KX_ASSIGN_OR_RETURN(kxraster::RasterData out, allocate(sample_type(var.type, as_unsigned), count));
  if (count == 0) return out;
  LibraryLock lock;
  // nc_get_var copies the stored values without conversion, so the element
  // type only has to match the stored width.
  if (const int st = nc_get_var(ncid_, var.id, data_of(out)); st != NC_NOERR) return kxbase::Err(lib_error(st));
  return out;
}

LibResult<kxraster::RasterData> NcFile::read_direct(const Variable& var, const StoredExtent& extent,
                                                   bool as_unsigned) const {
  // A file cut short is damage: its missing values are not invented.
  if (extent.end > file_size_)
    return kxbase::Err(LibError{"variable '" + var.name + "' needs the bytes up to offset " +
                                std::to_string(extent.end) + ", but the file ends at " + std::to_string(file_size_)});
  const uint64_t count = extent.total_bytes() / static_cast<uint64_t>(extent.width);
  KX_ASSIGN_OR_RETURN(kxraster::RasterData out, allocate(sample_type(var.type, as_unsigned), count));
  if (auto r = read_stored(path_, extent, data_of(out)); !r.ok())
    return kxbase::Err(LibError{"variable '" + var.name + "': " + r.error()});
  return out;
}

std::optional<std::vector<double>> NcFile::read_f64(const Variable& var) const {
  if (type_size(var.type) == 0 || var.type == kString || var.type == kChar) return std::nullopt;
  // Through the checked read: a damaged chunk must never reach the library.
  auto samples = read(var, false);
  if (!samples.ok()) return std::nullopt;
  return samples.value().visit([](const auto& v) { return std::vector<double>(v.begin(), v.end()); });
}

}  // namespace gorvex::drivers::netcdf
