// Image preparation of the GeoTIFF writer: validation, georeferencing and
// GeoKey tags, GDAL tags, overview levels, chunk encoding and the BigTIFF
// decision.
#include <algorithm>
#include <cctype>
#include <deque>
#include <limits>

#include "base/text.h"
#include "core/crs/identify.h"
#include "core/crs/wkt1_writer.h"
#include "core/geotiff/chunk_encode.h"
#include "core/geotiff/crs_link.h"
#include "core/geotiff/gdal_tags.h"
#include "core/geotiff/geokeys.h"
#include "core/geotiff/gtiff_write.h"
#include "core/geotiff/overview.h"
#include "core/par.h"
#include "geotiff_lib/compression/byte_codecs.h"

namespace gorvex::gtiff_write {

namespace {

struct TypeInfo {
  uint16_t bits, format;
  size_t bytes;
};

TypeInfo type_info(kxraster::DataType t) {
  switch (t) {
    case kxraster::DataType::U8: return {8, 1, 1};
    case kxraster::DataType::I8: return {8, 2, 1};
    case kxraster::DataType::U16: return {16, 1, 2};
    case kxraster::DataType::I16: return {16, 2, 2};
    case kxraster::DataType::U32: return {32, 1, 4};
    case kxraster::DataType::I32: return {32, 2, 4};
    case kxraster::DataType::U64: return {64, 1, 8};
    case kxraster::DataType::I64: return {64, 2, 8};
    case kxraster::DataType::F32: return {32, 3, 4};
    default: return {64, 3, 8};
  }
}

Value shorts(std::vector<uint16_t> v) { return Value{Value::Short{std::move(v)}}; }
Value longs(std::vector<uint32_t> v) { return Value{Value::Long{std::move(v)}}; }

// The mask image: NewSubfileType 4 (a mask of the full-resolution image;
// 5 for an overview's),
// PhotometricInterpretation 4 (transparency mask), 1-bit samples packed most
// significant bit first with rows padded to a byte, deflate strips of about
// 64 KiB unpacked, one plane per band stored separately. A set bit is data.
Result<Image> mask_image(const RasterMask& mask, size_t width, size_t height, uint32_t subfile_type = 4) {
  Image im;
  const size_t row_bytes = (width + 7) / 8;
  const size_t strip_rows = std::clamp<size_t>((size_t{64} << 10) / std::max<size_t>(row_bytes, 1), 1, height);
  const size_t strips = (height + strip_rows - 1) / strip_rows;
  const size_t plane_len = width * height;
  std::vector<std::pair<size_t, size_t>> jobs;  // (plane, strip)
  for (size_t p = 0; p < mask.planes; ++p)
    for (size_t k = 0; k < strips; ++k) jobs.emplace_back(p, k);
  KX_ASSIGN_OR_RETURN(im.chunks, par::try_map(jobs.size(), [&](size_t j) -> Result<std::vector<uint8_t>> {
    const auto [p, k] = jobs[j];
    const size_t r0 = k * strip_rows, r1 = std::min(height, r0 + strip_rows);
    std::vector<uint8_t> raw((r1 - r0) * row_bytes, 0);
    const uint8_t* plane = mask.values.data() + p * plane_len;
    for (size_t r = r0; r < r1; ++r) {
      const uint8_t* from = plane + r * width;
      uint8_t* to = raw.data() + (r - r0) * row_bytes;
      for (size_t c = 0; c < width; ++c)
        if (from[c]) to[c >> 3] |= static_cast<uint8_t>(0x80u >> (c & 7));
    }
    auto coded = kxgeotiff::compression::zlib_encode(raw, 6);
    if (!coded.ok()) return kxbase::Err(Error::invalid_data("mask: " + coded.error().message));
    return std::move(coded).value();
  }));
  auto& t = im.tags;
  t.emplace_back(254, longs({subfile_type}));
  t.emplace_back(256, longs({static_cast<uint32_t>(width)}));
  t.emplace_back(257, longs({static_cast<uint32_t>(height)}));
  t.emplace_back(258, shorts(std::vector<uint16_t>(mask.planes, 1)));
  t.emplace_back(259, shorts({8}));
  t.emplace_back(262, shorts({4}));
  t.emplace_back(277, shorts({static_cast<uint16_t>(mask.planes)}));
  t.emplace_back(278, longs({static_cast<uint32_t>(strip_rows)}));
  t.emplace_back(284, shorts({static_cast<uint16_t>(mask.planes > 1 ? 2 : 1)}));
  if (mask.planes > 1) t.emplace_back(338, shorts(std::vector<uint16_t>(mask.planes - 1, 0)));
  return im;
}

}  // namespace

Result<std::optional<geokeys::GeoKeyValues>> crs_keys(const kxraster::CrsInfo& info) {
  const geotiff::crs_link::CrsRef ref = geotiff::crs_link::spatial_ref(info);
  geokeys::GeoKeyValues k;
  k.shorts.emplace_back(1025, 1);  // RasterPixelIsArea
  if (ref.wkt) {
    std::string_view w = *ref.wkt;
    while (!w.empty() && std::isspace(static_cast<unsigned char>(w.front()))) w.remove_prefix(1);
    constexpr std::string_view kLocal = "LOCAL_CS[\"";
    if (w.substr(0, kLocal.size()) == kLocal) {
      std::string_view rest = w.substr(kLocal.size());
      const std::string name(rest.substr(0, rest.find('"')));
      const std::string low = kxbase::ascii_lower(rest);
      std::optional<uint16_t> unit;
      if (low.find("unit[\"metre\"") != std::string::npos || low.find("unit[\"meter\"") != std::string::npos) unit = 9001;
      else if (low.find("unit[\"foot\"") != std::string::npos) unit = 9002;
      else if (low.find("us survey foot") != std::string::npos) unit = 9003;
      if (unit) {
        k.ascii.emplace_back(1026, name);
        k.shorts.emplace_back(3076, *unit);
        return std::optional<geokeys::GeoKeyValues>(std::move(k));
      }
    }
  }
  if (ref.empty()) return std::optional<geokeys::GeoKeyValues>();
  KX_ASSIGN_OR_RETURN(std::optional<std::string> side_file, side_file_wkt(info));
  if (side_file) return std::optional<geokeys::GeoKeyValues>(std::move(k));
  if (ref.epsg && *ref.epsg <= 65535) {
    const bool geographic = geotiff::crs_link::is_geographic(ref);
    k.shorts.emplace_back(1024, geographic ? 2 : 1);
    k.shorts.emplace_back(geographic ? 2048 : 3072, static_cast<uint16_t>(*ref.epsg));
    return std::optional<geokeys::GeoKeyValues>(std::move(k));
  }
  const std::string citation = geotiff::crs_link::name(ref).value_or("unnamed");
  auto crs = geotiff::crs_link::to_kxp(ref);
  // User-defined keys describe a datum by its figures: a text whose datum
  // is known by its name alone keeps it in the PE string instead, unless
  // the text states the EPSG geographic CRS of that datum, which the keys
  // then name.
  const auto geographic = crs && ref.wkt ? geokeys::stated_geographic(*ref.wkt, *crs) : std::nullopt;
  if (crs && ref.wkt && !geographic && crs::named_datum(*ref.wkt) && crs->datum().name == "Custom") crs.reset();
  if (crs) {
    const bool variant_a = crs::hotine_natural_origin(ref.proj ? *ref.proj : ref.wkt.value_or(""));
    const std::string datum_name = ref.wkt ? crs::wkt::kept_esri_datum_name(*ref.wkt, *crs).value_or("") : "";
    if (auto keys = geokeys::keys_for_crs(*crs, citation, variant_a, datum_name, geographic)) {
      if (ref.wkt) geokeys::state_angular_unit(*keys, *ref.wkt);
      k.shorts.insert(k.shorts.end(), keys->shorts.begin(), keys->shorts.end());
      k.doubles = keys->doubles;
      k.ascii = keys->ascii;
      return std::optional<geokeys::GeoKeyValues>(std::move(k));
    }
  }
  auto wkt = geotiff::crs_link::to_wkt(ref);
  if (!wkt) return kxbase::Err(Error::crs("the raster's CRS has no WKT definition"));
  k.shorts.emplace_back(1024, 32767);
  k.ascii.emplace_back(3073, "ESRI PE String = " + *wkt);
  return std::optional<geokeys::GeoKeyValues>(std::move(k));
}

EncodedKeys encode_keys(const geokeys::GeoKeyValues& k) {
  std::vector<std::array<uint16_t, 4>> entries;
  for (const auto& [id, v] : k.shorts) entries.push_back({id, 0, 1, v});
  EncodedKeys out;
  // Consecutive doubles of one key are one entry of several values
  // (GeogTOWGS84 holds three or seven).
  for (size_t i = 0; i < k.doubles.size();) {
    const uint16_t id = k.doubles[i].first;
    size_t n = 0;
    const size_t at = out.doubles.size();
    while (i < k.doubles.size() && k.doubles[i].first == id) out.doubles.push_back(k.doubles[i++].second), ++n;
    entries.push_back({id, 34736, static_cast<uint16_t>(n), static_cast<uint16_t>(at)});
  }
  for (const auto& [id, v] : k.ascii) {
    const std::string piece = v + "|";
    entries.push_back({id, 34737, static_cast<uint16_t>(piece.size()), static_cast<uint16_t>(out.ascii.size())});
    out.ascii += piece;
  }
  std::sort(entries.begin(), entries.end());
  out.directory = {1, 1, 0, static_cast<uint16_t>(entries.size())};
  for (const auto& e : entries) out.directory.insert(out.directory.end(), e.begin(), e.end());
  return out;
}

namespace {

void add_geokey_tags(const geokeys::GeoKeyValues& k, std::vector<Tag>& shared) {
  EncodedKeys e = encode_keys(k);
  shared.emplace_back(34735, shorts(std::move(e.directory)));
  if (!e.doubles.empty()) shared.emplace_back(34736, Value{Value::Double{std::move(e.doubles)}});
  if (!e.ascii.empty()) shared.emplace_back(34737, Value{Value::Ascii{std::move(e.ascii)}});
}

}  // namespace

Result<Prepared> prepare_unguarded(const kxraster::Raster& raster, const GtiffWriteOptions& options, bool defer,
                                   const Streaming* streaming);

Result<Prepared> prepare(const kxraster::Raster& raster, const GtiffWriteOptions& options, bool defer) {
  try {
    return prepare_unguarded(raster, options, defer, nullptr);
  } catch (const std::bad_alloc&) {
    return kxbase::Err(Error(kxbase::IoError(kxbase::IoErrorKind::OutOfMemory, "out of memory while preparing the image")));
  }
}

Result<Prepared> prepare_streamed(const kxraster::Raster& raster, const GtiffWriteOptions& options,
                                  const Streaming& streaming) {
  try {
    return prepare_unguarded(raster, options, true, &streaming);
  } catch (const std::bad_alloc&) {
    return kxbase::Err(Error(kxbase::IoError(kxbase::IoErrorKind::OutOfMemory, "out of memory while preparing the image")));
  }
}

namespace {

// The full-resolution rows a reader delivers, a batch of chunk rows at a
// time, for the chunks of level 0 as they are written.
struct RowWindow {
  RowReader read;
  kxraster::RasterData samples;
  size_t first_row = 0, rows = 0, first_chunk = 0;
};

}  // namespace

Result<Prepared> prepare_unguarded(const kxraster::Raster& raster, const GtiffWriteOptions& options, bool defer,
                                   const Streaming* streaming) {
  const bool reading = streaming && streaming->rows;
  if (raster.cols == 0 || raster.rows == 0 || raster.bands == 0)
    return kxbase::Err(Error::invalid_argument("cannot write an empty raster"));
  std::optional<uint32_t> tile;
  if (options.cog) tile = options.tile_size.value_or(512);
  else tile = options.tile_size;
  if (tile && (*tile == 0 || *tile % 16 != 0))
    return kxbase::Err(Error::invalid_argument("the tile size must be a multiple of 16, not " + std::to_string(*tile)));
  if (!reading &&
      (raster.data.len() != raster.cols * raster.rows * raster.bands || raster.data.data_type() != raster.data_type))
    return kxbase::Err(Error::invalid_argument("the raster's samples do not match its size and type"));
  // Only the byte codecs take a predictor; the others write none.
  const bool byte_codec = options.compression == Compression::Lzw || options.compression == Compression::Deflate ||
                          options.compression == Compression::Zstd;
  const Predictor predictor = byte_codec ? options.predictor : Predictor::None;
  if (predictor == Predictor::FloatingPoint && !raster.data_type.is_float())
    return kxbase::Err(Error::invalid_argument("PREDICTOR=3 (floating point) needs floating-point samples"));
  if (options.level && (options.compression == Compression::Deflate || options.compression == Compression::Zstd)) {
    const bool deflate = options.compression == Compression::Deflate;
    const int most = deflate ? 12 : 22;
    if (*options.level < 1 || *options.level > most)
      return kxbase::Err(Error::invalid_argument(std::string(deflate ? "the DEFLATE" : "the ZSTD") + " level must be 1 to " +
                                                 std::to_string(most) + ", not " + std::to_string(*options.level)));
  }

  std::vector<Tag> shared;
  // Unit cells with row 0 at the top and no CRS are how every reader here
  // holds an image without georeferencing: written as such, with no grid
  // tags, so that a copy does not gain a grid its source never had. The
  // same grid given by a caller or read from a file is a grid like any
  // other, and is written.
  const bool unplaced = !raster.grid_stated && raster.crs.is_empty() && !raster.is_rotated() && raster.x_min == 0 &&
                        raster.y_min == 0 && raster.cell_size_x == 1 && raster.cell_size_y == 1;
  if (raster.is_rotated()) {
    // A rotated or sheared grid needs the full matrix (ModelTransformation):
    // a tie point and scales state north-up grids only.
    const auto g = raster.geotransform();
    shared.emplace_back(34264, Value{Value::Double{{g[1], g[2], 0, g[0], g[4], g[5], 0, g[3], 0, 0, 0, 0, 0, 0, 0, 1}}});
  } else if (!unplaced) {
    shared.emplace_back(33550, Value{Value::Double{{raster.cell_size_x, raster.cell_size_y, 0.0}}});
    shared.emplace_back(33922, Value{Value::Double{{0, 0, 0, raster.x_min,
                                                    raster.y_min + static_cast<double>(raster.rows) * raster.cell_size_y,
                                                    0}}});
  }
  KX_ASSIGN_OR_RETURN(auto keys, crs_keys(raster.crs));
  if (keys) add_geokey_tags(*keys, shared);
  if (!raster.metadata.empty() ||
      std::any_of(options.bands.begin(), options.bands.end(), [](const BandAttributes& b) { return b.has_items(); }))
    shared.emplace_back(42112, Value{Value::Ascii{build_gdal_metadata(raster.metadata, options.bands)}});
  std::optional<Tag> nodata_tag;
  if (options.nodata) {
    nodata_tag = Tag{42113, Value{Value::Ascii{format_nodata(raster.data_type, *options.nodata)}}};
    shared.push_back(*nodata_tag);
  }

  // Levels: the raster itself, then (COG only) halvings until both sides fit one tile.
  // Stable addresses as levels are added; shared with the deferred images'
  // encoders, which read the overviews' samples when the file is written.
  const auto owned = std::make_shared<std::deque<kxraster::RasterData>>();
  std::vector<Level> levels{{&raster.data, raster.cols, raster.rows, raster.bands}};
  // The mask of each level, when the levels are reduced here: masked pixels
  // stay out of the overviews' means, and each overview gets its own mask.
  const RasterMask* mask = options.mask && !options.mask->empty() ? options.mask : nullptr;
  if (mask && (mask->values.size() != mask->planes * raster.cols * raster.rows ||
               (mask->planes != 1 && mask->planes != raster.bands)))
    return kxbase::Err(Error::invalid_argument("the mask does not match the raster's size and bands"));
  std::vector<RasterMask> mask_levels;
  if (mask) mask_levels.push_back(*mask);
  // Overviews are made from the rows as they stream past, unless a mask
  // goes with samples held in memory: they are then reduced here, level by
  // level, beside the mask's.
  const bool stream_levels = streaming && !(mask && !reading);
  // Each band's own nodata, where the bands differ, is left out of its means.
  std::vector<std::optional<double>> per_band;
  for (size_t b = 0; b < options.bands.size() && b < raster.bands; ++b) {
    if (!options.bands[b].own_nodata) continue;
    per_band.resize(raster.bands, options.nodata);
    per_band[b] = options.bands[b].nodata;
  }
  const LevelNodata level_nodata(options.nodata, std::move(per_band));
  if (options.cog) {
    while (levels.back().width > *tile || levels.back().height > *tile) {
      const Level& last = levels.back();
      const size_t W = next_side(last.width), H = next_side(last.height);
      if (stream_levels) {
        levels.push_back({nullptr, W, H, raster.bands});
        continue;
      }
      owned->push_back(kxraster::RasterData::new_filled(raster.data_type, W * H * raster.bands, 0.0));
      downsample(*last.samples, last.width, last.height, raster.bands, level_nodata, options.nearest, owned->back());
      if (mask) {
        const RasterMask& below = mask_levels.back();
        if (!options.nearest)
          mask_reduction(*last.samples, below.values, below.planes, last.width, last.height, raster.bands,
                         level_nodata, owned->back());
        mask_levels.push_back(
            RasterMask{below.planes, downsample_mask(below.values, below.planes, last.width, last.height,
                                                     options.nearest)});
      }
      levels.push_back({&owned->back(), W, H, raster.bands});
    }
  }

  const TypeInfo ti = type_info(raster.data_type);
  // Alpha bands are marked in ExtraSamples (2: unassociated alpha); an
  // 8-bit RGB image, with or without an alpha band after it, is stated as RGB.
  auto is_alpha = [&](size_t b) { return b < options.bands.size() && options.bands[b].alpha; };
  const bool rgb = raster.data_type == kxraster::DataType::U8 &&
                   (raster.bands == 3 || (raster.bands == 4 && is_alpha(3)));
  std::vector<uint16_t> extra;
  for (size_t b = rgb ? 3 : 1; b < raster.bands; ++b) extra.push_back(is_alpha(b) ? 2 : 0);
  Prepared out;
  out.cog = options.cog;
  uint64_t estimate = 0;
  // Every chunk of every level is encoded by one loop on the pool, so the
  // small levels do not each wait for the slowest chunk of their own.
  std::vector<ChunkGeometry> geometry(levels.size());
  std::vector<uint32_t> strip_rows(levels.size(), 0);
  std::vector<size_t> first(levels.size() + 1, 0);
  for (size_t k = 0; k < levels.size(); ++k) {
    const Level& lv = levels[k];
    ChunkGeometry& g = geometry[k];
    g.compression = options.compression;
    g.predictor = predictor;
    g.level = options.level.value_or(0);
    size_t count;
    if (tile) {
      g.tiled = true;
      g.chunk_width = g.chunk_height = *tile;
      g.across = (lv.width + *tile - 1) / *tile;
      count = g.across * ((lv.height + *tile - 1) / *tile);
    } else {
      const uint64_t row_bytes = uint64_t{ti.bytes} * lv.bands * lv.width;
      strip_rows[k] = row_bytes > 65536 ? 1 : static_cast<uint32_t>(std::min<uint64_t>(65536 / row_bytes, lv.height));
      g.chunk_width = lv.width;
      g.chunk_height = strip_rows[k];
      g.across = 1;
      count = (lv.height + strip_rows[k] - 1) / strip_rows[k];
    }
    first[k + 1] = first[k] + count;
  }
  // Streamed overviews: made and encoded now, kept coded in the spill.
  std::shared_ptr<Spill> spill;
  std::vector<std::vector<std::pair<uint64_t, uint64_t>>> spans(levels.size());
  if (stream_levels && levels.size() > 1) {
    KX_ASSIGN_OR_RETURN(spill, Spill::beside(streaming->spill_beside));
    std::vector<LevelShape> shapes;
    for (size_t k = 0; k < levels.size(); ++k) shapes.push_back({levels[k].width, levels[k].height, geometry[k]});
    KX_ASSIGN_OR_RETURN(spans, stream_overviews(shapes, raster.bands, raster.data_type,
                                                reading ? &streaming->rows : nullptr, &raster.data, level_nodata,
                                                options.nearest, *spill));
  }
  std::shared_ptr<RowWindow> window;
  if (reading) {
    window = std::make_shared<RowWindow>();
    window->read = streaming->rows;
  }
  // Deferred images are encoded as they are written.
  const size_t skip = defer ? first.back() : 0;
  KX_ASSIGN_OR_RETURN(auto all_chunks, par::try_map(first.back() - skip, [&](size_t j) {
    const size_t i = j + skip;
    const size_t k = static_cast<size_t>(std::upper_bound(first.begin(), first.end(), i) - first.begin()) - 1;
    return encode_chunk(levels[k], geometry[k], i - first[k]);
  }));
  for (size_t k = 0; k < levels.size(); ++k) {
    const Level& lv = levels[k];
    const ChunkGeometry& g = geometry[k];
    const uint32_t rows_per_strip = strip_rows[k];
    Image im;
    im.tiled = g.tiled;
    if (defer) {
      im.sizes.assign(first[k + 1] - first[k], 0);
      if (spill && !spans[k].empty()) {
        im.encode = [spill, spans = std::move(spans[k])](size_t i) { return spill->read(spans[i]); };
      } else if (k == 0 && window) {
        // A batch is whole chunk rows, about 64 chunks, read at once.
        const size_t count = first[1];
        const size_t per_batch = std::max<size_t>(1, 64 / g.across) * g.across;
        im.load = [window, g, count, per_batch, width = lv.width, height = lv.height,
                   bands = lv.bands](size_t c) -> Result<size_t> {
          const size_t n = std::min(per_batch - c % g.across, count - c);
          const size_t row0 = c / g.across * g.chunk_height;
          const size_t row1 = std::min(height, (c + n - 1) / g.across * g.chunk_height + g.chunk_height);
          KX_RETURN_IF_ERROR(window->read(row0, row1 - row0, window->samples));
          if (window->samples.len() != (row1 - row0) * width * bands)
            return kxbase::Err(Error::invalid_data("the rows read for the image do not match the raster"));
          window->first_row = row0;
          window->rows = row1 - row0;
          window->first_chunk = c - c % g.across;
          return n;
        };
        im.encode = [window, g, width = lv.width, bands = lv.bands](size_t i) {
          const Level part{&window->samples, width, window->rows, bands};
          return encode_chunk(part, g, i - window->first_chunk);
        };
      } else {
        im.encode = [level = lv, g, keep = owned](size_t i) {
          (void)keep;  // holds the overviews' samples
          return encode_chunk(level, g, i);
        };
      }
      // The largest a chunk can code to (stored, with the codec's framing):
      // the layout's choice of BigTIFF must hold whatever the sizes turn out.
      const uint64_t raw = uint64_t{g.chunk_width} * g.chunk_height * lv.bands * ti.bytes;
      estimate += (first[k + 1] - first[k]) * (raw + raw / 64 + 1024 + 8);
    } else {
      std::vector<std::vector<uint8_t>> chunks(
          std::make_move_iterator(all_chunks.begin() + std::ptrdiff_t(first[k] - skip)),
          std::make_move_iterator(all_chunks.begin() + std::ptrdiff_t(first[k + 1] - skip)));
      for (const auto& c : chunks) estimate += c.size() + 8;
      im.chunks = std::move(chunks);
    }
    auto& t = im.tags;
    if (k >= 1) t.emplace_back(254, longs({1}));
    t.emplace_back(256, longs({static_cast<uint32_t>(lv.width)}));
    t.emplace_back(257, longs({static_cast<uint32_t>(lv.height)}));
    t.emplace_back(258, shorts(std::vector<uint16_t>(lv.bands, ti.bits)));
    t.emplace_back(259, shorts({options.compression.tiff_code()}));
    t.emplace_back(262, shorts({static_cast<uint16_t>(rgb ? 2 : 1)}));
    t.emplace_back(277, shorts({static_cast<uint16_t>(lv.bands)}));
    if (!g.tiled) t.emplace_back(278, longs({rows_per_strip}));
    t.emplace_back(284, shorts({1}));
    if (predictor != Predictor::None) t.emplace_back(317, shorts({static_cast<uint16_t>(predictor)}));
    if (g.tiled) {
      t.emplace_back(322, longs({*tile}));
      t.emplace_back(323, longs({*tile}));
    }
    if (!extra.empty()) t.emplace_back(338, shorts(extra));
    t.emplace_back(339, shorts(std::vector<uint16_t>(lv.bands, ti.format)));
    if (k == 0) t.insert(t.end(), shared.begin(), shared.end());
    else if (nodata_tag) t.push_back(*nodata_tag);
    std::stable_sort(t.begin(), t.end(), [](const Tag& a, const Tag& b) { return a.first < b.first; });
    out.images.push_back(std::move(im));
  }
  // The mask images, full resolution first; overviews whose mask was not
  // reduced here (rows streamed) have none.
  for (size_t k = 0; k < mask_levels.size(); ++k) {
    KX_ASSIGN_OR_RETURN(Image im, mask_image(mask_levels[k], levels[k].width, levels[k].height, k == 0 ? 4 : 5));
    for (const auto& c : im.chunks) estimate += c.size() + 8;
    out.images.push_back(std::move(im));
  }
  out.bigtiff = options.bigtiff || estimate > 0xFEFFFFFFull;
  return out;
}

}  // namespace gorvex::gtiff_write
