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
#include "base/fd.h"
#include "core/geotiff/gtiff_write.h"
#include "core/par.h"
#include "geotiff_lib/cog/ghost_area.h"
#include "geotiff_lib/writer/tiff_tag.h"

namespace gorvex::gtiff_write {

namespace {

// Chunks of a deferred image encoded per batch: at most this many, as they
// come in file order.
constexpr size_t kDeferredBatch = 64;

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
    counts.reserve(im.chunk_count());
    for (size_t c = 0; c < im.chunk_count(); ++c) counts.push_back(im.chunk_size(c));
    kxgeotiff::push_offsets(list, im.tiled ? 324 : 273, offsets, big);
    kxgeotiff::push_offsets(list, im.tiled ? 325 : 279, counts, big);
    kxgeotiff::sort_tags(list);
    return list;
  };
  std::vector<std::vector<kxgeotiff::TiffTag>> tags(p.images.size());
  for (size_t i = 0; i < p.images.size(); ++i)
    tags[i] = tag_list(i, std::vector<uint64_t>(p.images[i].chunk_count(), 0));
  uint64_t pos = out.size();
  std::vector<uint64_t> dir_pos(p.images.size());
  for (size_t i = 0; i < p.images.size(); ++i) {
    dir_pos[i] = pos;
    pos += kxgeotiff::ifd_size(tags[i], big);
  }
  const uint64_t dirs_end = pos;
  // Data offsets.
  std::vector<std::vector<uint64_t>> offsets(p.images.size());
  for (size_t i = 0; i < p.images.size(); ++i) offsets[i].resize(p.images[i].chunk_count());
  auto place_image = [&](size_t i) {
    for (size_t c = 0; c < p.images[i].chunk_count(); ++c) {
      const uint64_t len = p.images[i].chunk_size(c);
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

namespace {

Result<void> put_chunk(const Prepared& prepared, const std::vector<uint8_t>& chunk, const Sink& sink) {
  if (prepared.cog) {
    const auto lead = kxgeotiff::cog::tile_leader(chunk);
    KX_RETURN_IF_ERROR(sink(lead.data(), lead.size()));
    KX_RETURN_IF_ERROR(sink(chunk.data(), chunk.size()));
    const auto trail = kxgeotiff::cog::tile_trailer(chunk);
    return sink(trail.data(), trail.size());
  }
  return sink(chunk.data(), chunk.size());
}

// Lays the file out and sends it to `sink`. The chunks of a deferred image
// are encoded on the pool a batch at a time as their turn comes, written in
// order and let go; their sizes are recorded in the image, so the head sent
// first holds zeros for them and `patch` receives the final head, of the
// same length, at the end.
Result<void> assemble_into(Prepared& prepared, const Sink& sink, const Sink* patch) {
  Layout L = lay_out(prepared, prepared.bigtiff);
  if (!prepared.bigtiff && !L.fits_classic) L = lay_out(prepared, true);
  const bool big = !L.fits_classic || prepared.bigtiff;
  KX_RETURN_IF_ERROR(sink(L.head.data(), L.head.size()));
  bool deferred = false;
  for (size_t k = 0; k < L.order.size();) {
    const auto [i, c] = L.order[k];
    Image& im = prepared.images[i];
    if (!im.deferred()) {
      KX_RETURN_IF_ERROR(put_chunk(prepared, im.chunks[c], sink));
      ++k;
      continue;
    }
    deferred = true;
    // A batch: enough chunks to keep the pool busy, about 64 MiB of them.
    size_t n = 1;
    while (k + n < L.order.size() && L.order[k + n].first == i && n < kDeferredBatch) ++n;
    if (im.load) {
      KX_ASSIGN_OR_RETURN(n, im.load(c));
      // The image's chunks are written in order, one after the other.
      if (n == 0 || c + n > im.chunk_count())
        return kxbase::Err(Error::invalid_data("a batch of chunks beyond the image's"));
    }
    KX_ASSIGN_OR_RETURN(auto batch, par::try_map(n, [&](size_t j) { return im.encode(c + j); }));
    for (size_t j = 0; j < n; ++j) {
      im.sizes[c + j] = batch[j].size();
      KX_RETURN_IF_ERROR(put_chunk(prepared, batch[j], sink));
    }
    k += n;
  }
  if (!deferred) return {};
  if (!patch) return kxbase::Err(Error::invalid_argument("a deferred image needs a file to patch"));
  Layout final_layout = lay_out(prepared, big);
  if (final_layout.head.size() != L.head.size() || (!big && !final_layout.fits_classic))
    return kxbase::Err(Error::invalid_data("the chunks outgrew the layout chosen for them"));
  return (*patch)(final_layout.head.data(), final_layout.head.size());
}

}  // namespace

Result<void> assemble(const Prepared& prepared, const Sink& sink) {
  for (const Image& im : prepared.images)
    if (im.deferred()) return kxbase::Err(Error::invalid_argument("a deferred image needs a file to patch"));
  return assemble_into(const_cast<Prepared&>(prepared), sink, nullptr);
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
    return TempFile(fd, std::move(name), target);
  }
  TempFile(TempFile&& o) noexcept
      : fd_(o.fd_), path_(std::move(o.path_)), target_(std::move(o.target_)), buf_(std::move(o.buf_)) {
    o.fd_ = -1;
    o.path_.clear();
  }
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
  // Overwrites bytes already written from offset 0 (the head of the file).
  Result<void> write_head(const uint8_t* d, size_t n) {
    KX_RETURN_IF_ERROR(flush());
    return write_all(d, n, uint64_t{0});
  }
  Result<void> commit(const std::string& target) {
    KX_RETURN_IF_ERROR(flush());
    if (::close(fd_) != 0) {
      fd_ = -1;
      return kxbase::Err(Error(kxbase::IoError::last_os_error()));
    }
    fd_ = -1;
    // The mode, owner and group of the file replaced go with the rename.
    auto done = kxbase::commit_temp_sibling(path_, -1, target);
    path_.clear();
    if (!done.ok()) return kxbase::Err(Error(std::move(done).error()));
    return {};
  }

 private:
  static constexpr size_t kBuffer = 1u << 20;
  static constexpr size_t kDirect = 64u << 10;
  TempFile(int fd, std::string path, std::string target)
      : fd_(fd), path_(std::move(path)), target_(std::move(target)) {
    buf_.reserve(kBuffer);
  }
  Result<void> flush() {
    KX_RETURN_IF_ERROR(write_all(buf_.data(), buf_.size()));
    buf_.clear();
    return {};
  }
  // At the file position, or at `offset` when given.
  Result<void> write_all(const uint8_t* d, size_t n, std::optional<uint64_t> offset = std::nullopt) {
    const std::string_view bytes(reinterpret_cast<const char*>(d), n);
    // A full disk names the output, not only the system's words.
    if (const int code = kxbase::write_fully(fd_, bytes, offset))
      return kxbase::Err(Error(kxbase::IoError(kxbase::io_error_kind_from_errno(code),
                                               "cannot write '" + target_ + "': " +
                                                   kxbase::IoError::from_errno(code).text())));
    return {};
  }
  int fd_;
  std::string path_;
  std::string target_;
  std::vector<uint8_t> buf_;
};

}  // namespace

namespace {

Result<void> write_streamed(const kxraster::Raster& raster, const RowReader* rows, const std::string& path,
                            const GtiffWriteOptions& options) {
  // The chunks are encoded a batch at a time as they are written, so that
  // the file's coded chunks are never all in memory at once (as large as the
  // raster itself for samples that compress poorly); the head is written
  // last, once their sizes are known. The overviews are made from the
  // full-resolution rows as they pass and held coded in a temporary file.
  Streaming streaming;
  if (rows) streaming.rows = *rows;
  streaming.spill_beside = path;
  KX_ASSIGN_OR_RETURN(Prepared p, prepare_streamed(raster, options, streaming));
  KX_ASSIGN_OR_RETURN(TempFile tmp, TempFile::create(path));
  KX_ASSIGN_OR_RETURN(std::optional<std::string> side_file, side_file_wkt(raster.crs));
  const Sink patch = [&](const uint8_t* d, size_t n) { return tmp.write_head(d, n); };
  KX_RETURN_IF_ERROR(assemble_into(p, [&](const uint8_t* d, size_t n) { return tmp.write(d, n); }, &patch));
  KX_RETURN_IF_ERROR(write_side_file(path, side_file, side_file_nodata(options.nodata, options.bands)));
  return tmp.commit(path);
}

}  // namespace

Result<void> write(const kxraster::Raster& raster, const std::string& path, const GtiffWriteOptions& options) {
  return write_streamed(raster, nullptr, path, options);
}

Result<void> write_rows(const kxraster::Raster& header, const RowReader& rows, const std::string& path,
                        const GtiffWriteOptions& options) {
  return write_streamed(header, &rows, path, options);
}

}  // namespace gorvex::gtiff_write
