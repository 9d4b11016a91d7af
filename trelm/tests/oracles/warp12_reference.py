# Independent reference of the line warp field's interpolation, the line warp's preparation (segments, speed-up
# interpolation, range walk) and its three passes, in plain Python integers and floats. A warp may show a window of
# its source: 'origin' (where it begins in the source), 'window' (its size; the mirror turns about its height) and
# 'step' (source pixels a destination pixel, with scale); 'lines' [first, pitch] says where the source's rows really
# lie (its first row first rows on, its rows pitch times as far apart: a row placed at u is read at
# (u + 1/2 - first) / pitch - 1/2). The bilinear pass writes every pixel, the nearest source pixels standing in for
# those beyond the source.
# Usage: warp12_reference.py <case folder>; prints "ok" or the first difference and exits 1.
import json, math, struct, sys

GP = 131071.0

def load_field(path):
    data = open(path, 'rb').read()
    magic, gw, gh = struct.unpack_from('<Iii', data, 0)
    assert magic == 0x3DA07F69
    vals = struct.unpack_from('<%dd' % (2 * gw * gh), data, 12)
    return gw, gh, [(vals[2 * i], vals[2 * i + 1]) for i in range(gw * gh)]

def interp(field, area, pos):
    gw, gh, O = field
    cx = (area[0] - 1) / (gw - 1)
    cy = (area[1] - 1) / (gh - 1)
    def idx(q, last):
        if not (q > 0.0):
            return 0
        if q >= last:
            return last
        return int(q)
    kx = idx(pos[0] / cx, gw - 1)
    ky = idx(pos[1] / cy, gh - 1)
    rx = math.fmod(pos[0], cx)
    ry = math.fmod(pos[1], cy)
    if abs(cy - ry) < 1e-12:
        ry = 0.0
    if abs(cx - rx) < 1e-12:
        rx = cx
    fx = rx / cx
    fy = ry / cy
    def o(x, y):
        return O[x + y * gw]
    def comb(terms):
        sx = sy = None
        for (v, wx, wy) in terms:
            tx = v[0] * wx * wy if wy is not None else v[0] * wx
            ty = v[1] * wx * wy if wy is not None else v[1] * wx
            sx = tx if sx is None else sx + tx
            sy = ty if sy is None else sy + ty
        return (sx, sy)
    if kx == gw - 1 and ky == gh - 1:
        return o(kx, ky)
    if kx == gw - 1:
        return comb([(o(kx, ky), 1 - fy, None), (o(kx, ky + 1), fy, None)])
    if ky == gh - 1:
        return comb([(o(kx, ky), 1 - fx, None), (o(kx + 1, ky), fx, None)])
    return comb([(o(kx, ky), 1 - fx, 1 - fy), (o(kx + 1, ky), fx, 1 - fy), (o(kx, ky + 1), 1 - fx, fy),
                 (o(kx + 1, ky + 1), fx, fy)])

def fixed(v):
    return int(v * GP)

def prepare(w):
    field = w['field']
    gw, gh = field[0], field[1]
    width, height = w['dst']
    K = gw - 1
    seg = width // K
    origin = w.get('origin', [0, 0])
    win_h = w.get('window', w['src'])[1]
    if not w['scale']:
        sx = sy = 1.0
    elif 'step' in w:
        sx, sy = w['step']
    else:
        sx, sy = w['src'][0] / width, w['src'][1] / height
    def scanline(y):
        segs = []
        for c in range(K):
            x0 = c * seg
            x1 = width - 1 if c == K - 1 else c * seg + seg - 1
            o = []
            for x in (x0, x1):
                # pixel middles onto pixel middles
                psx, psy = (x + 0.5) * sx - 0.5, (y + 0.5) * sy - 0.5
                qx = w['offset'][0] + int(psx)
                qy = w['offset'][1] + int(psy)
                if w['mirror']:
                    qy = (w['offset'][1] + win_h) - (qy - w['offset'][1])
                v = interp(field, w['area'], (float(qx), float(qy)))
                ox, oy = v[0] + (psx - x), v[1] + (psy - y)
                if 'lines' in w:
                    first, pitch = w['lines']
                    u = origin[1] + y + oy
                    oy = (u + 0.5 - first) / pitch - 0.5 - origin[1] - y
                o.append((ox, oy))
            n = float(x1 - x0 + 1)
            stx = (o[1][0] - o[0][0]) / n
            sty = (o[1][1] - o[0][1]) / n
            segs.append([fixed(o[0][0]), fixed(o[0][1]), fixed(stx), fixed(sty)])
        return segs
    step = height // gh if w['speedup'] else 1
    step = max(step, 1)
    rows = [None] * height
    for r in range(0, height, step):
        rows[r] = scanline(r)
    if step > 1:
        rows[height - 1] = scanline(height - 1)
        for a in range(0, height, step):
            b = min(a + step, height - 1)
            for r in range(a + 1, b):
                t = (r - a) / (b - a)
                rows[r] = [[int((t * vb / GP + (1 - t) * va / GP) * GP) for va, vb in zip(sa, sb)]
                           for sa, sb in zip(rows[a], rows[b])]
    out = []
    for i in range(height):
        out.append(walk_ranges(rows[i], i, width, seg, w['src'], w.get('filters', False), origin))
    return out

class Walker:
    def __init__(self, segs, seg):
        self.segs, self.seg, self.count, self.next = segs, seg, 1, 0
        self.x = self.y = self.dx = self.dy = 0
    def enter(self):
        self.count -= 1
        if self.count == 0 and self.next < len(self.segs):
            self.x, self.y, self.dx, self.dy = self.segs[self.next]
            self.next += 1
            self.count = self.seg
    def advance(self):
        self.x += self.dx
        self.y += self.dy

def walk_ranges(segs, i, width, seg, src, filters=False, origin=(0, 0)):
    b = [width - 1] * 6
    inside = [False] * 3
    lo, hi = 1000000, 0
    wk = Walker(segs, seg)
    for l in range(width):
        wk.enter()
        sx = origin[0] + l + (wk.x >> 17)
        sy = origin[1] + i + (wk.y >> 17)
        lo, hi = min(lo, sy), max(hi, sy)
        iy = 0 <= sy and sy + 1 < src[1]
        ix = 0 <= sx and sx + 1 < src[0]
        for k, now in enumerate((iy, ix, iy and ix)):
            if now and not inside[k]:
                b[2 * k] = l
            if not now and inside[k]:
                b[2 * k + 1] = l - 1
            inside[k] = now
        wk.advance()
    # with filter rows the vertical pass walks on to the source's last column: its rows count as read too
    for l in range(width, src[0] - origin[0] if filters else width):
        wk.enter()
        sy = origin[1] + i + (wk.y >> 17)
        lo, hi = min(lo, sy), max(hi, sy)
        wk.advance()
    return {'ranges': b, 'lo': lo, 'hi': hi, 'segs': segs, 'origin': list(origin)}

def sat(v):
    if v != v or v < 0:
        return 0
    if v > 255:
        return 255
    return int(v)

def run(rows, src, sw, sh, dw, dh, seg):
    out = [[None] * dw for _ in range(dh)]
    def cl(v, n):
        return min(max(v, 0), n - 1)
    for i in range(min(dh, len(rows))):
        r = rows[i]
        if not r['segs']:
            continue
        ox, oy = r['origin']
        wk = Walker(r['segs'], seg)
        for l in range(dw):
            wk.enter()
            fx, fy = (wk.x >> 9) & 255, (wk.y >> 9) & 255
            px, py = ox + l + (wk.x >> 17), oy + i + (wk.y >> 17)
            x0, x1, y0, y1 = cl(px, sw), cl(px + 1, sw), cl(py, sh), cl(py + 1, sh)
            P, R = src[y0][x0], src[y0][x1]
            D, DR = src[y1][x0], src[y1][x1]
            out[i][l] = ((255 - fy) * (P * (255 - fx) + R * fx) + fy * (DR * fx + D * (255 - fx))) >> 16
            wk.advance()
    return out

def run_y(rows, src, sw, sh, dw, dh, seg, filters):
    out = [[None] * dw for _ in range(dh)]
    for i in range(min(dh, len(rows))):
        r = rows[i]
        yf, yl = r['ranges'][0], r['ranges'][1]
        if yf >= yl:
            continue
        ox, oy = r['origin']
        wk = Walker(r['segs'], seg)
        for l in range(sw - ox):
            if l >= dw:
                break
            wk.enter()
            if l >= yf:
                taps = filters[(wk.y >> 9) & 255]
                n = len(taps)
                row = oy + i + (wk.y >> 17) - int((n - 1) / 2)
                k = 0
                if row < 0:
                    k, row = -row, 0
                s = 0.0
                while k < n and row < sh:
                    s += taps[k] * src[row][ox + l]
                    k += 1
                    row += 1
                out[i][l] = sat(s)
            wk.advance()
    return out

def run_x(ra_rows, rb_rows, m, src, sw, sh, dw, dh, seg, filters):
    out = [[None] * dw for _ in range(dh)]
    for i in range(min(dh, len(ra_rows), len(rb_rows))):
        A, B = ra_rows[i], rb_rows[i]
        af, al = A['ranges'][4], A['ranges'][5]
        bf, bl = B['ranges'][4], B['ranges'][5]
        if af == al or bf == bl or af + bf == al + bl:
            continue
        wa, wb = Walker(A['segs'], seg), Walker(B['segs'], seg)
        for j in range(al + 1):
            wa.enter(); wb.enter()
            if j >= af:
                for c in range(m):
                    xs = m * (wb.x if c == 0 else wa.x)
                    pos = m * j + c
                    if pos >= dw:
                        break
                    taps = filters[(xs >> 9) & 255]
                    n = len(taps)
                    col = pos + (xs >> 17) - int((n - 1) / 2)
                    k = 0
                    if col < 0:
                        k, col = -col, 0
                    s = 0.0
                    while k < n and col < sw and i < sh:
                        s += taps[k] * src[i][col]
                        k += 1
                        col += 1
                    out[i][pos] = sat(s)
            wa.advance(); wb.advance()
    return out

def main():
    folder = sys.argv[1]
    case = json.load(open(folder + '/case.json'))
    filters = case['filters']
    sw, sh = case['image']
    raw = open(folder + '/src.raw', 'rb').read()
    src = [list(raw[y * sw:(y + 1) * sw]) for y in range(sh)]
    prepared = {}
    for w in case['warps']:
        w['field'] = load_field(folder + '/' + w['name'] + '.blob')
        rows = prepare(w)
        prepared[w['name']] = rows
        got = open(folder + '/' + w['name'] + '.rows', 'rb').read()
        K = w['field'][0] - 1
        per = 8 + 4 * K
        vals = struct.unpack('<%di' % (per * len(rows)), got)
        for i, r in enumerate(rows):
            expect = r['ranges'] + [r['lo'], r['hi']] + [v for s in r['segs'] for v in s]
            have = list(vals[i * per:(i + 1) * per])
            if expect != have:
                print(w['name'], 'row', i, 'expected', expect[:10], 'got', have[:10]); sys.exit(1)
    for p in case['passes']:
        dw, dh = p['dst']
        w = next(x for x in case['warps'] if x['name'] == p['warp'])
        seg = w['dst'][0] // (w['field'][0] - 1)
        if p['kind'] == 'run':
            exp = run(prepared[p['warp']], src, sw, sh, dw, dh, seg)
        elif p['kind'] == 'run_y':
            exp = run_y(prepared[p['warp']], src, sw, sh, dw, dh, seg, filters)
        else:
            m = p['m']
            a = prepared[p['a']] if m == 2 else prepared[p['warp']]
            b = prepared[p['b']] if m == 2 else prepared[p['warp']]
            K = w['field'][0] - 1
            seg = p['pair_dst'] // (m * K)
            exp = run_x(a, b, m, src, sw, sh, dw, dh, seg, filters)
        got = open(folder + '/' + p['name'] + '.out', 'rb').read()
        for y in range(dh):
            for x in range(dw):
                e = exp[y][x]
                g = got[y * dw + x]
                want = p['fill'] if e is None else e
                if g != want:
                    print(p['name'], 'pixel', x, y, 'expected', want, 'got', g); sys.exit(1)
    print('ok')

if __name__ == "__main__":
    main()
