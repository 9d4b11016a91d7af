# The emulator's open book drawn again from its documented model (scu-emulator --help, scuemu/BookModel.h), with
# numpy, the other way round: every point of the sheets, the stack's face and the fingers is carried forward
# through the projection onto the bed, where the emulator looks back from each pixel; and the flat book is drawn
# as rectangles. Compared with the emulator's page dump (or flat dump) of the same window.
#   book_reference.py seen|flat KEY=V,... FIRST_PIXEL PIXELS FIRST_LINE LINES DPI DUMP
# Exit 0 when every pixel that the dump shows in one of the model's colours (not mixed at an edge) shows the
# colour the reference carries into it, but for at most one pixel in two hundred (points on an edge, where the
# two sides' sampling differs).
import math
import sys

import numpy as np

CAMERA_Y = -2005.6 * 25.4 / 300.0
CAMERA_Z = 11617.2 * 25.4 / 300.0
BED, COVER, STACK, PAPER, TEXT, FOLD, SKIN = range(7)
COLOURS = np.array([(48, 48, 48), (120, 30, 30), (72, 64, 56), (240, 236, 225), (60, 60, 60), (110, 100, 90),
                    (222, 168, 136)], dtype=np.int64)


def shape_of(text):
    s = dict(fold=228.6, top=48.0, height=298.0, left=196.0, right=196.0, depth=20.0, lbend=30.0, rbend=30.0,
             ledge=10.0, redge=10.0, tilt=0.0, lines=30, fingers=set(), cover=tuple(COLOURS[COVER]))
    for item in filter(None, text.split(',')):
        k, v = item.split('=')
        if k == 'cover':
            s['cover'] = tuple(int(c) for c in v.split(':'))
        elif k == 'fingers':
            s['fingers'] = set() if v == 'none' else set(v.split('+'))
        elif k in ('width', 'bend', 'edge'):
            key = {'width': ('left', 'right'), 'bend': ('lbend', 'rbend'), 'edge': ('ledge', 'redge')}[k]
            s[key[0]] = s[key[1]] = float(v)
        else:
            s[{'left-bend': 'lbend', 'right-bend': 'rbend', 'left-edge': 'ledge', 'right-edge': 'redge'}.get(k, k)] = \
                float(v) if k != 'lines' else int(v)
    return s


class Page:
    """One sheet: height over the distance d from the fold, arc length along it."""

    def __init__(self, width, depth, bend, edge):
        self.width, self.depth, self.bend, self.edge = width, depth, bend, edge
        self.d = np.linspace(0.0, width, int(width / 0.005) + 1)
        self.z = self.height(self.d)
        self.arc = np.concatenate([[0.0], np.cumsum(np.hypot(np.diff(self.d), np.diff(self.z)))])
        self.reach = float(np.interp(width, self.arc, self.d))

    def height(self, d):
        z = self.depth * (1 - np.exp(-d / self.bend)) + (self.edge - self.depth) * (d / self.width) ** 2
        return np.maximum(z, 0.0)

    def d_of(self, s):
        return np.interp(s, self.arc, self.d)


class Book:
    def __init__(self, s):
        self.s = s
        self.pages = (Page(s['left'], s['depth'], s['lbend'], s['ledge']),
                      Page(s['right'], s['depth'], s['rbend'], s['redge']))
        a = math.radians(s['tilt'])
        self.c, self.sn = math.cos(a), math.sin(a)
        # The text spans 261 mm, less on a page too short for it: the last line's top 15 mm above the bottom edge.
        span = min(261.0, s['height'] - 22.0 - 15.0)
        self.pitch = span / (s['lines'] - 1) if s['lines'] > 1 else 9.0
        self.text_height = min(3.0, self.pitch / 3.0)

    def to_bed(self, u, v):
        s = self.s
        w = v - s['height'] / 2
        return (s['fold'] + self.c * u - self.sn * w, s['top'] + s['height'] / 2 + self.sn * u + self.c * w)

    def project(self, x, y, z):
        return x, CAMERA_Y + (y - CAMERA_Y) * CAMERA_Z / (CAMERA_Z - z)

    def sheet_class(self, right, s, v):
        width = self.s['right'] if right else self.s['left']
        cls = np.full(s.shape, PAPER)
        t = v - 22.0
        k = np.floor(np.maximum(t, 0) / self.pitch)
        text = (s >= 15.0) & (s < width - 20.0) & (t >= 0) & (k < self.s['lines']) & (t - k * self.pitch <
                                                                                       self.text_height)
        cls[text] = TEXT
        cls[s < 0.75] = FOLD
        return cls

    def fingers(self):
        out = []
        for name, s, v, dx, dy in (('left', -self.s['left'], self.s['height'] / 2, 1, 0),
                                   ('right', self.s['right'], self.s['height'] / 2, -1, 0),
                                   ('bottom', self.s['right'] / 2, self.s['height'], 0, -1)):
            if name not in self.s['fingers']:
                continue
            page = self.pages[1 if s >= 0 else 0]
            d = page.d_of(abs(s))
            x, y = self.to_bed(math.copysign(d, s), v)
            ex, ey = self.project(x, y, page.height(d))
            bx, by = self.c * dx - self.sn * dy, self.sn * dx + self.c * dy
            out.append((ex + bx * 7.0, ey + by * 7.0, ex - bx * 15.0, ey - by * 15.0, 8.0))
        return out


def seen(book, fp, w, fl, h, dpi):
    """Forward: every class carried onto the pixel it lands in (pixels hit by nothing stay -1)."""
    px = 25.4 / dpi
    image = np.full((h, w), -1, dtype=np.int64)
    # The bed and the cover first, as the pixels' centres see them (both lie on the bed).
    xs = (np.arange(fp, fp + w) + 0.5) * px
    ys = (np.arange(fl, fl + h) + 0.5) * px
    X, Y = np.meshgrid(xs, ys)
    s = book.s
    u = book.c * (X - s['fold']) + book.sn * (Y - s['top'] - s['height'] / 2)
    v = -book.sn * (X - s['fold']) + book.c * (Y - s['top'] - s['height'] / 2) + s['height'] / 2
    cover = (u >= -(book.pages[0].reach + 5)) & (u < book.pages[1].reach + 5) & (v >= -8) & (v < s['height'] + 8)
    image[:] = np.where(cover, COVER, BED)

    def splat(x, y, cls):
        col = np.floor(x / px).astype(np.int64) - fp
        row = np.floor(y / px).astype(np.int64) - fl
        ok = (col >= 0) & (col < w) & (row >= 0) & (row < h)
        image[row[ok], col[ok]] = cls[ok]

    step = px / 4
    # Only the part of the book that can show in the window (a raised point shows at most 15 mm lower down).
    x0, x1 = fp * px - 10, (fp + w) * px + 10
    y0, y1 = fl * px - 20, (fl + h) * px + 5
    vs = np.arange(max(0.0, y0 - s['top'] - 20), min(s['height'], y1 - s['top'] + 20), step)
    for right, page in ((False, book.pages[0]), (True, book.pages[1])):
        lo, hi = (x0 - s['fold'], x1 - s['fold']) if right else (s['fold'] - x1, s['fold'] - x0)
        lo, hi = max(0.0, lo - 20), min(page.reach, hi + 20)
        if hi <= lo:
            continue
        # The stack's face along the top edge, from the bed up to the sheet, in steps finer than a pixel.
        d = np.arange(lo, hi, step)
        z = page.height(d)
        for f in np.linspace(0, 1, int(z.max() / step) + 2):
            x, y = book.to_bed(d if right else -d, np.zeros_like(d))
            x, y = book.project(x, y, z * f)
            splat(x, y, np.full(d.shape, STACK))
        # The sheet, by arc length and height along the fold.
        sa = np.arange(float(np.interp(lo, page.d, page.arc)), float(np.interp(hi, page.d, page.arc)), step)
        dd = page.d_of(sa)
        z = page.height(dd)
        for v0 in np.arange(0, step, step / 2):
            S, V = np.meshgrid(sa, vs + v0)
            D = np.broadcast_to(dd, S.shape)
            Z = np.broadcast_to(z, S.shape)
            x, y = book.to_bed(D if right else -D, V)
            x, y = book.project(x, y, Z)
            splat(x.ravel(), y.ravel(), book.sheet_class(right, S, V).ravel())
    for tx, ty, bx, by, r in book.fingers():
        dx, dy = bx - tx, by - ty
        t = np.clip(((X - tx) * dx + (Y - ty) * dy) / (dx * dx + dy * dy), 0, 1)
        inside = (X - tx - t * dx) ** 2 + (Y - ty - t * dy) ** 2 <= r * r
        image[inside] = SKIN
    return image


def flat(book, fp, w, fl, h, dpi):
    px = 25.4 / dpi
    xs = (np.arange(fp, fp + w) + 0.5) * px
    ys = (np.arange(fl, fl + h) + 0.5) * px
    X, Y = np.meshgrid(xs, ys)
    s = book.s
    u, v = X - s['fold'], Y - s['top']
    right = u >= 0
    width = np.where(right, s['right'], s['left'])
    image = np.full((h, w), BED, dtype=np.int64)
    cover = (u >= -(s['left'] + 5)) & (u < s['right'] + 5) & (v >= -8) & (v < s['height'] + 8)
    image[cover] = COVER
    sheet = (np.abs(u) <= width) & (v >= 0) & (v < s['height'])
    for r in (False, True):
        m = sheet & (right == r)
        image[m] = book.sheet_class(r, np.abs(u[m]), v[m])
    return image


def read_pnm(path):
    data = open(path, 'rb').read()
    magic, width, height, maxval = data.split(maxsplit=4)[:4]
    header = len(b' '.join([magic, width, height, maxval])) + 1
    pixels = np.frombuffer(data[header:], dtype=np.uint8)
    return pixels.reshape(int(height), int(width), 3 if magic == b'P6' else 1)


def main():
    kind, text, fp, w, fl, h, dpi, dump = sys.argv[1:9]
    fp, w, fl, h, dpi = map(int, (fp, w, fl, h, dpi))
    book = Book(shape_of(text))
    want = (seen if kind == 'seen' else flat)(book, fp, w, fl, h, dpi)
    got = read_pnm(dump).astype(np.int64)
    if got.shape[:2] != want.shape:
        print('shape', got.shape, 'wanted', want.shape)
        return 1
    # The class of each dump pixel that shows one of the model's colours exactly (the cover's the book's own).
    colours = COLOURS.copy()
    colours[COVER] = book.s['cover']
    exact = np.full(want.shape, -1)
    for i, c in enumerate(colours):
        exact[np.all(got == c, axis=2)] = i
    judged = (exact >= 0) & (want >= 0)
    wrong = judged & (exact != want)
    print('pixels judged', int(judged.sum()), 'of', w * h, 'differing', int(wrong.sum()))
    for i in range(len(colours)):
        print(' class', i, 'reference', int((want == i).sum()), 'dump', int((exact == i).sum()))
    return 0 if judged.sum() > 0.9 * w * h and wrong.sum() * 200 <= judged.sum() else 1


sys.exit(main())
