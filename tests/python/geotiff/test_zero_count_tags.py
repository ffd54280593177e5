"""TIFF tags that declare zero values (an empty description, an empty
GeoKey directory, ...) are legal and must neither disturb the pixels nor
reach a copy from a null pointer: the sanitizer build runs these too."""
import struct

import numpy as np
import pytest

import _gorvex

WIDTH, HEIGHT = 3, 2


def tiff_with_tags(extra):
    """A little-endian strip TIFF of uint8 pixels 0..5 with extra (tag, type, count) entries of no values."""
    pixels = bytes(range(WIDTH * HEIGHT))
    short = lambda v: (3, 1, struct.pack("<HH", v, 0))  # noqa: E731
    entries = {256: short(WIDTH), 257: short(HEIGHT), 258: short(8), 259: short(1), 262: short(1),
               273: (4, 1, None), 277: short(1), 278: short(HEIGHT), 279: (4, 1, struct.pack("<I", len(pixels)))}
    for tag, typ, count in extra:
        entries[tag] = (typ, count, b"")
    data_at = 8 + 2 + 12 * len(entries) + 4
    out = bytearray(b"II*\x00" + struct.pack("<IH", 8, len(entries)))
    for tag in sorted(entries):
        typ, count, field = entries[tag]
        out += struct.pack("<HHI", tag, typ, count) + (field or struct.pack("<I", data_at)).ljust(4, b"\0")
    return bytes(out + b"\0\0\0\0" + pixels)


ASCII, SHORT, DOUBLE = 2, 3, 12
EMPTY_TAGS = {
    "description": [(270, ASCII, 0)],
    "model_pixel_scale": [(33550, DOUBLE, 0)],
    "tiepoints": [(33922, DOUBLE, 0)],
    "geokey_directory": [(34735, SHORT, 0)],
    "geo_double_params": [(34736, DOUBLE, 0)],
    "geo_ascii_params": [(34737, ASCII, 0)],
    "gdal_metadata_and_nodata": [(42112, ASCII, 0), (42113, ASCII, 0)],
    "sample_format_and_colormap": [(339, SHORT, 0), (320, SHORT, 0)],
}


@pytest.mark.parametrize("tags", EMPTY_TAGS.values(), ids=EMPTY_TAGS.keys())
def test_empty_tags_leave_pixels_and_georeferencing_alone(tmp_path, tags):
    data = tiff_with_tags(tags)
    path = tmp_path / "z.tif"
    path.write_bytes(data)
    expected = np.arange(WIDTH * HEIGHT, dtype="uint8").reshape(1, HEIGHT, WIDTH)
    for r in (_gorvex.open_raster(str(path)), _gorvex.open_bytes(data, "z.tif"),
              _gorvex.open_bytes(data, "z.tif", lazy=True)):
        np.testing.assert_array_equal(r.read(), expected)
        assert r.crs is None and r.nodata is None
        assert r.transform == (0.0, 1.0, 0.0, float(HEIGHT), 0.0, -1.0)
    assert _gorvex.info(str(path))["bands"][0]["data_type"] == "Byte"
