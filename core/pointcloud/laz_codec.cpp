#include "core/pointcloud/laz_codec.h"

namespace gorvex::pointcloud::laz {

Result<std::unique_ptr<RecordDecompressor>> open_decompressor(Source&, const LaszipRecord& record, uint64_t) {
  if (record.items.empty() || record.record_size() == 0) {
    return kxbase::Err(Error::invalid_data("the LASzip record describes records of 0 bytes"));
  }
  return kxbase::Err(Error::unsupported("decompressing LAZ points is not supported yet"));
}

}  // namespace gorvex::pointcloud::laz
