#include "core/vfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>

#include "base/atomic_file.h"
#include "base/fd.h"
#include "base/text.h"
#include "base/zip/extract_limits.h"
#include "core/http/client.h"
#include "core/s3.h"

namespace fs = std::filesystem;

namespace gorvex::vfs {
namespace {

using Plain = std::variant<Location::Local, Location::Http, Location::S3>;

using kxbase::ascii_lower;

std::string_view strip_leading_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  return s;
}

// The text after the last '.' of a name, lower-cased; none without a '.' or
// when the only '.' starts the name.
std::optional<std::string> name_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return ascii_lower(name.substr(dot + 1));
}

// The member after "x.zip!" or "/vsizip/x.zip": none when nothing but '/'
// follows (such a path names the archive itself).
std::optional<std::string> member_of(std::string_view rest) {
  rest = strip_leading_slashes(rest);
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

// parse_unarchived never yields a Zip.
Plain plain(Location l) {
  if (const auto* v = l.local()) return *v;
  if (const auto* v = l.http()) return *v;
  return *l.s3();
}

Location parse_vsizip(std::string_view r_in) {
  std::string r(r_in);
  if (!r.empty() && r.front() == '{') {
    r.erase(0, 1);
    const size_t close = r.find('}');
    if (close != std::string::npos) r.erase(close, 1);
  }
  const std::string lower = ascii_lower(r);
  for (size_t pos = lower.find(".zip"); pos != std::string::npos; pos = lower.find(".zip", pos + 1)) {
    const size_t q = pos + 4;
    if (q == r.size() || r[q] == '/') {
      return Location::Zip{plain(Location::parse_unarchived(std::string_view(r).substr(0, q))),
                           member_of(std::string_view(r).substr(q))};
    }
  }
  return Location::Zip{plain(Location::parse_unarchived(r)), std::nullopt};
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

Location Location::parse_unarchived(std::string_view t) {
  while (t.size() >= 9 && starts_with(t, "/vsicurl/")) t.remove_prefix(9);
  if (starts_with(t, "/vsis3/")) return parse_unarchived("s3://" + std::string(t.substr(7)));
  if (starts_with(t, "/vsigs/")) return parse_unarchived("gs://" + std::string(t.substr(7)));
  if (starts_with(t, "/vsiaz/")) return parse_unarchived("az://" + std::string(t.substr(7)));
  if (starts_with(t, "s3://")) {
    const std::string_view rest = t.substr(5);
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return S3{std::string(rest), ""};
    return S3{std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1))};
  }
  if (starts_with(t, "gs://")) return Http{s3::gs_url(t.substr(5))};
  if (starts_with(t, "az://")) return Http{s3::az_url(t.substr(5))};
  if (starts_with(t, "http://") || starts_with(t, "https://")) return Http{std::string(t)};
  return Local{std::string(t)};
}

Location Location::parse(std::string_view text) {
  std::string s(kxbase::ascii_trim(text));
  bool curl = false;
  for (;;) {
    if (starts_with(s, "/vsizip/")) return parse_vsizip(std::string_view(s).substr(8));
    if (!starts_with(s, "/vsicurl/")) break;
    curl = true;
    s = std::string(kxbase::ascii_trim(std::string_view(s).substr(9)));
  }
  if (starts_with(s, "/vsis3/")) return parse("s3://" + s.substr(7));
  if (starts_with(s, "/vsigs/")) return parse("gs://" + s.substr(7));
  if (starts_with(s, "/vsiaz/")) return parse("az://" + s.substr(7));
  const size_t p = s.find(".zip!");
  if (p != std::string::npos) {
    return Zip{plain(parse_unarchived(s.substr(0, p) + ".zip")), member_of(std::string_view(s).substr(p + 5))};
  }
  Location l = parse_unarchived(s);
  // Blanks around a URL or a virtual path are dropped, but a file name is
  // the caller's exactly, as every file interface takes it: "a.tif " names
  // another file than a.tif, and is the file a write to it creates.
  if (l.local() && !curl) l = Local{std::string(text)};
  if (name_extension(l.file_name()) == std::optional<std::string>("zip")) return Zip{plain(std::move(l)), std::nullopt};
  return l;
}

Location Location::archive_of(const Zip& z) {
  return std::visit([](const auto& a) { return Location(a); }, z.archive);
}

std::string Location::file_name() const {
  if (const auto* l = local()) {
    std::string_view p = l->path;
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    const size_t slash = p.rfind('/');
    std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (name == "." || name == "..") return {};
    return std::string(name);
  }
  if (const auto* h = http()) {
    std::string_view u = h->url;
    u = u.substr(0, u.find_first_of("?#"));
    const size_t slash = u.rfind('/');
    return std::string(slash == std::string_view::npos ? u : u.substr(slash + 1));
  }
  if (const auto* o = s3()) {
    const size_t slash = o->key.rfind('/');
    return slash == std::string::npos ? o->key : o->key.substr(slash + 1);
  }
  const Zip& z = *zip();
  if (z.member) {
    const size_t slash = z.member->rfind('/');
    return slash == std::string::npos ? *z.member : z.member->substr(slash + 1);
  }
  return archive_of(z).file_name();
}

std::string debug_string(const Location& l) {
  if (const auto* v = l.local()) return "Local(\"" + v->path + "\")";
  if (const auto* v = l.http()) return "Http(\"" + v->url + "\")";
  if (const auto* v = l.s3()) return "S3(\"" + v->bucket + "\", \"" + v->key + "\")";
  const auto& z = *l.zip();
  return "Zip(" + debug_string(Location::archive_of(z)) + ", " + (z.member ? "\"" + *z.member + "\"" : "none") + ")";
}

std::optional<std::string> with_extension(std::string_view text, std::string_view ext) {
  const size_t q = text.find('?');
  const std::string_view base = text.substr(0, q);
  const size_t dot = base.rfind('.');
  if (dot == std::string_view::npos || base.find('/', dot) != std::string_view::npos) return std::nullopt;
  std::string out(base.substr(0, dot));
  out += '.';
  out += ext;
  if (q != std::string_view::npos) out += text.substr(q);
  return out;
}

// --- temporary directories -------------------------------------------------

Result<TempDir> TempDir::make(std::string_view prefix) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string templ = (base / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(templ.data()) == nullptr) return kxbase::Err(Error(kxbase::IoError::last_os_error()));
  return TempDir(std::move(templ));
}

TempDir& TempDir::operator=(TempDir&& o) noexcept {
  if (this != &o) {
    TempDir old(std::move(path_));
    path_ = std::move(o.path_);
    o.path_.clear();
  }
  return *this;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// --- downloads ---------------------------------------------------------------

namespace {

constexpr std::array<std::string_view, 4> kShapefileSideFiles = {"shx", "dbf", "prj", "cpg"};

constexpr std::array<std::string_view, 23> kMainDatasetPriority = {
    "shp", "gpkg", "geojson", "json", "fgb", "parquet", "geoparquet", "kml", "gml", "gpx", "topojson",
    "mif", "tab",  "osm",     "csv",  "tif", "tiff",    "jp2",        "img", "asc", "hdr", "zarr", "hgt"};

http::Remote remote_of(const Location& l) {
  if (const auto* h = l.http()) return http::Remote::http(h->url);
  const auto* o = l.s3();
  return http::Remote::s3(o->bucket, o->key);
}

// A downloaded copy must land inside its directory under a plain name.
std::string safe_download_name(std::string name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return "download";
  return name;
}

}  // namespace

Result<LocalPath> download(const Location& location) {
  KX_ASSIGN_OR_RETURN(TempDir dir, TempDir::make());
  const std::string name = safe_download_name(location.file_name());
  const std::string dest = (fs::path(dir.path()) / name).string();
  KX_RETURN_IF_ERROR(http::download(remote_of(location), dest));
  if (name_extension(name) == std::optional<std::string>("shp")) {
    const std::string stem = name.substr(0, name.rfind('.'));
    for (std::string_view ext : kShapefileSideFiles) {
      std::optional<Location> side;
      if (const auto* h = location.http()) {
        if (auto u = with_extension(h->url, ext)) side = Location(Location::Http{*u});
      } else if (const auto* o = location.s3()) {
        if (auto k = with_extension(o->key, ext)) side = Location(Location::S3{o->bucket, *k});
      }
      if (!side) continue;
      const std::string side_dest = (fs::path(dir.path()) / (stem + "." + std::string(ext))).string();
      // A shapefile without some side file is still a shapefile.
      (void)http::download(remote_of(*side), side_dest);
    }
  }
  return LocalPath{dest, std::move(dir)};
}

// --- zip archives ------------------------------------------------------------

bool safe_member_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  if (name.find('\0') != std::string_view::npos) return false;
  // Windows drive letters ("C:...") would be absolute for some tools.
  if (name.size() >= 2 && name[1] == ':') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

namespace {

struct ZipCloser {
  zip_t* z;
  ~ZipCloser() {
    if (z) zip_discard(z);
  }
};

struct ZipFileCloser {
  zip_file_t* f;
  ~ZipFileCloser() {
    if (f) zip_fclose(f);
  }
};

std::string zip_text(zip_t* z) {
  zip_error_t* e = zip_get_error(z);
  return e ? zip_error_strerror(e) : "unknown error";
}

Result<void> write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return kxbase::Err(Error(kxbase::IoError::last_os_error()));
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

}  // namespace

Result<void> extract_all(const std::string& archive_path, const std::string& dir) {
  const int fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kxbase::Err(Error(kxbase::IoError::last_os_error()));
  int zerr = 0;
  zip_t* za = zip_fdopen(fd, ZIP_RDONLY, &zerr);
  if (za == nullptr) {
    ::close(fd);  // zip_fdopen takes the descriptor only on success
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return kxbase::Err(Error::zip(text));
  }
  ZipCloser closer{za};
  const zip_int64_t n = zip_get_num_entries(za, 0);
  if (n < 0) return kxbase::Err(Error::zip(zip_text(za)));

  // Every name is vetted before anything is written, so a refused archive
  // leaves nothing behind. The declared sizes are summed so that an archive
  // which would fill the disk, or inflate past the extraction limits, is
  // refused up front; the bytes actually inflated are held to the same
  // limits, and each member to its declared size, while writing.
  const kxbase::zip::ExtractLimits limits = kxbase::zip::ExtractLimits::from_env();
  const auto add = [](uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; };
  uint64_t total = 0, compressed = 0;
  std::vector<uint64_t> declared(static_cast<size_t>(n), UINT64_MAX);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
      total = add(total, st.size);
      declared[static_cast<size_t>(i)] = st.size;
      if (st.valid & ZIP_STAT_COMP_SIZE) compressed = add(compressed, st.comp_size);
    }
    const char* raw = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (raw == nullptr) return kxbase::Err(Error::zip(zip_text(za)));
    const std::string name(raw);
    if (!safe_member_name(name))
      return kxbase::Err(Error::zip("entry '" + name + "' would be written outside the archive's folder"));
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(za, static_cast<zip_uint64_t>(i), 0, &opsys, &attr) == 0 &&
        opsys == ZIP_OPSYS_UNIX && ((attr >> 16) & S_IFMT) == S_IFLNK)
      return kxbase::Err(Error::zip("entry '" + name + "' is a symbolic link"));
  }
  struct statvfs fsinfo;
  if (::statvfs(dir.c_str(), &fsinfo) == 0) {
    const uint64_t free_bytes = static_cast<uint64_t>(fsinfo.f_bavail) * fsinfo.f_frsize;
    if (total > free_bytes)
      return kxbase::Err(Error(kxbase::IoError(
          kxbase::IoErrorKind::Other, "'" + archive_path + "' unpacks to " + std::to_string(total) +
                                          " bytes, more than the " + std::to_string(free_bytes) +
                                          " bytes free for temporary files")));
  }
  if (auto over = limits.exceeded(total, compressed))
    return kxbase::Err(Error::zip("'" + archive_path + "' is refused: " + *over));

  std::array<char, 8192> buf;
  uint64_t inflated = 0;
  for (zip_int64_t i = 0; i < n; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const std::string name(zip_get_name(za, index, ZIP_FL_ENC_RAW));
    const fs::path target = fs::path(dir) / name;
    std::error_code ec;
    if (name.back() == '/' || name.back() == '\\') {
      fs::create_directories(target, ec);
      if (ec) return kxbase::Err(Error(kxbase::IoError::from_errno(ec.value())));
      continue;
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) return kxbase::Err(Error(kxbase::IoError::from_errno(ec.value())));
    zip_file_t* zf = zip_fopen_index(za, index, 0);
    if (zf == nullptr) return kxbase::Err(Error::zip(zip_text(za)));
    ZipFileCloser fcloser{zf};
    const kxbase::Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out.ok()) return kxbase::Err(Error(kxbase::IoError::last_os_error()));
    uint64_t member = 0;
    for (;;) {
      const zip_int64_t got = zip_fread(zf, buf.data(), buf.size());
      if (got < 0) {
        zip_error_t* e = zip_file_get_error(zf);
        return kxbase::Err(Error::zip("'" + name + "': " + (e ? zip_error_strerror(e) : "read error")));
      }
      if (got == 0) break;
      member += static_cast<uint64_t>(got);
      inflated += static_cast<uint64_t>(got);
      if (member > declared[static_cast<size_t>(i)])
        return kxbase::Err(Error::zip("'" + name + "' inflates past its declared size"));
      if (auto over = limits.exceeded(inflated, compressed))
        return kxbase::Err(Error::zip("'" + archive_path + "' is refused: " + *over));
      KX_RETURN_IF_ERROR(write_all(out.get(), buf.data(), static_cast<size_t>(got)));
    }
  }
  return {};
}

namespace {

constexpr int kMaxFolderDepth = 64;

Result<void> collect(const fs::path& dir, std::vector<std::string>& out, int depth) {
  if (depth > kMaxFolderDepth)
    return kxbase::Err(Error::invalid_data("folders nested more than " + std::to_string(kMaxFolderDepth) +
                                           " levels deep in '" + dir.string() + "'"));
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return kxbase::Err(Error(kxbase::IoError::from_errno(ec.value())));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return kxbase::Err(Error(kxbase::IoError::from_errno(ec.value())));
    const fs::path p = it->path();
    const bool is_dir = it->is_directory(ec);
    if (ec) return kxbase::Err(Error(kxbase::IoError::from_errno(ec.value())));
    if (is_dir && name_extension(p.filename().string()) != std::optional<std::string>("zarr")) {
      KX_RETURN_IF_ERROR(collect(p, out, depth + 1));
    } else {
      out.push_back(p.string());
    }
  }
  if (ec) return kxbase::Err(Error(kxbase::IoError::from_errno(ec.value())));
  return {};
}

}  // namespace

Result<void> collect_files(const std::string& dir, std::vector<std::string>& out) { return collect(dir, out, 0); }

Result<std::optional<std::string>> find_main_dataset(const std::string& dir) {
  std::vector<std::string> files;
  KX_RETURN_IF_ERROR(collect_files(dir, files));
  std::vector<fs::path> paths(files.begin(), files.end());
  std::sort(paths.begin(), paths.end());
  for (std::string_view ext : kMainDatasetPriority) {
    for (const fs::path& p : paths) {
      if (name_extension(p.filename().string()) == std::optional<std::string>(ext))
        return std::optional<std::string>(p.string());
    }
  }
  return std::optional<std::string>();
}

namespace {

Result<LocalPath> extract(const Location& zip_location) {
  const Location::Zip& z = *zip_location.zip();
  if (z.member && !safe_member_name(*z.member))
    return kxbase::Err(Error::invalid_argument("archive member '" + *z.member + "' is outside the archive"));
  KX_ASSIGN_OR_RETURN(LocalPath archive, resolve_location(Location::archive_of(z)));
  KX_ASSIGN_OR_RETURN(TempDir dir, TempDir::make());
  KX_RETURN_IF_ERROR(extract_all(archive.path, dir.path()));
  if (z.member) {
    const fs::path p = fs::path(dir.path()) / *z.member;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(p, ec)))
      return kxbase::Err(
          Error(kxbase::IoError(kxbase::IoErrorKind::NotFound, "'" + *z.member + "' is not in the archive")));
    return LocalPath{p.string(), std::move(dir)};
  }
  KX_ASSIGN_OR_RETURN(std::optional<std::string> main, find_main_dataset(dir.path()));
  if (!main) return kxbase::Err(Error::unsupported("no dataset found in '" + zip_location.file_name() + "'"));
  return LocalPath{*main, std::move(dir)};
}

}  // namespace

Result<LocalPath> resolve_location(const Location& location) {
  if (const auto* l = location.local()) return LocalPath{l->path, std::nullopt};
  if (location.is_remote()) return download(location);
  return extract(location);
}

Result<LocalPath> resolve(std::string_view text) { return resolve_location(Location::parse(text)); }

// --- writing through a temporary sibling --------------------------------------

Result<void> write_via_temp(const std::string& path, const std::function<Result<void>(const std::string&)>& write) {
  // The temporary keeps the extension: some writers choose the format by it.
  auto made = kxbase::create_temp_sibling_file(path, true);
  if (!made.ok()) return kxbase::Err(Error(std::move(made).error()));
  const auto [temp, fd] = std::move(made).value();
  ::close(fd);
  Result<void> r = write(temp);
  if (!r.ok()) {
    ::unlink(temp.c_str());
    kxbase::release_temp_sibling(temp);
    return r;
  }
  // The attributes of the file replaced (or a new file's mode), onto a link's target.
  if (auto done = kxbase::commit_temp_sibling(temp, -1, path); !done.ok()) return kxbase::Err(Error(std::move(done).error()));
  return {};
}

}  // namespace gorvex::vfs
