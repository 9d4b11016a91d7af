# An independent check of a scanned colour page against the page the emulator drew for its scan (--page-dump): each
# channel of the page is held against the same channel of the drawing, tile by tile (phase correlation, refined by
# Gauss-Newton steps with the tile's own levels), and at the drawing's neutral edges the page must not show colour.
#   registration_check.py PAGE DRAWING [ALONG]
# PAGE: the saved page (any format OpenCV reads, RGB); DRAWING: the dump, drawn at the raw scan's resolutions over the
# same lines (its pixels' middles are mapped onto the page's); ALONG: the page's lines a line of the drawing (the
# output resolution over the scan's), when the page is not the drawing's lines stretched to its height. Prints the
# figures; exit status 0 when every tile of
# every channel lies within 1 pixel of the drawing and no neutral edge carries a colour band, 1 otherwise, 2 when the
# files cannot be read.
import sys

import cv2
import numpy as np

TILE = 128
MAX_OFFSET = 1.0     # pixels, every tile of every channel against the drawing
BAND_LEVEL = 60      # a pixel at a neutral edge whose channels differ by more than this shows a colour band
BAND_SHARE = 0.005   # of the neutral edge pixels at most

page = cv2.imread(sys.argv[1], cv2.IMREAD_COLOR)
drawing = cv2.imread(sys.argv[2], cv2.IMREAD_COLOR)
if page is None or drawing is None:
    print('cannot read', sys.argv[1] if page is None else sys.argv[2])
    sys.exit(2)
page = page[:, :, ::-1].astype(np.float32)  # RGB
drawing = drawing[:, :, ::-1].astype(np.float32)
h, w = page.shape[:2]
dh, dw = drawing.shape[:2]
xs = (np.arange(w, dtype=np.float32) + 0.5) * (dw / w) - 0.5
along = float(sys.argv[3]) if len(sys.argv) > 3 else h / dh
ys = (np.arange(h, dtype=np.float32) + 0.5) / along - 0.5
mx, my = np.meshgrid(xs, ys)
truth = cv2.remap(drawing, mx, my, cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
spread = truth.max(axis=2) - truth.min(axis=2)


def refine(a, channel, x, y, d):
    # channel(p) = gain * a(p - d) + level over the tile at (x, y): d by Gauss-Newton steps on the page's channel
    # resampled at p + d (from the whole page, so the tile's borders do not bend the fit).
    gx = cv2.Sobel(a, cv2.CV_64F, 1, 0, ksize=3) / 8
    gy = cv2.Sobel(a, cv2.CV_64F, 0, 1, ksize=3) / 8
    n = a.shape[0]
    gridx, gridy = np.meshgrid(np.arange(x, x + n, dtype=np.float32), np.arange(y, y + n, dtype=np.float32))
    dx, dy = d
    gain, level = 1.0, 0.0
    inner = (slice(1, -1), slice(1, -1))
    for _ in range(12):
        if abs(dx) > 40 or abs(dy) > 40:
            return None
        moved = cv2.remap(channel, gridx + np.float32(dx), gridy + np.float32(dy), cv2.INTER_LINEAR,
                          borderMode=cv2.BORDER_REPLICATE).astype(np.float64)
        e = (moved - gain * a - level)[inner].ravel()
        j = np.stack([gain * gx[inner].ravel(), gain * gy[inner].ravel(), a[inner].ravel(), np.ones(e.size)], 1)
        step = np.linalg.lstsq(j, e, rcond=None)[0]
        dx -= step[0]
        dy -= step[1]
        gain += step[2]
        level += step[3]
        if abs(step[0]) < 1e-3 and abs(step[1]) < 1e-3:
            break
    return dx, dy


window = cv2.createHanningWindow((TILE, TILE), cv2.CV_32F)
channels = [np.ascontiguousarray(page[:, :, c]) for c in range(3)]
offsets = {c: [] for c in range(3)}
for y in range(32, h - TILE - 32, TILE):
    for x in range(32, w - TILE - 32, TILE):
        if spread[y:y + TILE, x:x + TILE].max() > 12:
            continue  # coloured areas: the colour conversion moves their edges' levels apart
        for c in range(3):
            a = truth[y:y + TILE, x:x + TILE, c].astype(np.float64)
            gx = cv2.Sobel(a, cv2.CV_64F, 1, 0, ksize=3) / 8
            gy = cv2.Sobel(a, cv2.CV_64F, 0, 1, ksize=3) / 8
            xx, yy, xy = (gx * gx).mean(), (gy * gy).mean(), (gx * gy).mean()
            if 0.5 * ((xx + yy) - np.sqrt((xx - yy) ** 2 + 4 * xy * xy)) < 40:
                continue  # edges across and along are needed for both offsets
            b = page[y:y + TILE, x:x + TILE, c]
            (dx, dy), response = cv2.phaseCorrelate(a.astype(np.float32), b, window)
            if response < 0.1:
                continue
            d = refine(a, channels[c], x, y, (dx, dy))
            if d is not None:
                offsets[c].append((x, y, d[0], d[1]))

ok = True
for c, name in enumerate('RGB'):
    v = np.array(offsets[c])
    if len(v) < 20:
        print('%s: only %d tiles with edges' % (name, len(v)))
        ok = False
        continue
    dist = np.hypot(v[:, 2], v[:, 3])
    i = int(np.argmax(dist))
    print('%s: %d tiles, median offset (%.2f, %.2f) px, worst %.2f px at (%d, %d), rms %.2f px'
          % (name, len(v), np.median(v[:, 2]), np.median(v[:, 3]), dist[i], v[i, 0], v[i, 1],
             np.sqrt((dist ** 2).mean())))
    ok = ok and dist.max() <= MAX_OFFSET
# The channels against each other, tile by tile.
by_tile = [{(int(t[0]), int(t[1])): t[2:] for t in offsets[c]} for c in range(3)]
apart = 0.0
for key, g in by_tile[1].items():
    for c in (0, 2):
        if key in by_tile[c]:
            apart = max(apart, float(np.hypot(*(np.array(by_tile[c][key]) - np.array(g)))))
print('channels apart: at most %.2f px' % apart)
ok = ok and apart <= MAX_OFFSET

# Colour bands: pixels within 2 pixels of a neutral edge of the drawing whose channels differ on the page.
grey = truth.mean(axis=2)
edges = (np.hypot(cv2.Sobel(grey, cv2.CV_32F, 1, 0), cv2.Sobel(grey, cv2.CV_32F, 0, 1)) > 200).astype(np.uint8)
near = cv2.dilate(edges, np.ones((5, 5), np.uint8)) > 0
neutral = cv2.erode((spread <= 12).astype(np.uint8), np.ones((9, 9), np.uint8)) > 0
# The page's own first and last lines are left out: there the colour rows that lead and lag would need lines of the
# scan from before and after its window.
inside = np.zeros_like(near)
inside[16:-16, 16:-16] = True
mask = near & neutral & inside
# A band is coloured over more than its edge's own pixel or two: what survives opening the coloured pixels with a
# 3 x 3 square (a fringe of a sub-pixel offset is one pixel wide and goes).
chroma = page.max(axis=2) - page.min(axis=2)
coloured = cv2.morphologyEx((chroma > BAND_LEVEL).astype(np.uint8), cv2.MORPH_OPEN, np.ones((3, 3), np.uint8)) > 0
share = float(coloured[mask].mean()) if mask.any() else 1.0
print('neutral edge pixels: %d, in a colour band (channels more than %d apart over 3 x 3 pixels): %.3f %%'
      % (int(mask.sum()), BAND_LEVEL, 100 * share))
ok = ok and share <= BAND_SHARE
print('in register' if ok else 'OUT OF REGISTER')
sys.exit(0 if ok else 1)
