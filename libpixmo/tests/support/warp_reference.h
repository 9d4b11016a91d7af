// Python references of the warp fields and warps, written from their documented steps (operation order kept, as
// the fixed-point values depend on it). Tests write this module as ref.py beside their scripts.
#pragma once

#include "raster_support.h"

#include <cstring>

namespace raster_test
{
// Keeps a Python module as text, which test scripts import to recompute what the warp code
// produces. The two readers turn a field blob into (gw, gh, nodes), with node (c, r) at index c +
// gw * r. warp2_prepare and desc_prepare turn those nodes into fixed-point starts and steps with
// 17 fraction bits, and warp2_run and desc_columns walk them to source positions and weights. An
// offset of 0.5 becomes 65536, whose weight is (65536 >> 9) & 255 = 128. The module must be
// written as ref.py by WriteWarpReference before a script imports it.
inline const char* kWarpReference = R"PY(
import math, struct
import numpy as np

def read_warp2_field(path):
    blob = open(path, 'rb').read()
    _, gw, gh = struct.unpack_from('<Iii', blob, 0)
    nodes = [struct.unpack_from('<dd', blob, 12 + 16 * i) for i in range(gw * gh)]
    return gw, gh, nodes

def read_warp_field(path):
    blob = open(path, 'rb').read()
    _, total, gw, gh = struct.unpack_from('<IIii', blob, 0)
    nodes = [struct.unpack_from('<dd', blob, 16 + 16 * i) for i in range(gw * gh)]
    return gw, gh, nodes

def interp(gw, gh, nodes, ex, ey, px, py):
    ex, ey = float(ex), float(ey)
    px = 0.0 if not px > 0 else (ex if px > ex else px)
    py = 0.0 if not py > 0 else (ey if py > ey else py)
    cx, cy = (ex - 1) / (gw - 1), (ey - 1) / (gh - 1)
    qx, qy = px / cx, py / cy
    ix = gw - 1 if qx >= gw - 1 else int(qx)
    iy = gh - 1 if qy >= gh - 1 else int(qy)
    rx, ry = math.fmod(px, cx), math.fmod(py, cy)
    if abs(cy - ry) < 1e-12: ry = 0.0
    if abs(cx - rx) < 1e-12: rx = cx
    fx, fy = rx / cx, ry / cy
    node = lambda c, r: nodes[c + gw * r]
    mul = lambda v, s: (v[0] * s, v[1] * s)
    add = lambda a, b: (a[0] + b[0], a[1] + b[1])
    if ix == gw - 1 and iy == gh - 1:
        return node(gw - 1, gh - 1)
    if ix == gw - 1:
        return add(mul(node(ix, iy), 1 - fy), mul(node(ix, iy + 1), fy))
    if iy == gh - 1:
        return add(mul(node(ix, iy), 1 - fx), mul(node(ix + 1, iy), fx))
    return add(add(add(mul(mul(node(ix, iy), 1 - fx), 1 - fy), mul(mul(node(ix + 1, iy), fx), 1 - fy)),
                   mul(mul(node(ix, iy + 1), 1 - fx), fy)), mul(mul(node(ix + 1, iy + 1), fx), fy))

def fix17(v):
    return int(v * 131072.0 + 0.5)

# warp2_t.prepare: rows of (start, end, min, max, segments); segments (x, y, dx, dy).
def warp2_prepare(field, src, dst, extent, origin, scale_on, scale, mirror_y):
    gw, gh, nodes = field
    W, H = dst
    nseg = gw - 1
    seglen = W // nseg
    if not scale_on:
        rx, ry = 1.0, 1.0
    elif scale[0] > 0:
        rx, ry = 1.0 / scale[0], 1.0 / scale[1]
    else:
        rx, ry = src[0] / dst[0], src[1] / dst[1]
    def scanline(y):
        segs = []
        for s in range(nseg):
            x0 = s * seglen
            x1 = W - 1 if s == nseg - 1 else x0 + seglen - 1
            offs = []
            for p in (x0, x1):
                tx, ty = p * rx, y * ry
                qx, qy = int(origin[0] + tx), int(origin[1] + ty)
                posx, posy = float(qx), float(qy)
                if mirror_y:
                    posy = (src[1] + 2.0 * origin[1]) - posy
                o = interp(gw, gh, nodes, extent[0], extent[1], posx, posy)
                offs.append((o[0] + (tx - p), o[1] + (ty - y)))
            n = float(x1 - x0 + 1)
            dx, dy = (offs[1][0] - offs[0][0]) / n, (offs[1][1] - offs[0][1]) / n
            segs.append((fix17(offs[0][0]), fix17(offs[0][1]), fix17(dx), fix17(dy)))
        return segs
    step = H // gh
    if step < 4:
        step = 1
    segs = [None] * H
    k = 0
    while k * step < H:
        segs[k * step] = scanline(k * step)
        k += 1
    if step > 1:
        segs[H - 1] = scanline(H - 1)
        a = 0
        while a < H:
            b = a + step if a + step < H else H - 1
            if b - a >= 2:
                d = 1.0 / (b - a)
                w = d
                for r in range(a + 1, b):
                    segs[r] = [tuple(int((w * vb / 131072.0 + (1 - w) * va / 131072.0) * 131072.0)
                                     for va, vb in zip(sa, sb)) for sa, sb in zip(segs[a], segs[b])]
                    w += d
            a += step
    rows = []
    for r in range(H):
        start = end = W - 1
        inside = finished = False
        mn, mx = 1000000, -1000000
        s = 0
        x = y = dx = dy = 0
        for c in range(W):
            if s < nseg and c == s * seglen:
                x, y, dx, dy = segs[r][s]
                s += 1
            sx, sy = c + (x >> 17), r + (y >> 17)
            if sy < mn: mn = sy
            if sy >= mx: mx = sy + 1
            valid = sx >= 0 and sy >= 0 and sx + 1 < src[0] and sy + 1 < src[1]
            if not finished and valid and not inside:
                start, inside = c, True
            elif not finished and not valid and inside:
                end, finished = c - 1, True
            x += dx
            y += dy
        rows.append((start, end, mn, mx, segs[r]))
    return rows, seglen

# The run family on a one-channel source s (2-D uint8) into out (2-D, or a 1-D buffer row per call).
def warp2_run(rows, seglen, s, out, W, first, last, mask=None, lut=None):
    first, last = max(first, 0), min(last, len(rows) - 1)
    for r in range(first, last + 1):
        start, end, _, _, segs = rows[r]
        if start == end:
            continue
        line = out if out.ndim == 1 else out[r]
        nseg = len(segs)
        for c in range(start, end + 1):
            k = min(c // seglen, nseg - 1)
            x0, y0, dx, dy = segs[k]
            x, y = x0 + (c - k * seglen) * dx, y0 + (c - k * seglen) * dy
            fx, fy = (x >> 9) & 255, (y >> 9) & 255
            if lut is not None:
                fx, fy = lut[fx], lut[fy]
            sx, sy = c + (x >> 17), r + (y >> 17)
            r0, r1 = (sy & mask, (sy + 1) & mask) if mask is not None else (sy, sy + 1)
            p00, p10 = int(s[r0, sx]), int(s[r0, sx + 1])
            p01, p11 = int(s[r1, sx]), int(s[r1, sx + 1])
            line[c] = (p00 * (255 - fx) * (255 - fy) + p10 * fx * (255 - fy) + p11 * fx * fy +
                       p01 * (255 - fx) * fy) // 65025

def weight_table(n):
    t = []
    for i in range(256):
        q = i // 64
        if n == 0: t.append(i)
        elif n == 1: t.append(0 if i < 128 else 255)
        elif n == 2: t.append(q * 85)
        elif n == 3: t.append([0, 63, 191, 255][q])
        elif n == 4: t.append([0, 32, 223, 255][q])
        else: t.append(77 if i <= 76 else 178 if i <= 178 else 255 if i <= 250 else 0)
    return t

# warp_desc_t.prepare: fixed-point supports per row and the window (first x, first y, last x, last y).
def desc_prepare(field, lw, lc):
    gw, gh, nodes = field
    node = lambda c, r: nodes[c + gw * r]
    step_x, step_y = lw // (gw - 2), lc // (gh - 2)
    sup_d, sup_i = [], []
    for r in range(lc):
        q = r / step_y
        t = q - math.floor(q)
        g = r // step_y
        if g > gh - 2:
            g, t = gh - 2, 1.0
        starts, incs = [], []
        for i in range(gw - 1):
            a = tuple(node(i, g + 1)[k] * t + (1 - t) * node(i, g)[k] for k in (0, 1))
            b = tuple(node(i + 1, g + 1)[k] * t + (1 - t) * node(i + 1, g)[k] for k in (0, 1))
            starts.append(a)
            incs.append(((b[0] - a[0]) / step_x, (b[1] - a[1]) / step_x))
        starts.append((0.0, 0.0))
        incs.append((0.0, 0.0))
        sup_d.append((starts, incs))
        sup_i.append(([tuple(int(131071.0 * v) for v in p) for p in starts],
                      [tuple(int(131071.0 * v) for v in p) for p in incs]))
    fx0, lx, fy0, ly = 0, lw - 1, 0, lc - 1
    prev_y = -1.0
    for r in range(lc):
        starts, incs = sup_d[r]
        prev_x = -1.0
        x = y = dx = dy = 0.0
        s = 0
        for c in range(lw):
            if s < gw and c == s * step_x:
                (x, y), (dx, dy) = starts[s], incs[s]
                s += 1
            X, Y = c + x, r + y
            if X >= 0 and prev_x < 0 and fx0 < c: fx0 = c + 1
            if X >= lw and prev_x < lw and c < lx: lx = c - 1
            if Y >= 0 and prev_y < 0 and fy0 < r: fy0 = r + 1
            if Y >= lc and prev_y < lc and r < ly: ly = r - 1
            x += dx
            y += dy
            prev_x, prev_y = X, Y
    return sup_i, step_x, (fx0, fy0, lx, ly)

# The computed columns of support row `row`: (c, k, sx, dy, fx, fy), walked from column 0.
def desc_columns(sup_i, step_x, window, row, first_column=0):
    starts, incs = sup_i[row]
    gw = len(starts)
    fx0, _, lx, _ = window
    frm, to = max(first_column, fx0 + 1), lx - 2
    x = y = dx = dy = 0
    s = k = 0
    out = []
    for c in range(to + 1):
        if s < gw and c == s * step_x:
            (x, y), (dx, dy) = starts[s], incs[s]
            s += 1
        if c >= frm:
            out.append((c, k, c + (x >> 17), y >> 17, (x >> 9) & 255, (y >> 9) & 255))
            k += 1
        x += dx
        y += dy
    return out

def bilinear(p00, p10, p01, p11, fx, fy):
    return (p00 * (255 - fx) * (255 - fy) + p10 * fx * (255 - fy) + p11 * fx * fy + p01 * (255 - fx) * fy) >> 16
)PY";

// Writes the module beside the oracle's scripts.
inline void WriteWarpReference(const Oracle& oracle)
{
    // The byte overload of write takes unsigned char, hence the cast. strlen leaves out the
    // terminating zero, which must not end up in the Python source, and it sees the whole module
    // because the text itself holds no zero byte. The newline after the opening delimiter only
    // gives ref.py an empty first line. An existing ref.py is replaced, so calling this once per
    // case in the same folder does no harm.
    oracle.write("ref.py", reinterpret_cast<const unsigned char*>(kWarpReference), std::strlen(kWarpReference));
}
} // namespace raster_test
