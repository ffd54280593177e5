"""Extracts cut out of a larger OpenStreetMap area, as real extracts are made.

`write_area` writes a synthetic town with pyosmium: a grid of nodes, streets
and tramlines running across it, buildings, multipolygons with open outer
ways and inner rings, a boundary round the whole grid, bus routes grouped by
a route master (a relation of relations), a relation cycle, a relation that
names itself, and objects whose id appears twice in the file.

`cut` reads that file back with pyosmium and keeps what a simple bounding-box
extract keeps: the nodes inside the box, every way with a node inside (with
its full node list, so refs to nodes outside dangle), every relation with a
member kept so far and the relations that name those (with all their members,
so members outside dangle). The result is written as .osm or .osm.pbf.

Used by the OSM tests and by the fuzz seeds (tools/fuzz.py).
"""
import osmium
from osmium.osm.mutable import Node, Relation, Way

SIZE = 16  # nodes per grid side


def node_id(i, j):
    return 1000 + i * SIZE + j


def write_area(path, fmt=None, repeated=("node", "way", "relation")):
    """The larger area; `fmt` is an osmium file format string (None: from
    the extension); `repeated` names the kinds that get an id twice."""
    w = osmium.SimpleWriter(osmium.io.File(str(path), fmt) if fmt else str(path))
    n = node_id
    for i in range(SIZE):
        for j in range(SIZE):
            tags = {}
            if (i + 2 * j) % 11 == 0:
                tags = {"amenity": "bench"} if i % 2 else {"shop": "bakery", "name": f"Shop {i}/{j}"}
            elif (i * j) % 17 == 5:
                tags = {"created_by": "survey"}  # insignificant: not a point
            w.add_node(Node(id=n(i, j), location=(8.0 + i * 0.001, 47.0 + j * 0.001), tags=tags))
    # A node id that appears a second time, moved: the later one counts.
    if "node" in repeated:
        w.add_node(Node(id=n(7, 7), location=(8.0075, 47.0072), tags={"highway": "traffic_signals"}))

    way = 1
    streets, tramlines = [], []
    for j in range(0, SIZE, 3):  # east-west streets over the whole width
        w.add_way(Way(id=way, nodes=[n(i, j) for i in range(SIZE)],
                      tags={"highway": "residential" if j % 2 else "primary", "name": f"Street {j}"}))
        streets.append(way)
        way += 1
    for i in range(1, SIZE, 4):  # north-south tramlines
        w.add_way(Way(id=way, nodes=[n(i, j) for j in range(SIZE)], tags={"railway": "tram"}))
        tramlines.append(way)
        way += 1
    buildings = []
    for i in range(0, SIZE - 1, 2):
        for j in range(1, SIZE - 1, 3):
            ring = [n(i, j), n(i + 1, j), n(i + 1, j + 1), n(i, j + 1), n(i, j)]
            w.add_way(Way(id=way, nodes=ring, tags={"building": "yes"}))
            buildings.append(way)
            way += 1
    # Multipolygons: outer rings of two open untagged ways, an inner closed way.
    parks = []
    for k, (i0, j0) in enumerate([(2, 2), (6, 5), (10, 9), (1, 11), (12, 1)]):
        a, b = i0 + 3, j0 + 3
        half1 = [n(i0, j0), n(a, j0), n(a, b)]
        half2 = [n(a, b), n(i0, b), n(i0, j0)]
        inner = [n(i0 + 1, j0 + 1), n(i0 + 2, j0 + 1), n(i0 + 2, j0 + 2), n(i0 + 1, j0 + 1)]
        w.add_way(Way(id=way, nodes=half1, tags={}))
        w.add_way(Way(id=way + 1, nodes=half2, tags={}))
        w.add_way(Way(id=way + 2, nodes=inner, tags={"natural": "water"}))
        parks.append((way, way + 1, way + 2))
        way += 3
    # The town boundary: four open ways round the whole grid.
    edge = SIZE - 1
    sides = [[n(i, 0) for i in range(SIZE)], [n(edge, j) for j in range(SIZE)],
             [n(i, edge) for i in reversed(range(SIZE))], [n(0, j) for j in reversed(range(SIZE))]]
    boundary = []
    for side in sides:
        w.add_way(Way(id=way, nodes=side, tags={}))
        boundary.append(way)
        way += 1
    # A way id that appears a second time, now shorter and retagged.
    if "way" in repeated:
        w.add_way(Way(id=streets[2], nodes=[n(i, 6) for i in range(4, 12)], tags={"highway": "service"}))

    rel = 1
    for k, (outer1, outer2, inner) in enumerate(parks):
        w.add_relation(Relation(id=rel, members=[("w", outer1, "outer"), ("w", outer2, "outer"), ("w", inner, "inner")],
                                tags={"type": "multipolygon", "leisure": "park", "name": f"Park {k}"}))
        rel += 1
    w.add_relation(Relation(id=rel, members=[("w", s, "outer") for s in boundary] + [("r", 1, "subarea")],
                            tags={"type": "boundary", "boundary": "administrative", "admin_level": "8"}))
    rel += 1
    routes = []
    for k in range(3):
        members = [("w", streets[(k + m) % len(streets)], "") for m in range(3)]
        members += [("n", n(3 * k + 1, 3), "stop"), ("n", n(3 * k + 2, 9), "stop")]
        w.add_relation(Relation(id=rel, members=members, tags={"type": "route", "route": "bus", "ref": str(k)}))
        routes.append(rel)
        rel += 1
    # A relation of relations.
    w.add_relation(Relation(id=rel, members=[("r", r, "") for r in routes],
                            tags={"type": "route_master", "route_master": "bus"}))
    master = rel
    rel += 1
    # A cycle of two relations, each with a tramline, and one naming itself.
    w.add_relation(Relation(id=rel, members=[("w", tramlines[0], ""), ("r", rel + 1, "")], tags={"name": "cycle a"}))
    w.add_relation(Relation(id=rel + 1, members=[("w", tramlines[1], ""), ("r", rel, "")], tags={"name": "cycle b"}))
    w.add_relation(Relation(id=rel + 2, members=[("r", rel + 2, ""), ("n", n(8, 8), ""), ("w", buildings[5], "")],
                            tags={"type": "site", "name": "self"}))
    rel += 3
    # A site mixing nodes, ways, relations, unknown ids.
    w.add_relation(Relation(id=rel, members=[("n", n(0, 0), ""), ("n", n(9, 9), ""), ("w", buildings[-1], ""),
                                             ("w", tramlines[-1], ""), ("r", master, ""), ("w", 999999, "")],
                            tags={"type": "site", "name": "campus"}))
    rel += 1
    # A relation id that appears a second time, with other members.
    if "relation" in repeated:
        w.add_relation(Relation(id=routes[0], members=[("w", streets[1], ""), ("w", streets[3], "")],
                            tags={"type": "route", "route": "bus", "ref": "0b"}))
    w.close()


def _copy(obj):
    """A mutable copy of a pyosmium object that outlives the read."""
    tags = {t.k: t.v for t in obj.tags}
    if obj.is_node():
        return "n", Node(id=obj.id, location=(obj.location.lon, obj.location.lat), tags=tags)
    if obj.is_way():
        return "w", Way(id=obj.id, nodes=[r.ref for r in obj.nodes], tags=tags)
    return "r", Relation(id=obj.id, members=[(m.type, m.ref, m.role) for m in obj.members], tags=tags)


def cut(source, path, box, fmt=None):
    """Writes the objects of `source` that a bounding-box extract of `box`
    (min lon, min lat, max lon, max lat) keeps to `path`."""
    objects = [_copy(o) for o in osmium.FileProcessor(str(source))]
    x0, y0, x1, y1 = box
    nodes = {o.id for k, o in objects if k == "n" and x0 <= o.location[0] <= x1 and y0 <= o.location[1] <= y1}
    ways = {o.id for k, o in objects if k == "w" and any(r in nodes for r in o.nodes)}
    kept = {"n": nodes, "w": ways, "r": set()}
    # Relations with a kept member, then (twice) those naming a kept relation.
    for _ in range(3):
        for k, o in objects:
            if k == "r" and any(m[1] in kept[m[0]] for m in o.members):
                kept["r"].add(o.id)
    w = osmium.SimpleWriter(osmium.io.File(str(path), fmt) if fmt else str(path))
    for k, o in objects:
        if o.id in kept[k]:
            {"n": w.add_node, "w": w.add_way, "r": w.add_relation}[k](o)
    w.close()
