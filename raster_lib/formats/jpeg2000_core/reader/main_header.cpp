#include "raster_lib/formats/jpeg2000_core/reader/main_header.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "raster_lib/formats/jpeg2000_core/codestream/legacy_mark.h"
#include "raster_lib/formats/jpeg2000_core/types/big_endian.h"

namespace kxraster::formats::jpeg2000_core {

namespace {

std::string hex4(uint16_t code) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", code);
  return buf;
}

Jp2Error invalid(uint64_t offset, std::string message) { return Jp2Error::invalid_codestream(offset, std::move(message)); }

uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// A COM body (Rcme, then the text) that is the single-block layout mark.
bool is_legacy_layout_mark(std::span<const uint8_t> body) {
  if (body.size() < 2 || load_be16(body.data()) != 1) return false;
  const std::string_view text(reinterpret_cast<const char*>(body.data() + 2), body.size() - 2);
  return text == kLegacyLayoutMark;
}

}  // namespace

Jp2Result<std::vector<MarkerSegment>> scan_main_header(std::span<const uint8_t> cs) {
  std::vector<MarkerSegment> segments;
  segments.push_back(MarkerSegment{marker::kSoc, 0, {}});
  const uint64_t size = cs.size();
  uint64_t i = 2;
  while (i < size) {
    if (cs[i] != 0xFF) {
      ++i;
      continue;
    }
    if (i + 1 >= size) break;
    const uint16_t code = static_cast<uint16_t>(0xFF00 | cs[i + 1]);
    if (code == marker::kSoc || code == marker::kSod || code == marker::kEoc) {
      segments.push_back(MarkerSegment{code, i, {}});
      if (code == marker::kSod) break;
      i += 2;
      continue;
    }
    if (size - i < 4) break;
    const uint64_t length = load_be16(cs.data() + i + 2);
    if (length < 2 || i + 2 + length > size)
      return kxbase::Err(invalid(i + 2, "Marker 0x" + hex4(code) + " has invalid length " + std::to_string(length)));
    segments.push_back(MarkerSegment{code, i, {cs.begin() + static_cast<std::ptrdiff_t>(i + 4),
                                               cs.begin() + static_cast<std::ptrdiff_t>(i + 2 + length)}});
    i += 2 + length;
  }
  return segments;
}

uint64_t tiles_across(const Siz& s) {
  if (s.xtsiz == 0 || s.xsiz <= s.xtosiz) return 0;
  return ceil_div(uint64_t{s.xsiz} - s.xtosiz, s.xtsiz);
}

uint64_t tiles_down(const Siz& s) {
  if (s.ytsiz == 0 || s.ysiz <= s.ytosiz) return 0;
  return ceil_div(uint64_t{s.ysiz} - s.ytosiz, s.ytsiz);
}

Jp2Result<void> check_image_limits(const GeoJp2& image, uint64_t codestream_length) {
  const Siz& s = image.siz;
  if (image.width == 0 || image.height == 0 || image.components == 0 || s.components.empty())
    return kxbase::Err(Jp2Error::invalid_dimensions(image.width, image.height, image.components));
  if (s.xtsiz == 0 || s.ytsiz == 0)
    return kxbase::Err(invalid(0, "Tile size " + std::to_string(s.xtsiz) + "\u00d7" + std::to_string(s.ytsiz) +
                                      " must not be zero"));
  if (s.xsiz <= s.xosiz || s.ysiz <= s.yosiz)
    return kxbase::Err(invalid(0, "Image area from (" + std::to_string(s.xosiz) + ", " + std::to_string(s.yosiz) +
                                      ") to (" + std::to_string(s.xsiz) + ", " + std::to_string(s.ysiz) + ") is empty"));
  if (s.xtosiz > s.xosiz || s.ytosiz > s.yosiz || uint64_t{s.xtosiz} + s.xtsiz <= s.xosiz ||
      uint64_t{s.ytosiz} + s.ytsiz <= s.yosiz)
    return kxbase::Err(invalid(0, "Tile grid offset (" + std::to_string(s.xtosiz) + ", " + std::to_string(s.ytosiz) +
                                      ") does not cover the image offset (" + std::to_string(s.xosiz) + ", " +
                                      std::to_string(s.yosiz) + ")"));
  for (size_t c = 0; c < s.components.size(); ++c)
    if (s.components[c].xrsiz == 0 || s.components[c].yrsiz == 0)
      return kxbase::Err(invalid(0, "Component " + std::to_string(c) + " has a zero subsampling factor"));
  const uint64_t tx = tiles_across(s), ty = tiles_down(s);
  // Both counts are below 2^32, so the product fits.
  if (tx * ty > image_limits::kMaxTiles)
    return kxbase::Err(invalid(0, "Tile grid of " + std::to_string(tx) + "\u00d7" + std::to_string(ty) +
                                      " tiles exceeds the limit of " + std::to_string(image_limits::kMaxTiles)));

  // The larger of the image header's and the SIZ grid's sample counts.
  // Each factor is below 2^32 and the components below 2^16, so the
  // products are computed in 128 bits without overflow.
  const unsigned __int128 header_area = static_cast<unsigned __int128>(image.width) * image.height;
  const unsigned __int128 grid_area =
      static_cast<unsigned __int128>(uint64_t{s.xsiz} - s.xosiz) * (uint64_t{s.ysiz} - s.yosiz);
  const uint64_t components = std::max<uint64_t>(image.components, s.components.size());
  const unsigned __int128 samples = std::max(header_area, grid_area) * components;
  if (samples > image_limits::kMaxSamples)
    return kxbase::Err(Jp2Error::invalid_dimensions(image.width, image.height, image.components));
  if (samples > static_cast<unsigned __int128>(codestream_length) * image_limits::kMaxSamplesPerByte)
    return kxbase::Err(invalid(0, "Image of " + std::to_string(static_cast<uint64_t>(samples)) +
                                      " samples cannot be coded in a codestream of " +
                                      std::to_string(codestream_length) + " bytes"));
  return {};
}

Jp2Result<GeoJp2> build_from_codestream(std::vector<uint8_t> codestream, const std::optional<ImageHeader>& image_header,
                                        const std::optional<ColourSpec>& colour_spec,
                                        std::optional<geo_meta::CrsInfo> georeferencing) {
  if (codestream.size() < 2 || codestream[0] != 0xFF || codestream[1] != 0x4F)
    return kxbase::Err(invalid(0, "Missing SOC marker"));
  KX_ASSIGN_OR_RETURN(std::vector<MarkerSegment> segments, scan_main_header(codestream));

  std::optional<Siz> siz;
  std::optional<Cod> cod;
  std::optional<Qcd> qcd;
  const MarkerSegment* poc_segment = nullptr;
  bool legacy_layout = false;
  bool in_main_header = true;  // the scan also lists the first tile-part header
  for (const MarkerSegment& m : segments) {
    switch (m.code) {
      case marker::kSot: in_main_header = false; break;
      case marker::kCom:
        if (in_main_header && is_legacy_layout_mark(m.body)) legacy_layout = true;
        break;
      case marker::kSiz: {
        KX_ASSIGN_OR_RETURN(Siz s, Siz::parse(m.body));
        siz = std::move(s);
        break;
      }
      case marker::kCod: {
        KX_ASSIGN_OR_RETURN(Cod c, Cod::parse(m.body));
        cod = std::move(c);
        break;
      }
      case marker::kQcd: {
        KX_ASSIGN_OR_RETURN(Qcd q, Qcd::parse(m.body));
        qcd = std::move(q);
        break;
      }
      case marker::kPoc: poc_segment = &m; break;
      default: break;
    }
  }

  GeoJp2 g;
  g.legacy_layout = legacy_layout;
  if (!siz) {
    if (!image_header) return kxbase::Err(invalid(0, "Missing SIZ marker"));
    Siz s;
    s.xsiz = s.xtsiz = image_header->width;
    s.ysiz = s.ytsiz = image_header->height;
    // 255 means "depths vary" and names no depth; it is read as signed 1-bit.
    const uint8_t ssiz = image_header->bits_per_component == 255 ? 0x80 : image_header->bits_per_component;
    s.components.assign(image_header->components, SizComponent{ssiz, 1, 1});
    siz = std::move(s);
  }
  g.siz = std::move(*siz);

  if (image_header && image_header->components != g.siz.components.size())
    // Decoders index the SIZ components by the image's component count; a
    // file whose two counts differ is refused rather than read past its SIZ.
    return kxbase::Err(Jp2Error::invalid_box(
        "ihdr", "image header lists " + std::to_string(image_header->components) + " components, the codestream " +
                    std::to_string(g.siz.components.size())));
  if (image_header) {
    g.width = image_header->width;
    g.height = image_header->height;
    g.components = image_header->components;
  } else {
    g.width = g.siz.xsiz > g.siz.xosiz ? g.siz.xsiz - g.siz.xosiz : 0;
    g.height = g.siz.ysiz > g.siz.yosiz ? g.siz.ysiz - g.siz.yosiz : 0;
    g.components = static_cast<uint16_t>(g.siz.components.size());
  }

  if (cod) {
    g.cod = std::move(*cod);
  } else {
    g.cod = Cod{};
    g.cod.scod = 0;
    g.cod.progression = ProgressionOrder::Lrcp;
    g.cod.layers = 1;
    g.cod.mct = g.components == 3 ? 1 : 0;
    g.cod.levels = 5;
    g.cod.xcb = g.cod.ycb = 4;
    g.cod.code_block_style = 0;
    g.cod.transform = 1;
  }

  if (qcd) {
    g.qcd = std::move(*qcd);
  } else {
    if (g.siz.components.empty())
      return kxbase::Err(invalid(0, "No QCD marker and no components to derive a default quantisation from"));
    // Five levels whatever the COD says, as the writer's default table.
    g.qcd = Qcd::no_quantisation(5, g.siz.components[0].bit_depth());
  }

  if (poc_segment) {
    KX_ASSIGN_OR_RETURN(Poc p, Poc::parse(poc_segment->body, static_cast<uint16_t>(g.siz.components.size())));
    g.poc = std::move(p);
  }

  if (colour_spec && colour_spec->enum_cs)
    g.color_space = color_space_from_enum_cs(*colour_spec->enum_cs);
  else
    g.color_space = g.components == 1 ? ColorSpace::Greyscale : ColorSpace::MultiBand;

  if (!g.siz.components.empty()) {
    g.bit_depth = g.siz.components[0].bit_depth();
    g.is_signed = g.siz.components[0].is_signed();
  } else {
    g.bit_depth = 8;
    g.is_signed = false;
  }

  KX_RETURN_IF_ERROR(check_image_limits(g, codestream.size()));
  g.georeferencing = std::move(georeferencing);
  g.codestream = std::move(codestream);
  return g;
}

}  // namespace kxraster::formats::jpeg2000_core
