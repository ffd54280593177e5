// Version 3 array metadata: "zarr.json" with its codec list compiled into a
// Pipeline, "sharding_indexed" shards nested to any depth.
#include <algorithm>

#include "base/stack_room.h"
#include "core/drivers/zarr/metadata_versions.h"

namespace gorvex::drivers::zarr {
namespace {

using kxraster::DataType;

const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

bool is_text(const Json* v, std::string_view s) { return v && v->is_string() && v->get_ref<const std::string&>() == s; }

std::optional<DataType> v3_type(std::string_view name) {
  if (name == "bool" || name == "uint8") return DataType::U8;
  if (name == "int8") return DataType::I8;
  if (name == "uint16") return DataType::U16;
  if (name == "int16") return DataType::I16;
  if (name == "uint32") return DataType::U32;
  if (name == "int32") return DataType::I32;
  if (name == "uint64") return DataType::U64;
  if (name == "int64") return DataType::I64;
  if (name == "float32") return DataType::F32;
  if (name == "float64") return DataType::F64;
  return std::nullopt;
}

std::string bracketed(const std::vector<uint64_t>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "]";
}

Result<std::vector<size_t>> transpose_order(const Json* config, size_t n) {
  const Json* order = config ? member(*config, "order") : nullptr;
  std::vector<uint64_t> t;
  if (is_text(order, "C")) {
    for (size_t i = 0; i < n; ++i) t.push_back(i);
  } else if (is_text(order, "F")) {
    for (size_t i = 0; i < n; ++i) t.push_back(n - 1 - i);
  } else if (order && order->is_array()) {
    t = number_list(order);
  } else {
    return kxbase::Err(zarr_error("transpose without an order"));
  }
  std::vector<uint64_t> sorted = t;
  std::sort(sorted.begin(), sorted.end());
  bool ok = sorted.size() == n;
  for (size_t i = 0; ok && i < n; ++i) ok = sorted[i] == i;
  if (!ok) return kxbase::Err(zarr_error("invalid transpose order " + bracketed(t)));
  return std::vector<size_t>(t.begin(), t.end());
}

Result<std::shared_ptr<const Shard>> shard_of(const Json* config, size_t n, int depth);

Result<Pipeline> pipeline_of(const Json& codecs, size_t n, int depth) {
  // Shards nest without a limit in the format; a cap keeps a crafted
  // document from exhausting the stack (the JSON nesting cap bounds it too).
  if (depth > 32 || !kxbase::stack_has_room()) return kxbase::Err(zarr_error("sharding: shards nested too deeply"));
  Pipeline p;
  if (!codecs.is_array()) return p;
  for (const auto& entry : codecs) {
    const Json* name = member(entry, "name");
    if (!name || !name->is_string()) return kxbase::Err(Error::unsupported("Zarr codec '' is not supported"));
    const std::string& nm = name->get_ref<const std::string&>();
    const Json* config = member(entry, "configuration");
    if (nm == "bytes" || nm == "endian") {
      p.little_endian = !(config && is_text(member(*config, "endian"), "big"));
    } else if (nm == "transpose") {
      KX_ASSIGN_OR_RETURN(std::vector<size_t> t, transpose_order(config, n));
      if (p.transpose) {
        std::vector<size_t> r(n);
        for (size_t i = 0; i < n; ++i) r[i] = (*p.transpose)[t[i]];
        p.transpose = std::move(r);
      } else {
        p.transpose = std::move(t);
      }
    } else if (nm == "gzip") {
      p.codecs.push_back(BytesCodec::Gzip);
    } else if (nm == "zstd") {
      p.codecs.push_back(BytesCodec::Zstd);
    } else if (nm == "blosc") {
      p.codecs.push_back(BytesCodec::Blosc);
    } else if (nm == "crc32c") {
      p.codecs.push_back(BytesCodec::Crc32c);
    } else if (nm == "sharding_indexed") {
      KX_ASSIGN_OR_RETURN(p.shard, shard_of(config, n, depth));
    } else {
      return kxbase::Err(Error::unsupported("Zarr codec '" + nm + "' is not supported"));
    }
  }
  std::reverse(p.codecs.begin(), p.codecs.end());
  return p;
}

Result<std::shared_ptr<const Shard>> shard_of(const Json* config, size_t n, int depth) {
  auto s = std::make_shared<Shard>();
  s->chunk_shape = number_list(config ? member(*config, "chunk_shape") : nullptr);
  if (s->chunk_shape.size() != n || std::find(s->chunk_shape.begin(), s->chunk_shape.end(), 0) != s->chunk_shape.end())
    return kxbase::Err(zarr_error("sharding: invalid inner chunk shape"));
  static const Json kNull;
  const Json* inner = config ? member(*config, "codecs") : nullptr;
  KX_ASSIGN_OR_RETURN(s->pipeline, pipeline_of(inner ? *inner : kNull, n, depth + 1));
  if (const Json* idx = config ? member(*config, "index_codecs") : nullptr; idx && idx->is_array()) {
    for (const auto& entry : *idx) {
      const Json* name = member(entry, "name");
      if (!name || !name->is_string()) return kxbase::Err(Error::unsupported("shard index codec '' is not supported"));
      const std::string& nm = name->get_ref<const std::string&>();
      const Json* c = member(entry, "configuration");
      if (nm == "bytes") {
        if (c && is_text(member(*c, "endian"), "big"))
          return kxbase::Err(Error::unsupported("big-endian shard indexes are not supported"));
      } else if (nm == "crc32c") {
        s->index_crc32c = true;
      } else {
        return kxbase::Err(Error::unsupported("shard index codec '" + nm + "' is not supported"));
      }
    }
  }
  s->index_at_start = config && is_text(member(*config, "index_location"), "start");
  return std::shared_ptr<const Shard>(std::move(s));
}

}  // namespace

Result<Pipeline> v3_pipeline(const Json& codecs, size_t rank) { return pipeline_of(codecs, rank, 0); }

Result<Array> read_v3(const std::string& dir, const Json& z) {
  if (!is_text(member(z, "node_type"), "array")) return kxbase::Err(zarr_error(dir + " is not a Zarr array"));
  Array a;
  a.path = dir;
  const Json* dt = member(z, "data_type");
  const std::string name = dt && dt->is_string() ? dt->get<std::string>() : std::string();
  const auto type = v3_type(name);
  if (!type) return kxbase::Err(Error::unsupported("Zarr data type '" + name + "' is not supported"));
  a.data_type = *type;
  a.shape = number_list(member(z, "shape"));
  static const Json kNull;
  const Json* codecs = member(z, "codecs");
  KX_ASSIGN_OR_RETURN(a.pipeline, v3_pipeline(codecs ? *codecs : kNull, a.shape.size()));

  const Json* enc = member(z, "chunk_key_encoding");
  const bool v2_keys = enc && is_text(member(*enc, "name"), "v2");
  const Json* enc_config = enc ? member(*enc, "configuration") : nullptr;
  const Json* sep = enc_config ? member(*enc_config, "separator") : nullptr;
  if (sep && sep->is_string()) a.separator = sep->get<std::string>();
  else a.separator = v2_keys ? "." : "/";
  KX_RETURN_IF_ERROR(check_separator(a.separator));
  a.chunk_key_prefix = v2_keys ? std::string() : "c" + a.separator;

  if (const Json* names = member(z, "dimension_names"); names && names->is_array())
    for (const auto& d : *names) a.dimension_names.push_back(d.is_string() ? d.get<std::string>() : std::string());

  const Json* grid = member(z, "chunk_grid");
  const Json* grid_config = grid ? member(*grid, "configuration") : nullptr;
  a.chunks = number_list(grid_config ? member(*grid_config, "chunk_shape") : nullptr);
  if (const Json* fill = member(z, "fill_value")) a.fill_value = parse_fill(*fill);
  const Json* attrs = member(z, "attributes");
  a.attributes = attrs ? *attrs : Json();
  return a;
}

}  // namespace gorvex::drivers::zarr
