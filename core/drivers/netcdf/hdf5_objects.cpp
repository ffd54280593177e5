#include "core/drivers/netcdf/hdf5_objects.h"

#include <hdf5.h>

#include <string_view>
#include <vector>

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
std::optional<ContiguousData> contiguous_data(hid_t group, const char* name) {
  std::optional<ContiguousData> out;
  const hid_t ds = H5Dopen2(group, name, H5P_DEFAULT);
  if (ds < 0) return out;
  const hid_t dcpl = H5Dget_create_plist(ds);
  const hid_t type = H5Dget_type(ds);
  if (dcpl >= 0 && type >= 0 && H5Pget_layout(dcpl) == H5D_CONTIGUOUS && H5Pget_external_count(dcpl) == 0 &&
      H5Pget_nfilters(dcpl) == 0) {
    ContiguousData c;
    const haddr_t offset = H5Dget_offset(ds);
    if (offset != HADDR_UNDEF && plain_number_type(type, c.width, c.big_endian)) {
      c.offset = static_cast<uint64_t>(offset);
      c.size = static_cast<uint64_t>(H5Dget_storage_size(ds));
      out = c;
    }
  }
  if (type >= 0) H5Tclose(type);
  if (dcpl >= 0) H5Pclose(dcpl);
  H5Dclose(ds);
  return out;
}

herr_t collect(hid_t group, const char* name, const H5L_info_t* info, void* data) {
  auto& out = *static_cast<std::map<std::string, Hdf5Object>*>(data);
  if (info->type != H5L_TYPE_HARD) return 0;
  H5O_info_t object{};
  if (H5Oget_info_by_name2(group, name, &object, H5O_INFO_BASIC, H5P_DEFAULT) < 0) return 0;
  Hdf5Object o;
  o.header_address = static_cast<uint64_t>(object.addr);
  if (object.type == H5O_TYPE_DATASET) o.contiguous = contiguous_data(group, name);
  std::string_view n(name);
  if (n.starts_with(kNonCoordPrefix)) n.remove_prefix(kNonCoordPrefix.size());
  out.emplace(std::string(n), o);
  return 0;
}

}  // namespace

std::map<std::string, Hdf5Object> hdf5_objects(const std::string& path) {
  std::map<std::string, Hdf5Object> out;
  LibraryLock lock;
  const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (file < 0) return out;
  const hid_t root = H5Gopen2(file, "/", H5P_DEFAULT);
  if (root >= 0) {
    hsize_t idx = 0;
    H5Literate(root, H5_INDEX_NAME, H5_ITER_NATIVE, &idx, collect, &out);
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

}  // namespace gorvex::drivers::netcdf
