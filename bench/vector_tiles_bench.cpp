// Vector tile pyramid writing: one GeoJSON file read with the core's reader
// and written as a PMTiles archive of zooms 0 to MAXZOOM with the core's
// vector tile writer (cutting, encoding and gzip on the worker pool). Driven
// by bench/vector_tiles.py as a whole process, like the peer it is timed
// against.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/drivers/vector/geojson/geojson.h"
#include "core/tiles/vector/output.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s IN.geojson OUT.pmtiles MAXZOOM\n", argv[0]);
    return 2;
  }
  auto layer = gorvex::drivers::geojson::read(argv[1]);
  if (!layer.ok()) {
    std::fprintf(stderr, "%s\n", layer.error().text().c_str());
    return 3;
  }
  kxvector::Layer l = std::move(layer).value();
  if (!l.crs) l.set_crs_epsg(4326);
  gorvex::tiles::TileWriteOptions o;
  o.maxzoom = static_cast<uint8_t>(std::atoi(argv[3]));
  auto r = gorvex::tiles::vector::write_vector(std::span(&l, 1), argv[2], gorvex::formats::VectorDriver::PMTiles, o);
  if (!r.ok()) {
    std::fprintf(stderr, "%s\n", r.error().text().c_str());
    return 4;
  }
  return 0;
}
