// The metadata of one Zarr array (version 2 ".zarray"/".zattrs" or version 3
// "zarr.json") as the record the rest of the reader works from, with the
// codec pipeline that turns stored chunk bytes back into samples.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "raster_lib/data_type.h"

namespace gorvex::drivers::zarr {

using Json = nlohmann::ordered_json;

// Bytes-to-bytes codecs, in the order of their stored values.
enum class BytesCodec : uint8_t { Zlib, Gzip, Zstd, Lz4, Blosc, Crc32c };

struct Shard;

struct Pipeline {
  // In undo order: the codec written last comes first.
  std::vector<BytesCodec> codecs;
  // Stored axis k is array axis transpose[k]; none: C order.
  std::optional<std::vector<size_t>> transpose;
  // Present when a chunk is a "sharding_indexed" shard.
  std::shared_ptr<const Shard> shard;
  bool little_endian = true;
};

struct Shard {
  std::vector<uint64_t> chunk_shape;  // one entry per array dimension, none zero
  Pipeline pipeline;                  // of each inner chunk
  bool index_crc32c = false;
  bool index_at_start = false;
};

struct Array {
  std::string path;  // the directory as given
  std::vector<uint64_t> shape;
  std::vector<uint64_t> chunks;
  kxraster::DataType data_type = kxraster::DataType::U8;
  std::optional<double> fill_value;
  Pipeline pipeline;
  std::string chunk_key_prefix;
  std::string separator = ".";
  std::vector<std::string> dimension_names;
  Json attributes;
};

// The file parsed as JSON; none when it cannot be read or is not valid JSON.
std::optional<Json> read_json(const std::string& path);

// The array of a directory: ".zarray" (version 2) first, else "zarr.json"
// (version 3). Errors: InvalidData "Zarr: {} is not a Zarr array", "Zarr: no
// dtype", "Zarr: transpose without an order", ...; Unsupported for data
// types, filters, compressors, codecs and chunk key separators it cannot read.
Result<Array> read_array(const std::string& dir);

// A fill value: booleans, numbers, "NaN", "Infinity", "-Infinity" and
// decimal texts; none for anything else.
std::optional<double> parse_fill(const Json& value);

// The pipeline of a version 3 "codecs" list for an array of `rank` dimensions.
Result<Pipeline> v3_pipeline(const Json& codecs, size_t rank);

// The entries of a JSON list that are non-negative integers, in order; other
// entries are dropped, a value that is not a list gives an empty list.
std::vector<uint64_t> number_list(const Json* value);

// Element size of a data type in bytes.
inline size_t element_size(kxraster::DataType t) { return t.size_bytes(); }

// "Zarr: " + text as InvalidData.
inline Error zarr_error(const std::string& text) { return Error::invalid_data("Zarr: " + text); }

}  // namespace gorvex::drivers::zarr
