// Version 2 array metadata: ".zarray" with "dtype", "compressor", "order",
// "filters" and ".zattrs" beside it.
#include "core/drivers/zarr/metadata_versions.h"

namespace gorvex::drivers::zarr {
namespace {

using kxraster::DataType;

std::optional<DataType> v2_type(std::string_view code) {
  if (code == "u1" || code == "b1") return DataType::U8;
  if (code == "i1") return DataType::I8;
  if (code == "u2") return DataType::U16;
  if (code == "i2") return DataType::I16;
  if (code == "u4") return DataType::U32;
  if (code == "i4") return DataType::I32;
  if (code == "u8") return DataType::U64;
  if (code == "i8") return DataType::I64;
  if (code == "f4") return DataType::F32;
  if (code == "f8") return DataType::F64;
  return std::nullopt;
}

const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

Result<Array> read_v2(const std::string& dir, const Json& z, const std::optional<Json>& zattrs) {
  Array a;
  a.path = dir;
  a.attributes = zattrs ? *zattrs : Json::object();

  const Json* dtype = member(z, "dtype");
  if (!dtype || !dtype->is_string()) return kxbase::Err(zarr_error("no dtype"));
  const std::string& dt = dtype->get_ref<const std::string&>();
  const bool big = !dt.empty() && dt[0] == '>';
  const std::string rest = dt.empty() ? std::string() : dt.substr(1);
  const auto type = v2_type(rest);
  if (!type) return kxbase::Err(Error::unsupported("Zarr data type '" + rest + "' is not supported"));
  a.data_type = *type;

  if (const Json* filters = member(z, "filters"); filters && filters->is_array() && !filters->empty())
    return kxbase::Err(Error::unsupported("Zarr filters are not supported"));

  if (const Json* comp = member(z, "compressor"); comp && !comp->is_null()) {
    const Json* id = member(*comp, "id");
    const std::string name = id && id->is_string() ? id->get<std::string>() : std::string();
    if (name == "zlib") a.pipeline.codecs.push_back(BytesCodec::Zlib);
    else if (name == "gzip") a.pipeline.codecs.push_back(BytesCodec::Gzip);
    else if (name == "zstd") a.pipeline.codecs.push_back(BytesCodec::Zstd);
    else if (name == "lz4") a.pipeline.codecs.push_back(BytesCodec::Lz4);
    else if (name == "blosc") a.pipeline.codecs.push_back(BytesCodec::Blosc);
    else return kxbase::Err(Error::unsupported("Zarr compressor '" + name + "' is not supported"));
  }

  if (const Json* dims = member(a.attributes, "_ARRAY_DIMENSIONS"); dims && dims->is_array())
    for (const auto& d : *dims)
      if (d.is_string()) a.dimension_names.push_back(d.get<std::string>());

  a.shape = number_list(member(z, "shape"));
  if (const Json* order = member(z, "order"); order && order->is_string() && order->get<std::string>() == "F") {
    std::vector<size_t> t(a.shape.size());
    for (size_t i = 0; i < t.size(); ++i) t[i] = t.size() - 1 - i;
    a.pipeline.transpose = std::move(t);
  }
  a.chunks = number_list(member(z, "chunks"));
  if (const Json* fill = member(z, "fill_value")) a.fill_value = parse_fill(*fill);
  if (const Json* sep = member(z, "dimension_separator"); sep && sep->is_string()) a.separator = sep->get<std::string>();
  KX_RETURN_IF_ERROR(check_separator(a.separator));
  a.chunk_key_prefix.clear();
  a.pipeline.little_endian = !big;
  return a;
}

}  // namespace gorvex::drivers::zarr
