# The emulator's built-in chart drawn again from its documented geometry (scu-emulator --help), with numpy, and
# compared with the emulator's page dump of the same window (the book has its own reference, book_reference.py).
#   page_reference.py chart FIRST_PIXEL PIXELS FIRST_LINE LINES DPI_X DPI_Y colour|grey DUMP
# Exit 0 when they agree: straight shapes exactly, curved ones (whose exp may differ in the last bit between
# numpy and the C library) within one level on at most one pixel in ten thousand.
import math
import sys

import numpy as np

BED = (48, 48, 48)
INK = (20, 20, 20)
SAG_DEPTH, SAG_WIDTH, FOLD_X = 12.0, 30.0, 228.6


def rect(x, y, w, h, colour):
    return (x, x + w, y, 0.0, y + h, 0.0, colour)


def chart():
    s = [rect(18.6, 50.0, 420.0, 297.0, (235, 235, 235))]
    for mx in (18.6 + 5.0, 18.6 + 420.0 - 5.0 - 10.0):
        for my in (50.0 + 5.0, 50.0 + 297.0 - 5.0 - 10.0):
            s.append(rect(mx, my, 10.0, 10.0, INK))
    for i in range(11):
        s.append(rect(48.6 + 30.0 * i, 70.0, 30.0, 20.0, (25 * i,) * 3))
    patches = [(200, 30, 30), (30, 160, 50), (30, 50, 190), (30, 170, 200), (190, 40, 160), (230, 210, 40)]
    for j, c in enumerate(patches):
        s.append(rect(48.6 + 55.0 * j, 100.0, 50.0, 30.0, c))
    for r in range(8):
        for c in range(16):
            if (c + r) % 2 == 0:
                s.append(rect(48.6 + 10.0 * c, 150.0 + 10.0 * r, 10.0, 10.0, INK))
    for g, p in enumerate((4.0, 2.0, 1.0)):
        for b in range(8):
            s.append(rect(238.6 + 60.0 * g + p * b, 150.0, p / 2, 40.0, INK))
            s.append(rect(48.6 + 60.0 * g, 250.0 + p * b, 40.0, p / 2, INK))
    s.append(rect(18.6 + 10, 320.0 - 0.25, 420.0 - 20, 0.5, INK))
    s.append(rect(228.6 - 0.25, 50.0 + 10, 0.5, 297.0 - 20, INK))
    return s


def overlap(a0, a1, b0, b1):
    return np.maximum(0.0, np.minimum(a1, b1) - np.maximum(a0, b0))


def render(shapes, fp, w, fl, h, dpix, dpiy):
    px = 25.4 / dpix
    lines = np.arange(fl, fl + h, dtype=np.float64)
    ya = lines * 25.4 / dpiy
    yb = (lines + 1) * 25.4 / dpiy
    lh = yb - ya
    left = np.arange(fp, fp + w, dtype=np.float64) * px
    acc = np.empty((h, w, 3))
    acc[:] = BED
    for x0, x1, top, tsag, bottom, bsag, colour in shapes:
        if tsag == 0 and bsag == 0:
            a = (overlap(left, left + px, x0, x1) / px)[None, :] * (overlap(ya, yb, top, bottom) / lh)[:, None]
        else:
            inside = (ya >= top + max(0.0, tsag) * SAG_DEPTH) & (yb <= bottom + min(0.0, bsag) * SAG_DEPTH)
            a = np.zeros((h, w))
            for k in range(4):
                c0 = np.maximum(left + px * k / 4, x0)
                c1 = np.minimum(left + px * (k + 1) / 4, x1)
                width = np.maximum(0.0, c1 - c0)
                sag = SAG_DEPTH * np.exp(-np.abs((c0 + c1) / 2 - FOLD_X) / SAG_WIDTH)
                t = top + tsag * sag
                b = bottom + bsag * sag
                a += width[None, :] * overlap(ya[:, None], yb[:, None], t[None, :], b[None, :])
            a /= px * lh[:, None]
            a[inside, :] = (overlap(left, left + px, x0, x1) / px)[None, :]
        acc = acc * (1 - a[:, :, None]) + np.array(colour, dtype=np.float64) * a[:, :, None]
    return acc


def to_bytes(v):
    return np.floor(np.clip(v, 0.0, 255.0) + 0.5).astype(np.uint8)


def read_pnm(path):
    data = open(path, 'rb').read()
    magic, width, height, maxval = data.split(maxsplit=4)[:4]
    header = len(b' '.join([magic, width, height, maxval])) + 1
    channels = 3 if magic == b'P6' else 1
    pixels = np.frombuffer(data[header:], dtype=np.uint8)
    return pixels.reshape(int(height), int(width), channels)


def main():
    kind, fp, w, fl, h, dpix, dpiy, mode, dump = sys.argv[1:10]
    fp, w, fl, h, dpix, dpiy = map(int, (fp, w, fl, h, dpix, dpiy))
    acc = render(chart(), fp, w, fl, h, dpix, dpiy)
    if mode == 'colour':
        want = to_bytes(acc)
    else:
        want = to_bytes(0.299 * acc[:, :, 0] + 0.587 * acc[:, :, 1] + 0.114 * acc[:, :, 2])[:, :, None]
    got = read_pnm(dump)
    if got.shape != want.shape:
        print('shape', got.shape, 'wanted', want.shape)
        return 1
    diff = np.abs(got.astype(int) - want.astype(int))
    differing = int(np.count_nonzero(diff.max(axis=2)))
    print('pixels differing', differing, 'of', w * h, 'by at most', int(diff.max()))
    if kind == 'chart':
        return 0 if differing == 0 else 1
    return 0 if diff.max() <= 1 and differing * 10000 <= w * h else 1


sys.exit(main())
