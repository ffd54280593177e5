"""A short tour of gorvex on data it makes itself."""
import json
import os
import tempfile

import numpy as np

import gorvex

print("gorvex", gorvex.__version__)
print()
print(f"{'driver':<16} {'kind':<11} {'r':<2}{'w':<3} extensions")
for d in gorvex.drivers():
    print(f"{d['name']:<16} {d['kind']:<11} {'r' if d['read'] else '-':<2}"
          f"{'w' if d['write'] else '-':<3} {', '.join(d['extensions'])}")

with tempfile.TemporaryDirectory(prefix="gorvex-tour-") as tmp:
    # A raster: a small elevation grid in UTM zone 33N, written as a COG and read back.
    rows, cols = np.mgrid[0:256, 0:256]
    dem = (100 + 0.5 * rows + 0.25 * cols).astype("float32")
    raster = gorvex.Raster.from_array(dem, (500000.0, 30.0, 0.0, 5800000.0, 0.0, -30.0),
                                      crs="EPSG:32633", nodata=-9999.0)
    print()
    print(raster)
    cog = os.path.join(tmp, "dem.tif")
    gorvex.write_raster(raster, cog, driver="COG", compress="deflate")
    back = gorvex.open_raster(cog)
    window = back.read(band=1, window=(0, 0, 4, 3))
    print("COG written:", os.path.getsize(cog), "bytes; first rows of a window:")
    print(window)
    summary = gorvex.info(cog, stats=True)
    print("info:", json.dumps(summary)[:200], "...")

    lazy = gorvex.open_raster(cog, lazy=True)
    print("lazy:", lazy, "overview levels:", len(lazy.overviews))

    # Points between CRSs.
    xs, ys = gorvex.transform_points([15.0, 16.0], [52.0, 52.5], "EPSG:4326", "EPSG:32633")
    print()
    print("lon/lat -> UTM 33N:", [(round(float(x), 3), round(float(y), 3)) for x, y in zip(xs, ys)])

    # A vector layer from GeoJSON-like data, written as a Shapefile and as GeoJSON.
    fc = {"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"name": "Berlin", "pop": 3_645_000},
         "geometry": {"type": "Point", "coordinates": [13.405, 52.52]}},
        {"type": "Feature", "properties": {"name": "Hamburg", "pop": 1_841_000},
         "geometry": {"type": "Point", "coordinates": [9.993, 53.551]}},
    ]}
    shp = os.path.join(tmp, "cities.shp")
    gorvex.write_vector(fc, shp, crs="EPSG:4326")
    ds = gorvex.open_vector(shp)
    layer = ds.layers[0] if hasattr(ds, "layers") else ds[0]
    print()
    print(layer)
    utm = layer.to_crs("EPSG:32633")
    gorvex.write_vector(utm, os.path.join(tmp, "cities_utm.geojson"))
    print("layers in", shp, "->", gorvex.list_layers(shp))

    # A point cloud from arrays, written as LAS, read back with a filter and reprojected.
    n = 1000
    cloud = gorvex.PointCloud.from_dict({
        "x": 500000 + np.arange(n) % 40 * 2.5, "y": 5800000 + np.arange(n) // 40 * 2.5,
        "z": np.sin(np.arange(n) / 50.0) * 10, "classification": np.where(np.arange(n) % 3 == 0, 2, 1),
    }, crs="EPSG:32633")
    las = os.path.join(tmp, "points.las")
    cloud.write(las)
    ground = gorvex.read_points(las, classes=[2])
    print()
    print(gorvex.open_points(las), "->", len(ground), "ground points")
    print("in lon/lat:", [round(v, 5) for v in ground.reproject("EPSG:4326").bounds])
