#include <sys/stat.h>

#include "base/text.h"
#include "core/drivers/common/dataset_files.h"
#include "core/drivers/common/header_text.h"
#include "core/drivers/common/key_values.h"
#include "core/drivers/common/side_files.h"
#include "core/drivers/ehdr/ehdr.h"

namespace gorvex::drivers::ehdr {

namespace {

using kxraster::DataType;

std::string_view extension_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// (first word lower-cased, second word) of every line with two words.
common::KeyValues parse_header(std::string_view text) {
  common::KeyValues kv;
  for (std::string_view line : common::split_lines(text)) {
    std::string_view words[2];
    size_t i = 0;
    int n = 0;
    while (n < 2) {
      while (i < line.size() && kxbase::ascii_is_space(line[i])) ++i;
      if (i == line.size()) break;
      const size_t start = i;
      while (i < line.size() && !kxbase::ascii_is_space(line[i])) ++i;
      words[n++] = line.substr(start, i - start);
    }
    if (n == 2) kv.pairs.emplace_back(kxbase::ascii_lower(words[0]), std::string(words[1]));
  }
  return kv;
}

enum class Kind { Signed, Float, Unsigned };

std::optional<DataType> type_of(Kind kind, uint64_t bits) {
  switch (bits) {
    case 8: return kind == Kind::Signed ? DataType::I8 : DataType::U8;
    case 16: return kind == Kind::Signed ? DataType::I16 : DataType::U16;
    case 32: return kind == Kind::Signed ? DataType::I32 : kind == Kind::Float ? DataType::F32 : DataType::U32;
    default: return std::nullopt;
  }
}

}  // namespace

bool is_ehdr(const std::string& path) {
  if (kxbase::ascii_iequals(extension_of(path), "hdr")) return false;
  Result<std::string> text = common::read_text_file(common::sibling(path, "hdr"));
  if (!text.ok() || text->starts_with("ENVI")) return false;
  for (std::string_view line : common::split_lines(*text)) {
    const std::string_view t = kxbase::ascii_trim(line);
    size_t end = 0;
    while (end < t.size() && !kxbase::ascii_is_space(t[end])) ++end;
    if (kxbase::ascii_iequals(t.substr(0, end), "ncols")) return true;
  }
  return false;
}

Result<RasterDataset> read(const std::string& path) {
  const std::string header = common::sibling(path, "hdr");
  Result<std::string> text = common::read_text_file(header);
  if (!text.ok()) return kxbase::Err(Error::invalid_data(header + ": " + text.error().text()));
  const common::KeyValues kv = parse_header(*text);
  const std::optional<uint64_t> cols = kv.count("ncols");
  if (!cols) return kxbase::Err(Error::invalid_data(header + ": missing 'ncols'"));
  const std::optional<uint64_t> rows = kv.count("nrows");
  if (!rows) return kxbase::Err(Error::invalid_data(header + ": missing 'nrows'"));
  uint64_t bands = kv.count("nbands").value_or(1);
  if (bands == 0) bands = 1;
  std::optional<double> nodata = kv.number("nodata");
  if (!nodata) nodata = kv.number("nodata_value");

  std::optional<Kind> kind;  // none: not given
  if (const std::string* pt = kv.get("pixeltype"); pt && !pt->empty()) {
    const char c = kxbase::ascii_upper((*pt)[0]);
    if (c == 'S') kind = Kind::Signed;
    else if (c == 'F') kind = Kind::Float;
    else if (c != 'N') kind = Kind::Unsigned;
  }
  const bool flt = kxbase::ascii_iequals(extension_of(path), "flt");
  auto implied_kind = [&] { return flt ? Kind::Float : (nodata && *nodata < 0) ? Kind::Signed : Kind::Unsigned; };
  auto nbits_error = [&](uint64_t bits) {
    return kxbase::Err(Error::unsupported(header + ": NBITS " + std::to_string(bits) + " is not supported"));
  };
  std::optional<uint64_t> nbits = kv.count("nbits");
  DataType type = DataType::U8;
  if (kind && nbits) {
    const auto t = type_of(*kind, *nbits);
    if (!t) return nbits_error(*nbits);
    type = *t;
  } else if (kind) {
    type = *kind == Kind::Float ? DataType::F32 : DataType::U8;
  } else if (nbits) {
    const auto t = type_of(implied_kind(), *nbits);
    if (!t) return nbits_error(*nbits);
    type = *t;
  } else {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return kxbase::Err(Error(kxbase::IoError::last_os_error()));
    uint64_t cells = 1;
    for (uint64_t f : {*cols, *rows, bands})
      if (__builtin_mul_overflow(cells, f, &cells))
        return kxbase::Err(Error::invalid_data(header + ": ncols × nrows × nbands is too large"));
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint64_t per = size / std::max<uint64_t>(cells, 1);
    std::optional<uint64_t> width;
    if (!(size < cells) && per != 3 && per <= 8 && per != 0) width = per * 8;
    if (per == 4 && !(size < cells)) {
      type = DataType::F32;
    } else if (width) {
      const auto t = type_of(implied_kind(), *width);
      if (!t) return nbits_error(*width);
      type = *t;
    } else {
      type = flt ? DataType::F32 : DataType::U8;
    }
  }

  common::Interleave interleave = common::Interleave::Bil;
  if (const std::string* l = kv.get("layout")) {
    if (kxbase::ascii_iequals(*l, "bip")) interleave = common::Interleave::Bip;
    else if (kxbase::ascii_iequals(*l, "bsq")) interleave = common::Interleave::Bsq;
  }
  const uint64_t width = type.size_bytes();
  const auto padded = [&] { return kxbase::Err(Error::unsupported(header + ": padded rows are not supported")); };
  if (const auto brb = kv.count("bandrowbytes"); brb && *brb != *cols * width) return padded();
  if (const auto trb = kv.count("totalrowbytes");
      trb && interleave != common::Interleave::Bsq && *trb != *cols * width * bands)
    return padded();
  if (const auto bgb = kv.count("bandgapbytes"); bgb && *bgb != 0) return padded();

  common::RawLayout layout;
  layout.columns = *cols;
  layout.rows = *rows;
  layout.bands = bands;
  layout.header_offset = kv.count("skipbytes").value_or(0);
  layout.data_type = type;
  layout.interleave = interleave;
  layout.little_endian = false;
  if (const std::string* bo = kv.get("byteorder"); bo && !bo->empty()) {
    const char c = kxbase::ascii_upper((*bo)[0]);
    layout.little_endian = c == 'I' || c == 'L';
  }
  KX_ASSIGN_OR_RETURN(kxraster::RasterData data, common::read_raw(path, layout));

  double xdim = 1, ydim = 1;
  if (const auto cs = kv.number("cellsize")) {
    xdim = ydim = *cs;
  } else {
    xdim = kv.number("xdim").value_or(1);
    ydim = kv.number("ydim").value_or(1);
  }
  double x = 0.5, upper_y = 0.5;
  bool centre = true;
  for (const auto& [k, v] : kv.pairs) {
    const std::optional<double> n = common::parse_f64(v);
    if (!n) continue;
    if (k == "ulxmap" || k == "xllcenter") x = *n;
    else if (k == "ulymap") upper_y = *n;
    else if (k == "xllcorner") x = *n, centre = false;
  }
  for (const auto& [k, v] : kv.pairs) {
    if (k != "yllcorner" && k != "yllcenter") continue;
    if (const std::optional<double> yll = common::parse_f64(v)) {
      if (k == "yllcenter" && centre) {
        upper_y = *yll + (static_cast<double>(*rows) - 1) * ydim;
      } else {
        upper_y = *yll + static_cast<double>(*rows) * ydim;
        centre = false;
      }
    }
    break;
  }
  common::GeoTransform gt{0, 1, 0, 0, 0, 1};
  const bool placed = !(x == 0.5 && upper_y == 0.5 && xdim == 1 && ydim == 1);
  if (placed) {
    gt = centre ? common::GeoTransform{x - xdim * 0.5, xdim, 0, 0.5 * ydim + upper_y, 0, -ydim}
                : common::GeoTransform{x, xdim, 0, upper_y, 0, -ydim};
  }
  common::make_north_up(data, *cols, *rows, bands, gt);
  kxraster::CrsInfo crs = common::read_prj(path).value_or(kxraster::CrsInfo{});
  KX_ASSIGN_OR_RETURN(kxraster::Raster raster,
                      common::make_raster(*cols, *rows, bands, std::move(data), gt, nodata, std::move(crs)));
  raster.grid_stated = placed;
  return RasterDataset{std::move(raster), nodata.has_value(), formats::RasterDriver::EHdr};
}

}  // namespace gorvex::drivers::ehdr
