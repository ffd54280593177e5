"""The point table the vector benchmarks write: an id, a real, a text per
row and points on a 1000-wide grid of 0.01 degree steps."""


def points_frame(n):
    import geopandas
    import numpy as np
    import shapely

    i = np.arange(n)
    return geopandas.GeoDataFrame(
        {"id": i.astype("int64"), "value": i * 0.5, "name": np.array([f"f{k}" for k in range(n)], dtype=object)},
        geometry=shapely.points((i % 1000) * 0.01, (i // 1000) * 0.01), crs="EPSG:4326")
