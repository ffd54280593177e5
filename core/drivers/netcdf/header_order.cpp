#include "core/drivers/netcdf/header_order.h"

#include <hdf5.h>

#include <string_view>

#include "core/drivers/netcdf/library_guard.h"

namespace gorvex::drivers::netcdf {

namespace {

constexpr std::string_view kNonCoordPrefix = "_nc4_non_coord_";

herr_t collect(hid_t group, const char* name, const H5L_info_t* info, void* data) {
  auto& out = *static_cast<std::map<std::string, uint64_t>*>(data);
  if (info->type != H5L_TYPE_HARD) return 0;
  H5O_info_t object{};
  if (H5Oget_info_by_name2(group, name, &object, H5O_INFO_BASIC, H5P_DEFAULT) < 0) return 0;
  std::string_view n(name);
  if (n.starts_with(kNonCoordPrefix)) n.remove_prefix(kNonCoordPrefix.size());
  out.emplace(std::string(n), static_cast<uint64_t>(object.addr));
  return 0;
}

}  // namespace

std::map<std::string, uint64_t> object_header_addresses(const std::string& path) {
  std::map<std::string, uint64_t> out;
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

}  // namespace gorvex::drivers::netcdf
