# Independent reference of the line warp field's interpolation, the line warp's preparation (segments, speed-up
# interpolation, range walk) and its three passes, in plain Python integers and floats.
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
    sx = w['src'][0] / width if w['scale'] else 1.0
    sy = w['src'][1] / height if w['scale'] else 1.0
    def scanline(y):
        segs = []
        for c in range(K):
            x0 = c * seg
            x1 = width - 1 if c == K - 1 else c * seg + seg - 1
            o = []
            for x in (x0, x1):
                psx, psy = x * sx, y * sy
                qx = w['offset'][0] + int(psx)
                qy = w['offset'][1] + int(psy)
                if w['mirror']:
                    qy = (w['offset'][1] + w['src'][1]) - (qy - w['offset'][1])
                v = interp(field, w['area'], (float(qx), float(qy)))
                o.append((v[0] + (psx - x), v[1] + (psy - y)))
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
        out.append(walk_ranges(rows[i], i, width, seg, w['src'], w.get('filters', False)))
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

def walk_ranges(segs, i, width, seg, src, filters=False):
    b = [width - 1] * 6
    inside = [False] * 3
    lo, hi = 1000000, 0
    wk = Walker(segs, seg)
    for l in range(width):
        wk.enter()
        sx = l + (wk.x >> 17)
        sy = i + (wk.y >> 17)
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
    for l in range(width, src[0] if filters else width):
        wk.enter()
        sy = i + (wk.y >> 17)
        lo, hi = min(lo, sy), max(hi, sy)
        wk.advance()
    return {'ranges': b, 'lo': lo, 'hi': hi, 'segs': segs}

def sat(v):
    if v != v or v < 0:
        return 0
    if v > 255:
        return 255
    return int(v)

def run(rows, src, sw, sh, dw, dh, seg):
    out = [[None] * dw for _ in range(dh)]
    for i in range(min(dh, len(rows))):
        r = rows[i]
        first, last = r['ranges'][4], r['ranges'][5]
        if first == last:
            continue
        wk = Walker(r['segs'], seg)
        for l in range(0, min(last, dw - 1) + 1):
            wk.enter()
            if l >= first:
                fx, fy = (wk.x >> 9) & 255, (wk.y >> 9) & 255
                px, py = l + (wk.x >> 17), i + (wk.y >> 17)
                P, R = src[py][px], src[py][px + 1]
                D, DR = src[py + 1][px], src[py + 1][px + 1]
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
        wk = Walker(r['segs'], seg)
        for l in range(sw):
            if l >= dw:
                break
            wk.enter()
            if l >= yf:
                taps = filters[(wk.y >> 9) & 255]
                n = len(taps)
                row = i + (wk.y >> 17) - int((n - 1) / 2)
                k = 0
                if row < 0:
                    k, row = -row, 0
                s = 0.0
                while k < n and row < sh:
                    s += taps[k] * src[row][l]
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
