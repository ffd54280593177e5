#include "core/drivers/common/side_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/atomic_file.h"
#include "base/fd.h"
#include "base/number_format.h"
#include "base/text.h"
#include "core/drivers/common/crs_text.h"
#include "core/drivers/common/arcinfo_prj.h"
#include "base/notices.h"
#include "core/drivers/common/header_text.h"
#include "core/pixel.h"
#include "raster_lib/io_utils.h"

namespace gorvex::drivers::common {

namespace {

bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

Result<kxraster::Raster> make_raster(size_t cols, size_t rows, size_t bands, kxraster::RasterData samples,
                                     const GeoTransform& gt, std::optional<double> nodata,
                                     kxraster::CrsInfo crs) {
  const bool rotated = !(gt[2] == 0.0 && gt[4] == 0.0);
  if (rotated && !std::all_of(gt.begin(), gt.end(), [](double v) { return std::isfinite(v); }))
    return kxbase::Err(Error::invalid_data("the geotransform has a term that is not a finite number"));
  kxraster::RasterConfig config;
  config.cols = cols;
  config.rows = rows;
  config.bands = bands;
  config.x_min = gt[0];
  config.y_min = gt[5] > 0 ? gt[3] : gt[3] + static_cast<double>(rows) * gt[5];
  config.cell_size = gt[1];
  config.cell_size_y = std::fabs(gt[5]);
  config.nodata = nodata.value_or(-9999.0);
  config.data_type = samples.data_type();
  config.crs = std::move(crs);
  KX_ASSIGN_OR_RETURN(kxraster::Raster r, pixel::raster_from_data(std::move(config), std::move(samples)));
  // A rotated or sheared grid keeps its affine and its rows as stored.
  if (rotated) r.set_geotransform(gt);
  return r;
}

std::string sibling(std::string_view path, std::string_view ext) {
  const std::string low = kxraster::io_utils::with_extension(path, kxbase::ascii_lower(ext));
  if (exists(low)) return low;
  const std::string up = kxraster::io_utils::with_extension(path, kxbase::ascii_upper(ext));
  if (exists(up)) return up;
  return low;
}

std::optional<kxraster::CrsInfo> read_prj(std::string_view path) {
  const std::string prj = sibling(path, "prj");
  Result<std::string> text = read_text_file(prj);
  if (!text.ok()) return std::nullopt;
  std::optional<kxraster::CrsInfo> crs = crs_from_text(*text);
  if (!crs && is_arcinfo_prj(*text)) kxbase::post_notice(arcinfo_prj_notice(prj, *text));
  return crs;
}

Result<void> write_prj(std::string_view path, const kxraster::CrsInfo& crs) {
  const std::optional<std::string> wkt = prj_wkt(crs);
  if (!wkt) return {};
  return write_file_atomic(kxraster::io_utils::with_extension(path, "prj"), *wkt);
}

std::string format_value(kxraster::DataType type, double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  if (type == kxraster::DataType::F32) return kxbase::format_shortest(static_cast<float>(v));
  return kxbase::format_shortest(v);
}

std::string format_nodata(double v) { return format_value(kxraster::DataType::F64, v); }

std::optional<double> parse_f64(std::string_view text) { return parse_token_f64(kxbase::ascii_trim(text)); }

Result<void> write_file_atomic(const std::string& path, std::string_view bytes) {
  KX_RETURN_IF_ERROR(kxbase::write_file_atomic(path, bytes));
  return {};
}

Result<std::string> read_text_file(const std::string& path) {
  // Non-blocking open and regular files only: a FIFO or a device (a link to
  // /dev/zero) in place of a header would hang or never end; the size bound
  // keeps a huge file from being taken for a header.
  const kxbase::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.ok()) return kxbase::Err(Error(kxbase::IoError::last_os_error()));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return kxbase::Err(Error(kxbase::IoError::last_os_error()));
  if (S_ISDIR(st.st_mode)) return kxbase::Err(Error(kxbase::IoError::from_errno(EISDIR)));
  if (!S_ISREG(st.st_mode))
    return kxbase::Err(Error(kxbase::IoError(kxbase::IoErrorKind::InvalidInput, "'" + path + "' is not a regular file")));
  if (static_cast<uint64_t>(st.st_size) > kMaxTextFile)
    return kxbase::Err(Error::invalid_data("'" + path + "' is too large for a header or side file (" +
                                           std::to_string(st.st_size) + " bytes)"));
  std::string out(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kxbase::Err(Error(kxbase::IoError::last_os_error()));
    if (n == 0) break;  // shrank meanwhile
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

}  // namespace gorvex::drivers::common
