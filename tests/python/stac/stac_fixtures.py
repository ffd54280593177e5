"""STAC catalogs for the tests: pystac documents over tiled GeoTIFF assets
written by tifffile, and the numpy composite a mosaic of them must equal."""
import datetime as dt
import json
import pathlib

import numpy as np

PROJ = "https://stac-extensions.github.io/projection/v1.1.0/schema.json"
CELL = 10.0
X0, Y0 = 500000.0, 4000000.0


def write_tif(path, array, nodata=None, tile=32):
    import tifffile
    extratags = [(42113, "s", 0, str(nodata), True)] if nodata is not None else []
    tifffile.imwrite(str(path), array, tile=(tile, tile), extratags=extratags)


def proj_fields(epsg, col, row, width, height, cell=CELL):
    """proj: fields of an asset whose north-west corner is (col, row) grid cells
    from (X0, Y0 + 96 cells)."""
    west = X0 + col * cell
    north = Y0 + 96 * CELL - row * cell
    return {"proj:epsg": epsg, "proj:bbox": [west, north - height * cell, west + width * cell, north],
            "proj:shape": [height, width]}


def item_doc(item_id, collection, date, assets, epsg=32633):
    """A STAC item (as pystac writes it) with assets {key: (href, proj fields)}."""
    import pystac
    item = pystac.Item(id=item_id, geometry={"type": "Polygon", "coordinates": [[[15, 36], [15.1, 36], [15.1, 36.1],
                                                                                   [15, 36]]]},
                       bbox=[15, 36, 15.1, 36.1], datetime=date, properties={}, collection=collection)
    item.stac_extensions.append(PROJ)
    for key, (href, fields) in assets.items():
        item.add_asset(key, pystac.Asset(href=href, media_type=pystac.MediaType.GEOTIFF, roles=["data"],
                                         extra_fields=dict(fields)))
    return item


# (item id, date, grid column, grid row) of the four 64 x 64 assets of c1.
C1 = [("i1", dt.datetime(2020, 1, 1, tzinfo=dt.timezone.utc), 0, 32),
      ("i2", dt.datetime(2021, 1, 1, tzinfo=dt.timezone.utc), 32, 32),
      ("i3", dt.datetime(2022, 1, 1, tzinfo=dt.timezone.utc), 0, 0),
      ("i4", dt.datetime(2019, 1, 1, tzinfo=dt.timezone.utc), 32, 0)]


def make_catalog(root, catalog_dir=None, catalog_type=None):
    """catalog.json (id "cat") with collection c1 (four items, assets B04
    uint16 with nodata 0 holes, and B02) and collection c2 (two items, B04 in
    EPSG:32633 and EPSG:32634). Returns the 96 x 96 composite of c1's B04,
    newest on top, nodata letting older data through. The assets go to
    root/assets, the documents to catalog_dir (root by default), saved as
    catalog_type (self-contained, asset hrefs relative, by default)."""
    import pystac
    root = pathlib.Path(root)
    (root / "assets").mkdir(parents=True, exist_ok=True)
    rng = np.random.default_rng(52)
    extent = pystac.Extent(pystac.SpatialExtent([[15, 36, 15.1, 36.1]]), pystac.TemporalExtent([[None, None]]))
    cat = pystac.Catalog(id="cat", description="test catalog")
    c1 = pystac.Collection(id="c1", description="c1", extent=extent)
    c2 = pystac.Collection(id="c2", description="c2", extent=extent)
    composite = np.zeros((96, 96), np.uint16)
    for item_id, date, col, row in sorted(C1, key=lambda r: r[1]):
        a = rng.integers(1, 60000, size=(64, 64), dtype=np.uint16)
        if item_id == "i2":
            a[10:30, 5:50] = 0  # a hole: older data shows through
        write_tif(root / "assets" / f"{item_id}_B04.tif", a, nodata=0)
        write_tif(root / "assets" / f"{item_id}_B02.tif", a // 2, nodata=0)
        view = composite[row:row + 64, col:col + 64]
        view[a != 0] = a[a != 0]
        fields = proj_fields(32633, col, row, 64, 64)
        c1.add_item(item_doc(item_id, "c1", date, {
            "B04": (str(root / "assets" / f"{item_id}_B04.tif"), fields),
            "B02": (str(root / "assets" / f"{item_id}_B02.tif"), fields)}))
    for item_id, epsg in (("j1", 32633), ("j2", 32634)):
        write_tif(root / "assets" / f"{item_id}.tif", rng.integers(1, 9, size=(16, 16), dtype=np.uint16))
        c2.add_item(item_doc(item_id, "c2", dt.datetime(2020, 1, 1, tzinfo=dt.timezone.utc),
                             {"B04": (str(root / "assets" / f"{item_id}.tif"), proj_fields(epsg, 0, 0, 16, 16))}))
    cat.add_child(c1)
    cat.add_child(c2)
    catalog_type = catalog_type or pystac.CatalogType.SELF_CONTAINED
    cat.normalize_hrefs(str(catalog_dir or root))
    if catalog_type != pystac.CatalogType.ABSOLUTE_PUBLISHED:
        cat.make_all_asset_hrefs_relative()
    cat.save(catalog_type=catalog_type)
    return composite


def write_json(path, doc):
    pathlib.Path(path).write_text(json.dumps(doc))
    return str(path)


def raw_item(item_id, assets, date="2020-01-01T00:00:00Z", collection="c"):
    """A minimal STAC item document: assets {key: dict}."""
    return {"type": "Feature", "stac_version": "1.0.0", "stac_extensions": [PROJ], "id": item_id,
            "collection": collection, "geometry": None, "properties": {"datetime": date}, "assets": assets,
            "links": []}
