"""The central cylindrical, its transverse aspect and the compact Miller
against pyproj over the whole globe: forward within 1 mm, the points pyproj
refuses (the poles; the equator's points 90° from the central meridian)
refused, our inverse giving the points back and matching pyproj's where it
has one; the texts pyproj writes and the crs_wkt we write."""
import numpy as np
import pytest

from projection_method_oracle import (check_forward, check_inverse_against_pyproj, check_round_trip,
                                      check_text_forms, grid, ours)

pyproj = pytest.importorskip("pyproj", reason="pyproj is the projection oracle")

CASES = [
    ("+proj=cc +R=6371000", 0.0),
    ("+proj=cc +lon_0=-100 +x_0=1000 +y_0=-5000 +ellps=WGS84", -100.0),
    ("+proj=tcc +R=6371000", 0.0),
    ("+proj=tcc +lon_0=25 +x_0=500000 +ellps=intl", 25.0),
    ("+proj=comill +R=6371000", 0.0),
    ("+proj=comill +lon_0=150 +y_0=-1000000 +datum=WGS84", 150.0),
]


@pytest.mark.parametrize("text,lon0", CASES, ids=[c[0] for c in CASES])
def test_forward_and_inverse_against_pyproj(text, lon0):
    lon, lat = grid(lon0)
    geod, gx, gy = check_forward(pyproj, text, lon, lat)
    check_round_trip(text, geod, lon, lat, gx, gy)
    check_inverse_against_pyproj(pyproj, text, geod, gx, gy)


def test_points_without_an_image_are_refused():
    gx, gy = ours("+proj=longlat +R=6371000", "+proj=cc +R=6371000", [10.0, 10.0], [90.0, -90.0])
    assert not np.isfinite(gx).any()
    gx, gy = ours("+proj=longlat +R=6371000", "+proj=tcc +R=6371000", [90.0, -90.0, 89.99999999], [0.0, 0.0, 0.0])
    assert not np.isfinite(gx).any()
    lon, lat = ours("+proj=comill +R=6371000", "+proj=longlat +R=6371000", [0.0], [1.3e7])
    assert not np.isfinite(lon).any()


@pytest.mark.parametrize("text", [c[0] for c in CASES if "+ellps" in c[0] or "+datum" in c[0]])
def test_texts_pyproj_writes_and_the_crs_wkt_we_write(text):
    lon = np.array([20.0, -50.0, 100.0, 10.5, 0.0]) + float(text.split("+lon_0=")[1].split()[0])
    lat = np.array([40.0, -30.0, 10.0, -60.0, 0.0])
    check_text_forms(pyproj, text, lon, lat)
