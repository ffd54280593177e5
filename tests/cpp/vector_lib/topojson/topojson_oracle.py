"""Independent check of a TopoJSON text written by the library.

usage: topojson_oracle.py TOPO EXPECTED READBACK TOLERANCE

TOPO is our text; EXPECTED and READBACK hold one hex WKB (or "-") per feature:
the geometries written, and what our reader made of the text. The text must
load with the strict stdlib json; a decoder written here from the TopoJSON
rules (arc deltas, transform, stitching) must give the expected geometries,
and so must our reader. TOLERANCE is 0 for exact output, else the largest
distance quantization may move a position. Exit 77 when shapely is missing.
"""
import json
import sys

try:
    import shapely
    from shapely.geometry import (GeometryCollection, LineString, MultiLineString, MultiPoint,
                                  MultiPolygon, Point, Polygon)
except ImportError:
    sys.exit(77)


def decode(topo):
    tf = topo.get("transform")

    def position(p):
        if not tf:
            return (p[0], p[1])
        return (p[0] * tf["scale"][0] + tf["translate"][0], p[1] * tf["scale"][1] + tf["translate"][1])

    arcs = []
    for arc in topo["arcs"]:
        x = y = 0
        out = []
        for p in arc:
            if tf:
                x, y = x + p[0], y + p[1]
                out.append(position((x, y)))
            else:
                out.append((p[0], p[1]))
        arcs.append(out)

    def line(refs):
        pts = []
        for r in refs:
            a = arcs[r] if r >= 0 else arcs[~r][::-1]
            pts.extend(a[1:] if pts and a and pts[-1] == a[0] else a)
        return pts

    def polygon(rings):
        rings = [line(r) for r in rings]
        return Polygon(rings[0], rings[1:])

    def geometry(g):
        t = g["type"]
        if t == "Point":
            return Point(position(g["coordinates"]))
        if t == "MultiPoint":
            return MultiPoint([position(p) for p in g["coordinates"]])
        if t == "LineString":
            return LineString(line(g["arcs"]))
        if t == "MultiLineString":
            return MultiLineString([line(r) for r in g["arcs"]])
        if t == "Polygon":
            return polygon(g["arcs"])
        if t == "MultiPolygon":
            return MultiPolygon([polygon(p) for p in g["arcs"]])
        return GeometryCollection([geometry(m) for m in g["geometries"]])

    (layer,) = topo["objects"].values()
    assert layer["type"] == "GeometryCollection"
    return [geometry(g) if g["type"] else None for g in layer["geometries"]]


def same(a, b, tol):
    if a is None or b is None:
        return a is None and b is None
    if a.geom_type != b.geom_type:
        # A one-part multi may come back as its part and the reverse.
        if not (a.geom_type.startswith("Multi") or b.geom_type.startswith("Multi")):
            return False
    if isinstance(a, GeometryCollection) and a.geom_type == "GeometryCollection":
        return len(a.geoms) == len(b.geoms) and all(same(x, y, tol) for x, y in zip(a.geoms, b.geoms))
    if tol == 0:
        return a.equals(b)
    return shapely.hausdorff_distance(a, b) <= tol


def load_wkb(path):
    with open(path) as f:
        return [None if line.strip() == "-" else shapely.from_wkb(bytes.fromhex(line.strip()))
                for line in f if line.strip()]


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        topo = json.loads(f.read(), parse_constant=lambda c: (_ for _ in ()).throw(ValueError(c)))
    expected = load_wkb(sys.argv[2])
    readback = load_wkb(sys.argv[3])
    tol = float(sys.argv[4])
    decoded = decode(topo)
    bad = 0
    for name, got in (("decoder", decoded), ("reader", readback)):
        if len(got) != len(expected):
            print(f"FAIL {name}: {len(got)} features, expected {len(expected)}")
            bad += 1
            continue
        for i, (g, e) in enumerate(zip(got, expected)):
            if not same(g, e, tol):
                print(f"FAIL {name} feature {i}: {g} != {e}")
                bad += 1
    print("OK" if bad == 0 else f"{bad} failures")


main()
