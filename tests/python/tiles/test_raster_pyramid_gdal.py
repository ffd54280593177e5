"""The highest level of a raster tile pyramid against GDAL's MBTiles writer
(through rasterio, a black box) on the same source: the zoom level chosen,
the tiles written, the bounds row and the pixels of every tile. GDAL writes
no lower levels without a separate overview build, so only the highest
level is compared; sqlite3 reads both files, Pillow decodes the tiles."""
import io
import sqlite3

import numpy as np
import pytest

import _gorvex

rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) writes the reference MBTiles")
PIL = pytest.importorskip("PIL", reason="Pillow decodes the tiles")
from PIL import Image  # noqa: E402
from rasterio.shutil import copy as rio_copy  # noqa: E402
from rasterio.transform import from_origin  # noqa: E402

# name: (crs, geotransform, rows, cols): a projected source to reproject,
# a geographic one and one already in web mercator, all off the tile grid.
SOURCES = {
    "utm": ("EPSG:32632", from_origin(450000, 5100000, 30, 30), 300, 400),
    "geographic": ("EPSG:4326", from_origin(5.13, 47.3, 0.0021, 0.0021), 350, 300),
    "mercator": ("EPSG:3857", from_origin(1000000, 6000000, 150, 150), 256, 300),
}


def highest_level(path):
    with sqlite3.connect(path) as c:
        meta = dict(c.execute("select name, value from metadata").fetchall())
        z = c.execute("select max(zoom_level) from tiles").fetchone()[0]
        tiles = {(x, y): np.asarray(Image.open(io.BytesIO(data)).convert("RGBA")).astype(int)
                 for x, y, data in c.execute("select tile_column, tile_row, tile_data from tiles where zoom_level=?", (z,))}
    return z, meta, tiles


@pytest.mark.parametrize("name", list(SOURCES))
def test_highest_level_equals_gdals_mbtiles(tmp_path, name):
    crs, transform, rows, cols = SOURCES[name]
    arr = np.random.default_rng(len(name)).integers(0, 256, (3, rows, cols)).astype("uint8")
    src = tmp_path / "src.tif"
    with rasterio.open(src, "w", driver="GTiff", width=cols, height=rows, count=3, dtype="uint8", crs=crs,
                       transform=transform) as d:
        d.write(arr)
    rio_copy(str(src), str(tmp_path / "gdal.mbtiles"), driver="MBTiles")
    _gorvex.write_raster(_gorvex.open_raster(str(src)), str(tmp_path / "ours.mbtiles"))
    gz, gmeta, gtiles = highest_level(tmp_path / "gdal.mbtiles")
    oz, ometa, otiles = highest_level(tmp_path / "ours.mbtiles")
    assert oz == gz and int(ometa["maxzoom"]) == gz
    np.testing.assert_allclose([float(v) for v in ometa["bounds"].split(",")],
                               [float(v) for v in gmeta["bounds"].split(",")], rtol=0, atol=1e-9)
    assert otiles.keys() == gtiles.keys()
    for key, theirs in gtiles.items():
        mine = otiles[key]
        np.testing.assert_array_equal(mine[..., 3] > 0, theirs[..., 3] > 0, err_msg=str(key))
        seen = theirs[..., 3] > 0
        assert np.abs(mine[seen][:, :3] - theirs[seen][:, :3]).max() <= 1, key
