#include "core/tiles/source.h"

#include <string>

#include "core/http/options.h"
#include "core/range_reader.h"

namespace gorvex::tiles {

Source Source::memory(std::vector<uint8_t> bytes) { return Source(memory_source(std::move(bytes)), Kind::Memory); }

Result<std::pair<Source, std::optional<vfs::LocalPath>>> Source::open(std::string_view path) {
  const vfs::Location loc = vfs::Location::parse(path);
  using Out = std::pair<Source, std::optional<vfs::LocalPath>>;
  if (const auto* local = loc.local()) {
    KX_ASSIGN_OR_RETURN(std::shared_ptr<ByteSource> file, file_source(local->path));
    return Out(Source(std::move(file), Kind::File), std::nullopt);
  }
  if (loc.is_remote()) {
    const http::Remote remote = loc.http() ? http::Remote::http(loc.http()->url)
                                           : http::Remote::s3(loc.s3()->bucket, loc.s3()->key);
    KX_ASSIGN_OR_RETURN(http::RangeReader reader, http::RangeReader::open_with(remote, http::HttpOptions::from_env()));
    return Out(Source(reader.as_source(), Kind::Remote), std::nullopt);
  }
  // A zip member: extracted into a temporary directory that the caller keeps
  // for as long as it reads (dropping `copy` on failure deletes it).
  KX_ASSIGN_OR_RETURN(vfs::LocalPath copy, vfs::resolve_location(loc));
  KX_ASSIGN_OR_RETURN(std::shared_ptr<ByteSource> file, file_source(copy.path));
  return Out(Source(std::move(file), Kind::File), std::move(copy));
}

Result<std::vector<uint8_t>> Source::read_at(uint64_t offset, uint64_t length) const {
  if (offset + length < offset || offset + length > bytes_->size())
    return kxbase::Err(Error::invalid_data("read of " + std::to_string(length) + " bytes at " +
                                           std::to_string(offset) + " is past the end of the file"));
  std::vector<uint8_t> out(length);
  KX_RETURN_IF_ERROR(bytes_->read_exact_at(offset, out));
  return out;
}

Result<void> Source::prefetch(std::span<const Extent> extents) const {
  if (kind_ != Kind::Remote || extents.empty()) return {};
  return bytes_->prefetch(extents);
}

}  // namespace gorvex::tiles
