#!/usr/bin/env python3
"""GeoTIFF files made with tifffile (the independent TIFF implementation) for
the raster adapter tests, with what reading each must give.

  adapter_fixtures.py OUTDIR

writes OUTDIR/<name>.tif, OUTDIR/<name>.raw (the expected samples,
band-sequential, little-endian, in the raster's data type) and
OUTDIR/manifest.txt, one line per file, fields separated by tabs:
name, dtype, bands, rows, cols, x_min, y_min, cell_x, cell_y, nodata, epsg
("-" for none), the expected error text ("-" for none), then the metadata
pairs as key=value fields.
"""
import sys
import zlib

import numpy as np
import tifffile

ROWS, COLS = 29, 41
INT_TYPES = ["uint8", "int8", "uint16", "int16", "uint32", "int32", "uint64", "int64"]
FLOAT_TYPES = ["float32", "float64"]


def pattern(shape, dtype):
    dtype = np.dtype(dtype)
    n = int(np.prod(shape))
    rng = np.random.default_rng(zlib.crc32(repr((shape, dtype.str)).encode()))
    if dtype.kind == "f":
        a = rng.standard_normal(n) * 1000
        a[: n // 3] = np.round(a[: n // 3] / 100)  # smooth runs for the predictors
        a[5] = np.nan
        return a.astype(dtype).reshape(shape)
    info = np.iinfo(dtype)
    a = rng.integers(info.min, info.max, size=n, dtype=dtype, endpoint=True)
    a[: n // 3] = (np.arange(n // 3) // 7 % 5).astype(dtype)
    return a.reshape(shape)


def num(v):
    """The shortest text that reads back to v, never with an exponent."""
    if np.isnan(v):
        return "NaN"
    r = repr(float(v))
    if "e" in r or "E" in r:
        r = np.format_float_positional(float(v), unique=True, trim="-")
    return r[:-2] if r.endswith(".0") else r


class Manifest:
    def __init__(self, out):
        self.out = out
        self.lines = []

    def add(self, name, expected, meta, *, geo=(0.0, 0.0, 1.0, 1.0), nodata=-9999.0, epsg=None,
            error=None, **kw):
        """expected: (bands, rows, cols) array in the raster's type, or None."""
        data = kw.pop("data")
        tifffile.imwrite(f"{self.out}/{name}.tif", data, **kw)
        if expected is None:
            dtype, shape = "-", (0, 0, 0)
        else:
            expected = np.ascontiguousarray(expected)
            expected.astype(expected.dtype.newbyteorder("<")).tofile(f"{self.out}/{name}.raw")
            dtype, shape = expected.dtype.name, expected.shape
        fields = [name, dtype, *map(str, shape), *map(num, geo), num(nodata), str(epsg or "-"), error or "-"]
        fields += [f"{k}={v}" for k, v in meta]
        self.lines.append("\t".join(fields))

    def write(self):
        with open(f"{self.out}/manifest.txt", "w") as f:
            f.write("\n".join(self.lines) + "\n")


def base_meta(compression, photometric="min_is_black", colour="gray", bigtiff=False):
    meta = [("geotiff_is_bigtiff", "true" if bigtiff else "false"),
            ("geotiff_compression", compression),
            ("geotiff_photometric", photometric),
            ("color_interpretation", colour)]
    if compression in ("none", "lzw", "deflate", "packbits", "jpeg", "webp", "jpeg-xl"):
        meta.append(("geotiff_is_cog_candidate", "false" if compression == "none" else "true"))
    return meta


def make(out):
    m = Manifest(out)
    # Every sample type, both byte orders, strips and tiles, with and without
    # the horizontal (integers) or floating-point (floats) predictor.
    for dt in INT_TYPES + FLOAT_TYPES:
        a = pattern((ROWS, COLS), dt)
        pred = 3 if dt in FLOAT_TYPES else 2
        m.add(f"le_strips_none_{dt}", a[None], base_meta("none"), data=a, rowsperstrip=5)
        m.add(f"be_strips_none_{dt}", a[None], base_meta("none"), data=a, rowsperstrip=7, byteorder=">")
        m.add(f"le_tiles_deflate_pred_{dt}", a[None], base_meta("deflate"), data=a, tile=(16, 16),
              compression="zlib", predictor=pred)
        m.add(f"be_tiles_deflate_pred_{dt}", a[None], base_meta("deflate"), data=a, tile=(16, 32),
              compression="zlib", predictor=pred, byteorder=">")
        m.add(f"be_strips_lzw_pred_{dt}", a[None], base_meta("lzw"), data=a, rowsperstrip=6,
              compression="lzw", predictor=pred, byteorder=">")
    # Several bands: chunky and separate planes, every layout.
    for dt, pred in [("uint8", 2), ("int16", 2), ("float32", 3)]:
        rgb = pattern((ROWS, COLS, 3), dt)
        planes = np.ascontiguousarray(np.moveaxis(rgb, 2, 0))
        m.add(f"rgb_chunky_{dt}", planes, base_meta("lzw", "rgb", "rgb"), data=rgb, photometric="rgb",
              rowsperstrip=4, compression="lzw", predictor=pred, byteorder=">")
        m.add(f"rgb_planar_tiles_{dt}", planes, base_meta("deflate", "rgb", "rgb"), data=planes,
              photometric="rgb", planarconfig="separate", tile=(16, 16), compression="zlib", predictor=pred)
        m.add(f"rgb_planar_strips_{dt}", planes, base_meta("packbits", "rgb", "rgb"), data=planes,
              photometric="rgb", planarconfig="separate", rowsperstrip=6, compression="packbits",
              byteorder=">")
    five = pattern((5, ROWS, COLS), "uint16")
    m.add("bigtiff_5band", five, base_meta("deflate", bigtiff=True), data=five, photometric="minisblack",
          planarconfig="separate", tile=(32, 16), compression="zlib", bigtiff=True, byteorder=">")
    # Georeferencing, EPSG and nodata; values as stored.
    a = pattern((100, COLS), "uint16")
    geo = [(33550, 12, 3, (30.0, 30.0, 0.0), True),
           (33922, 12, 6, (0.0, 0.0, 0.0, 500000.0, 4000000.0, 0.0), True),
           (34735, 3, 16, (1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 32633), True),
           (42113, 2, 0, "65535", True)]
    m.add("geo_utm", a[None], base_meta("deflate"), geo=(500000.0, 3997000.0, 30.0, 30.0), nodata=65535.0,
          epsg=32633, data=a, extratags=geo, tile=(16, 16), compression="zlib")
    user = [(34735, 3, 12, (1, 1, 0, 2, 3072, 0, 1, 32767, 2048, 0, 1, 32767), True)]
    m.add("geo_user_defined", a[None], base_meta("none"), data=a, extratags=user)
    # A scaled 16-bit DEM: values become float64 v x 0.1, nodata untouched.
    dem = pattern((ROWS, COLS), "int16")
    dem[0, :5] = -32768
    scaled = np.where(dem == -32768, -32768.0, dem.astype("float64") * 0.1)
    meta = base_meta("deflate") + [("geotiff_value_scale", "0.1"), ("geotiff_value_offset", "0"),
                                   ("geotiff_values_normalized", "true"), ("geotiff_values_total_scale", "0.1"),
                                   ("geotiff_values_total_offset", "0")]
    gdal = ('<GDALMetadata>\n  <Item name="SCALE" sample="0" role="scale">0.1</Item>\n'
            '  <Item name="OFFSET" sample="0" role="offset">0</Item>\n</GDALMetadata>\n')
    m.add("dem_scaled", scaled[None], meta, nodata=-32768.0, data=dem, compression="zlib",
          extratags=[(42112, 2, 0, gdal, True), (42113, 2, 0, "-32768", True)])
    # Vertical units in feet (GeoKey 4099 = 9002) without a value transform.
    feet = [(34735, 3, 8, (1, 1, 0, 1, 4099, 0, 1, 9002), True)]
    meta = base_meta("none") + [("geotiff_vertical_units_to_meters_scale", "0.3048"),
                                ("values_normalized_to_vertical_meters", "true"),
                                ("geotiff_values_normalized", "true"), ("geotiff_values_total_scale", "0.3048"),
                                ("geotiff_values_total_offset", "0")]
    m.add("vertical_feet", (dem.astype("float64") * 0.3048)[None], meta, data=dem, extratags=feet)
    metre = [(34735, 3, 8, (1, 1, 0, 1, 4099, 0, 1, 9001), True)]
    m.add("vertical_metre", dem[None], base_meta("none"), data=dem, extratags=metre)
    # Scale and offset on floats with a NaN nodata: NaN samples stay NaN.
    f = pattern((ROWS, COLS), "float32")
    nan_meta = base_meta("none") + [("geotiff_value_scale", "2"), ("geotiff_value_offset", "-1.5"),
                                    ("geotiff_values_normalized", "true"), ("geotiff_values_total_scale", "2"),
                                    ("geotiff_values_total_offset", "-1.5")]
    m.add("float_scaled_nan", (f.astype("float64") * 2 - 1.5)[None], nan_meta, nodata=float("nan"), data=f,
          extratags=[(42112, 2, 0, "scale=2 offset=-1.5", True), (42113, 2, 0, "nan", True)])
    # Colour interpretation of packed RGB, palettes and YCbCr-free photometrics.
    packed = pattern((ROWS, COLS), "uint32")
    m.add("packed_rgb", packed[None], base_meta("none", "rgb", "packed_rgb"), data=packed)
    with tifffile.TiffFile(f"{out}/packed_rgb.tif", mode="r+b") as tf:
        tf.pages[0].tags[262].overwrite(2)  # tifffile writes RGB only with three samples
    idx = pattern((ROWS, COLS), "uint8")
    cmap = np.stack([np.arange(256) * 256, np.arange(256)[::-1] * 256, np.zeros(256)]).astype("uint16")
    m.add("palette", idx[None], base_meta("none", "palette", "palette"), data=idx, photometric="palette",
          colormap=cmap)
    # Types the raster model has no place for.
    half = pattern((ROWS, COLS), "float16")
    m.add("float16", None, [], data=half,
          error="data type not supported by this format: unsupported GeoTIFF sample format/bits combo: "
                "format=IeeeFloat, bits=16")
    bits = pattern((ROWS, COLS), "uint8") % 3 == 0
    m.add("bilevel", None, [], data=bits,
          error="GeoTIFF decode error: Unsupported sample format: 1 bits, format=1")
    m.write()


if __name__ == "__main__":
    make(sys.argv[1])
