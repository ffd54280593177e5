"""JPEG 2000: our lossless JP2 files decoded by OpenJPEG through imagecodecs
and read by GDAL (rasterio), their exact box layout, and hand-built GeoJP2 and
GMLJP2 files around imagecodecs codestreams."""
import struct
import warnings

import numpy as np
import pytest

import _gorvex
from gorvex.errors import InvalidDataError, UnsupportedError

imagecodecs = pytest.importorskip("imagecodecs", reason="imagecodecs (OpenJPEG) is the JPEG 2000 oracle")

TRANSFORM = (500000.0, 10.0, 0.0, 4100000.0, 0.0, -10.0)
GEOJP2 = bytes.fromhex("B14BF8BD083D4B43A5AE8CD7D5A6CE03")


def sample(shape, dtype):
    info = np.iinfo(dtype)
    a = (np.arange(np.prod(shape), dtype=np.int64) * 7919 % (int(info.max) - int(info.min) + 1)) + int(info.min)
    return a.reshape(shape).astype(dtype)


def write(tmp_path, a, name="o.jp2", **kw):
    path = str(tmp_path / name)
    _gorvex.write_raster(_gorvex.Raster.from_array(a if a.shape[0] > 1 else a[0], TRANSFORM, **kw), path)
    return path


@pytest.mark.parametrize("dtype, bands, bits, colour", [("uint8", 3, 0x07, 16), ("int16", 1, 0x8F, 17),
                                                        ("uint16", 2, 0x0F, 17), ("int8", 4, 0x87, 16),
                                                        ("uint8", 1, 0x07, 17)])
def test_layout_and_oracle_decode(tmp_path, dtype, bands, bits, colour):
    a = sample((bands, 37, 45), dtype)
    path = write(tmp_path, a, crs="EPSG:32633")
    data = open(path, "rb").read()
    assert data[:12] == b"\0\0\0\x0cjP  \r\n\x87\n"
    assert data[12:32] == b"\0\0\0\x14ftypjp2 \0\0\0\0jp2 "
    assert data[32:40] == b"\0\0\0\x2djp2h"
    assert struct.unpack(">IIH", data[48:58]) == (37, 45, bands)
    assert data[58] == bits and data[59] == 7
    assert data[62:70] == b"\0\0\0\x0fcolr" and struct.unpack(">I", data[73:77])[0] == colour
    assert data[81:85] == b"uuid" and data[85:101] == GEOJP2
    t = struct.unpack(">I", data[77:81])[0] - 24
    assert data[105 + t:109 + t] == b"jp2c"
    decoded = imagecodecs.jpeg2k_decode(data)
    decoded = decoded[None] if decoded.ndim == 2 else decoded.transpose(2, 0, 1)
    np.testing.assert_array_equal(decoded, a)
    back = _gorvex.open_raster(path)
    assert back.dtype == dtype
    np.testing.assert_array_equal(back.read(), a)
    assert back.transform == TRANSFORM
    assert back.crs == "EPSG:32633"
    assert back.nodata is None


def test_rasterio_reads_the_geojp2_box(tmp_path):
    rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the black-box peer reader")
    a = sample((1, 40, 30), "uint16")
    path = write(tmp_path, a, crs="EPSG:32633")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with rasterio.open(path) as ds:
            np.testing.assert_array_equal(ds.read(), a)
            assert tuple(ds.transform.to_gdal()) == pytest.approx(TRANSFORM)
            assert ds.crs.to_epsg() == 32633


OMERC = ("+proj=omerc +lat_0=46 +lonc=-120 +alpha=30 +gamma=20 +k=0.9996 +x_0=100 +y_0=200 +ellps=WGS84 "
         "+units=m +no_defs")


@pytest.mark.parametrize("writer", ["core", "library"])
@pytest.mark.parametrize("crs", ["EPSG:32633", "EPSG:4326", OMERC])
def test_both_writers_georeference_for_gdal(tmp_path, writer, crs):
    """Both JP2 writers carry the same one-cell GeoTIFF: GDAL finds a sound
    TIFF in it (no "structure is corrupt"), our transform and our CRS."""
    rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) is the black-box peer reader")
    pyproj = pytest.importorskip("pyproj")
    a = sample((1, 24, 20), "uint8")
    r = _gorvex.Raster.from_array(a[0], TRANSFORM, crs=crs)
    path = str(tmp_path / "o.jp2")
    if writer == "core":
        _gorvex.write_raster(r, path)
    else:
        _gorvex._write_jp2_library(r, path)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with rasterio.open(path) as ds:
            assert tuple(ds.transform.to_gdal()) == pytest.approx(TRANSFORM)
            assert pyproj.CRS(ds.crs.to_wkt()).equals(pyproj.CRS(crs), ignore_axis_order=True)
    assert not [w for w in caught if "corrupt" in str(w.message)]
    back = _gorvex.open_raster(path)
    assert back.transform == TRANSFORM
    # We name a datum known by its figure alone "Custom": same figure, same conversion.
    ours, want = pyproj.CRS(back.crs), pyproj.CRS(crs)
    assert ours.ellipsoid == want.ellipsoid and ours.coordinate_operation == want.coordinate_operation


def test_tiled_large_image_round_trips(tmp_path):
    a = sample((3, 1100, 1500), "uint8")
    path = write(tmp_path, a)
    np.testing.assert_array_equal(_gorvex.open_raster(path).read(), a)


@pytest.mark.parametrize("dtype, name", [("float32", "Float32"), ("int32", "Int32"), ("uint32", "UInt32"),
                                         ("float64", "Float64")])
def test_wide_types_are_refused_before_any_file(tmp_path, dtype, name):
    with pytest.raises(UnsupportedError, match=f"JPEG 2000 output holds 8- and 16-bit integers, not {name}$"):
        write(tmp_path, np.zeros((1, 2, 2), dtype))
    assert list(tmp_path.iterdir()) == []


def test_nodata_goes_to_a_pam_file_and_only_then(tmp_path):
    a = sample((2, 4, 4), "uint8")
    write(tmp_path, a, name="n.jp2", nodata=7, crs="EPSG:4326")
    pam = (tmp_path / "n.jp2.aux.xml").read_text()
    assert pam.count("<NoDataValue>7</NoDataValue>") == 2 and "SRS" not in pam
    assert _gorvex.open_raster(str(tmp_path / "n.jp2")).nodata == 7
    write(tmp_path, a, name="n.jp2", crs="EPSG:4326")
    assert not (tmp_path / "n.jp2.aux.xml").exists()
    assert _gorvex.open_raster(str(tmp_path / "n.jp2")).nodata is None


# --- files built around imagecodecs codestreams --------------------------------

def box(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def jp2_file(codestream, rows, cols, bands, extra=b""):
    ihdr = box(b"ihdr", struct.pack(">IIHBBBB", rows, cols, bands, 7, 7, 0, 0))
    colr = box(b"colr", b"\x01\0\0" + struct.pack(">I", 16 if bands >= 3 else 17))
    return (box(b"jP  ", b"\r\n\x87\n") + box(b"ftyp", b"jp2 \0\0\0\0jp2 ") + box(b"jp2h", ihdr + colr) + extra +
            box(b"jp2c", codestream))


def geotiff(transform=None, epsg=None, point=False):
    tifffile = pytest.importorskip("tifffile", reason="tifffile makes the GeoTIFF of the GeoJP2 box")
    import io
    tags = []
    if transform:
        ox, px, _, oy, _, py = transform
        tags += [(33550, "d", 3, (px, -py, 0.0)), (33922, "d", 6, (0.0, 0.0, 0.0, ox, oy, 0.0))]
    keys = [1, 1, 0, 0]
    if point:
        keys += [1025, 0, 1, 2]
    if epsg:
        keys += [3072 if epsg != 4326 else 2048, 0, 1, epsg]
    keys[3] = len(keys) // 4 - 1
    tags.append((34735, "H", len(keys), keys))
    b = io.BytesIO()
    tifffile.imwrite(b, np.zeros((1, 1), np.uint8), extratags=tags)
    return b.getvalue()


def gml(srs, origin, offsets, sep=" "):
    vec = "".join(f"<gml:offsetVector>{sep.join(map(str, v))}</gml:offsetVector>" for v in offsets)
    text = (f'<?xml version="1.0"?><gml:FeatureCollection><gml:RectifiedGrid gml:id="g" dimension="2">'
            f'<gml:origin><gml:Point><gml:pos srsName="{srs}">{sep.join(map(str, origin))}</gml:pos></gml:Point>'
            f'</gml:origin>{vec}</gml:RectifiedGrid></gml:FeatureCollection>')
    return box(b"asoc", box(b"lbl ", b"gml.data") + box(b"asoc", box(b"lbl ", b"gml.root-instance") +
                                                           box(b"xml ", text.encode())))


A = (np.arange(12 * 10) % 200).astype(np.uint8).reshape(12, 10)


def codestream():
    return imagecodecs.jpeg2k_encode(A, codecformat="J2K", reversible=True, level=0)


@pytest.mark.parametrize("extra, transform, crs", [
    # GeoJP2 wins over GML.
    (box(b"uuid", GEOJP2 + geotiff((100.0, 2.0, 0.0, 200.0, 0.0, -2.0), 32633)) +
     gml("EPSG:4326", (1, 2), [(0, 1), (-1, 0)]), (100.0, 2.0, 0.0, 200.0, 0.0, -2.0), "EPSG:32633"),
    # A damaged GeoJP2 box gives way to GML.
    (box(b"uuid", GEOJP2 + b"II*\0garbage") + gml("EPSG:32633", (1000, 2000), [(10, 0), (0, -10)]),
     (995.0, 10.0, 0.0, 2005.0, 0.0, -10.0), "EPSG:32633"),
    # A CRS alone keeps the default transform and ignores GML.
    (box(b"uuid", GEOJP2 + geotiff(None, 32633)) + gml("EPSG:4326", (1, 2), [(0, 1), (-1, 0)]),
     (0.0, 1.0, 0.0, 12.0, 0.0, -1.0), "EPSG:32633"),
    # Pixel is point moves the origin by half a cell.
    (box(b"uuid", GEOJP2 + geotiff((100.0, 2.0, 0.0, 200.0, 0.0, -2.0), 32633, point=True)),
     (99.0, 2.0, 0.0, 201.0, 0.0, -2.0), "EPSG:32633"),
    # Geographic GML gives latitude first.
    (gml("urn:ogc:def:crs:EPSG::4326", (50.5, 10.25), [(0, 0.001), (-0.001, 0)]),
     (10.2495, 0.001, 0.0, 50.5005, 0.0, -0.001), "EPSG:4326"),
    (gml("http://www.opengis.net/def/crs/EPSG/0/32633", (1000, 2000), [(10, 0), (0, -10)], sep=","),
     (995.0, 10.0, 0.0, 2005.0, 0.0, -10.0), "EPSG:32633"),
    # One offset vector: the CRS only.
    (gml("EPSG:32633", (1000, 2000), [(10, 0)]), (0.0, 1.0, 0.0, 12.0, 0.0, -1.0), "EPSG:32633"),
])
def test_georeferencing_of_hand_built_files(tmp_path, extra, transform, crs):
    path = tmp_path / "h.jp2"
    path.write_bytes(jp2_file(codestream(), 12, 10, 1, extra))
    r = _gorvex.open_raster(str(path))
    np.testing.assert_array_equal(r.read()[0], A)
    assert r.transform == pytest.approx(transform)
    assert r.crs == crs


def boxes(data):
    out, at = [], 0
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        length = len(data) - at if length == 0 else length
        out.append((kind, data[at + 8:at + length]))
        at += length
    return out


def with_srs_name(data, old, new):
    """The file with the srsName values of its GML boxes replaced (the
    asoc boxes GDAL nests them in rebuilt around the new text)."""
    def walk(payload):
        return b"".join(box(k, walk(p) if k == b"asoc" else p.replace(old, new) if k == b"xml " else p)
                        for k, p in boxes(payload))
    return walk(data)


@pytest.mark.parametrize("code", [4326, 2193, 3035, 31468, 32633])
@pytest.mark.parametrize("form", ["urn:ogc:def:crs:EPSG::{}", "http://www.opengis.net/def/crs/EPSG/0/{}",
                                  "urn:ogc:def:crs:EPSG:6.6:{}", "EPSG:{}"])
def test_gml_axis_order_of_gdal_written_files_as_gdal_reads_it(tmp_path, code, form):
    # The URN and http forms state geographic grids latitude first and the
    # grids the registry counts northing first (EPSG:2193, 3035, 31468)
    # northing first; the short form keeps easting first.
    rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) writes and reads the GMLJP2 files")
    from rasterio.transform import Affine
    geographic = code == 4326
    transform = Affine(0.01, 0, 10, 0, -0.02, 50) if geographic else Affine(30, 0, 500000, 0, -30, 4200000)
    written = tmp_path / "gdal.jp2"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with rasterio.open(written, "w", driver="JP2OpenJPEG", width=10, height=12, count=1, dtype="uint8",
                           crs=f"EPSG:{code}", transform=transform, GMLJP2="YES", GeoJP2="NO",
                           REVERSIBLE="YES") as ds:
            ds.write(A[None])
    path = tmp_path / "form.jp2"
    path.write_bytes(with_srs_name(written.read_bytes(), f"urn:ogc:def:crs:EPSG::{code}".encode(),
                                   form.format(code).encode()))
    with rasterio.open(path) as ds:
        t = ds.transform
        want = (t.c, t.a, t.b, t.f, t.d, t.e)
    r = _gorvex.open_raster(str(path))
    assert r.transform == pytest.approx(want)
    assert r.crs == f"EPSG:{code}"


def test_south_up_gml_is_turned_north_up(tmp_path):
    path = tmp_path / "s.jp2"
    path.write_bytes(jp2_file(codestream(), 12, 10, 1, gml("EPSG:32633", (1000, 2000), [(10, 0), (0, 10)])))
    r = _gorvex.open_raster(str(path))
    np.testing.assert_array_equal(r.read()[0], A[::-1])
    assert r.transform == pytest.approx((995.0, 10.0, 0.0, 2115.0, 0.0, -10.0))


def test_bare_codestream_and_precisions(tmp_path):
    (tmp_path / "b.j2k").write_bytes(codestream())
    r = _gorvex.open_raster(str(tmp_path / "b.j2k"))
    np.testing.assert_array_equal(r.read()[0], A)
    assert r.crs is None and r.transform == (0.0, 1.0, 0.0, 12.0, 0.0, -1.0)
    twelve = (np.arange(64) * 61 % 4096).astype(np.uint16).reshape(8, 8)
    (tmp_path / "t.j2k").write_bytes(imagecodecs.jpeg2k_encode(twelve, codecformat="J2K", bitspersample=12,
                                                               reversible=True, level=0))
    r = _gorvex.open_raster(str(tmp_path / "t.j2k"))
    assert r.dtype == "uint16"
    np.testing.assert_array_equal(r.read()[0], twelve)


def test_truncated_last_box_keeps_the_earlier_ones(tmp_path):
    data = jp2_file(codestream(), 12, 10, 1, gml("EPSG:32633", (1000, 2000), [(10, 0), (0, -10)]))
    data += struct.pack(">I", 1 << 30) + b"junk"
    (tmp_path / "t.jp2").write_bytes(data)
    r = _gorvex.open_raster(str(tmp_path / "t.jp2"))
    assert r.transform == pytest.approx((995.0, 10.0, 0.0, 2005.0, 0.0, -10.0))


@pytest.mark.parametrize("data", [b"", b"abc", b"\0\0\0\x0cjP  \r\n\x87\n" + b"\0" * 40, b"\xff\x4f\xff\x51" + b"\0" * 30])
def test_undecodable_files(tmp_path, data):
    path = tmp_path / "u.jp2"
    path.write_bytes(data)
    with pytest.raises(InvalidDataError, match=": cannot decode the JPEG 2000 codestream"):
        _gorvex.open_raster(str(path))


def test_subsampled_components_are_refused(tmp_path):
    ycc = imagecodecs.jpeg2k_encode(np.zeros((16, 16, 3), np.uint8), codecformat="J2K", reversible=True, level=0)
    # The SIZ marker holds XRsiz/YRsiz per component after 38 + 2 bytes: make components 2 and 3 subsampled.
    siz = bytearray(ycc)
    base = 42
    for c in (1, 2):
        siz[base + 3 * c + 1] = 2
        siz[base + 3 * c + 2] = 2
    (tmp_path / "s.j2k").write_bytes(bytes(siz))
    with pytest.raises(InvalidDataError, match="JPEG 2000 components with different sizes are not supported|"
                                               "cannot decode"):
        _gorvex.open_raster(str(tmp_path / "s.j2k"))


@pytest.mark.parametrize("options,block", [(dict(quality=100, reversible="YES"), 256), (dict(quality=20), 256),
                                           (dict(quality=100, reversible="YES"), 64)],
                         ids=["lossless", "lossy", "many-tiles"])
def test_gdal_tiled_files_decode_tile_by_tile_as_gdal_does(tmp_path, options, block):
    """Tiles with short right and bottom edges decode in parallel into place:
    the same samples as GDAL's reader (OpenJPEG on both sides)."""
    rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) writes and reads the tiled files")
    from rasterio.transform import Affine
    a = sample((3, 530, 700), "uint16") // 64
    path = str(tmp_path / "gdal.jp2")
    with rasterio.open(path, "w", driver="JP2OpenJPEG", width=700, height=530, count=3, dtype="uint16",
                       transform=Affine.from_gdal(*TRANSFORM), blockxsize=block, blockysize=block, **options) as dst:
        dst.write(a)
    with rasterio.open(path) as src:
        want = src.read()
    got = _gorvex.open_raster(path).read()
    if "reversible" in options:
        np.testing.assert_array_equal(want, a)
        np.testing.assert_array_equal(got, want)
    else:  # GDAL's own OpenJPEG build rounds the irreversible wavelet a little differently
        assert np.abs(got.astype(int) - want).max() <= 1
    # A file cut inside its last tiles fails as a whole.
    data = open(path, "rb").read()
    (tmp_path / "cut.jp2").write_bytes(data[: len(data) * 3 // 4])
    with pytest.raises(InvalidDataError, match="cannot decode the JPEG 2000 codestream"):
        _gorvex.open_raster(str(tmp_path / "cut.jp2")).read()


def test_a_tiny_file_stating_tens_of_thousands_of_tiles_is_refused_before_decoding(tmp_path):
    """The decoder's main header costs several KB a tile: a GDAL-written JP2
    whose SIZ marker is made to state 32769 x 1 tiles of 16 x 16 pixels is
    refused from its size alone, with little memory, where each decoder's
    header cost hundreds of MB before (2.4 GB in all)."""
    import os
    import subprocess
    import sys
    rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) writes the JP2 file")
    from rasterio.transform import Affine
    path = tmp_path / "gdal.jp2"
    with rasterio.open(str(path), "w", driver="JP2OpenJPEG", width=16, height=16, count=1, dtype="uint8",
                       transform=Affine.from_gdal(*TRANSFORM), quality=100, reversible="YES") as dst:
        dst.write(sample((1, 16, 16), "uint8"))
    data = bytearray(path.read_bytes())
    siz = data.index(b"\xff\x4f\xff\x51") + 8
    struct.pack_into(">IIIIIIII", data, siz, 524304, 16, 0, 0, 16, 16, 0, 0)
    for name, blob in (("many.jp2", data), ("many.j2k", data[data.index(b"\xff\x4f\xff\x51"):])):
        (tmp_path / name).write_bytes(bytes(blob))
        script = ("import sys, _gorvex, gorvex.errors\n"
                  "try:\n    _gorvex.open_raster(sys.argv[1]).read()\n    print('read')\n"
                  "except gorvex.errors.InvalidDataError as e:\n    print(e)\n"
                  "hwm = [l for l in open('/proc/self/status') if l.startswith('VmHWM:')][0]\n"
                  "print(int(hwm.split()[1]) // 1024)\n")
        out = subprocess.run([sys.executable, "-c", script, str(tmp_path / name)], capture_output=True, text=True,
                             timeout=300)
        assert out.returncode == 0, out.stderr[-2000:]
        message, peak_mb = out.stdout.strip().rsplit("\n", 1)
        assert "states 32769 tiles, more than its" in message, message
        if not os.environ.get("GORVEX_SANITIZER"):
            assert int(peak_mb) < 200, f"peak {peak_mb} MB"


@pytest.mark.parametrize("shape,dtype", [((3, 64, 64), "uint8"), ((1, 40, 50), "uint16")])
def test_the_library_reader_prints_nothing_on_a_normal_read(tmp_path, capfd, shape, dtype):
    a = sample(shape, dtype)
    path = str(tmp_path / "o.jp2")
    _gorvex._write_jp2_library(_gorvex.Raster.from_array(a if shape[0] > 1 else a[0], TRANSFORM), path)
    capfd.readouterr()
    back = _gorvex._library_open(path, "JP2OpenJPEG").read()
    assert back.reshape(a.shape).shape == a.shape
    assert capfd.readouterr().err == ""


@pytest.mark.parametrize("count", [2, 4])
def test_one_bit_alpha_reads_as_0_and_255_like_gdal(tmp_path, count):
    rasterio = pytest.importorskip("rasterio", reason="rasterio (GDAL) writes the 1-bit alpha and is the reference")
    rng = np.random.default_rng(count)
    data = rng.integers(0, 256, (count, 16, 16)).astype("uint8")
    data[-1] = np.where(data[-1] > 128, 255, 0)
    path = str(tmp_path / "alpha.jp2")
    with rasterio.open(path, "w", driver="JP2OpenJPEG", width=16, height=16, count=count, dtype="uint8",
                       ALPHA="YES", REVERSIBLE="YES", QUALITY=100, **{"1BIT_ALPHA": "YES"}) as ds:
        ds.write(data)
    with open(path, "rb") as f:
        head = f.read()
    siz = head.find(b"\xff\x51")
    assert head[siz + 40 + 3 * (count - 1)] == 0  # the alpha really is stored with 1 bit
    with rasterio.open(path) as ref:
        want = ref.read()
    np.testing.assert_array_equal(want, data)
    np.testing.assert_array_equal(_gorvex.open_raster(path).read(), want)
