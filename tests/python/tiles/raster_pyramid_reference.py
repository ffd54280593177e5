"""Independent references for raster tile pyramids: the level reductions in
numpy (alpha-weighted nearest, average, bilinear and cubic), the web-map
grid of a zoom, and the level a pyramid holds, assembled from its decoded
tiles with Pillow."""
import io
import math

import numpy as np

HALF = 20037508.342789244
R0 = 156543.03392804097
RADIUS = 6378137.0


def res(z):
    return R0 / 2 ** z


def merc_x(lon):
    return lon * RADIUS / 180 * math.pi


def merc_y(lat):
    return math.log(math.tan(lat * 0.5 / 180 * math.pi + math.pi / 4)) * RADIUS


def grid_transform(z, col, row):
    """The geotransform of a raster whose north-west pixel is global pixel
    (col, row) of zoom z."""
    r = res(z)
    return (-HALF + col * r, r, 0.0, HALF - row * r, 0.0, -r)


def level_rect(bounds, z):
    """(col, row, width, height) of the level a pyramid keeps at zoom z below
    its highest one, from the reported bounds."""
    r = res(z)
    xw, xe = merc_x(bounds[0]), merc_x(bounds[2])
    ys, yn = max(merc_y(bounds[1]), -HALF), min(merc_y(bounds[3]), HALF)
    width, height = max(1, int((xe - xw) / r + 0.5)), max(1, int((yn - ys) / r + 0.5))
    return math.floor((xw + HALF) / r + 0.5), math.floor((HALF - yn) / r + 0.5), width, height


def decode(data):
    from PIL import Image
    return Image.open(io.BytesIO(data))


def assemble(tiles, z, rect, channels):
    """The (channels, height, width) pixels of the rectangle of zoom z, zero
    where no tile is stored."""
    col, row, width, height = rect
    out = np.zeros((channels, height, width), np.uint8)
    for (tz, x, y), data in tiles.items():
        if tz != z:
            continue
        px = np.asarray(decode(data))
        px = px.reshape(256, 256, -1)
        x0, y0 = x * 256 - col, y * 256 - row
        sx0, sy0 = max(0, -x0), max(0, -y0)
        dx0, dy0 = max(0, x0), max(0, y0)
        w, h = min(256 - sx0, width - dx0), min(256 - sy0, height - dy0)
        if w > 0 and h > 0:
            out[:, dy0:dy0 + h, dx0:dx0 + w] = np.moveaxis(px[sy0:sy0 + h, sx0:sx0 + w], 2, 0)
    return out


def _kernel(method, d):
    d = np.abs(d)
    if method == "bilinear":
        return np.maximum(0.0, 1 - d)
    return np.where(d <= 1, 1.5 * d ** 3 - 2.5 * d ** 2 + 1,
                    np.where(d < 2, -0.5 * d ** 3 + 2.5 * d ** 2 - 4 * d + 2, 0.0))


def _weights(method, target, n):
    """(target, n) matrix of the unnormalised filter taps along one axis."""
    s = n / target
    f = min(1 / s, 1.0)
    support = (2.0 if method == "cubic" else 1.0) / f
    m = np.zeros((target, n))
    for u in range(target):
        c = (u + 0.5) * s
        first = max(0, math.floor(c - support + 0.5))
        end = max(first, min(n, math.trunc(c + support + 0.5)))
        k = np.arange(first, end)
        m[u, first:end] = _kernel(method, (k + 0.5 - c) * f)
    return m


def _blocks(target, n):
    s = n / target
    m = np.zeros((target, n))
    for u in range(target):
        start = math.floor(u * s + 1e-8)
        end = min(max(math.ceil((u + 1) * s - 1e-8), start + 1), n)
        m[u, start:end] = 1
    return m


def downsample(planes, width, height, method):
    """planes: (bands + 1, h, w) uint8 with alpha last; the level reduced to
    (bands + 1, height, width)."""
    p = planes.astype(np.float64)
    _, h, w = p.shape
    a = p[-1]
    if method == "nearest":
        xs = np.minimum(np.floor((np.arange(width) + 0.5) * (w / width)).astype(int), w - 1)
        ys = np.minimum(np.floor((np.arange(height) + 0.5) * (h / height)).astype(int), h - 1)
        return planes[:, ys][:, :, xs]
    if method == "average":
        mx, my = _blocks(width, w), _blocks(height, h)
        total = my @ a @ mx.T
        sums = np.stack([my @ (a * c) @ mx.T for c in p])
        with np.errstate(invalid="ignore", divide="ignore"):
            out = np.trunc(np.clip(sums / total + 0.5, 0, 255))
        return np.where(total > 0, out, 0).astype(np.uint8)
    mx, my = _weights(method, width, w), _weights(method, height, h)
    sw = mx.sum(1)
    swa = a @ mx.T
    with np.errstate(invalid="ignore", divide="ignore"):
        hp = np.stack([np.clip((a * c) @ mx.T / swa, 0, 255) for c in p])
        ah = np.floor(np.minimum(swa / sw + 0.5, 255))
    hp = np.where(swa > 0, hp, 0)
    ah = np.where(swa > 0, ah, 0)
    t = my @ ah
    with np.errstate(invalid="ignore", divide="ignore"):
        out = np.trunc(np.clip(np.stack([my @ (ah * c) for c in hp]) / t + 0.5, 0, 255))
    return np.where(t > 0, out, 0).astype(np.uint8)
