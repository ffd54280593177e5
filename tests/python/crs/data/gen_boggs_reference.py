"""Reference points of the Boggs eumorphic near the poles, where the
reference's iteration for Mollweide's auxiliary angle stops short (0.3 m
off at 89.9999°): the projection's equations with 60 significant digits
(mpmath, θ by bisection). Run by hand; the printed rows are the BOGGS table
of test_projection_methods_world_maps.py (R = 6371000 m)."""
from mpmath import cos, mp, mpf, pi, sin, sqrt

mp.dps = 60
R = mpf(6371000)
POINTS = [(180.0, 89.9999), (-120.0, -89.9999), (45.0, 89.99), (179.9, -89.999)]


def theta(phi):
    lo, hi, k = -pi, pi, pi * sin(phi)
    for _ in range(300):
        mid = (lo + hi) / 2
        lo, hi = (mid, hi) if mid + sin(mid) < k else (lo, mid)
    return (lo + hi) / 4


def boggs(lon, lat):
    lam, phi = mpf(lon) * pi / 180, mpf(lat) * pi / 180
    t = theta(phi)
    x = mpf("2.00276") * lam / (1 / cos(phi) + mpf("1.11072") / cos(t))
    return x * R, mpf("0.49931") * (phi + sqrt(2) * sin(t)) * R


if __name__ == "__main__":
    for lon, lat in POINTS:
        x, y = boggs(lon, lat)
        print(f"    ({lon!r}, {lat!r}, {mp.nstr(x, 17)}, {mp.nstr(y, 17)}),")
