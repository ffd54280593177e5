"""Reference points of Van der Grinten I and IV near their axes, where
double precision evaluation of the closed forms (Snyder, eqs. 29-1 to 29-8;
Snyder and Voxland's Album for IV) cancels: the same equations evaluated
with 80 significant digits (mpmath). Run by hand; the printed rows are the
REFERENCE and REFERENCE_IV tables of
test_projection_methods_van_der_grinten.py (R = 6371000 m)."""
from mpmath import asin, cos, mp, mpf, pi, sin, sqrt, tan

mp.dps = 80
R = mpf(6371000)
POINTS = [(0.01, 0.01), (1e-6, 45.0), (1e-6, 1e-6), (30.0, 1e-6), (179.9, 1e-6), (0.5, 0.5), (1e-6, 89.99),
          (-2.0, 0.3), (120.0, -0.001), (0.001, -60.0)]


def vandg(lon, lat):
    lam, phi = mpf(lon) * pi / 180, mpf(lat) * pi / 180
    theta = asin(abs(2 * phi / pi))
    a = abs(pi / lam - lam / pi) / 2
    g = cos(theta) / (sin(theta) + cos(theta) - 1)
    p = g * (2 / sin(theta) - 1)
    q = a * a + g
    x = pi * (a * (g - p * p) + sqrt(a * a * (g - p * p) ** 2 - (p * p + a * a) * (g * g - p * p))) / (p * p + a * a)
    y = pi * (p * q - a * sqrt((a * a + 1) * (p * p + a * a) - q * q)) / (p * p + a * a)
    return (x if lam > 0 else -x) * R, (y if phi > 0 else -y) * R


POINTS_IV = [(0.01, 0.01), (0.001, 0.001), (0.1, 1e-4), (-10.0, 1e-6), (30.0, -1e-6), (1e-6, 45.0), (150.0, 5.0),
             (-100.0, 60.0), (179.9, 89.0)]


def vandg4(lon, lat):
    lam, phi = mpf(lon) * pi / 180, mpf(lat) * pi / 180
    b = abs(2 * phi / pi)
    c = (b * (8 - b * (2 + b * b)) - 5) / (2 * b * b * (b - 1))
    d = 2 * lam / pi
    d = sqrt((d + 1 / d) ** 2 - 4) * (-1 if abs(lam) < pi / 2 else 1)
    bc, t = (b + c) ** 2, b + 3 * c
    f = bc * (b * b + c * c * d * d - 1) + (1 - b * b) * (b * b * (t * t + 4 * c * c) + c * c * (12 * b * c + 4 * c * c))
    x1 = (d * (bc + c * c - 1) + 2 * sqrt(f)) / (4 * bc + d * d)
    y1 = sqrt(1 + d * abs(x1) - x1 * x1)
    return pi / 2 * abs(x1) * R * (1 if lam > 0 else -1), pi / 2 * y1 * R * (1 if phi > 0 else -1)


if __name__ == "__main__":
    for table, points in (("REFERENCE", POINTS), ("REFERENCE_IV", POINTS_IV)):
        print(table)
        for lon, lat in points:
            x, y = (vandg if table == "REFERENCE" else vandg4)(lon, lat)
            print(f"    ({lon!r}, {lat!r}, {mp.nstr(x, 17)}, {mp.nstr(y, 17)}),")
