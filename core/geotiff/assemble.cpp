// File assembly of the GeoTIFF writer. The COG layout follows the
// Cloud Optimized GeoTIFF conventions: header, a "ghost" block of structural
// metadata, every IFD, then the tile data of the smallest overview first,
// each tile preceded by its size and followed by a copy of its last 4 bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/atomic_file.h"
#include "core/geotiff/gtiff_write.h"
#include "geotiff_lib/cog/ghost_area.h"
#include "geotiff_lib/writer/tiff_tag.h"

namespace gorvex::gtiff_write {

namespace {

struct Layout {
  std::vector<uint8_t> head;  // header, ghost area and every directory
  // Chunk write order: (image, chunk).
  std::vector<std::pair<size_t, size_t>> order;
  bool fits_classic = true;
};

Layout lay_out(const Prepared& p, bool big) {
  Layout L;
  std::vector<uint8_t>& out = L.head;
  kxgeotiff::append_header(out, 0, big);
  if (p.cog) {
    const std::vector<uint8_t> ghost = kxgeotiff::cog::ghost_area();
    out.insert(out.end(), ghost.begin(), ghost.end());
  }
  if (out.size() % 2) out.push_back(0);

  // Every image's full tag list, offsets zeroed for now.
  auto tag_list = [&](size_t i, const std::vector<uint64_t>& offsets) {
    const Image& im = p.images[i];
    std::vector<kxgeotiff::TiffTag> list;
    list.reserve(im.tags.size() + 2);
    for (const auto& [num, value] : im.tags) list.push_back(value.to_tag(num, big));
    std::vector<uint64_t> counts;
    counts.reserve(im.chunks.size());
    for (const auto& c : im.chunks) counts.push_back(c.size());
    kxgeotiff::push_offsets(list, im.tiled ? 324 : 273, offsets, big);
    kxgeotiff::push_offsets(list, im.tiled ? 325 : 279, counts, big);
    kxgeotiff::sort_tags(list);
    return list;
  };
  std::vector<std::vector<kxgeotiff::TiffTag>> tags(p.images.size());
  for (size_t i = 0; i < p.images.size(); ++i)
    tags[i] = tag_list(i, std::vector<uint64_t>(p.images[i].chunks.size(), 0));
  uint64_t pos = out.size();
  std::vector<uint64_t> dir_pos(p.images.size());
  for (size_t i = 0; i < p.images.size(); ++i) {
    dir_pos[i] = pos;
    pos += kxgeotiff::ifd_size(tags[i], big);
  }
  const uint64_t dirs_end = pos;
  // Data offsets.
  std::vector<std::vector<uint64_t>> offsets(p.images.size());
  for (size_t i = 0; i < p.images.size(); ++i) offsets[i].resize(p.images[i].chunks.size());
  auto place_image = [&](size_t i) {
    for (size_t c = 0; c < p.images[i].chunks.size(); ++c) {
      const uint64_t len = p.images[i].chunks[c].size();
      if (p.cog) {
        offsets[i][c] = pos + kxgeotiff::cog::kTileLeader;
        pos += kxgeotiff::cog::kTileLeader + len + kxgeotiff::cog::kTileTrailer;
      } else {
        offsets[i][c] = pos;
        pos += len;
      }
      if (offsets[i][c] > UINT32_MAX || len > UINT32_MAX) L.fits_classic = false;
      L.order.emplace_back(i, c);
    }
  };
  if (p.cog) {
    for (size_t i = p.images.size(); i-- > 0;) place_image(i);
  } else {
    for (size_t i = 0; i < p.images.size(); ++i) place_image(i);
  }
  if (dirs_end > UINT32_MAX) L.fits_classic = false;

  // Header's first-directory field.
  const uint64_t first = dir_pos.empty() ? 0 : dir_pos[0];
  if (big) std::memcpy(out.data() + 8, &first, 8);
  else {
    const uint32_t f = static_cast<uint32_t>(first);
    std::memcpy(out.data() + 4, &f, 4);
  }
  for (size_t i = 0; i < p.images.size(); ++i) {
    tags[i] = tag_list(i, offsets[i]);
    const uint64_t next = i + 1 < p.images.size() ? dir_pos[i + 1] : 0;
    kxgeotiff::assemble_ifd(out, tags[i], out.size(), next, big);
  }
  return L;
}

}  // namespace

kxgeotiff::TiffTag Value::to_tag(uint16_t code, bool bigtiff) const {
  std::vector<kxgeotiff::TiffTag> one;
  std::visit(
      [&](const auto& x) {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, Short>) kxgeotiff::push_shorts(one, code, x.v);
        else if constexpr (std::is_same_v<X, Offsets>) kxgeotiff::push_offsets(one, code, x.v, bigtiff);
        else if constexpr (std::is_same_v<X, Long>) kxgeotiff::push_longs(one, code, x.v);
        else if constexpr (std::is_same_v<X, Double>) kxgeotiff::push_doubles(one, code, x.v);
        else kxgeotiff::push_ascii(one, code, x.v);
      },
      data);
  return std::move(one.front());
}

Result<void> assemble(const Prepared& prepared, const Sink& sink) {
  Layout L = lay_out(prepared, prepared.bigtiff);
  if (!prepared.bigtiff && !L.fits_classic) L = lay_out(prepared, true);
  KX_RETURN_IF_ERROR(sink(L.head.data(), L.head.size()));
  for (const auto& [i, c] : L.order) {
    const auto& chunk = prepared.images[i].chunks[c];
    if (prepared.cog) {
      const auto lead = kxgeotiff::cog::tile_leader(chunk);
      KX_RETURN_IF_ERROR(sink(lead.data(), lead.size()));
      KX_RETURN_IF_ERROR(sink(chunk.data(), chunk.size()));
      const auto trail = kxgeotiff::cog::tile_trailer(chunk);
      KX_RETURN_IF_ERROR(sink(trail.data(), trail.size()));
    } else {
      KX_RETURN_IF_ERROR(sink(chunk.data(), chunk.size()));
    }
  }
  return {};
}

Result<std::vector<uint8_t>> encode(const kxraster::Raster& raster, const GtiffWriteOptions& options) {
  KX_ASSIGN_OR_RETURN(Prepared p, prepare(raster, options));
  std::vector<uint8_t> out;
  KX_RETURN_IF_ERROR(assemble(p, [&](const uint8_t* d, size_t n) -> Result<void> {
    out.insert(out.end(), d, d + n);
    return {};
  }));
  return out;
}

namespace {

// A temporary file beside the target, removed unless committed.
class TempFile {
 public:
  static Result<TempFile> create(const std::string& target) {
    auto made = kxbase::create_temp_sibling_file(target);
    if (!made.ok()) return kxbase::Err(Error(std::move(made).error()));
    auto [name, fd] = std::move(made).value();
    ::fchmod(fd, 0644);
    return TempFile(fd, std::move(name));
  }
  TempFile(TempFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)), buf_(std::move(o.buf_)) { o.fd_ = -1; o.path_.clear(); }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) {
      ::unlink(path_.c_str());
      kxbase::release_temp_sibling(path_);
    }
  }
  Result<void> write(const uint8_t* d, size_t n) {
    // Tiles and strips of some size go out as they are: copying them through
    // the buffer first would cost a pass over the whole file.
    if (n >= kDirect || buf_.size() + n > kBuffer) KX_RETURN_IF_ERROR(flush());
    if (n >= kDirect) return write_all(d, n);
    buf_.insert(buf_.end(), d, d + n);
    return {};
  }
  Result<void> commit(const std::string& target) {
    KX_RETURN_IF_ERROR(flush());
    if (::close(fd_) != 0) {
      fd_ = -1;
      return kxbase::Err(Error(kxbase::IoError::last_os_error()));
    }
    fd_ = -1;
    if (::rename(path_.c_str(), target.c_str()) != 0) return kxbase::Err(Error(kxbase::IoError::last_os_error()));
    kxbase::release_temp_sibling(path_);
    path_.clear();
    return {};
  }

 private:
  static constexpr size_t kBuffer = 1u << 20;
  static constexpr size_t kDirect = 64u << 10;
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) { buf_.reserve(kBuffer); }
  Result<void> flush() {
    KX_RETURN_IF_ERROR(write_all(buf_.data(), buf_.size()));
    buf_.clear();
    return {};
  }
  Result<void> write_all(const uint8_t* d, size_t n) {
    while (n > 0) {
      ssize_t w = ::write(fd_, d, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return kxbase::Err(Error(kxbase::IoError::last_os_error()));
      }
      d += w;
      n -= static_cast<size_t>(w);
    }
    return {};
  }
  int fd_;
  std::string path_;
  std::vector<uint8_t> buf_;
};

}  // namespace

Result<void> write(const kxraster::Raster& raster, const std::string& path, const GtiffWriteOptions& options) {
  KX_ASSIGN_OR_RETURN(Prepared p, prepare(raster, options));
  KX_ASSIGN_OR_RETURN(TempFile tmp, TempFile::create(path));
  KX_ASSIGN_OR_RETURN(std::optional<std::string> side_file, side_file_wkt(raster.crs));
  KX_RETURN_IF_ERROR(assemble(p, [&](const uint8_t* d, size_t n) { return tmp.write(d, n); }));
  KX_RETURN_IF_ERROR(write_side_file_crs(path, side_file));
  return tmp.commit(path);
}

}  // namespace gorvex::gtiff_write
