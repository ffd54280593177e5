"""Pillow as the independent PNG coder of the C++ PNG tests.

usage: pillow_oracle.py make DIR
       pillow_oracle.py decode OUTPUT PATH...

"make" writes 7 x 5 images with Pillow: grey.png (L), grey_alpha.png (LA),
rgb.png (RGB), rgba.png (RGBA), grey16.png (I;16), palette.png (P) and
bilevel.png (1). Sample (x, y) of band b is (29x + 53y + 71b + 5) mod 256 in
the 8-bit images, (4099x + 3341y + 11) mod 65536 in grey16.png, and x mod 2
in bilevel.png.

"decode" writes one line per PATH: the Pillow mode, then every sample as an
integer, band after band, each band row-major from the top row.
"""
import os
import sys

import numpy as np
from PIL import Image

W, H = 7, 5


def pattern8(bands):
    y, x = np.mgrid[0:H, 0:W]
    planes = [(29 * x + 53 * y + 71 * b + 5) % 256 for b in range(bands)]
    return np.stack(planes, axis=-1).astype(np.uint8)


def make(folder):
    for name, mode, bands in (("grey", "L", 1), ("grey_alpha", "LA", 2), ("rgb", "RGB", 3), ("rgba", "RGBA", 4)):
        a = pattern8(bands)
        Image.fromarray(a[:, :, 0] if bands == 1 else a, mode).save(os.path.join(folder, name + ".png"))
    y, x = np.mgrid[0:H, 0:W]
    g16 = ((4099 * x + 3341 * y + 11) % 65536).astype(np.uint16)
    Image.fromarray(g16).save(os.path.join(folder, "grey16.png"))
    Image.fromarray(pattern8(1)[:, :, 0], "L").convert("P").save(os.path.join(folder, "palette.png"))
    Image.fromarray((x % 2 * 255).astype(np.uint8), "L").convert("1").save(os.path.join(folder, "bilevel.png"))


def decode(output, paths):
    lines = []
    for path in paths:
        with Image.open(path) as im:
            im.load()
            a = np.asarray(im)
            mode = im.mode
        if a.ndim == 2:
            a = a[:, :, None]
        planes = a.transpose(2, 0, 1).reshape(-1)
        lines.append(" ".join([mode] + [str(int(v)) for v in planes.tolist()]))
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        decode(sys.argv[2], sys.argv[3:])
