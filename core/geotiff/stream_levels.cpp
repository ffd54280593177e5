#include "core/geotiff/stream_levels.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/atomic_file.h"
#include "base/fd.h"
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
  std::optional<uint64_t> offset = at;
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (const int code = kxbase::write_fully(fd_, view, offset)) return kxbase::Err(Error(kxbase::IoError::from_errno(code)));
  end_ += bytes.size();
  return std::make_pair(at, uint64_t{bytes.size()});
}

Result<std::vector<uint8_t>> Spill::read(std::pair<uint64_t, uint64_t> span) const {
  std::vector<uint8_t> out(span.second);
  switch (kxbase::pread_exact(fd_, out.data(), out.size(), span.first)) {
    case kxbase::ReadAt::Done:
      return out;
    case kxbase::ReadAt::EndOfFile:
      return kxbase::Err(Error::invalid_data("the temporary file of coded overview chunks ended early"));
    case kxbase::ReadAt::Failed:
      break;
  }
  return kxbase::Err(Error(kxbase::IoError::last_os_error()));
}

namespace {

struct Strip {
  kxraster::RasterData samples;
  size_t first = 0, count = 0;
};

// A chunk waiting to be encoded: chunk `index` of level `k`, cut as chunk
// `at` of the rows `strip` holds.
struct Job {
  size_t k, index, at;
  std::shared_ptr<const Strip> strip;
};

// Chunks are encoded in waves of at least this many, so that the pool's
// threads do not wait on each other after every tile row.
constexpr size_t kWave = 64;

class Builder {
 public:
  Builder(const std::vector<LevelShape>& levels, size_t bands, kxraster::DataType type,
          const LevelNodata& nodata, bool nearest, Spill& spill)
      : levels_(levels), bands_(bands), type_(type), nodata_(nodata), nearest_(nearest), spill_(spill),
        held_(levels.size()), made_(levels.size(), 0), spans_(levels.size()) {}

  size_t tile() const { return levels_[1].geometry.chunk_height; }

  // Queues the chunk rows of level k that `strip` holds whole.
  void queue(size_t k, const std::shared_ptr<const Strip>& strip) {
    const LevelShape& L = levels_[k];
    const size_t T = L.geometry.chunk_height, across = L.geometry.across;
    if (spans_[k].empty()) spans_[k].resize(across * ((L.height + T - 1) / T));
    for (size_t row = 0; row * T < strip->count; ++row)
      for (size_t col = 0; col < across; ++col)
        pending_.push_back(Job{k, (strip->first / T + row) * across + col, row * across + col, strip});
  }

  // The rows of level k that strip j of level k + 1 reads: [first, end).
  std::pair<size_t, size_t> rows_for(size_t k, size_t j) const {
    const LevelShape& below = levels_[k];
    const LevelShape& L = levels_[k + 1];
    const size_t r0 = j * tile(), last = std::min(r0 + tile(), L.height) - 1;
    const Window a = window_of(r0, below.height, L.height), b = window_of(last, below.height, L.height);
    return {a.first, b.first + b.count};
  }

  // Makes strip j of level k + 1 (its tile row j) from the rows of level k
  // in `views`, then passes it on.
  Result<void> reduce(size_t k, size_t j, std::span<const RowsView> views) {
    const LevelShape& below = levels_[k];
    const LevelShape& L = levels_[k + 1];
    const size_t T = tile();
    const size_t r0 = j * T, n = std::min(T, L.height - r0);
    auto s = std::make_shared<Strip>(Strip{kxraster::RasterData::new_filled(type_, n * L.width * bands_, 0.0), r0, n});
    downsample_rows(views, below.width, below.height, bands_, nodata_, nearest_, r0, n, s->samples);
    made_[k] = j + 1;
    return done(k + 1, std::move(s));
  }

  // Encodes the queued chunks on the pool (all of them, or only once a
  // wave's worth waits) and keeps them in the spill.
  Result<void> flush(bool all) {
    if (pending_.empty() || (!all && pending_.size() < kWave)) return {};
    KX_ASSIGN_OR_RETURN(auto coded, par::try_map(pending_.size(), [&](size_t i) {
      const Job& job = pending_[i];
      const LevelShape& L = levels_[job.k];
      const Level lv{&job.strip->samples, L.width, job.strip->count, bands_};
      return encode_chunk(lv, L.geometry, job.at);
    }));
    for (size_t i = 0; i < coded.size(); ++i) {
      KX_ASSIGN_OR_RETURN(spans_[pending_[i].k][pending_[i].index], spill_.append(coded[i]));
    }
    pending_.clear();
    return {};
  }

  std::vector<std::vector<std::pair<uint64_t, uint64_t>>> take_spans() { return std::move(spans_); }

  // Rows of level k read from outside (the full resolution).
  Result<void> arrived(size_t k, std::shared_ptr<const Strip> s) { return done(k, std::move(s)); }

 private:
  // Strip `s` of level k is complete: its chunks are queued, and it makes
  // each strip of level k + 1 whose rows are all here. Strips stay held
  // while a later strip of level k + 1 still reads them (an odd side's
  // windows reach one row into the next pair of strips).
  Result<void> done(size_t k, std::shared_ptr<const Strip> s) {
    queue(k, s);
    if (k + 1 >= levels_.size()) return {};
    const size_t have = s->first + s->count;
    held_[k].push_back(std::move(s));
    const size_t strips = (levels_[k + 1].height + tile() - 1) / tile();
    while (made_[k] < strips && rows_for(k, made_[k]).second <= have) {
      std::vector<RowsView> views;
      for (const auto& h : held_[k]) views.push_back({&h->samples, h->first, h->count});
      KX_RETURN_IF_ERROR(reduce(k, made_[k], views));
    }
    const size_t keep_from = made_[k] < strips ? rows_for(k, made_[k]).first : have;
    std::erase_if(held_[k], [&](const auto& h) { return h->first + h->count <= keep_from; });
    return {};
  }

  const std::vector<LevelShape>& levels_;
  size_t bands_;
  kxraster::DataType type_;
  LevelNodata nodata_;
  bool nearest_;
  Spill& spill_;
  std::vector<std::vector<std::shared_ptr<const Strip>>> held_;
  std::vector<size_t> made_;  // strips of level k + 1 made from level k
  std::vector<std::vector<std::pair<uint64_t, uint64_t>>> spans_;
  std::vector<Job> pending_;
};

}  // namespace

Result<std::vector<std::vector<std::pair<uint64_t, uint64_t>>>> stream_overviews(
    const std::vector<LevelShape>& levels, size_t bands, kxraster::DataType type, const RowReader* rows,
    const kxraster::RasterData* whole, const LevelNodata& nodata, bool nearest, Spill& spill) {
  if (levels.size() < 2) return std::vector<std::vector<std::pair<uint64_t, uint64_t>>>(levels.size());
  Builder b(levels, bands, type, nodata, nearest, spill);
  const size_t T = b.tile();
  const LevelShape& top = levels[0];
  if (!rows) {
    // Every row is at hand: each strip of the first overview is made at once.
    const RowsView view{whole, 0, top.height};
    const size_t strips = (levels[1].height + T - 1) / T;
    for (size_t j = 0; j < strips; ++j) {
      KX_RETURN_IF_ERROR(b.reduce(0, j, std::span<const RowsView>(&view, 1)));
      KX_RETURN_IF_ERROR(b.flush(false));
    }
  } else {
    // Two tile rows of the raster at a time make (about) one of the first
    // overview. Rows that are read are encoded here too, so that they are
    // read once.
    std::shared_ptr<Strip> buffer;
    for (size_t y0 = 0; y0 < top.height; y0 += 2 * T) {
      const size_t n = std::min(2 * T, top.height - y0);
      // The chunks of the last rows read are encoded by now: their storage
      // is taken again unless a queued chunk or a later overview row still
      // holds it.
      if (!buffer || buffer.use_count() > 1) buffer = std::make_shared<Strip>();
      KX_RETURN_IF_ERROR((*rows)(y0, n, buffer->samples));
      if (buffer->samples.data_type() != type || buffer->samples.len() != n * top.width * bands)
        return kxbase::Err(Error::invalid_data("the rows read for the overviews do not match the raster"));
      buffer->first = y0;
      buffer->count = n;
      KX_RETURN_IF_ERROR(b.arrived(0, buffer));
      KX_RETURN_IF_ERROR(b.flush(false));
    }
  }
  KX_RETURN_IF_ERROR(b.flush(true));
  return b.take_spans();
}

}  // namespace gorvex::gtiff_write
