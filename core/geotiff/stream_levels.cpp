#include "core/geotiff/stream_levels.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include "base/atomic_file.h"
#include "core/geotiff/overview.h"
#include "core/par.h"

namespace gorvex::gtiff_write {

Result<std::shared_ptr<Spill>> Spill::beside(const std::string& path) {
  auto made = kxbase::create_temp_sibling_file(path);
  if (!made.ok()) return kxbase::Err(Error(std::move(made).error()));
  auto [name, fd] = std::move(made).value();
  // Unlinked at once: the space goes back when the descriptor closes, even
  // if the process dies first.
  ::unlink(name.c_str());
  kxbase::release_temp_sibling(name);
  return std::shared_ptr<Spill>(new Spill(fd));
}

Spill::~Spill() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::pair<uint64_t, uint64_t>> Spill::append(const std::vector<uint8_t>& bytes) {
  const uint64_t at = end_;
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t w = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
    if (w < 0) {
      if (errno == EINTR) continue;
      return kxbase::Err(Error(kxbase::IoError::last_os_error()));
    }
    done += static_cast<size_t>(w);
  }
  end_ += bytes.size();
  return std::make_pair(at, uint64_t{bytes.size()});
}

Result<std::vector<uint8_t>> Spill::read(std::pair<uint64_t, uint64_t> span) const {
  std::vector<uint8_t> out(span.second);
  for (size_t done = 0; done < out.size();) {
    const ssize_t r = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(span.first + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return kxbase::Err(Error(kxbase::IoError::last_os_error()));
    }
    if (r == 0) return kxbase::Err(Error::invalid_data("the temporary file of coded overview chunks ended early"));
    done += static_cast<size_t>(r);
  }
  return out;
}

namespace {

struct Strip {
  kxraster::RasterData samples;
  size_t first = 0, count = 0;
};

class Builder {
 public:
  Builder(const std::vector<LevelShape>& levels, size_t bands, kxraster::DataType type,
          std::optional<double> nodata, bool nearest, Spill& spill)
      : levels_(levels), bands_(bands), type_(type), nodata_(nodata), nearest_(nearest), spill_(spill),
        held_(levels.size()), spans_(levels.size()) {
    for (size_t k = 1; k < levels.size(); ++k) {
      const LevelShape& L = levels[k];
      const size_t down = (L.height + L.geometry.chunk_height - 1) / L.geometry.chunk_height;
      spans_[k].resize(L.geometry.across * down);
    }
  }

  size_t tile() const { return levels_[1].geometry.chunk_height; }

  // Makes strip j of level k + 1 (its tile row j) from the rows of level k
  // in `views`, then passes it on.
  Result<void> reduce(size_t k, size_t j, std::span<const RowsView> views) {
    const LevelShape& below = levels_[k];
    const LevelShape& L = levels_[k + 1];
    const size_t T = tile();
    const size_t r0 = j * T, n = std::min(T, L.height - r0);
    Strip s{kxraster::RasterData::new_filled(type_, n * L.width * bands_, 0.0), r0, n};
    downsample_rows(views, below.width, below.height, bands_, nodata_, nearest_, r0, n, s.samples);
    return done(k + 1, j, std::move(s));
  }

  std::vector<std::vector<std::pair<uint64_t, uint64_t>>> take_spans() { return std::move(spans_); }

 private:
  // Strip j of level k is complete: its chunks are encoded and kept, and it
  // makes the next level's strip once both of that strip's rows are here.
  Result<void> done(size_t k, size_t j, Strip s) {
    const LevelShape& L = levels_[k];
    const Level lv{&s.samples, L.width, s.count, bands_};
    KX_ASSIGN_OR_RETURN(auto coded, par::try_map(L.geometry.across, [&](size_t col) {
      return encode_chunk(lv, L.geometry, col);
    }));
    for (size_t col = 0; col < coded.size(); ++col) {
      KX_ASSIGN_OR_RETURN(spans_[k][j * L.geometry.across + col], spill_.append(coded[col]));
    }
    if (k + 1 >= levels_.size()) return {};
    const bool last = s.first + s.count >= L.height;
    held_[k].push_back(std::move(s));
    if (j % 2 == 0 && !last) return {};
    std::vector<RowsView> views;
    for (const Strip& h : held_[k]) views.push_back({&h.samples, h.first, h.count});
    KX_RETURN_IF_ERROR(reduce(k, j / 2, views));
    held_[k].clear();
    return {};
  }

  const std::vector<LevelShape>& levels_;
  size_t bands_;
  kxraster::DataType type_;
  std::optional<double> nodata_;
  bool nearest_;
  Spill& spill_;
  std::vector<std::deque<Strip>> held_;
  std::vector<std::vector<std::pair<uint64_t, uint64_t>>> spans_;
};

}  // namespace

Result<std::vector<std::vector<std::pair<uint64_t, uint64_t>>>> stream_overviews(
    const std::vector<LevelShape>& levels, size_t bands, kxraster::DataType type, const RowReader* rows,
    const kxraster::RasterData* whole, std::optional<double> nodata, bool nearest, Spill& spill) {
  if (levels.size() < 2) return std::vector<std::vector<std::pair<uint64_t, uint64_t>>>(levels.size());
  Builder b(levels, bands, type, nodata, nearest, spill);
  const size_t T = b.tile();
  const LevelShape& top = levels[0];
  const size_t strips = (levels[1].height + T - 1) / T;
  // Two tile rows of the raster make one of the first overview.
  kxraster::RasterData buffer;
  for (size_t j = 0; j < strips; ++j) {
    const size_t y0 = 2 * T * j, n = std::min(2 * T, top.height - y0);
    RowsView view{whole, 0, top.height};
    if (rows) {
      KX_RETURN_IF_ERROR((*rows)(y0, n, buffer));
      if (buffer.data_type() != type || buffer.len() != n * top.width * bands)
        return kxbase::Err(Error::invalid_data("the rows read for the overviews do not match the raster"));
      view = RowsView{&buffer, y0, n};
    }
    KX_RETURN_IF_ERROR(b.reduce(0, j, std::span<const RowsView>(&view, 1)));
  }
  return b.take_spans();
}

}  // namespace gorvex::gtiff_write
