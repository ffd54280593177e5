"""STAC catalogs through open, open_raster(lazy=True), open_vector and info:
footprints, mosaic names, lazy mosaic windows against a numpy composite,
paging and walks over a loopback server, and the safety rules for references."""
import json
import pathlib
from urllib.parse import urljoin, urlsplit

import numpy as np
import pytest

import _gorvex
from gorvex.errors import GorvexError, InvalidArgumentError, InvalidDataError
from range_file_server import isolate_http_settings, serve_folder

pystac = pytest.importorskip("pystac", reason="pystac makes the catalogs of these tests")
tifffile = pytest.importorskip("tifffile", reason="tifffile writes the assets of these tests")

import stac_fixtures as fx  # noqa: E402


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    root = tmp_path_factory.mktemp("stac-www")
    composite = fx.make_catalog(root)
    with serve_folder(root) as (loop, url):
        yield loop, root, url, composite


@pytest.fixture(autouse=True)
def http_settings(monkeypatch):
    isolate_http_settings(monkeypatch)


def requested(loop, suffix=""):
    return [e["path"] for e in loop.LOG if e["path"].split("?")[0].endswith(suffix)]


def mosaic_name(url, filters):
    return f'STACIT:"{url}catalog.json":{filters}'


def test_open_gives_the_footprint_layer(server):
    loop, root, url, _ = server
    ds = _gorvex.open_vector(url + "catalog.json")
    layer = ds.layers[0]
    assert ds.layer_names == ["cat"] and len(layer) == 6
    assert ds.driver == "GeoJSON" and layer.crs == "EPSG:4326"
    assert {"id", "datetime", "assets.B04.href", "assets.B02.href"} <= set(layer.fields)
    # A single local item: one feature, the layer named after the file.
    item = next(root.glob("c1/i1/*.json"))
    assert _gorvex.open_vector(str(item)).layer_names == ["i1"]


def test_info_names_one_subdataset_per_mosaic(server):
    _, _, url, _ = server
    summary = _gorvex.info(url + "catalog.json")
    assert summary["type"] == "vector"
    src = url + "catalog.json"
    assert [(s["name"], s["description"]) for s in summary["subdatasets"]] == [
        (f'STACIT:"{src}":collection=c1,asset=B02', f"Collection c1, Asset B02 of {src}"),
        (f'STACIT:"{src}":collection=c1,asset=B04', f"Collection c1, Asset B04 of {src}"),
        (f'STACIT:"{src}":collection=c2,asset=B04,crs=EPSG_32633', f"Collection c2, Asset B04 of {src} in CRS EPSG:32633"),
        (f'STACIT:"{src}":collection=c2,asset=B04,crs=EPSG_32634', f"Collection c2, Asset B04 of {src} in CRS EPSG:32634"),
    ]
    # Every name opens (or summarises) one mosaic.
    for s in summary["subdatasets"]:
        assert _gorvex.info(s["name"])["type"] == "raster"
    # A filtered source keeps its filter in the names it lists.
    c2 = _gorvex.info(mosaic_name(url, "collection=c2"))
    assert [s["name"] for s in c2["subdatasets"]] == [
        mosaic_name(url, "collection=c2,asset=B04,crs=EPSG_32633"),
        mosaic_name(url, "collection=c2,asset=B04,crs=EPSG_32634")]
    # An item lists its usable assets.
    item = url + "c1/i1/i1.json"
    assert [s["name"] for s in _gorvex.info(item)["subdatasets"]] == [f'STAC:"{item}":B04', f'STAC:"{item}":B02']


@pytest.mark.parametrize("window", [(0, 0, 96, 96), (10, 5, 70, 80), (31, 31, 3, 3), (60, 70, 36, 26)])
def test_lazy_windows_equal_the_numpy_composite(server, window):
    _, _, url, composite = server
    r = _gorvex.open_raster(mosaic_name(url, "collection=c1,asset=B04"), lazy=True)
    assert r.is_lazy and (r.width, r.height, r.count) == (96, 96, 1)
    assert tuple(r.bounds) == pytest.approx((fx.X0, fx.Y0, fx.X0 + 960.0, fx.Y0 + 960.0))
    assert r.driver == "STACIT"
    x, y, w, h = window
    got = np.asarray(r.read(window=window))
    np.testing.assert_array_equal(got.reshape(h, w), composite[y:y + h, x:x + w])


def test_open_reads_the_whole_mosaic(server):
    _, _, url, composite = server
    r = _gorvex.open(mosaic_name(url, "collection=c1,asset=B04"))
    np.testing.assert_array_equal(np.asarray(r.read()).reshape(96, 96), composite)
    assert r.crs == "EPSG:32633" and r.nodata == 0


def test_two_crs_are_two_mosaics(server):
    _, _, url, _ = server
    with pytest.raises(InvalidArgumentError, match=r"holds 2 mosaics \(assets or CRSs\): choose one, such as "):
        _gorvex.open_raster(mosaic_name(url, "collection=c2,asset=B04"), lazy=True)
    r = _gorvex.open_raster(mosaic_name(url, "collection=c2,asset=B04,crs=EPSG_32634"), lazy=True)
    assert r.crs == "EPSG:32634"


def test_summary_of_one_mosaic_reads_no_asset_pixels(server):
    loop, _, url, _ = server
    loop.LOG.clear()
    summary = _gorvex.info(mosaic_name(url, "collection=c1,asset=B04"))
    assert summary["type"] == "raster" and summary["size"] == [96, 96]
    # Only the first asset's header is read; no other asset is touched.
    assert len({p.split("/")[-1] for p in requested(loop, ".tif")}) == 1


def test_references_of_remote_documents_stay_remote(server, tmp_path):
    loop, root, url, _ = server
    local_zip = tmp_path / "a.zip"
    local_zip.write_bytes(b"PK")
    doc = fx.raw_item("evil", {
        "climb": {"href": "../../../../../../" + str(tmp_path / "x.tif").lstrip("/")},
        "zip": {"href": f"/vsizip/{local_zip}/x.tif"},
        "file": {"href": "file:///etc/passwd"}})
    fx.write_json(root / "evil.json", doc)
    for key in ("zip", "file"):
        with pytest.raises(InvalidDataError, match="^STAC: .*is not a remote location"):
            _gorvex.open_raster(f'STAC:"/vsicurl/{url}evil.json":{key}')
    # ".." stops at the host, as URL resolution stops it: the climb asks the
    # same server for the path urljoin gives, never the local file.
    before = len(loop.LOG)
    with pytest.raises(GorvexError):
        _gorvex.open_raster(f'STAC:"/vsicurl/{url}evil.json":climb')
    want = urlsplit(urljoin(url + "evil.json", doc["assets"]["climb"]["href"])).path
    assert want in [e["path"] for e in loop.LOG[before:]]


@pytest.mark.parametrize("href", ["../../../x.tif", "../../../../../x.tif", "/file/x.tif", "./../b/x.tif"])
def test_references_of_remote_documents_resolve_as_urljoin_does(server, href):
    # Asset references of a served item go where urllib.parse.urljoin sends
    # them: ".." above the host is dropped, an absolute path keeps the host.
    loop, root, url, _ = server
    item_url = url + "a/b/c/item.json"
    (root / "a" / "b" / "c").mkdir(parents=True, exist_ok=True)
    fx.write_json(root / "a" / "b" / "c" / "item.json", fx.raw_item("up", {"B": {"href": href}}))
    before = len(loop.LOG)
    try:
        _gorvex.open_raster(f'STAC:"{item_url}":B')
    except GorvexError:
        pass  # only the request matters here: most of these paths hold no raster
    want = urlsplit(urljoin(item_url, href)).path
    assert want in [e["path"].split("?")[0] for e in loop.LOG[before:]]


def test_local_references_resolve_relative_to_their_document(tmp_path):
    # As pystac resolves them: ".." leaves the item's folder, an absolute path is taken as it is.
    (tmp_path / "cat").mkdir()
    fx.write_tif(tmp_path / "outside.tif", np.full((4, 4), 7, np.uint8))
    item = fx.write_json(tmp_path / "cat" / "item.json", fx.raw_item("i", {
        "B": {"href": "../outside.tif"}, "A": {"href": str(tmp_path / "outside.tif")}}))
    for key in ("B", "A"):
        href = pystac.Item.from_file(item).assets[key].get_absolute_href()
        assert pathlib.Path(href).resolve() == (tmp_path / "outside.tif").resolve()
        assert (_gorvex.open(item + "!" + key).read() == 7).all()


@pytest.mark.parametrize("catalog_type", ["SELF_CONTAINED", "ABSOLUTE_PUBLISHED"])
def test_catalogs_pystac_writes_outside_their_assets_folder(tmp_path, catalog_type):
    # The documents in tmp/docs/cat, the assets in tmp/assets: self-contained, an item
    # names "../../../assets/i1_B04.tif"; published, the absolute path.
    composite = fx.make_catalog(tmp_path, catalog_dir=tmp_path / "docs" / "cat",
                                catalog_type=getattr(pystac.CatalogType, catalog_type))
    src = str(tmp_path / "docs" / "cat" / "catalog.json")
    cat = pystac.Catalog.from_file(src)
    item = next(cat.get_items(recursive=True))
    raw = json.loads(pathlib.Path(item.self_href).read_text())["assets"]["B04"]["href"]
    assert raw.startswith("../") if catalog_type == "SELF_CONTAINED" else raw.startswith("/")
    r = _gorvex.open_raster(f'STACIT:"{src}":collection=c1,asset=B04', lazy=True)
    np.testing.assert_array_equal(np.asarray(r.read()).reshape(96, 96), composite)
    one = _gorvex.open(f'STAC:"{item.self_href}":B04').read()
    expected = tifffile.imread(item.assets["B04"].get_absolute_href())
    np.testing.assert_array_equal(np.asarray(one).reshape(expected.shape), expected)


def test_paging_stops_at_max_items(server):
    loop, root, url, _ = server
    for page in range(1, 5):
        doc = {"type": "FeatureCollection", "features": [
            fx.raw_item(f"p{page}_{k}", {}) for k in range(250)],
            "links": [{"rel": "next", "href": f"page{page + 1}.json"}] if page < 4 else []}
        fx.write_json(root / f"page{page}.json", doc)
    loop.LOG.clear()
    with pytest.raises(InvalidDataError, match="no compatible asset"):
        _gorvex.info(f'STACIT:"{url}page1.json":max_items=600')
    pages = requested(loop, ".json")
    # 600 items fill three pages; the fourth is never requested.
    assert sorted(set(p.split("/")[-1] for p in pages)) == ["page1.json", "page2.json", "page3.json"]


def test_walks_fetch_each_document_once_and_stop_at_depth_8(server):
    loop, root, url, _ = server
    d = root / "walk"
    d.mkdir(exist_ok=True)

    def cat(name, links):
        fx.write_json(d / name, {"type": "Catalog", "stac_version": "1.0.0", "id": name[:-5], "description": "",
                                 "links": [{"rel": r, "href": h} for r, h in links]})
    fx.write_json(d / "it.json", fx.raw_item("it", {}))
    cat("x.json", [("child", "y.json"), ("item", "it.json")])
    cat("y.json", [("child", "x.json"), ("child", "y.json"), ("item", "it.json")])
    for k in range(10):
        cat(f"d{k}.json", [("child", f"d{k + 1}.json")] if k < 9 else [])
    loop.LOG.clear()
    assert len(_gorvex.open_vector(url + "walk/x.json").layers[0]) == 1
    names = [p.split("/")[-1] for p in requested(loop, ".json")]
    assert sorted(names) == ["it.json", "x.json", "y.json"]
    loop.LOG.clear()
    _gorvex.open_vector(url + "walk/d0.json")
    names = [p.split("/")[-1] for p in requested(loop, ".json")]
    assert names == [f"d{k}.json" for k in range(9)]  # depths 0 (the source) to 8


def test_error_texts(tmp_path):
    for key in ("B02", "B03", "B04"):
        fx.write_tif(tmp_path / f"{key}.tif", np.ones((4, 4), np.uint8))
    item = fx.write_json(tmp_path / "item.json", fx.raw_item("i", {
        k: {"href": f"{k}.tif"} for k in ("B02", "B03", "B04")}))
    with pytest.raises(InvalidDataError) as e:
        _gorvex.open(f"STAC:{item}:B99")
    assert str(e.value).split("\n")[0] == f"STAC: '{item}' has no asset 'B99' (assets: B02, B03, B04)"

    # An asset with fewer columns than its metadata says.
    fx.write_tif(tmp_path / "short.tif", np.ones((1000, 999), np.uint8), tile=256)
    short = fx.write_json(tmp_path / "short.json", fx.raw_item("s", {"B": {
        "href": "short.tif", **fx.proj_fields(32633, 0, 0, 1000, 1000)}}))
    r = _gorvex.open_raster(f'STACIT:"{short}"', lazy=True)
    r.read(window=(0, 0, 500, 500))  # clear of the missing column
    with pytest.raises(InvalidDataError, match=r"^STAC: .*short\.tif is 999x1000, smaller than its STAC metadata says"):
        r.read(window=(900, 0, 100, 10))

    flat = fx.write_json(tmp_path / "flat.json", fx.raw_item("f", {"B": {
        "href": "B02.tif", "proj:epsg": 32633, "proj:bbox": [0, 0, 0, 10], "proj:shape": [4, 4]}}))
    with pytest.raises(InvalidDataError, match="^STAC: invalid computed dataset dimensions"):
        _gorvex.open_raster(f'STACIT:"{flat}"', lazy=True)


def test_sound_refusals(tmp_path):
    fx.write_tif(tmp_path / "a.tif", np.full((8, 8), 7, np.uint8))
    fx.write_tif(tmp_path / "b.tif", np.full((8, 8), 300, np.uint16))
    fields = fx.proj_fields(32633, 0, 0, 8, 8)
    coll = fx.write_json(tmp_path / "items.json", {"type": "FeatureCollection", "features": [
        fx.raw_item("a", {"B": {"href": "a.tif", **fields}}, date="2020-01-01"),
        fx.raw_item("b", {"B": {"href": "b.tif", **fields}}, date="2021-01-01")]})
    # The first asset makes the mosaic 8-bit: 300 is not saturated to 255.
    r = _gorvex.open_raster(f'STACIT:"{coll}"', lazy=True)
    with pytest.raises(InvalidDataError, match="holds UInt16 samples, which the mosaic's Byte cannot hold"):
        r.read(window=(0, 0, 8, 8))
    with pytest.raises(InvalidArgumentError, match="resolution must be highest, lowest or average"):
        _gorvex.open_raster(f'STACIT:"{coll}":resolution=median', lazy=True)
    # A mosaic larger than memory is not read whole; lazily it opens.
    huge = fx.write_json(tmp_path / "huge.json", fx.raw_item("h", {"B": {
        "href": "a.tif", "proj:epsg": 32633, "proj:bbox": [0, 0, 3e7, 3e7], "proj:shape": [3000000, 3000000]}}))
    with pytest.raises(InvalidArgumentError, match=r"lazy=True"):
        _gorvex.open(f'STACIT:"{huge}"')
    assert _gorvex.open_raster(f'STACIT:"{huge}"', lazy=True).width == 3000000


def test_messages_redact_tokens(server):
    _, _, url, _ = server
    with pytest.raises(InvalidArgumentError) as e:
        _gorvex.open_raster(f'STACIT:"{url}catalog.json?token=s3cr3t":collection=c2', lazy=True)
    assert "s3cr3t" not in str(e.value)


def test_coarser_assets_are_sampled_nearest(tmp_path):
    # A 20 m asset over a 10 m one on the 10 m grid (resolution=highest):
    # every 20 m cell covers 2 x 2 grid cells; its nodata cell shows the 10 m
    # data below it.
    fine = np.arange(1, 65, dtype=np.uint16).reshape(8, 8)
    coarse = np.array([[100, 101, 102, 103], [104, 0, 106, 107], [108, 109, 110, 111], [112, 113, 114, 115]],
                      np.uint16)
    fx.write_tif(tmp_path / "fine.tif", fine, nodata=0)
    fx.write_tif(tmp_path / "coarse.tif", coarse, nodata=0)
    coll = fx.write_json(tmp_path / "items.json", {"type": "FeatureCollection", "features": [
        fx.raw_item("f", {"B": {"href": "fine.tif", **fx.proj_fields(32633, 0, 0, 8, 8)}}, date="2020-01-01"),
        fx.raw_item("c", {"B": {"href": "coarse.tif", **fx.proj_fields(32633, 0, 0, 4, 4, cell=20.0)}},
                    date="2021-01-01")]})
    expected = np.repeat(np.repeat(coarse, 2, 0), 2, 1)
    expected[expected == 0] = fine[expected == 0]
    for res, side in (("highest", 8), ("lowest", 4)):
        r = _gorvex.open_raster(f'STACIT:"{coll}":resolution={res}', lazy=True)
        assert (r.width, r.height) == (side, side)
        got = np.asarray(r.read()).reshape(side, side)
        if res == "highest":
            np.testing.assert_array_equal(got, expected)
        else:
            # On the 20 m grid the coarse asset is copied; its hole takes the
            # fine asset's nearest sample.
            want = coarse.copy()
            want[1, 1] = fine[3, 3]
            np.testing.assert_array_equal(got, want)


# Dates of three overlapping assets (values 1, 2, 3): a text date, or a null
# date with its range's start. Times with offsets and fractions are instants.
PAINT_ORDER_DATES = {
    "offsets": ["2021-06-01T00:00:00Z", "2021-06-01T05:00:00+08:00", "2021-06-01T01:00:00+02:00"],
    "fractions": ["2021-06-01T00:00:00.5Z", "2021-06-01T00:00:00Z", "2021-06-01T00:00:00.25Z"],
    "ranges": [("2022-01-01T00:00:00Z", "2022-02-01T00:00:00Z"), "2021-06-01T00:00:00Z",
               ("2020-01-01T00:00:00Z", "2020-12-31T00:00:00Z")],
}


@pytest.mark.parametrize("case", sorted(PAINT_ORDER_DATES))
def test_newest_asset_by_instant_is_on_top_as_rasterio_merges_them(tmp_path, case):
    # The oracle: rasterio's merge of the assets listed newest first (the
    # first dataset wins), the order taken from the dates pystac reads.
    rasterio = pytest.importorskip("rasterio")
    from rasterio.merge import merge
    from rasterio.transform import from_origin
    feats, dated = [], []
    for k, date in enumerate(PAINT_ORDER_DATES[case]):
        name = f"a{k}"
        west, north = fx.X0 + 2 * k * fx.CELL, fx.Y0 + 96 * fx.CELL - 2 * k * fx.CELL
        with rasterio.open(tmp_path / f"{name}.tif", "w", driver="GTiff", width=8, height=8, count=1,
                           dtype="uint8", crs="EPSG:32633", transform=from_origin(west, north, fx.CELL, fx.CELL)) as ds:
            ds.write(np.full((8, 8), k + 1, np.uint8), 1)
        doc = fx.raw_item(name, {"B": {"href": f"{name}.tif", **fx.proj_fields(32633, 2 * k, 2 * k, 8, 8)}},
                          date=None if isinstance(date, tuple) else date)
        if isinstance(date, tuple):
            doc["properties"]["start_datetime"], doc["properties"]["end_datetime"] = date
        feats.append(doc)
        item = pystac.Item.from_dict(doc)
        dated.append((item.datetime or item.common_metadata.start_datetime, name))
    coll = fx.write_json(tmp_path / "items.json", {"type": "FeatureCollection", "features": feats})
    newest_first = [rasterio.open(tmp_path / f"{name}.tif") for _, name in sorted(dated, reverse=True)]
    try:
        want, _ = merge(newest_first, nodata=0)
    finally:
        for ds in newest_first:
            ds.close()
    r = _gorvex.open_raster(f'STACIT:"{coll}"', lazy=True)
    got = np.asarray(r.read()).reshape(want.shape)
    np.testing.assert_array_equal(got, want)
