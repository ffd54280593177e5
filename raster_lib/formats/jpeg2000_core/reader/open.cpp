#include "raster_lib/formats/jpeg2000_core/reader/open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "base/stack_room.h"
#include "base/utf8.h"
#include "base/xml_encoding.h"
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

// What the walk finds; the codestream stays a view into the file until the
// walk is over.
struct Found {
  std::optional<ImageHeader> image_header;
  std::optional<ColourSpec> colour_spec;
  std::optional<geo_meta::CrsInfo> georeferencing;
  std::vector<std::string> xml;
  std::optional<std::span<const uint8_t>> codestream;
};

Jp2Result<void> visit(const BoxView& b, int depth, Found& out);

Jp2Result<void> visit_children(const BoxView& parent, int depth, Found& out) {
  if (depth >= kMaxBoxNesting || !kxbase::stack_has_room())
    return kxbase::Err(Jp2Error::invalid_box(box_type_text(parent.type), "boxes nested more than " +
                                                                             std::to_string(kMaxBoxNesting) +
                                                                             " levels deep"));
  KX_ASSIGN_OR_RETURN(std::vector<BoxView> kids, BoxReader::sub_box_views(parent.payload));
  for (const BoxView& k : kids) KX_RETURN_IF_ERROR(visit(k, depth + 1, out));
  return {};
}

Jp2Result<void> visit(const BoxView& b, int depth, Found& out) {
  switch (b.type) {
    case box::kAssociation:
    case box::kJp2Header:
      return visit_children(b, depth, out);
    case box::kImageHeader: {
      KX_ASSIGN_OR_RETURN(ImageHeader h, ImageHeader::parse(b.payload));
      out.image_header = h;
      return {};
    }
    case box::kColourSpec: {
      KX_ASSIGN_OR_RETURN(ColourSpec c, ColourSpec::parse(b.payload));
      out.colour_spec = std::move(c);
      return {};
    }
    case box::kCodestream:
      out.codestream = b.payload;
      return {};
    case box::kUuid: {
      if (b.payload.size() < 16) return kxbase::Err(Jp2Error::invalid_box("uuid", "UUID box too short"));
      if (!is_geojp2_uuid(b.payload.first<16>())) return {};
      KX_ASSIGN_OR_RETURN(geo_meta::CrsInfo g, geo_meta::parse_geojp2_payload(b.payload.subspan(16)));
      out.georeferencing = std::move(g);
      return {};
    }
    case box::kXml: {
      const std::string_view text(reinterpret_cast<const char*>(b.payload.data()), b.payload.size());
      // Kept as UTF-8 in the encoding the box declares (UTF-16 among them);
      // a box that is not text in a known encoding is passed over.
      auto utf8 = kxbase::xml_to_utf8(std::string(text), kxbase::InvalidUtf8::Refuse);
      if (utf8.ok()) out.xml.push_back(std::move(utf8).value());
      return {};
    }
    default:
      return {};
  }
}

Jp2Result<void> walk(const std::vector<BoxView>& boxes, Found& out) {
  for (const BoxView& b : boxes) KX_RETURN_IF_ERROR(visit(b, 0, out));
  return {};
}

}  // namespace

Jp2Result<void> collect_metadata_from_boxes(const std::vector<RawBox>& boxes, BoxMetadata& out) {
  std::vector<BoxView> views;
  views.reserve(boxes.size());
  for (const RawBox& b : boxes) views.push_back(BoxView{b.payload, b.offset, b.type});
  Found found;
  KX_RETURN_IF_ERROR(walk(views, found));
  if (found.image_header) out.image_header = found.image_header;
  if (found.colour_spec) out.colour_spec = std::move(found.colour_spec);
  if (found.georeferencing) out.georeferencing = std::move(found.georeferencing);
  for (std::string& x : found.xml) out.xml.push_back(std::move(x));
  if (found.codestream) out.codestream.emplace(found.codestream->begin(), found.codestream->end());
  return {};
}

Jp2Result<GeoJp2> GeoJp2::open(const std::string& path) {
  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> file, read_whole_file(path));
  return from_file_bytes(std::move(file));
}

Jp2Result<GeoJp2> GeoJp2::from_file_bytes(std::vector<uint8_t> file) {
  if (file.size() >= 2 && file[0] == 0xFF && file[1] == 0x4F)
    return build_from_codestream(std::move(file), std::nullopt, std::nullopt, std::nullopt);

  BoxReader reader(std::move(file));
  KX_ASSIGN_OR_RETURN(std::vector<BoxView> boxes, reader.read_all_views());
  if (boxes.empty()) return kxbase::Err(Jp2Error::not_jp2("empty file"));
  KX_RETURN_IF_ERROR(validate_signature(boxes.front()));

  Found found;
  KX_RETURN_IF_ERROR(walk(boxes, found));
  if (!found.georeferencing) {
    for (const std::string& text : found.xml) {
      if (auto g = geo_meta::parse_gmljp2_xml_payload(text)) {
        found.georeferencing = std::move(g);
        break;
      }
    }
  }
  if (!found.image_header) return kxbase::Err(Jp2Error::invalid_box("jp2h", "Missing ihdr sub-box"));
  if (!found.codestream) return kxbase::Err(Jp2Error::invalid_box("jp2c", "Missing codestream box"));

  // The codestream is cut out of the file buffer in place: a large file is
  // never held twice.
  const std::span<const uint8_t> cs = *found.codestream;
  std::vector<uint8_t> bytes = reader.take_buffer();  // moving keeps the storage the views point into
  const size_t start = static_cast<size_t>(cs.data() - bytes.data());
  const size_t length = cs.size();
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(start));
  bytes.resize(length);
  return build_from_codestream(std::move(bytes), found.image_header, found.colour_spec, std::move(found.georeferencing));
}

}  // namespace kxraster::formats::jpeg2000_core
