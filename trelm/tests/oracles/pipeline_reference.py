# Independent reference of a whole scan through the stream processor: the raw bytes as the buffers brought them,
# the repair of replacement lines, the per-line warps of every case (plain, staggered, filter passes, grey
# conversion, column cut, raw copy) and the trailing unsharp mask, odd/even correction and colour table.
# Usage: pipeline_reference.py <case folder>; reads case.json, raw.bin, expected.json (the calibration reader's
# slots from geo_reference.py) and page.bin; prints "ok" or the first difference and exits 1.
import json, os, sys
import numpy as np
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import warp12_reference as w12
from usm_reference import usm

GW = 19


def repair(raw, ls, lines, buffers):
    # Ranges open at the line a replacement buffer starts in and grow to the line it ends in; a normal buffer
    # that ends below the open range's last line closes it. Each range is repaired from its first line through
    # its last, in order, zero bytes from the bytes above and below.
    received, left, ranges, is_open = 0, ls * lines, [], False
    for size, replacement in buffers:
        if left == 0:
            continue
        last = min((received + size) // ls, lines - 1)
        if replacement:
            if not is_open:
                ranges.append([received // ls, last])
            is_open = True
            ranges[-1][1] = last
        elif is_open and ranges[-1][1] < (received + size) // ls:
            is_open = False
        n = min(size, left)
        received += n
        left -= n
    for first, end in ranges:
        for k in range(first, min(end, lines - 1) + 1):
            for i in range(ls):
                if raw[k * ls + i] == 0:
                    a = raw[(k - 1) * ls + i] if k > 0 else 0
                    b = raw[(k + 1) * ls + i] if k + 1 < lines else 0
                    raw[k * ls + i] = (a + b) // 2 if a and b else a + b


def oddeven(line):
    # line: (width, channels); every pixel from the original samples, the two at either end by their own filters;
    # lines under 5 pixels keep their values.
    w = line.shape[0]
    s = line.astype(np.int64)
    out = line.copy()
    if w < 5:
        return out
    for x in range(w):
        if x == 0:
            v = 192 * s[0] + 128 * s[1] - 64 * s[2]
        elif x == w - 1:
            v = 192 * s[w - 1] + 128 * s[w - 2] - 64 * s[w - 3]
        elif x == 1 or x == w - 2:
            v = 64 * s[x - 1] + 128 * s[x] + 64 * s[x + 1]
        else:
            v = -13 * s[x - 2] + 64 * s[x - 1] + 154 * s[x] + 64 * s[x + 1] - 13 * s[x + 2]
        out[x] = np.where(v < 0, 0, np.minimum(v >> 8, 255))
    return out


def colour_table(page):
    # The test's definition: Ro = 255 - Ri, Go = Gi / 2, Bo = Bi * 1.5, saturated and truncated.
    p = page.astype(np.float64)
    out = np.empty_like(page)
    out[..., 0] = np.trunc(np.clip(255 - p[..., 0], 0, 255))
    out[..., 1] = np.trunc(np.clip(p[..., 1] / 2, 0, 255))
    out[..., 2] = np.trunc(np.clip(p[..., 2] * 1.5, 0, 255))
    return out


def main(folder):
    case = json.load(open(folder + '/case.json'))
    F, Hr = case['raw']
    ch = case['channels']
    W, H = case['dst']
    ls = F * ch
    raw = bytearray(open(folder + '/raw.bin', 'rb').read()[:ls * Hr])
    assert len(raw) == ls * Hr, len(raw)
    if case['repair']:
        repair(raw, ls, Hr, case['buffers'])
    img = np.frombuffer(bytes(raw), np.uint8).reshape(Hr, F, ch).astype(np.int64)

    colour = ch == 3
    page_ch = 1 if case['dst_format'] == 4 else ch
    mesh = case['mesh']
    if mesh:
        f = W / case['roi_width']
        c = [int((v & 0xFFFF) * f) for v in case['stitch_columns']]
        page_w = (c[1] - c[0] + 1) + (c[3] - c[2] + 1)
        page = np.full((H, page_w, page_ch), case['page_fill'], np.uint8)
    else:
        page_w = W
        page = np.zeros((H, W, page_ch), np.uint8)

    slots = {}
    if os.path.exists(folder + '/expected.json') and case['calibrated']:
        expected = json.load(open(folder + '/expected.json'))
        for k, e in expected['slots'].items():
            slots[int(k)] = e
        if expected.get('margin', 0) != case.get('margin', 0):
            print('the processor asked for', case.get('margin', 0), 'raw lines beyond the window, expected',
                  expected.get('margin', 0))
            sys.exit(1)
    rows, seg = {}, {}
    for s, e in slots.items():
        rows[s] = w12.prepare(dict(e, field=(GW, GW, e['offsets']), scale=True))
        seg[s] = e['dst'][0] // (GW - 1)
    present = set(slots)
    staggered = 3 in present
    if colour:
        warp_path = present >= ({0, 1, 2, 3, 4, 5} if staggered else {0, 1, 2})
    else:
        warp_path = present >= ({2, 3} if staggered else {1})
    filt = case['filter']
    yf, xf = case.get('yfilter'), case.get('xfilter')
    fwd = case['scan_direction'] == 1
    a = 0 if case['src_format'] == 2 else 2
    sample = [a, 1, 2 - a]
    direct = not mesh and (not colour or page_ch == 3)

    def plane(k):
        return [list(map(int, r)) for r in img[:, :, k]]

    def half(p, h):
        return [r[h::2][:F // 2] for r in p]

    def role_warp(k):
        return [0 if fwd else 2, 1, 2 if fwd else 0][k]

    def role_slot(k, h):
        return [0 if fwd else 4, 2, 4 if fwd else 0][k] + h

    def full(s, src, dw):
        return w12.run(rows[s], src, len(src[0]), len(src), dw, H, seg[s])

    def grey(p):
        return (int(p[0]) + 2 * int(p[1]) + int(p[2])) >> 2

    lbs = [np.zeros(3 * W, np.int64) for _ in range(H)]

    def put_lb(n, values, stride, offset):
        for x, v in enumerate(values):
            if v is not None:
                lbs[n][x * stride + offset] = v

    def put_page(n, values, stride, offset, c):
        for x, v in enumerate(values):
            if v is not None:
                page[n, x * stride + offset, c] = v

    def finish(n):
        lb = lbs[n]
        if mesh:
            return cut(n)
        for x in range(W):
            page[n, x, 0] = grey(lb[3 * x:3 * x + 3])

    def cut(n):
        lb = lbs[n]
        src_px = 3 if colour else 1
        pos = 0
        for lo, hi in ((c[2], c[3]), (c[0], c[1])):
            for p in range(lo, hi + 1):
                s = lb[p * src_px:p * src_px + src_px]
                if colour and page_ch == 1:
                    page[n, pos, 0] = grey(s)
                else:
                    page[n, pos, :] = s[:page_ch]
                pos += 1

    def y_pass(s, src, mid_row_w, m, offset, dest):
        out = w12.run_y(rows[s], src, len(src[0]), len(src), len(src[0]), H, seg[s], yf)
        for n in range(H):
            for l, v in enumerate(out[n]):
                if v is not None and m * l < mid_row_w:
                    dest[n][m * l + offset] = v

    def lines_plain():
        if colour:
            for k in range(3):
                out = full(role_warp(k), plane(sample[k]), W)
                for n in range(H):
                    if direct:
                        put_page(n, out[n], 1, 0, sample[k])
                    else:
                        put_lb(n, out[n], 3, k)
        else:
            out = full(1, plane(0), W)
            for n in range(H):
                if direct:
                    put_page(n, out[n], 1, 0, 0)
                else:
                    put_lb(n, out[n], 1, 0)
        if not direct:
            for n in range(H):
                finish(n) if colour else cut(n)

    if not warp_path:
        flat = page.reshape(H, page_w * page_ch)
        # the window's own columns, from where it starts in the whole line, and its own lines, after the margin's
        first = min(case.get('roi_left', 0), F) * ch
        M = case.get('margin', 0)
        for n in range(min(H, Hr - M)):
            k = min(ls - first, page_w * page_ch)
            line = (n + M) * ls
            flat[n, :k] = np.frombuffer(bytes(raw[line + first:line + first + k]), np.uint8)
    elif not staggered and not filt:
        lines_plain()
    else:
        roi_w = case['roi_width']
        mid = None
        if filt:
            mid = [[[0] * roi_w for _ in range(H)] for _ in range(3)]
        if colour:
            if staggered:
                if filt:
                    for k in range(3):
                        p = plane(sample[k])
                        y_pass(role_slot(k, 0), half(p, 0), roi_w, 2, 0, mid[k])
                        y_pass(role_slot(k, 1), half(p, 1), roi_w - 1, 2, 1, mid[k])
                else:
                    for k in range(3):
                        p = plane(sample[k])
                        for h in range(2):
                            out = full(role_slot(k, h), half(p, h), W // 2)
                            for n in range(H):
                                if direct:
                                    put_page(n, out[n], 2, h, sample[k])
                                else:
                                    put_lb(n, out[n], 6, 3 * h + k)
                    if not direct:
                        for n in range(H):
                            finish(n)
            elif filt:
                for k in range(3):
                    y_pass(role_warp(k), plane(sample[k]), roi_w, 1, 0, mid[k])
            else:
                lines_plain()
        else:
            if staggered:
                if filt:
                    p = plane(0)
                    y_pass(2, half(p, 0), roi_w, 2, 0, mid[1])
                    y_pass(3, half(p, 1), roi_w - 1, 2, 1, mid[1])
                else:
                    p = plane(0)
                    for h in range(2):
                        out = full(2 + h, half(p, h), W // 2)
                        for n in range(H):
                            if not mesh:
                                put_page(n, out[n], 2, h, 0)
                            else:
                                put_lb(n, out[n], 2, h)
                    if mesh:
                        for n in range(H):
                            cut(n)
            elif filt:
                y_pass(1, plane(0), roi_w, 1, 0, mid[1])
            else:
                lines_plain()
        if filt:
            # X pass over the intermediate rows: pairing warps of the even and odd halves, or the plain warps.
            chans = range(3) if colour else [1]
            for k in chans:
                if staggered:
                    even, odd = (role_slot(k, 0), role_slot(k, 1)) if colour else (2, 3)
                    ra, rb, m = rows[odd], rows[even], 2
                else:
                    # The plain warps stand in for the X pass and bring their own (Y) filter table.
                    s = role_warp(k) if colour else 1
                    ra = rb = rows[s]
                    m = 1
                out = w12.run_x(ra, rb, m, mid[k], roi_w, H, W, H, W // (m * (GW - 1)), xf if m == 2 else yf)
                for n in range(H):
                    if colour and direct:
                        put_page(n, out[n], 1, 0, sample[k])
                    elif colour:
                        put_lb(n, out[n], 3, k)
                    elif not mesh:
                        put_page(n, out[n], 1, 0, 0)
                    else:
                        put_lb(n, out[n], 1, 0)
            if not (direct if colour else not mesh):
                for n in range(H):
                    finish(n) if colour else cut(n)

    if case['usm']:
        for k in range(3 if page_ch == 3 else 1):
            page[:, :, k] = usm(page[:, :, k], case['strength'], case['threshold'])
    if case['odd_even']:
        for n in range(H):
            page[n] = oddeven(page[n])
    if case['lut'] and page_ch == 3:
        page = colour_table(page)

    got = np.frombuffer(open(folder + '/page.bin', 'rb').read(), np.uint8)
    want = page.reshape(-1)
    if got.size != want.size:
        print('page of', got.size, 'bytes, expected', want.size)
        sys.exit(1)
    bad = np.nonzero(got != want)[0]
    if bad.size:
        i = int(bad[0])
        n, rest = divmod(i, page_w * page_ch)
        x, k = divmod(rest, page_ch)
        print('%d bytes differ; first at line %d pixel %d channel %d: expected %d got %d' %
              (bad.size, n, x, k, want[i], got[i]))
        sys.exit(1)
    print('ok')


if __name__ == '__main__':
    main(sys.argv[1])
