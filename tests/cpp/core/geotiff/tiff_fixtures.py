#!/usr/bin/env python3
"""Fixture maker and checker for the GeoTIFF tests, with tifffile as the
independent TIFF implementation.

  tiff_fixtures.py make OUTDIR   writes OUTDIR/<name>.tif, OUTDIR/<name>.raw
                                 (expected samples, band-sequential, little-endian)
                                 and OUTDIR/manifest.txt ("name dtype bands rows cols")
  tiff_fixtures.py dump FILE...  writes FILE.dump.json (every image: shape, dtype,
                                 tags, offsets) and FILE.dump.<k>.raw (image k's
                                 samples, band-sequential, little-endian)
"""
import json
import sys
import zlib

import numpy as np
import tifffile

GEO_TAGS = [
    (33550, 12, 3, (2.0, 3.0, 0.0), True),
    (33922, 12, 6, (0.0, 0.0, 0.0, 500000.0, 4000000.0, 0.0), True),
    (34735, 3, 16, (1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 32633), True),
    (42113, 2, 0, "-9999", True),
    (42112, 2, 0, '<GDALMetadata>\n  <Item name="AREA">x &lt; y</Item>\n'
     '  <Item name="STATS" sample="0" role="x">1</Item>\n  <Item name="B">two</Item>\n</GDALMetadata>', True),
]


def pattern(shape, dtype):
    dtype = np.dtype(dtype)
    n = int(np.prod(shape))
    rng = np.random.default_rng(zlib.crc32(repr((shape, dtype.str)).encode()))
    if dtype.kind == "f":
        a = rng.standard_normal(n) * 1000
        # Smooth runs too, so that the codecs see repetition.
        a[: n // 3] = np.round(a[: n // 3] / 100)
        return a.astype(dtype).reshape(shape)
    info = np.iinfo(dtype)
    a = rng.integers(info.min, info.max, size=n, dtype=dtype, endpoint=True)
    a[: n // 3] = (np.arange(n // 3) // 7 % 5).astype(dtype)
    return a.reshape(shape)


def save(out, name, data, expected_bands_first, manifest, **kw):
    tifffile.imwrite(f"{out}/{name}.tif", data, **kw)
    exp = np.ascontiguousarray(expected_bands_first)
    if exp.dtype == np.float16:
        exp = exp.astype(np.float32)
    exp.astype(exp.dtype.newbyteorder("<")).tofile(f"{out}/{name}.raw")
    bands, rows, cols = exp.shape
    manifest.append(f"{name} {exp.dtype.name} {bands} {rows} {cols}")


def make(out):
    manifest = []
    rows, cols = 37, 53
    dtypes = ["uint8", "int8", "uint16", "int16", "uint32", "int32", "uint64", "int64",
              "float16", "float32", "float64"]
    for dt in dtypes:
        a = pattern((rows, cols), dt)
        save(out, f"strip_{dt}", a, a[None], manifest, rowsperstrip=5)
        save(out, f"tile_{dt}", a, a[None], manifest, tile=(16, 16))
        save(out, f"be_{dt}", a, a[None], manifest, byteorder=">", tile=(16, 32),
             compression="zlib")
    for comp in ["zlib", "lzw", "zstd", "packbits"]:
        for dt in ["uint8", "int16", "float32"]:
            a = pattern((rows, cols), dt)
            save(out, f"{comp}_tile_{dt}", a, a[None], manifest, tile=(16, 16), compression=comp)
            save(out, f"{comp}_strip_{dt}", a, a[None], manifest, rowsperstrip=8, compression=comp)
    for dt in ["uint8", "uint16", "int32", "uint64"]:
        a = pattern((rows, cols), dt)
        save(out, f"pred2_{dt}", a, a[None], manifest, tile=(16, 16), compression="zlib",
             predictor=2)
        rgb = pattern((rows, cols, 3), dt)
        save(out, f"pred2_rgb_{dt}", rgb, np.moveaxis(rgb, 2, 0), manifest, rowsperstrip=7,
             compression="lzw", predictor=2, photometric="rgb")
    for dt in ["float32", "float64", "float16"]:
        a = pattern((rows, cols), dt)
        save(out, f"pred3_{dt}", a, a[None], manifest, tile=(16, 16), compression="zlib",
             predictor=3)
        save(out, f"pred3_be_{dt}", a, a[None], manifest, rowsperstrip=6, compression="lzw",
             predictor=3, byteorder=">")
        rgb = pattern((rows, cols, 3), dt)
        save(out, f"pred3_rgb_{dt}", rgb, np.moveaxis(rgb, 2, 0), manifest, tile=(16, 16),
             compression="zstd", predictor=3, photometric="rgb")
    rgb = pattern((rows, cols, 3), "uint8")
    save(out, "chunky_rgb", rgb, np.moveaxis(rgb, 2, 0), manifest, photometric="rgb",
         rowsperstrip=4)
    save(out, "chunky_rgb_tiled", rgb, np.moveaxis(rgb, 2, 0), manifest, photometric="rgb",
         tile=(16, 16), compression="zlib")
    planar = np.ascontiguousarray(np.moveaxis(rgb, 2, 0))
    save(out, "planar_rgb", planar, planar, manifest, photometric="rgb", planarconfig="separate",
         rowsperstrip=6)
    save(out, "planar_rgb_tiled", planar, planar, manifest, photometric="rgb",
         planarconfig="separate", tile=(16, 16), compression="lzw")
    four = pattern((5, rows, cols), "int16")
    save(out, "planar_5band", four, four, manifest, photometric="minisblack",
         planarconfig="separate", tile=(32, 16), compression="zstd")
    big = pattern((rows, cols), "float32")
    save(out, "bigtiff_tiles", big, big[None], manifest, bigtiff=True, tile=(16, 16),
         compression="zlib")
    save(out, "bigtiff_be_strips", big, big[None], manifest, bigtiff=True, byteorder=">",
         rowsperstrip=3)
    bits = pattern((rows, cols), "uint8") % 3 == 0
    save(out, "bilevel", bits, bits[None].astype("uint8"), manifest, photometric="minisblack")
    idx = pattern((rows, cols), "uint8")
    cmap = np.stack([np.arange(256) * 256, np.arange(256)[::-1] * 256, np.zeros(256)]).astype("uint16")
    save(out, "palette", idx, idx[None], manifest, photometric="palette", colormap=cmap)
    a = pattern((rows, cols), "uint16")
    extratags = [(c, t, n, v, w) for (c, t, n, v, w) in GEO_TAGS]
    save(out, "geo_utm", a, a[None], manifest, extratags=extratags, tile=(16, 16),
         compression="zlib")
    # Georeferencing variants, kept out of the manifest (pixels are not the point).
    small = pattern((4, 6), "uint8")
    scale = (33550, 12, 3, (2.0, 3.0, 0.0), True)
    tie = (33922, 12, 6, (0.0, 0.0, 0.0, 100.0, 200.0, 0.0), True)
    point = (34735, 3, 8, (1, 1, 0, 1, 1025, 0, 1, 2), True)
    variants = {
        "geo_area": [scale, tie],
        "geo_point": [scale, tie, point],
        "geo_nan": [scale, tie, (42113, 2, 0, "nan", True)],
        "geo_rotated": [(34264, 12, 16, (2, 0.5, 0, 100, 0, -3, 0, 200, 0, 0, 0, 0, 0, 0, 0, 1), True)],
        "geo_southup": [(33550, 12, 3, (2.0, -3.0, 0.0), True), tie],
    }
    for name, tags in variants.items():
        tifffile.imwrite(f"{out}/{name}.tif", small, extratags=tags)
    with open(f"{out}/manifest.txt", "w") as f:
        f.write("\n".join(manifest) + "\n")


def dump(path, out):
    result = {"images": []}
    with tifffile.TiffFile(path) as tf:
        result["bigtiff"] = tf.is_bigtiff
        result["byteorder"] = tf.byteorder
        for k, page in enumerate(tf.pages):
            a = page.asarray()
            spp = page.samplesperpixel
            if spp > 1 and a.ndim == 3:
                a = np.moveaxis(a, 2, 0)
            elif a.ndim == 2:
                a = a[None]
            np.ascontiguousarray(a).astype(a.dtype.newbyteorder("<")).tofile(f"{out}.{k}.raw")
            tags = {}
            for tag in page.tags.values():
                v = tag.value
                if isinstance(v, int):
                    v = int(v)
                elif isinstance(v, (bytes, bytearray)):
                    v = list(v)
                elif isinstance(v, str):
                    pass
                elif hasattr(v, "__iter__"):
                    v = [x.item() if hasattr(x, "item") else x for x in v]
                elif hasattr(v, "value"):
                    v = int(v.value)
                else:
                    v = v.item() if hasattr(v, "item") else v
                tags[str(tag.code)] = {"type": int(tag.dtype), "count": int(tag.count), "value": v,
                                       "offset": int(tag.offset)}
            result["images"].append({
                "dtype": a.dtype.name, "shape": list(a.shape), "offset": int(page.offset),
                "tags": tags,
                "dataoffsets": [int(x) for x in page.dataoffsets],
                "databytecounts": [int(x) for x in page.databytecounts],
            })
    with open(f"{out}.json", "w") as f:
        json.dump(result, f)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        for path in sys.argv[2:]:
            dump(path, path + ".dump")
