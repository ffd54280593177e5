"""Reference inverse wavelets written from the coordinate form of the
standard's 2-D reconstruction (interleave by coordinate parity, rows, then
columns, symmetric extension about the first and last sample).

Reads cases from standard input, one per two lines:
    <kind 53|97> <width> <height> <levels> <origin x> <origin y>
    <width*height coefficients, row-major>
and prints the reconstructed samples of each case on one line (5/3 exact
integers, 9/7 floats before rounding, repr precision).
"""
import sys

import numpy as np

ALPHA = -1.586134342059924
BETA = -0.052980118572961
GAMMA = 0.882911075530934
DELTA = 0.443506852043971
K = 1.230174104914001


def reflect(i, i0, i1):
    period = 2 * (i1 - i0 - 1)
    k = (i - i0) % period
    if k >= i1 - i0:
        k = period - k
    return k


def sr_1d(y, i0, kind):
    """y holds the interleaved line for coordinates i0 .. i0 + len(y)."""
    n = len(y)
    i1 = i0 + n
    x = y.copy()
    if n == 1:
        if i0 % 2 == 1:
            x[0] = int(x[0] / 2) if kind == 53 else x[0] / 2.0
        return x

    def nb(i):
        return x[reflect(i, i0, i1)]

    evens = [i for i in range(i0, i1) if i % 2 == 0]
    odds = [i for i in range(i0, i1) if i % 2 == 1]
    if kind == 53:
        for i in evens:
            x[i - i0] = x[i - i0] - (int(nb(i - 1)) + int(nb(i + 1)) + 2) // 4
        for i in odds:
            x[i - i0] = x[i - i0] + (int(nb(i - 1)) + int(nb(i + 1))) // 2
        return x
    for i in evens:
        x[i - i0] *= K
    for i in odds:
        x[i - i0] /= K
    for w, pos in ((DELTA, evens), (GAMMA, odds), (BETA, evens), (ALPHA, odds)):
        for i in pos:
            x[i - i0] = x[i - i0] - w * (nb(i - 1) + nb(i + 1))
    return x


def reconstruct(kind, w, h, levels, ox, oy, coeffs):
    a = np.array(coeffs, dtype=object if kind == 53 else float).reshape(h, w)
    u0, u1, v0, v1 = [ox], [ox + w], [oy], [oy + h]
    for _ in range(levels):
        u0.append(-(-u0[-1] // 2)); u1.append(-(-u1[-1] // 2))
        v0.append(-(-v0[-1] // 2)); v1.append(-(-v1[-1] // 2))
    for lev in range(levels - 1, -1, -1):
        bw, bh = max(0, u1[lev] - u0[lev]), max(0, v1[lev] - v0[lev])
        if bw == 0 or bh == 0:
            continue
        xs = [u for u in range(u0[lev], u1[lev]) if u % 2 == 0] + [u for u in range(u0[lev], u1[lev]) if u % 2 == 1]
        ys = [v for v in range(v0[lev], v1[lev]) if v % 2 == 0] + [v for v in range(v0[lev], v1[lev]) if v % 2 == 1]
        block = np.empty((bh, bw), dtype=a.dtype)
        for j, v in enumerate(ys):
            for i, u in enumerate(xs):
                block[v - v0[lev], u - u0[lev]] = a[j, i]
        for r in range(bh):
            block[r, :] = sr_1d(block[r, :], u0[lev], kind)
        for c in range(bw):
            block[:, c] = sr_1d(block[:, c], v0[lev], kind)
        a[:bh, :bw] = block
    return a.reshape(-1)


def main():
    lines = sys.stdin.read().splitlines()
    out = []
    for k in range(0, len(lines) - 1, 2):
        kind, w, h, levels, ox, oy = (int(t) for t in lines[k].split())
        vals = lines[k + 1].split()
        coeffs = [int(t) for t in vals] if kind == 53 else [float(t) for t in vals]
        res = reconstruct(kind, w, h, levels, ox, oy, coeffs)
        out.append(" ".join(str(int(v)) if kind == 53 else repr(float(v)) for v in res))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
