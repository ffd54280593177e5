"""Reference points of the Nicolosi globular where Snyder's formula (An
Album of Map Projections, 1989, p. 228) cancels in double precision: near
the axes, the poles and the bounding meridians. The same formula evaluated
with 50 significant digits (mpmath). Run by hand; the printed rows are the
NICOLOSI table of test_projection_methods_globular.py (R = 6371000 m)."""
from mpmath import cos, mp, mpf, pi, sin, sqrt

mp.dps = 50
R = mpf(6371000)
POINTS = [(1e-6, 1e-6), (-1e-6, 89.999999), (45.0, 89.999999), (89.9999, -89.99), (89.9999, -75.0),
          (89.9, 60.0), (0.001, 30.0), (-60.0, 1e-5), (30.0, 40.0)]


def nicol(lon, lat):
    lam, phi = mpf(lon) * pi / 180, mpf(lat) * pi / 180
    h = pi / 2
    b = h / lam - lam / h
    c = phi / h
    sp = sin(phi)
    d = (1 - c * c) / (sp - c)
    r2 = (b / d) ** 2
    m = (b * sp / d - b / 2) / (1 + r2)
    n = (sp / r2 + d / 2) / (1 + 1 / r2)
    sx = sqrt(m * m + cos(phi) ** 2 / (1 + r2))
    sy = sqrt(n * n - (sp * sp / r2 + d * sp - 1) / (1 + 1 / r2))
    return h * (m + (-sx if lam < 0 else sx)) * R, h * (n + (sy if phi < 0 else -sy)) * R


if __name__ == "__main__":
    for lon, lat in POINTS:
        x, y = nicol(lon, lat)
        print(f"    ({lon!r}, {lat!r}, {mp.nstr(x, 17)}, {mp.nstr(y, 17)}),")
