# Writes calibration data of the three kinds and computes, independently, the fields the calibration reader must
# build for each warp slot, and the window each warp reads: from the window's left edge in whole raw lines, with the
# margin of raw lines before and after the window that the fields' vertical shifts need; then checks what the
# reader built (fields to 1e-9, prepared rows exactly).
# Usage: geo_reference.py make <folder> <json parameters> | check <folder>
import json, math, os, struct, sys, zlib
import numpy as np
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import warp12_reference as w12

GW = GH = 19

def stream(payload):
    comp = struct.pack('<I', len(payload)) + zlib.compress(payload)
    return struct.pack('<I', len(comp)) + comp

def field_blob(offs):
    return struct.pack('<Iii', 0x3DA07F69, GW, GH) + b''.join(struct.pack('<2d', *o) for o in offs) + \
        b''.join(struct.pack('<d', 0.0) for _ in offs)

def zero():
    return [[0.0, 0.0] for _ in range(GW * GH)]

def copy(f):
    return [list(o) for o in f]

def node_pos(size, gx, gy):
    return (gx * (size[0] / (GW - 1)), gy * (size[1] / (GH - 1)))

def nearest(lst, p):
    best, bound = 0, 100000.0
    for i, (pos, sh) in enumerate(lst):
        d = math.sqrt((pos[0] - p[0]) ** 2 + (pos[1] - p[1]) ** 2)
        if d < bound:
            best, bound = i, d
    return lst[best]

def adjust_height(f, height):
    c = 5432 / (GH - 1)
    for i in range(GH):
        y = i * c / 300 * 25.4
        d = math.sqrt((y + 125) ** 2 + (950 - height) ** 2)
        t = (d + 230.73 + 1.65) / 106.4
        m = 0.5 * (t - math.sqrt(t - 4) * math.sqrt(t) - 2)
        r = 25400 / (9.33 / m)
        s = 7500 - (r / 300) * 7500
        for j in range(GW):
            f[j + i * GW][0] = -(j - (GW - 1) / 2.0) / (GW - 1) * s

def correct(first, centre, third):
    count = sum(1 for x in range(GW) if centre[x][1] - first[x][1] < 0)
    if count / GW >= 0.15:
        return third, first
    return first, third

def res_field(size, f, L, x_scale, width, reference, factor):
    h = (size[1] - 1) / (GH - 1)
    R = reference
    R = R / (width / size[0])
    R = x_scale * R
    c = GW // 2
    for i in range(GH):
        k = 1 - (L * factor) / R
        step = (size[0] * k / 2) / c
        for j in range(c):
            acc = (j + 1) * step
            f[c + j + 1 + i * GW][0] = -acc
            f[c - j - 1 + i * GW][0] = acc

def oe_field(f, Q, y_scale, even_start, colour, negate):
    sigma = -1.0 if even_start else 1.0
    D = 6 * sigma * y_scale if colour else -2 * sigma * y_scale
    e = 2 * Q / D
    for o in f:
        o[1] += -e if negate else e

def shift_at(p, lst):
    order = sorted(range(len(lst)), key=lambda i: math.sqrt((lst[i][0][0] - p[0]) ** 2 + (lst[i][0][1] - p[1]) ** 2))
    sx = sy = 0.0
    for i in order[:4]:
        sx += lst[i][1][0]; sy += lst[i][1][1]
    return sx / 4.0, sy / 4.0

def slot(offs, area, offset, src, dst, p, half=False):
    return {'offsets': offs, 'area': area, 'offset': offset, 'src': src, 'dst': dst, 'half': half,
            'mirror': p['scan_direction'] == 1, 'speedup': p['family'] != 2}

def raw_per_page(raw, page, dpi, multiple):
    # the window's raw pixels a page pixel spans: by the whole output resolution that gives the page's size from
    # the window's (the size truncated, in single precision), else the sizes' ratio
    if raw <= 0 or page <= 0:
        return 1.0
    plain = raw / page
    if not (dpi > 0) or dpi > 1e6:
        return plain
    out = math.floor(dpi / plain + 0.5)
    if not out >= 1:
        return plain
    size = np.float32(np.float32(raw) * np.float32(out)) / np.float32(dpi)
    if not size >= 0 or size >= 2147483647.0:
        return plain
    rule = int(size) // multiple * multiple
    return dpi / out if rule == page else plain

def windows(slots, p):
    # the margin the fields' vertical shifts need, and each warp's source: whole raw lines from the window's left
    lo = hi = 0.0
    for s in slots.values():
        for o in s['offsets']:
            if math.isfinite(o[1]):
                lo, hi = min(lo, o[1]), max(hi, o[1])
    reach = p.get('filter_reach', 0)
    M = int(min(math.ceil(max(-lo, hi + 1.0)) + 1.0 + reach, 512))
    O, D, raw, F = p['roi'], p['dst'], p['raw'], p['full_width']
    step = [raw_per_page(raw[0], D[0], p['dpi'][0], 4), raw_per_page(raw[1] - 1, D[1], p['dpi'][1], 1)]
    for s in slots.values():
        h = 2 if s.pop('half') else 1
        s['src'] = [F // h, raw[1] + 2 * M]
        s['offset'] = [O[0] // h, O[1]]
        s['origin'] = [max(0, O[0]) // h, M]
        s['window'] = [raw[0] // h, raw[1]]
        s['step'] = step
    return M

def make(folder, p):
    O, D, raw, F = p['roi'], p['dst'], p['raw'], p['full_width']
    colour = p['colour']
    slots = {}
    kind = p['kind']
    if kind == 'fields':
        n = p['channels']
        fields = []
        for c in range(n):
            f = [[0.01 * ((i * 7 + c * 3) % 11), 0.5 * math.sin(i * 0.1 + c) + (2.0 if (c == 1 and p.get('inverted')) else 0.0)]
                 for i in range(GW * GH)]
            fields.append(f)
        data = struct.pack('<QI', 0x7ED68E3ABC72FE79, n) + b''.join(stream(field_blob(f)) for f in fields)
        G = copy(fields[0]); adjust_height(G, p['height'])
        src = [7500, raw[1]]
        slots[1] = slot(G, [7500, 5433], O, src, D, p)
        if n == 3:
            A = copy(fields[1]); B = copy(fields[2])
            adjust_height(A, p['height']); adjust_height(B, p['height'])
            A, B = correct(A, G, B)
            slots[0] = slot(A, [7500, 5433], O, src, D, p)
            slots[2] = slot(B, [7500, 5433], O, src, D, p)
    elif kind == 'record':
        nx, ny, px, py = 8, 6, p['pitch_x'], p['pitch_y']
        first = [((30.0 + i * px, 20.0 + j * py), (0.25 + 0.05 * i - 0.03 * j, p['shift1'])) for j in range(ny) for i in range(nx)]
        second = [((31.5 + i * px, 21.0 + j * py), (-0.2 + 0.04 * j, p['shift2'])) for j in range(ny) for i in range(nx - 1)]
        def lst(items):
            return struct.pack('<I', len(items)) + b''.join(struct.pack('<4d', a[0], a[1], b[0], b[1]) for a, b in items)
        size, res = p['image_size'], p['res']
        data = struct.pack('<QI', 0x7ED7992764916DEA, 1) + lst(second) + lst(first) + struct.pack('<2d', *size) + \
            struct.pack('<2d', *res) + struct.pack('<i', p['type'])
        if p['variant'] is not None:
            data += struct.pack('<i', p['variant'])
        dpix, dpiy = p['dpi']
        variant = p['variant'] or 0
        if p['type'] == 5 and (p['family'] == 9 or variant == 1):
            pitch = 0.2854330708661417
        elif p['type'] == 5 and not (py >= 0.48 * 0.9 * res[0]):
            pitch = 0.3937
        else:
            pitch = 0.48
        L = (px * (nx - 1)) / (pitch * (nx - 1))
        # odd/even pairs: the shorter (second) list against the first
        Q = (abs(p['shift1']) + abs(p['shift2'])) / 2
        k = 1.0 if dpiy == 0 else res[1] / dpiy
        firstd = [((a[0], a[1] / k), (b[0], b[1] / k)) for a, b in first]
        secondd = [((a[0], a[1] / k), (b[0], b[1] / k)) for a, b in second]
        area = [int(size[0]), int(size[1] * dpiy / res[1])]
        if dpix > 350 and p['type'] != 6:
            sz = [float(int(size[0])), float(int(size[1]))]
            half = float(D[0] // 2) * (F / raw[0]); ys = 2 * res[1] / dpiy; xs = D[0] / raw[0]
            base = zero(); res_field(sz, base, L, xs, half, res[0], 1.0)
            A, B = copy(base), copy(base)
            if colour:
                n = int(2 * int(size[1]) / ys)
                for fld, l in ((A, firstd), (B, secondd)):
                    for gy in range(GH):
                        for gx in range(GW):
                            P = node_pos((int(size[0]), n), gx, gy)
                            sx, _ = shift_at(P, l)
                            o = fld[gx + gy * GW]
                            o[0] -= sx * 1.5
                            o[1] -= l[0][1][1]
            e0, eA, eB = copy(base), copy(A), copy(B)
            for e in (e0, eA, eB):
                oe_field(e, Q, ys, p['even_start'] != 0, colour, p['scan_direction'] == 1)
            hs, hd = [F // 2, raw[1]], [D[0] // 2, D[1]]
            slots[2] = slot(base, area, O, hs, hd, p, True); slots[3] = slot(e0, area, O, hs, hd, p, True)
            if colour:
                slots[0] = slot(A, area, O, hs, hd, p, True); slots[1] = slot(eA, area, O, hs, hd, p, True)
                slots[4] = slot(B, area, O, hs, hd, p, True); slots[5] = slot(eB, area, O, hs, hd, p, True)
        else:
            xs = D[0] / raw[0]
            if abs(1 - xs) < 0.001:
                xs = 1.0
            ys = res[1] / dpiy
            factor = 2.0 if p['type'] != 6 and res[0] in (600.0, 400.0) else 1.0
            f = zero(); res_field(size, f, L, xs, xs * raw[0] * (F / raw[0]), res[0], factor)
            slots[1] = slot(f, area, O, [F, raw[1]], D, p)
            if colour:
                sz = [int(size[0]), int(size[1])]
                n = int(sz[1] / ys)
                for s_, l in ((0, firstd), (2, secondd)):
                    fld = copy(f)
                    for gy in range(GH):
                        for gx in range(GW):
                            it = nearest(l, node_pos((sz[0], n), gx, gy))
                            fld[gx + gy * GW][0] -= it[1][0]
                            fld[gx + gy * GW][1] -= it[1][1]
                    slots[s_] = slot(fld, area, O, [F, raw[1]], D, p)
    elif kind == 'mesh':
        M = p['mesh']
        stag = p['high_res']
        px, py = 40.0, 35.0
        def part(x0):
            rows = []
            for j in range(7):
                row = []
                for i in range(6):
                    b = (x0 + 20 + i * px + 0.5 * j, 15 + j * py)
                    # 'tilt': the first channel's dots lie tilt * i lower (negative: higher) at dot column i
                    row.append(((b[0] - 1.5 - 0.1 * i, b[1] - 3.0 - p.get('tilt', 0.0) * i), b,
                                (b[0] + 1.0 + 0.05 * j, b[1] + 3.0)))
                rows.append(row)
            payload = struct.pack('<I', len(rows))
            for row in rows:
                payload += struct.pack('<I', len(row)) + b''.join(struct.pack('<6d', *t[0], *t[1], *t[2]) for t in row)
            return rows, payload
        left, lp = part(0.0)
        right, rp = part(0.0)
        data = struct.pack('<Qii', 0x435A97BB6F3C4B93, M[0], M[1]) + stream(lp) + stream(rp)
        Ms = [M[0], 2 * M[1] if stag else M[1]]
        k = 2.0 if stag else 1.0
        def scaled(rows):
            return [[((a[0], a[1] * k), (b[0], b[1] * k), (c[0], c[1] * k)) for a, b, c in row] for row in rows]
        left, right = scaled(left), scaled(right)
        base = zero()
        for o in base[GW // 2::GW]:
            pass
        if stag:
            s = p['dpi'][0] / p['dpi'][1]
            Q = 3.0 * k
            sigma = 1.0 if p['even_start'] == 0 else -1.0
            V = 6 * sigma * s if colour else -2 * sigma * s
            a = Q * -1.0
            t = a / V
            m, pp, e, me, pe = copy(base), copy(base), copy(base), copy(base), copy(base)
            for fld, dy in ((m, -a / s), (pp, a / s), (e, t), (me, -a / s + t), (pe, a / s + t)):
                for o in fld:
                    o[1] += dy
            hs, hd = [F // 2, raw[1]], [D[0] // 2, D[1]]
            slots[2] = slot(base, Ms, O, hs, hd, p, True); slots[3] = slot(e, Ms, O, hs, hd, p, True)
            if colour:
                slots[0] = slot(m, Ms, O, hs, hd, p, True); slots[1] = slot(me, Ms, O, hs, hd, p, True)
                slots[4] = slot(pp, Ms, O, hs, hd, p, True); slots[5] = slot(pe, Ms, O, hs, hd, p, True)
        else:
            slots[1] = slot(base, Ms, O, [F, raw[1]], D, p)
            if colour:
                flds = {}
                for s_, first_ch in ((0, True), (2, False)):
                    L_ = [(b, (b[0] - (a if first_ch else c)[0], b[1] - (a if first_ch else c)[1]))
                          for row in left for a, b, c in row]
                    R_ = [((b[0] + Ms[0] // 2, b[1]), (b[0] - (a if first_ch else c)[0], b[1] - (a if first_ch else c)[1]))
                          for row in right for a, b, c in row]
                    fld = copy(base)
                    for gy in range(GH):
                        for gx in range(GW):
                            it = nearest(L_ if gx < GW // 2 else R_, node_pos(Ms, gx, gy))
                            fld[gx + gy * GW][0] -= it[1][0]
                            fld[gx + gy * GW][1] -= it[1][1]
                    flds[s_] = fld
                flds[0], flds[2] = correct(flds[0], base, flds[2])
                for s_ in (0, 2):
                    slots[s_] = slot(flds[s_], Ms, O, [F, raw[1]], D, p)
    margin = windows(slots, p) if slots else 0
    open(folder + '/cal.bin', 'wb').write(data)
    json.dump({'slots': {str(k): v for k, v in slots.items()}, 'margin': margin}, open(folder + '/expected.json', 'w'))

def check(folder):
    exp = json.load(open(folder + '/expected.json'))['slots']
    built = open(folder + '/slots.txt').read().split()
    if sorted(built) != sorted(exp.keys()):
        print('slots built', built, 'expected', sorted(exp.keys())); sys.exit(1)
    for name, e in exp.items():
        gw, gh, offs = w12.load_field(folder + '/slot%s.blob' % name)
        for i, (o, want) in enumerate(zip(offs, e['offsets'])):
            if abs(o[0] - want[0]) > 1e-9 or abs(o[1] - want[1]) > 1e-9:
                print('slot', name, 'node', i % GW, i // GW, 'expected', want, 'got', o); sys.exit(1)
        warp = dict(e, field=(gw, gh, offs), scale=True)
        rows = w12.prepare(warp)
        got = open(folder + '/slot%s.rows' % name, 'rb').read()
        per = 8 + 4 * (gw - 1)
        vals = struct.unpack('<%di' % (per * len(rows)), got)
        for i, r in enumerate(rows):
            want = r['ranges'] + [r['lo'], r['hi']] + [v for s in r['segs'] for v in s]
            if want != list(vals[i * per:(i + 1) * per]):
                print('slot', name, 'row', i, 'expected', want[:8], 'got', list(vals[i * per:i * per + 8])); sys.exit(1)
    print('ok')

if __name__ == '__main__':
    if sys.argv[1] == 'make':
        make(sys.argv[2], json.loads(sys.argv[3]))
    else:
        check(sys.argv[2])
