// One Zarr array written: every chunk on the worker pool, then its metadata.
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "base/atomic_file.h"
#include "base/number_format.h"
#include "base/text.h"
#include "core/geotiff/chunk_encode.h"
#include "core/par.h"
#include "core/drivers/zarr/writer.h"

namespace gorvex::drivers::zarr {
namespace {

using kxraster::DataType;

const char* v2_dtype(DataType t) {
  switch (t) {
    case DataType::U8: return "|u1";
    case DataType::I8: return "|i1";
    case DataType::U16: return "<u2";
    case DataType::I16: return "<i2";
    case DataType::U32: return "<u4";
    case DataType::I32: return "<i4";
    case DataType::U64: return "<u8";
    case DataType::I64: return "<i8";
    case DataType::F32: return "<f4";
    case DataType::F64: return "<f8";
  }
  return "|u1";
}

const char* v3_dtype(DataType t) {
  switch (t) {
    case DataType::U8: return "uint8";
    case DataType::I8: return "int8";
    case DataType::U16: return "uint16";
    case DataType::I16: return "int16";
    case DataType::U32: return "uint32";
    case DataType::I32: return "int32";
    case DataType::U64: return "uint64";
    case DataType::I64: return "int64";
    case DataType::F32: return "float32";
    case DataType::F64: return "float64";
  }
  return "uint8";
}

// A failure naming the file or folder it was about: a full disk in the
// middle of a store must say where.
Error failed_at(const std::string& path, int code) { return Error(kxbase::write_failure(path, code)); }

// Chunk files are made as any new file (read-write for all, less the umask).
Result<void> write_whole(const std::string& path, const void* data, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return kxbase::Err(failed_at(path, errno));
  const auto* p = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t w = ::write(fd, p + done, size - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      const Error e = failed_at(path, errno);
      ::close(fd);
      return kxbase::Err(e);
    }
    done += static_cast<size_t>(w);
  }
  if (::close(fd) != 0) return kxbase::Err(failed_at(path, errno));
  return {};
}

Result<void> make_dirs(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return kxbase::Err(failed_at(dir, ec.value()));
  return {};
}

struct ChunkContext {
  size_t rank = 0;
  std::vector<uint64_t> counts;
  uint64_t elements = 1;
  size_t sample = 1;
  const NewArray* array = nullptr;
  std::vector<uint8_t> fill;  // one encoded sample, or zero bytes
  bool has_fill = false;
  bool v3 = false;
  std::string dir;
  Compression kind = Compression::None;
};

Result<std::vector<uint8_t>> encode(Compression kind, std::vector<uint8_t> raw) {
  switch (kind) {
    case Compression::None:
      return raw;
    case Compression::Zlib:
    case Compression::Gzip: {
      // One compressor per thread, reused from chunk to chunk.
      struct Deflater {
        libdeflate_compressor* c = libdeflate_alloc_compressor(6);
        ~Deflater() { libdeflate_free_compressor(c); }
      };
      thread_local Deflater deflater;
      libdeflate_compressor* c = deflater.c;
      if (!c) return kxbase::Err(Error(kxbase::IoError(kxbase::IoErrorKind::OutOfMemory, "deflate: out of memory")));
      const bool gz = kind == Compression::Gzip;
      std::vector<uint8_t> out(gz ? libdeflate_gzip_compress_bound(c, raw.size()) : libdeflate_zlib_compress_bound(c, raw.size()));
      const size_t n = gz ? libdeflate_gzip_compress(c, raw.data(), raw.size(), out.data(), out.size())
                          : libdeflate_zlib_compress(c, raw.data(), raw.size(), out.data(), out.size());
      if (n == 0) return kxbase::Err(Error(kxbase::IoError(kxbase::IoErrorKind::Other, "deflate: compression failed")));
      out.resize(n);
      return out;
    }
    case Compression::Zstd: {
      struct Cctx {
        ZSTD_CCtx* c = ZSTD_createCCtx();
        ~Cctx() { ZSTD_freeCCtx(c); }
      };
      thread_local Cctx cctx;
      if (!cctx.c) return kxbase::Err(Error(kxbase::IoError(kxbase::IoErrorKind::OutOfMemory, "zstd: out of memory")));
      std::vector<uint8_t> out(ZSTD_compressBound(raw.size()));
      const size_t n = ZSTD_compressCCtx(cctx.c, out.data(), out.size(), raw.data(), raw.size(), 1);
      if (ZSTD_isError(n)) return kxbase::Err(Error(kxbase::IoError(kxbase::IoErrorKind::Other, ZSTD_getErrorName(n))));
      out.resize(n);
      return out;
    }
  }
  return raw;
}

Result<void> write_chunk(size_t index, const ChunkContext& ctx) {
  const NewArray& a = *ctx.array;
  const size_t n = ctx.rank;
  std::vector<uint64_t> c(n);
  for (size_t d = n; d-- > 0;) {
    c[d] = index % ctx.counts[d];
    index /= ctx.counts[d];
  }
  std::vector<uint8_t> buf(ctx.elements * ctx.sample);
  if (ctx.has_fill && ctx.sample > 0)
    for (size_t i = 0; i < buf.size(); i += ctx.sample) std::memcpy(buf.data() + i, ctx.fill.data(), ctx.sample);
  if (n == 0) {
    std::memcpy(buf.data(), a.data.data(), std::min(buf.size(), a.data.size()));
  } else {
    const size_t L = n - 1;
    const uint64_t cl = a.chunk_shape[L];
    const uint64_t start = c[L] * cl;
    const uint64_t v = start >= a.shape[L] ? 0 : std::min(cl, a.shape[L] - start);
    if (v > 0) {
      std::vector<uint64_t> k(n, 0);
      uint64_t row = 0;
      for (;;) {
        bool inside = true;
        uint64_t src = 0;
        for (size_t d = 0; d < L; ++d) {
          const uint64_t ad = c[d] * a.chunk_shape[d] + k[d];
          inside = inside && ad < a.shape[d];
          src = src * a.shape[d] + ad;
        }
        if (inside) {
          src = src * a.shape[L] + start;
          std::memcpy(buf.data() + row * cl * ctx.sample, a.data.data() + src * ctx.sample, v * ctx.sample);
        }
        ++row;
        size_t d = L;
        bool done = true;
        while (d > 0) {
          --d;
          if (++k[d] < a.chunk_shape[d]) {
            done = false;
            break;
          }
          k[d] = 0;
        }
        if (done) break;
      }
    }
  }
  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> bytes, encode(ctx.kind, std::move(buf)));
  std::string path;
  if (ctx.v3) {
    std::string dir = ctx.dir + "/c";
    if (n == 0) {
      path = dir;
    } else {
      // The directories were made before the chunks (write_array).
      for (size_t d = 0; d + 1 < n; ++d) dir += "/" + std::to_string(c[d]);
      path = dir + "/" + std::to_string(c[n - 1]);
    }
  } else {
    std::string name;
    for (size_t d = 0; d < n; ++d) name += (d ? "." : "") + std::to_string(c[d]);
    path = ctx.dir + "/" + (n == 0 ? std::string("0") : name);
  }
  return write_whole(path, bytes.data(), bytes.size());
}

std::string dump(const Json& doc) { return doc.dump(2, ' ', false, Json::error_handler_t::replace); }

}  // namespace

Result<std::pair<Compression, Json>> compressor(const std::optional<std::string>& compress, bool v3) {
  if (!compress) return std::make_pair(Compression::None, Json());
  const std::string u = kxbase::ascii_upper(*compress);
  auto refuse = [&]() -> Result<std::pair<Compression, Json>> {
    return kxbase::Err(Error::invalid_argument("Zarr compression '" + u + "' is not supported (" +
                                               (v3 ? "NONE, GZIP, ZSTD" : "NONE, ZLIB, GZIP, ZSTD") + ")"));
  };
  if (u == "NONE") return std::make_pair(Compression::None, Json());
  if (u == "ZLIB" || u == "DEFLATE") {
    if (v3) return refuse();
    Json j = Json::object();
    j["id"] = "zlib";
    j["level"] = 6;
    return std::make_pair(Compression::Zlib, j);
  }
  if (u == "GZIP") {
    Json j = Json::object();
    if (v3) {
      j["name"] = "gzip";
      j["configuration"] = Json::object({{"level", 6}});
    } else {
      j["id"] = "gzip";
      j["level"] = 6;
    }
    return std::make_pair(Compression::Gzip, j);
  }
  if (u == "ZSTD") {
    Json j = Json::object();
    if (v3) {
      j["name"] = "zstd";
      Json conf = Json::object();
      conf["level"] = 1;
      conf["checksum"] = false;
      j["configuration"] = conf;
    } else {
      j["id"] = "zstd";
      j["level"] = 1;
    }
    return std::make_pair(Compression::Zstd, j);
  }
  return refuse();
}

Json fill_json(std::optional<double> fill) {
  if (!fill) return nullptr;
  const double v = *fill;
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  if (v == std::trunc(v) && std::fabs(v) < 9e15) return static_cast<int64_t>(v);
  return v;
}

Result<std::vector<std::pair<std::string, Json>>> write_array(const std::string& dir, const NewArray& a,
                                                              const std::optional<std::string>& compress, bool v3) {
  KX_RETURN_IF_ERROR(make_dirs(dir));
  KX_ASSIGN_OR_RETURN(auto comp, compressor(compress, v3));
  if (a.chunk_shape.size() != a.shape.size()) return kxbase::Err(Error::invalid_argument("Zarr: chunk rank differs from the array's"));
  ChunkContext ctx;
  ctx.rank = a.shape.size();
  ctx.sample = a.data_type.size_bytes();
  ctx.array = &a;
  ctx.v3 = v3;
  ctx.dir = dir;
  ctx.kind = comp.first;
  uint64_t total = 1;
  for (size_t d = 0; d < ctx.rank; ++d) {
    // A chunk edge of 0 (an empty raster) is written as 1: no chunk files,
    // valid metadata.
    const uint64_t edge = a.chunk_shape[d] == 0 ? 1 : a.chunk_shape[d];
    ctx.counts.push_back(a.shape[d] / edge + (a.shape[d] % edge != 0));
    ctx.elements *= edge;
    total *= ctx.counts.back();
  }
  NewArray fixed = a;
  for (auto& e : fixed.chunk_shape)
    if (e == 0) e = 1;
  ctx.array = &fixed;
  if (a.fill_value) {
    ctx.has_fill = true;
    gtiff_write::encode_sample_le(a.data_type, ctx.fill, *a.fill_value);
  }
  if (v3 && ctx.rank > 0 && total > 0) {
    // Every directory above a chunk file, once: "c" and, per coordinate
    // prefix of all but the last dimension, one level more.
    std::vector<uint64_t> k(ctx.rank - 1, 0);
    for (;;) {
      std::string p = dir + "/c";
      for (uint64_t x : k) p += "/" + std::to_string(x);
      KX_RETURN_IF_ERROR(make_dirs(p));
      size_t d = k.size();
      while (d > 0 && ++k[d - 1] == ctx.counts[d - 1]) k[--d] = 0;
      if (d == 0) break;
    }
  }
  par::Failures failures;
  kxbase::global_pool().parallel_for(static_cast<size_t>(total), [&](size_t i) {
    auto r = write_chunk(i, ctx);
    if (!r.ok()) failures.record(i, std::move(r).error());
  });
  if (auto first = failures.take_first()) return kxbase::Err(std::move(first->second));

  std::vector<std::pair<std::string, Json>> docs;
  Json shape = Json::array(), chunks = Json::array();
  for (uint64_t s : a.shape) shape.push_back(s);
  for (uint64_t s : fixed.chunk_shape) chunks.push_back(s);
  if (!v3) {
    Json z = Json::object();
    z["chunks"] = chunks;
    z["compressor"] = comp.second;
    z["dtype"] = v2_dtype(a.data_type);
    z["fill_value"] = fill_json(a.fill_value);
    z["filters"] = nullptr;
    z["order"] = "C";
    z["shape"] = shape;
    z["zarr_format"] = 2;
    Json attrs = a.attributes.is_object() ? a.attributes : Json::object();
    set_member(attrs, "_ARRAY_DIMENSIONS", a.dimension_names);
    docs.emplace_back(".zarray", std::move(z));
    docs.emplace_back(".zattrs", std::move(attrs));
  } else {
    Json z = Json::object();
    z["zarr_format"] = 3;
    z["node_type"] = "array";
    z["shape"] = shape;
    z["data_type"] = v3_dtype(a.data_type);
    z["chunk_grid"] = Json::object({{"name", "regular"}, {"configuration", Json::object({{"chunk_shape", chunks}})}});
    z["chunk_key_encoding"] =
        Json::object({{"name", "default"}, {"configuration", Json::object({{"separator", "/"}})}});
    const bool is_float = a.data_type == DataType::F32 || a.data_type == DataType::F64;
    z["fill_value"] = a.fill_value ? fill_json(a.fill_value) : (is_float ? Json("NaN") : Json(0));
    Json codecs = Json::array();
    codecs.push_back(Json::object({{"name", "bytes"}, {"configuration", Json::object({{"endian", "little"}})}}));
    if (comp.first != Compression::None) codecs.push_back(comp.second);
    z["codecs"] = codecs;
    z["attributes"] = a.attributes;
    z["dimension_names"] = a.dimension_names;
    docs.emplace_back("zarr.json", std::move(z));
  }
  for (const auto& [name, doc] : docs) {
    const std::string text = dump(doc);
    KX_RETURN_IF_ERROR(write_whole(dir + "/" + name, text.data(), text.size()));
  }
  return docs;
}

}  // namespace gorvex::drivers::zarr
