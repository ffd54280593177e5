#include "core/drivers/netcdf/hdf5_objects.h"

#include <fcntl.h>
#include <hdf5.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "base/fd.h"
#include "core/drivers/netcdf/library_guard.h"

namespace gorvex::drivers::netcdf {

namespace {

constexpr std::string_view kNonCoordPrefix = "_nc4_non_coord_";

// Plain integers and IEEE floats with every bit of their width used.
bool plain_number_type(hid_t type, int& width, bool& big_endian) {
  const H5T_class_t cls = H5Tget_class(type);
  const size_t size = H5Tget_size(type);
  const H5T_order_t order = H5Tget_order(type);
  if (size != 1 && size != 2 && size != 4 && size != 8) return false;
  if (size > 1 && order != H5T_ORDER_LE && order != H5T_ORDER_BE) return false;
  if (cls == H5T_INTEGER) {
    if (H5Tget_precision(type) != size * 8 || H5Tget_offset(type) != 0) return false;
  } else if (cls == H5T_FLOAT) {
    if (H5Tequal(type, H5T_IEEE_F32LE) <= 0 && H5Tequal(type, H5T_IEEE_F32BE) <= 0 &&
        H5Tequal(type, H5T_IEEE_F64LE) <= 0 && H5Tequal(type, H5T_IEEE_F64BE) <= 0)
      return false;
  } else {
    return false;
  }
  width = static_cast<int>(size);
  big_endian = size > 1 && order == H5T_ORDER_BE;
  return true;
}

// The stored values of a dataset that keeps them in one run of its own
// file: contiguous layout, no external files, no filters, space allocated.
std::optional<ContiguousData> contiguous_data(hid_t ds, hid_t dcpl, hid_t type) {
  if (H5Pget_layout(dcpl) != H5D_CONTIGUOUS || H5Pget_external_count(dcpl) != 0 || H5Pget_nfilters(dcpl) != 0)
    return std::nullopt;
  ContiguousData c;
  const haddr_t offset = H5Dget_offset(ds);
  if (offset == HADDR_UNDEF || !plain_number_type(type, c.width, c.big_endian)) return std::nullopt;
  c.offset = static_cast<uint64_t>(offset);
  c.size = static_cast<uint64_t>(H5Dget_storage_size(ds));
  return c;
}

// H5Dget_chunk_info walks the chunk index from its start on every call, so
// listing n chunks costs n^2/2 steps: beyond this many the chunks' bytes are
// fetched through the library at read time instead.
constexpr hsize_t kListedChunks = 256;
// Chunks of more than this are beyond what libhdf5 writes.
constexpr uint64_t kMaxChunkBytes = uint64_t{1} << 32;

// The filter pipeline, when every filter is one we undo ourselves.
std::optional<std::vector<ChunkFilter>> filter_pipeline(hid_t dcpl, int width) {
  const int n = H5Pget_nfilters(dcpl);
  if (n < 0 || n > 32) return std::nullopt;
  std::vector<ChunkFilter> out;
  for (int i = 0; i < n; ++i) {
    unsigned flags = 0, config = 0;
    unsigned params[8] = {};
    size_t nparams = 8;
    char name[64] = {};
    const H5Z_filter_t id =
        H5Pget_filter2(dcpl, static_cast<unsigned>(i), &flags, &nparams, params, sizeof name, name, &config);
    if (id == H5Z_FILTER_DEFLATE) {
      out.push_back(ChunkFilter::Deflate);
    } else if (id == H5Z_FILTER_SHUFFLE) {
      // The element size is set from the type when the dataset is made.
      if (nparams < 1 || params[0] != static_cast<unsigned>(width)) return std::nullopt;
      out.push_back(ChunkFilter::Shuffle);
    } else if (id == H5Z_FILTER_FLETCHER32) {
      out.push_back(ChunkFilter::Fletcher32);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// The value chunks never written read as: the declared fill value, zeros
// for the library's default; none when the library would leave them unset.
std::optional<std::vector<unsigned char>> fill_bytes(hid_t dcpl, hid_t type, int width) {
  H5D_fill_value_t status = H5D_FILL_VALUE_ERROR;
  H5D_fill_time_t time = H5D_FILL_TIME_ERROR;
  if (H5Pfill_value_defined(dcpl, &status) < 0 || H5Pget_fill_time(dcpl, &time) < 0) return std::nullopt;
  if (time == H5D_FILL_TIME_NEVER || time == H5D_FILL_TIME_ERROR) return std::nullopt;
  std::vector<unsigned char> out(static_cast<size_t>(width), 0);
  if (status == H5D_FILL_VALUE_DEFAULT) return out;
  if (status != H5D_FILL_VALUE_USER_DEFINED) return std::nullopt;
  const hid_t native = H5Tget_native_type(type, H5T_DIR_DEFAULT);
  if (native < 0) return std::nullopt;
  const bool ok = H5Tget_size(native) == static_cast<size_t>(width) && H5Pget_fill_value(dcpl, native, out.data()) >= 0;
  H5Tclose(native);
  if (!ok) return std::nullopt;
  return out;
}

// Everything needed to read a chunked dataset without the library: its
// shapes, filters, fill value and (when there are few) its chunks.
std::optional<ChunkedData> chunked_data(hid_t ds, hid_t dcpl, hid_t type, const char* name) {
  if (H5Pget_layout(dcpl) != H5D_CHUNKED || H5Pget_external_count(dcpl) != 0) return std::nullopt;
  ChunkedData c;
  c.dataset = name;
  if (!plain_number_type(type, c.width, c.big_endian)) return std::nullopt;
  const hid_t space = H5Dget_space(ds);
  if (space < 0) return std::nullopt;
  std::optional<ChunkedData> out;
  const int rank = H5Sget_simple_extent_ndims(space);
  if (rank >= 1 && rank <= H5S_MAX_RANK) {
    std::vector<hsize_t> dims(static_cast<size_t>(rank)), cdims(static_cast<size_t>(rank));
    hsize_t stored = 0;
    bool sound = H5Sget_simple_extent_dims(space, dims.data(), nullptr) == rank &&
                 H5Pget_chunk(dcpl, rank, cdims.data()) == rank && H5Dget_num_chunks(ds, space, &stored) >= 0;
    uint64_t bytes = static_cast<uint64_t>(c.width);
    for (int d = 0; sound && d < rank; ++d) {
      c.shape.push_back(dims[static_cast<size_t>(d)]);
      c.chunk.push_back(cdims[static_cast<size_t>(d)]);
      sound = cdims[static_cast<size_t>(d)] >= 1 && cdims[static_cast<size_t>(d)] <= kMaxChunkBytes / bytes;
      if (sound) bytes *= cdims[static_cast<size_t>(d)];
    }
    auto filters = sound ? filter_pipeline(dcpl, c.width) : std::nullopt;
    if (filters) {
      c.filters = std::move(*filters);
      c.fill = fill_bytes(dcpl, type, c.width).value_or(std::vector<unsigned char>{});
      if (stored <= kListedChunks) {
        std::vector<StoredChunk> chunks;
        std::vector<hsize_t> origin(static_cast<size_t>(rank));
        for (hsize_t i = 0; sound && i < stored; ++i) {
          unsigned mask = 0;
          haddr_t addr = HADDR_UNDEF;
          hsize_t size = 0;
          sound = H5Dget_chunk_info(ds, space, i, origin.data(), &mask, &addr, &size) >= 0 && addr != HADDR_UNDEF;
          if (sound) chunks.push_back(StoredChunk{{origin.begin(), origin.end()}, mask, addr, size});
        }
        if (sound) c.chunks = std::move(chunks);
      }
      if (sound) out = std::move(c);
    }
  }
  H5Sclose(space);
  return out;
}

void describe_dataset(hid_t group, const char* name, bool offsets_from_start, Hdf5Object& o) {
  const hid_t ds = H5Dopen2(group, name, H5P_DEFAULT);
  if (ds < 0) return;
  const hid_t dcpl = H5Dget_create_plist(ds);
  const hid_t type = H5Dget_type(ds);
  if (dcpl >= 0 && type >= 0) {
    o.contiguous = contiguous_data(ds, dcpl, type);
    // Chunk addresses count from the superblock, which a user block moves.
    if (!o.contiguous && offsets_from_start) o.chunked = chunked_data(ds, dcpl, type, name);
  }
  if (type >= 0) H5Tclose(type);
  if (dcpl >= 0) H5Pclose(dcpl);
  H5Dclose(ds);
}

struct Walk {
  std::map<std::string, Hdf5Object>* out;
  bool offsets_from_start;
};

herr_t collect(hid_t group, const char* name, const H5L_info_t* info, void* data) {
  const Walk& walk = *static_cast<const Walk*>(data);
  if (info->type != H5L_TYPE_HARD) return 0;
  H5O_info_t object{};
  if (H5Oget_info_by_name2(group, name, &object, H5O_INFO_BASIC, H5P_DEFAULT) < 0) return 0;
  Hdf5Object o;
  o.header_address = static_cast<uint64_t>(object.addr);
  if (object.type == H5O_TYPE_DATASET) describe_dataset(group, name, walk.offsets_from_start, o);
  std::string_view n(name);
  if (n.starts_with(kNonCoordPrefix)) n.remove_prefix(kNonCoordPrefix.size());
  walk.out->emplace(std::string(n), std::move(o));
  return 0;
}

}  // namespace

std::map<std::string, Hdf5Object> hdf5_objects(const std::string& path) {
  std::map<std::string, Hdf5Object> out;
  LibraryLock lock;
  const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (file < 0) return out;
  Walk walk{&out, false};
  if (const hid_t fcpl = H5Fget_create_plist(file); fcpl >= 0) {
    hsize_t user_block = 1;
    walk.offsets_from_start = H5Pget_userblock(fcpl, &user_block) >= 0 && user_block == 0;
    H5Pclose(fcpl);
  }
  const hid_t root = H5Gopen2(file, "/", H5P_DEFAULT);
  if (root >= 0) {
    hsize_t idx = 0;
    H5Literate(root, H5_INDEX_NAME, H5_ITER_NATIVE, &idx, collect, &walk);
    H5Gclose(root);
  }
  H5Fclose(file);
  return out;
}

namespace {

// Reads every variable-length string attribute of an object; stops at the
// first that fails.
herr_t check_string_attribute(hid_t loc, const char* name, const H5A_info_t*, void* data) {
  auto& problem = *static_cast<std::optional<std::string>*>(data);
  const hid_t attr = H5Aopen(loc, name, H5P_DEFAULT);
  if (attr < 0) return 0;
  const hid_t type = H5Aget_type(attr);
  if (type >= 0 && H5Tget_class(type) == H5T_STRING && H5Tis_variable_str(type) > 0) {
    const hid_t space = H5Aget_space(attr);
    const hssize_t n = space >= 0 ? H5Sget_simple_extent_npoints(space) : -1;
    if (n < 0 || n > (hssize_t{1} << 24)) {
      problem = std::string("the string attribute '") + name + "' has no readable size";
    } else {
      // Zeroed first: after a failed read only the library's own pointers
      // may be set, and those are left alone rather than freed twice.
      std::vector<char*> values(static_cast<size_t>(n) + 1, nullptr);
      const hid_t mem = H5Tcopy(H5T_C_S1);
      H5Tset_size(mem, H5T_VARIABLE);
      H5Tset_cset(mem, H5Tget_cset(type));  // no conversion between character sets
      if (H5Aread(attr, mem, values.data()) < 0) problem = std::string("the string attribute '") + name + "' cannot be read";
      else H5Dvlen_reclaim(mem, space, H5P_DEFAULT, values.data());
      H5Tclose(mem);
    }
    if (space >= 0) H5Sclose(space);
  }
  if (type >= 0) H5Tclose(type);
  H5Aclose(attr);
  return problem ? 1 : 0;
}

herr_t check_object_strings(hid_t group, const char* name, const H5L_info_t* info, void* data) {
  if (info->type != H5L_TYPE_HARD) return 0;
  const hid_t obj = H5Oopen(group, name, H5P_DEFAULT);
  if (obj < 0) return 0;
  hsize_t idx = 0;
  H5Aiterate2(obj, H5_INDEX_NAME, H5_ITER_NATIVE, &idx, check_string_attribute, data);
  H5Oclose(obj);
  return static_cast<std::optional<std::string>*>(data)->has_value() ? 1 : 0;
}

}  // namespace

std::optional<std::string> string_attribute_problem(const std::string& path) {
  std::optional<std::string> problem;
  LibraryLock lock;
  const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (file < 0) return problem;
  const hid_t root = H5Gopen2(file, "/", H5P_DEFAULT);
  if (root >= 0) {
    hsize_t idx = 0;
    H5Aiterate2(root, H5_INDEX_NAME, H5_ITER_NATIVE, &idx, check_string_attribute, &problem);
    idx = 0;
    if (!problem) H5Literate(root, H5_INDEX_NAME, H5_ITER_NATIVE, &idx, check_object_strings, &problem);
    H5Gclose(root);
  }
  H5Fclose(file);
  return problem;
}

bool starts_hdf5(const std::string& path) {
  const kxbase::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return false;
  char buf[8];
  const ssize_t n = ::read(fd.get(), buf, sizeof buf);
  return n == 8 && std::string_view(buf, 8) == std::string_view("\x89HDF\r\n\x1a\n", 8);
}

}  // namespace gorvex::drivers::netcdf
