#include "raster_lib/formats/jpeg2000_core/reader/open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "base/utf8.h"
#include "raster_lib/formats/jpeg2000_core/boxes/box_types.h"
#include "raster_lib/formats/jpeg2000_core/geo_meta/geojp2_reader.h"
#include "raster_lib/formats/jpeg2000_core/geo_meta/gmljp2_reader.h"

namespace kxraster::formats::jpeg2000_core {

namespace {

// The whole file, read in large blocks.
Jp2Result<std::vector<uint8_t>> read_whole_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kxbase::Err(Jp2Error(kxbase::IoError::last_os_error()));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return kxbase::Err(Jp2Error(kxbase::IoError::last_os_error()));
  if (S_ISDIR(st.st_mode)) return kxbase::Err(Jp2Error(kxbase::IoError::from_errno(EISDIR)));
  // A regular file is read straight into a buffer of its size; whatever
  // follows (a file still growing, or a pipe) is appended block by block.
  std::vector<uint8_t> data(S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0);
  size_t filled = 0;
  while (filled < data.size()) {
    const ssize_t n = ::read(fd, data.data() + filled, data.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kxbase::Err(Jp2Error(kxbase::IoError::last_os_error()));
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  data.resize(filled);
  uint8_t block[65536];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kxbase::Err(Jp2Error(kxbase::IoError::last_os_error()));
    if (n == 0) break;
    data.insert(data.end(), block, block + n);
  }
  return data;
}

bool is_geojp2_uuid(std::span<const uint8_t, 16> uuid) {
  return std::equal(uuid.begin(), uuid.end(), geo_meta::kGeoJp2Uuid.begin());
}

// One box of the walk; `owned` is the top-level box whose payload may be
// moved out, null for boxes inside a superbox.
Jp2Result<void> visit(uint32_t type, std::span<const uint8_t> payload, RawBox* owned, int depth, BoxMetadata& out);

Jp2Result<void> visit_children(uint32_t type, std::span<const uint8_t> payload, int depth, BoxMetadata& out) {
  if (depth >= kMaxBoxNesting)
    return kxbase::Err(Jp2Error::invalid_box(box_type_text(type), "boxes nested more than " +
                                                                      std::to_string(kMaxBoxNesting) + " levels deep"));
  KX_ASSIGN_OR_RETURN(std::vector<BoxView> kids, BoxReader::sub_box_views(payload));
  for (const BoxView& k : kids) KX_RETURN_IF_ERROR(visit(k.type, k.payload, nullptr, depth + 1, out));
  return {};
}

Jp2Result<void> visit(uint32_t type, std::span<const uint8_t> payload, RawBox* owned, int depth, BoxMetadata& out) {
  switch (type) {
    case box::kAssociation:
    case box::kJp2Header:
      return visit_children(type, payload, depth, out);
    case box::kImageHeader: {
      KX_ASSIGN_OR_RETURN(ImageHeader h, ImageHeader::parse(payload));
      out.image_header = h;
      return {};
    }
    case box::kColourSpec: {
      KX_ASSIGN_OR_RETURN(ColourSpec c, ColourSpec::parse(payload));
      out.colour_spec = std::move(c);
      return {};
    }
    case box::kCodestream:
      if (owned)
        out.codestream = std::move(owned->payload);
      else
        out.codestream.emplace(payload.begin(), payload.end());
      return {};
    case box::kUuid: {
      if (payload.size() < 16) return kxbase::Err(Jp2Error::invalid_box("uuid", "UUID box too short"));
      if (!is_geojp2_uuid(payload.first<16>())) return {};
      KX_ASSIGN_OR_RETURN(geo_meta::CrsInfo g, geo_meta::parse_geojp2_payload(payload.subspan(16)));
      out.georeferencing = std::move(g);
      return {};
    }
    case box::kXml: {
      const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
      if (kxbase::is_valid_utf8(text)) out.xml.emplace_back(text);
      return {};
    }
    default:
      return {};
  }
}

}  // namespace

Jp2Result<void> collect_metadata_from_boxes(std::vector<RawBox>& boxes, BoxMetadata& out) {
  for (RawBox& b : boxes) KX_RETURN_IF_ERROR(visit(b.type, b.payload, &b, 0, out));
  return {};
}

Jp2Result<GeoJp2> GeoJp2::open(const std::string& path) {
  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> file, read_whole_file(path));
  if (file.size() >= 2 && file[0] == 0xFF && file[1] == 0x4F)
    return build_from_codestream(std::move(file), std::nullopt, std::nullopt, std::nullopt);

  std::vector<RawBox> boxes;
  {
    BoxReader reader(std::move(file));
    KX_ASSIGN_OR_RETURN(boxes, reader.read_all());
  }  // the file buffer goes here; the boxes hold their own payloads
  if (boxes.empty()) return kxbase::Err(Jp2Error::not_jp2("empty file"));
  KX_RETURN_IF_ERROR(validate_signature(boxes.front()));

  BoxMetadata meta;
  KX_RETURN_IF_ERROR(collect_metadata_from_boxes(boxes, meta));
  boxes.clear();
  if (!meta.georeferencing) {
    for (const std::string& text : meta.xml) {
      if (auto g = geo_meta::parse_gmljp2_xml_payload(text)) {
        meta.georeferencing = std::move(g);
        break;
      }
    }
  }
  if (!meta.image_header) return kxbase::Err(Jp2Error::invalid_box("jp2h", "Missing ihdr sub-box"));
  if (!meta.codestream) return kxbase::Err(Jp2Error::invalid_box("jp2c", "Missing codestream box"));
  return build_from_codestream(std::move(*meta.codestream), meta.image_header, meta.colour_spec,
                               std::move(meta.georeferencing));
}

}  // namespace kxraster::formats::jpeg2000_core
