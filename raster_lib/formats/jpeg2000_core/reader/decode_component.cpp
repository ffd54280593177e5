#include "raster_lib/formats/jpeg2000_core/reader/decode_component.h"

#include <cstdio>
#include <new>
#include <stdexcept>

#include "raster_lib/formats/jpeg2000_core/reader/decode_memory.h"
#include "raster_lib/formats/jpeg2000_core/reader/multi_layer.h"
#include "raster_lib/formats/jpeg2000_core/reader/packet_decoder.h"
#include "raster_lib/formats/jpeg2000_core/reader/single_layer.h"

namespace kxraster::formats::jpeg2000_core {

ComponentFormat component_format(const GeoJp2& image, uint64_t component) {
  if (component < image.siz.components.size()) {
    const SizComponent& c = image.siz.components[component];
    return {c.bit_depth(), c.is_signed()};
  }
  return {image.bit_depth, image.is_signed};
}

DecodePath choose_decode_path(const GeoJp2& image) {
  if (image.legacy_layout) return DecodePath::SingleBlock;
  if (image.cod.layers >= 2 && check_multi_layer_limits(image).ok()) return DecodePath::MultiLayer;
  return DecodePath::Standard;
}

Jp2Result<std::vector<int32_t>> decode_component_with_env(const GeoJp2& image, uint16_t component,
                                                          const EnvSnapshot& env, uint8_t fraction_bits) {
  if (component >= image.components)
    return kxbase::Err(Jp2Error::component_out_of_range(component, image.components));

  const ComponentFormat f = component_format(image, component);
  const Cod& cod = image.cod;
  // Each line is written with one call so that lines of components decoded
  // at the same time do not mix.
  if (env.debug_component_meta)
    std::fprintf(stderr,
                 "[decode_component_meta] component=%u bits=%u signed=%s image_bits=%u image_signed=%s "
                 "mc_transform=%u\n",
                 unsigned(component), f.bit_depth, f.is_signed ? "true" : "false", unsigned(image.bit_depth),
                 image.is_signed ? "true" : "false", unsigned(cod.mct));
  // The path trace goes with the component trace: a normal read prints nothing.
  if (env.debug_component_meta)
    std::fprintf(stderr, "[decode_component] component=%u has_explicit_precincts=%s num_layers=%u scod=0x%02X\n",
               unsigned(component), cod.has_precinct_sizes() ? "true" : "false", unsigned(cod.layers),
               unsigned(cod.scod));

  switch (choose_decode_path(image)) {
    case DecodePath::SingleBlock:
      if (env.debug_component_meta)
        std::fprintf(stderr,
                   "[decode_component] -> taking decode_component_single_layer path (single-layer, implicit "
                   "precincts)\n");
      return decode_component_single_layer(image, component, env);
    case DecodePath::MultiLayer:
      if (env.debug_component_meta)
        std::fprintf(stderr, "[decode_component] -> taking decode_component_v2 path (multi-layer)\n");
      return decode_component_v2(image, component, env);
    case DecodePath::Standard:
      break;
  }
  if (env.debug_component_meta) std::fprintf(stderr, "[decode_component] -> taking decode_component_proper path\n");
  return decode_component_proper(image, component, env, fraction_bits);
}

Jp2Result<std::vector<int32_t>> GeoJp2::decode_component(uint16_t component) const {
  try {
    const EnvSnapshot env = EnvSnapshot::read();
    KX_RETURN_IF_ERROR(check_decode_memory(*this, decode_component_bytes(*this), physical_memory_bytes()));
    return decode_component_with_env(*this, component, env);
  } catch (const std::bad_alloc&) {
    return kxbase::Err(out_of_memory_error(*this));
  } catch (const std::length_error&) {
    return kxbase::Err(out_of_memory_error(*this));
  }
}

}  // namespace kxraster::formats::jpeg2000_core
