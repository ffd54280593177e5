#include "vector_lib/crs_services.h"

#include <atomic>
#include <mutex>

namespace kxvector::crs_services {

namespace {

Services g_services;
std::atomic<bool> g_installed{false};
std::once_flag g_once;
std::atomic<ProjjsonWriter> g_projjson{nullptr};
std::atomic<CodeRule> g_code_rule{nullptr};
std::atomic<PrjWriter> g_prj_writer{nullptr};

const Services* services() { return g_installed.load(std::memory_order_acquire) ? &g_services : nullptr; }

}  // namespace

void install(const Services& s) {
  std::call_once(g_once, [&] {
    g_services = s;
    g_installed.store(true, std::memory_order_release);
  });
}

std::optional<uint32_t> epsg_from_srs_reference(std::string_view text) {
  const Services* s = services();
  return s && s->epsg_from_srs_reference ? s->epsg_from_srs_reference(text) : std::nullopt;
}

std::optional<std::string> ogc_wkt_from_epsg(uint32_t code) {
  const Services* s = services();
  return s && s->ogc_wkt_from_epsg ? s->ogc_wkt_from_epsg(code) : std::nullopt;
}

std::optional<uint32_t> epsg_from_wkt_lenient(std::string_view wkt) {
  const Services* s = services();
  return s && s->epsg_from_wkt_lenient ? s->epsg_from_wkt_lenient(wkt) : std::nullopt;
}

std::optional<std::string> crs_name_from_epsg(uint32_t code) {
  const Services* s = services();
  return s && s->crs_name_from_epsg ? s->crs_name_from_epsg(code) : std::nullopt;
}

bool is_geographic_epsg(uint32_t code) {
  const Services* s = services();
  return s && s->is_geographic_epsg ? s->is_geographic_epsg(code) : false;
}

void install_projjson_writer(ProjjsonWriter writer) { g_projjson.store(writer, std::memory_order_release); }

std::optional<std::string> projjson_of(const Layer& layer) {
  const ProjjsonWriter w = g_projjson.load(std::memory_order_acquire);
  return w ? w(layer) : std::nullopt;
}

void install_code_rule(CodeRule rule) { g_code_rule.store(rule, std::memory_order_release); }

std::optional<uint32_t> written_epsg(const Layer& layer) {
  if (!layer.crs) return std::nullopt;
  if (const CodeRule rule = g_code_rule.load(std::memory_order_acquire)) return rule(layer);
  if (layer.crs->epsg) return layer.crs->epsg;
  return layer.crs->wkt ? epsg_from_wkt_lenient(*layer.crs->wkt) : std::nullopt;
}

void install_prj_writer(PrjWriter writer) { g_prj_writer.store(writer, std::memory_order_release); }

std::optional<std::string> prj_of(const Layer& layer) {
  if (!layer.crs) return std::nullopt;
  if (const PrjWriter writer = g_prj_writer.load(std::memory_order_acquire)) return writer(layer);
  if (layer.crs->wkt) return *layer.crs->wkt;
  if (layer.crs->epsg) return ogc_wkt_from_epsg(*layer.crs->epsg);
  return std::nullopt;
}

namespace {
std::atomic<CoordSysWriter> g_coordsys_writer{nullptr};
}  // namespace

void install_coordsys_writer(CoordSysWriter writer) { g_coordsys_writer.store(writer, std::memory_order_release); }

std::optional<std::string> coordsys_of(const Layer& layer) {
  if (!layer.crs) return std::nullopt;
  const CoordSysWriter writer = g_coordsys_writer.load(std::memory_order_acquire);
  return writer ? writer(layer) : std::nullopt;
}

namespace {
std::atomic<CoordSysReader> g_coordsys_reader{nullptr};
std::atomic<NorthingFirst> g_northing_first{nullptr};
}  // namespace

void install_northing_first(NorthingFirst rule) { g_northing_first.store(rule, std::memory_order_release); }

bool counts_northing_first(uint32_t code) {
  const NorthingFirst rule = g_northing_first.load(std::memory_order_acquire);
  return rule != nullptr && rule(code);
}

void install_coordsys_reader(CoordSysReader reader) { g_coordsys_reader.store(reader, std::memory_order_release); }

CoordSysCrs crs_of_coordsys(std::string_view clause) {
  const CoordSysReader reader = g_coordsys_reader.load(std::memory_order_acquire);
  if (reader == nullptr) return {};
  return CoordSysCrs{true, reader(clause)};
}

GeoResult<Layer> prepare_wgs84_layer(const Layer& layer) {
  if (!layer.crs || (!layer.crs->epsg && !layer.crs->wkt) || layer.crs->epsg == 4326u) return layer;
  const Services* s = services();
  // Without the projection engine, refuse rather than write coordinates that
  // readers would take for longitudes and latitudes.
  if (!s || !s->layer_to_wgs84)
    return kxbase::Err(GeoError::projection("reprojection of the layer to EPSG:4326 is not available"));
  return s->layer_to_wgs84(layer);
}

}  // namespace kxvector::crs_services
