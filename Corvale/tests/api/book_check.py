# A corrected book page held against the emulator's flat book (--flat-dump), with numpy and cv2 alone: the pages
# are the large light areas, their text lines the long dark bands inside them; each line's centre is followed
# column by column across its page.
#   book_check.py CORRECTED FLAT DPI [--print WORDS UNCORRECTED] [--cover R:G:B]
# CORRECTED, FLAT and UNCORRECTED are binary PPM or PGM files; R:G:B is the book's cover (--book cover=, the
# emulator's dark red without it): a page's paper is light and nearer the emulator's paper than the cover, so pages on
# a light cover are told from it. Prints one "key value" line per figure:
#   pages N                      light areas taken as pages (the two largest)
#   <side>_lines N               text lines found on the left / right page (corrected; flat_<side>_lines for FLAT)
#   <side>_spread MIN MED MAX    across-page spread of the lines' centres (px)
#   <side>_residual MAX          worst distance of a centre from its line's straight fit (px)
#   <side>_width W FLAT          the page's width in the corrected and in the flat page (px)
#   <side>_rows T B FT FB        the page's top and bottom edge, its first and past its last row, in the corrected
#                                and in the flat page (px)
#   rms R N                      text-line centres against the flat page's after a similarity fit (px), N points
#   skin N                       skin-coloured pixels left on the pages (fingers not painted out)
#   skin_beside N                the same beside the pages, where the finger removal still paints (its rectangle
#                                reaches 30 px beyond the pages' sides, its bottom pass starts 20 px below them)
#   skin_beyond N                the same farther out, on the cover or the bed, which the finger removal leaves
#   cover_stain N                pixels beside the pages' sides, within the finger removal's reach, whose colour is
#                                neither the cover's nor the bed's (a painted finger leaves the cover's colour)
#   page_stray FINGERS CONTROLS  pixels of the pages' margins that are not paper where the flat book is plain paper:
#                                in the margins where the emulator's fingers lie (mid-height of the outer edges, the
#                                middle of the right page's bottom edge) and in as large margins where none lies
# With --print the pages are printed words (--book text=print; WORDS is the text file beside the flat dump, each
# page's lines, a form feed between the pages). A printed line is the band its words make once the gaps between
# glyphs are closed; its place along it is where each half-inch piece of it lies against the same piece of its
# flat line (the rows' ink profiles matched), which the glyphs' own ascenders and descenders cannot move. And
# Tesseract reads each page of the corrected, the uncorrected (the scan as the engine took it) and the flat image:
#   cer_<image> ALL LEFT RIGHT   character error rate in per cent: edit distance over the reference's characters,
#                                whitespace runs as one space, both pages together and each alone
#   reader MISSING               Tesseract is not installed (scripts/install-deps): no rates
import os
import shutil
import subprocess
import sys
import tempfile

import cv2
import numpy as np


def read(path):
    image = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    if image is None:
        raise SystemExit('cannot read ' + path)
    return image


def grey_of(image):
    if image.ndim == 2:
        return image.astype(np.float64)
    # The samples' order does not matter for grey: weights close to each other are used for R and B alike.
    return image[:, :, 1].astype(np.float64)


# The emulator's paper (its red, green and blue) and its cover unless told.
PAPER = (240, 236, 225)
COVER = (120, 30, 30)
BED = (48, 48, 48)


def distance(image, colour):
    """Each pixel's largest channel difference from a colour, in either sample order (grey: from its grey)."""
    if image.ndim == 2:
        return np.abs(image.astype(np.int16) - int(round(0.299 * colour[0] + 0.587 * colour[1] + 0.114 * colour[2])))
    pixels = image.astype(np.int16)
    orders = [np.abs(pixels - np.array(c, dtype=np.int16)).max(axis=2) for c in (colour, colour[::-1])]
    return np.minimum(orders[0], orders[1])


def paper_mask(image, grey, cover):
    """Light and nearer the paper than the cover; a light cover's own edge against something dark passes through
    the paper's colour in a pixel's width, which is no page."""
    light = (grey > 190) & (distance(image, PAPER) < distance(image, cover))
    return cv2.morphologyEx(light.astype(np.uint8), cv2.MORPH_OPEN, np.ones((5, 5), np.uint8)) > 0


def pages_of(grey, dpi, light=None):
    """The two largest light areas, left one first: (mask, box) each, holes (text) filled."""
    light = ((grey > 190) if light is None else light).astype(np.uint8)
    # Text lines and the fold line split nothing: close small gaps across the page, not across the fold.
    count, labels, stats, _ = cv2.connectedComponentsWithStats(light, connectivity=4)
    order = sorted(range(1, count), key=lambda i: -stats[i, cv2.CC_STAT_AREA])
    found = []
    for i in order[:2]:
        if stats[i, cv2.CC_STAT_AREA] < (dpi * 2) ** 2:  # at least 2 x 2 inches
            continue
        mask = (labels == i).astype(np.uint8)
        x, y, w, h = stats[i, cv2.CC_STAT_LEFT], stats[i, cv2.CC_STAT_TOP], stats[i, cv2.CC_STAT_WIDTH], stats[
            i, cv2.CC_STAT_HEIGHT]
        found.append((mask, (x, y, w, h)))
    found.sort(key=lambda p: p[1][0])
    return found


def lines_of(grey, page, dpi):
    """Text lines inside a page: per line, arrays of columns and centre rows."""
    mask, (x, y, w, h) = page
    # Everything dark inside the page's outline (its holes) is text.
    filled = mask.copy()
    contours, _ = cv2.findContours(mask, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_NONE)
    cv2.drawContours(filled, contours, -1, 1, thickness=cv2.FILLED)
    dark = ((grey < 140) & (filled > 0) & (mask == 0)).astype(np.uint8)
    count, labels, stats, _ = cv2.connectedComponentsWithStats(dark, connectivity=8)
    lines = []
    for i in range(1, count):
        lw, lh = stats[i, cv2.CC_STAT_WIDTH], stats[i, cv2.CC_STAT_HEIGHT]
        if lw < dpi * 2 or lw < 3 * lh:  # a text line runs at least 2 inches across
            continue
        x0, y0 = stats[i, cv2.CC_STAT_LEFT], stats[i, cv2.CC_STAT_TOP]
        sub = labels[y0:y0 + lh, x0:x0 + lw] == i
        weight = (255.0 - grey[y0:y0 + lh, x0:x0 + lw]) * sub
        total = weight.sum(axis=0)
        columns = np.nonzero(total > 0)[0]
        rows = np.arange(lh, dtype=np.float64)[:, None]
        centre = (weight * rows).sum(axis=0)[columns] / total[columns] + y0
        # A column only partly covered (a line's rounded end, a cut) says little: keep full columns.
        height = sub.sum(axis=0)[columns]
        full = height >= 0.8 * np.median(height)
        lines.append((columns[full] + x0, centre[full]))
    lines.sort(key=lambda l: np.median(l[1]))
    return lines


def figures(lines):
    spreads, residuals = [], []
    for xs, ys in lines:
        spreads.append(float(ys.max() - ys.min()))
        fit = np.polyfit(xs, ys, 1)
        residuals.append(float(np.abs(ys - np.polyval(fit, xs)).max()))
    return spreads, residuals


def samples(lines, fractions):
    """Points on each line at fractions of its own extent."""
    out = []
    for xs, ys in lines:
        span = xs.max() - xs.min()
        row = []
        for f in fractions:
            at = xs.min() + f * span
            row.append((at, float(np.interp(at, xs, ys))))
        out.append(row)
    return out


def similarity_rms(a, b):
    """Least-squares similarity (scale, turn, shift) taking a onto b; the RMS of what is left."""
    a = np.asarray(a, dtype=np.float64)
    b = np.asarray(b, dtype=np.float64)
    ma, mb = a.mean(axis=0), b.mean(axis=0)
    ca, cb = a - ma, b - mb
    u, s, vt = np.linalg.svd(cb.T @ ca)
    d = np.sign(np.linalg.det(u @ vt))
    r = u @ np.diag([1.0, d]) @ vt
    scale = (s * np.array([1.0, d])).sum() / (ca ** 2).sum()
    fitted = scale * (ca @ r.T) + mb
    return float(np.sqrt(((fitted - b) ** 2).sum(axis=1).mean()))


def skin(image, pages):
    """Skin-coloured pixels on the pages, beside them within the finger removal's reach, and farther out."""
    if image.ndim == 2 or not pages:
        return 0, 0, 0
    # Either sample order: the skin's first and last samples differ by far more than paper's or ink's.
    a = image[:, :, 0].astype(int)
    g = image[:, :, 1].astype(int)
    c = image[:, :, 2].astype(int)
    warm = ((a - g > 25) & (g - c > 15) | (c - g > 25) & (g - a > 15)) & (g > 120) & (g < 200)
    # Colour fringes along the ink are a few pixels wide; a finger is a blob of thousands.
    warm = cv2.morphologyEx(warm.astype(np.uint8), cv2.MORPH_OPEN, np.ones((9, 9), np.uint8)) > 0
    inside = np.zeros(image.shape[:2], dtype=bool)
    for mask, _ in pages:
        contours, _ = cv2.findContours(mask, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_NONE)
        filled = np.zeros_like(mask)
        cv2.drawContours(filled, contours, -1, 1, thickness=cv2.FILLED)
        inside |= filled > 0
    # The finger removal's reach around the pages' common box, a few pixels short of it where this check and the
    # engine may find a page's edge a pixel or two apart.
    left = min(box[0] for _, box in pages)
    right = max(box[0] + box[2] for _, box in pages)
    top = min(box[1] for _, box in pages)
    bottom = max(box[1] + box[3] for _, box in pages)
    reach = np.zeros(image.shape[:2], dtype=bool)
    reach[top:bottom + 15, max(0, left - 25):right + 25] = True
    on = int(np.count_nonzero(warm & inside))
    beside = int(np.count_nonzero(warm & reach & ~inside))
    return on, beside, int(np.count_nonzero(warm)) - on - beside


def cover_stain(image, pages, cover):
    """Pixels beside the pages' sides within the finger removal's reach (from 4 px beyond the pages' common box, clear
    of its edge, to 25 px) whose colour is not the cover's, nor the bed's (beside a raised page's lower corner, seen
    lower down than the cover reaches) or the black beyond the rectified pages."""
    if not pages:
        return 0
    left = min(box[0] for _, box in pages)
    right = max(box[0] + box[2] for _, box in pages)
    top = min(box[1] for _, box in pages)
    bottom = max(box[1] + box[3] for _, box in pages)
    off = (distance(image, cover) > 40) & (distance(image, BED) > 48)
    return int(np.count_nonzero(off[top:bottom, max(0, left - 25):max(0, left - 4)]) +
               np.count_nonzero(off[top:bottom, right + 4:right + 25]))


def page_stray(image, pages, flat, flat_pages, dpi):
    """Pixels of the margins that are not paper where the flat book is plain paper: where the fingers lie, and where
    none lies."""
    if len(pages) != 2 or len(flat_pages) != 2:
        return 0, 0
    mm = dpi / 25.4
    off = distance(image, PAPER) > 24
    ink = cv2.dilate((distance(flat, PAPER) > 24).astype(np.uint8), np.ones((15, 15), np.uint8)) > 0
    counts = [0, 0]

    def count(page, flat_page, x0, x1, y0, y1, which):
        """A box of the page in mm from its box's left and top edge."""
        (mask, (x, y, w, h)), (_, (fx, fy, fw, fh)) = page, flat_page
        inner = cv2.erode(mask, np.ones((13, 13), np.uint8)) > 0
        for j in range(int(y + y0 * mm), int(y + y1 * mm)):
            fj = int(round(fy + (j - y) * fh / float(h)))
            if j < 0 or j >= off.shape[0] or fj < 0 or fj >= ink.shape[0]:
                continue
            xs = np.arange(max(0, int(x + x0 * mm)), min(off.shape[1], int(x + x1 * mm)))
            fxs = np.clip(np.round(fx + (xs - x) * fw / float(w)).astype(int), 0, ink.shape[1] - 1)
            keep = inner[j, xs] & ~ink[fj, fxs]
            counts[which] += int(np.count_nonzero(off[j, xs] & keep))

    left, right = pages
    flat_left, flat_right = flat_pages
    h = left[1][3] / mm
    wl, wr = left[1][2] / mm, right[1][2] / mm
    margin = 16.0
    # The fingers: the outer edges at mid-height, 60 mm along; the right page's bottom edge at its middle.
    count(left, flat_left, 0, margin, h / 2 - 30, h / 2 + 30, 0)
    count(right, flat_right, wr - margin, wr, h / 2 - 30, h / 2 + 30, 0)
    count(right, flat_right, wr / 2 - 30, wr / 2 + 30, h - margin, h, 0)
    # As large margins where none lies: the outer edges a quarter of the way down, the left page's bottom edge.
    count(left, flat_left, 0, margin, h / 4 - 30, h / 4 + 30, 1)
    count(right, flat_right, wr - margin, wr, h / 4 - 30, h / 4 + 30, 1)
    count(left, flat_left, wl / 2 - 30, wl / 2 + 30, h - margin, h, 1)
    return counts[0], counts[1]


def filled_of(mask):
    filled = mask.copy()
    contours, _ = cv2.findContours(mask, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_NONE)
    cv2.drawContours(filled, contours, -1, 1, thickness=cv2.FILLED)
    return filled


def print_bands(grey, page, dpi):
    """Printed lines inside a page: (box, weights) each, top to bottom; weights the ink of the band's pixels."""
    mask, _ = page
    filled = filled_of(mask)
    ink = ((grey < 140) & (filled > 0) & (mask == 0)).astype(np.uint8)
    # Glyphs and words join across (a justified line's gaps reach a few mm), never down into the next line.
    k = max(3, int(round(8.0 / 25.4 * dpi)))
    joined = cv2.morphologyEx(ink, cv2.MORPH_CLOSE, np.ones((1, k), np.uint8))
    count, labels, stats, _ = cv2.connectedComponentsWithStats(joined, connectivity=8)
    bands = []
    for i in range(1, count):
        x0, y0 = stats[i, cv2.CC_STAT_LEFT], stats[i, cv2.CC_STAT_TOP]
        lw, lh = stats[i, cv2.CC_STAT_WIDTH], stats[i, cv2.CC_STAT_HEIGHT]
        # A line runs at least 2 inches across and stands lower than 0.4 inch (the picture's shapes do not).
        if lw < dpi * 2 or lw < 3 * lh or lh > 0.4 * dpi:
            continue
        sub = labels[y0:y0 + lh, x0:x0 + lw] == i
        weight = np.clip(200.0 - grey[y0:y0 + lh, x0:x0 + lw], 0, None) * sub
        bands.append(((x0, y0, lw, lh), weight))
    bands.sort(key=lambda b: b[0][1] + b[0][3] / 2.0)
    return bands


def profile_shift(a, a0, b, b0):
    """Rows by which profile a (its first row at a0) lies below profile b (its first row at b0), where the two
    match best, to a fraction of a row."""
    span = max(len(a), len(b)) // 2 + 2
    scores = []
    for e in range(-span, span + 1):
        # a[i] against b[i - e]
        lo, hi = max(0, e), min(len(a), len(b) + e)
        scores.append(float(np.dot(a[lo:hi], b[lo - e:hi - e])) if hi > lo else 0.0)
    j = int(np.argmax(scores))
    f = 0.0
    if 0 < j < len(scores) - 1:
        left, centre, right = scores[j - 1], scores[j], scores[j + 1]
        den = left - 2 * centre + right
        if den < 0:
            f = 0.5 * (left - right) / den
    return (a0 - b0) + (j - span) + f


def print_lines(grey, flat_grey, page, flat_page, dpi):
    """The printed lines of a corrected page against those of the flat page: per line, arrays of columns and
    centre rows (the flat line's mean ink row plus how far each piece lies from its flat piece), and the flat
    lines' likewise. None when the lines do not pair."""
    bands, flat_bands = print_bands(grey, page, dpi), print_bands(flat_grey, flat_page, dpi)
    if len(bands) != len(flat_bands):
        return len(bands), len(flat_bands), None, None
    window = int(round(0.5 * dpi))
    lines, flat_lines = [], []
    for ((x0, y0, lw, lh), w), ((fx0, fy0, flw, flh), fw) in zip(bands, flat_bands):
        rows = np.arange(flh, dtype=np.float64)
        centre = float((fw.sum(axis=1) * rows).sum() / max(fw.sum(), 1e-9)) + fy0
        pieces = max(2, int(np.ceil((min(lw, flw) - window) / (window / 2.0))) + 1)
        xs, ys, fxs, fys = [], [], [], []
        for t in np.linspace(0.0, 1.0, pieces):
            a = int(round(t * max(lw - window, 0)))
            b = int(round(t * max(flw - window, 0)))
            pa = w[:, a:a + window].sum(axis=1)
            pb = fw[:, b:b + window].sum(axis=1)
            if pa.sum() <= 0 or pb.sum() <= 0:
                continue
            d = profile_shift(pa, y0, pb, fy0)
            xs.append(x0 + a + window / 2.0)
            ys.append(centre + d)
            fxs.append(fx0 + b + window / 2.0)
            fys.append(centre)
        lines.append((np.array(xs), np.array(ys)))
        flat_lines.append((np.array(fxs), np.array(fys)))
    return len(bands), len(flat_bands), lines, flat_lines


def edit_distance(a, b):
    """Levenshtein distance of two strings, a row of the table at a time."""
    if not a:
        return len(b)
    if not b:
        return len(a)
    bb = np.frombuffer(b.encode('utf-32-le'), dtype=np.uint32)
    row = np.arange(len(b) + 1, dtype=np.int64)
    offsets = np.arange(len(b) + 1, dtype=np.int64)
    for i, ch in enumerate(a.encode('utf-32-le').decode('utf-32-le')):
        cost = (bb != ord(ch)).astype(np.int64)
        cand = np.empty_like(row)
        cand[0] = i + 1
        cand[1:] = np.minimum(row[1:] + 1, row[:-1] + cost)
        # Insertions along the row: d[j] = min over k <= j of cand[k] + (j - k).
        row = np.minimum.accumulate(cand - offsets) + offsets
    return int(row[-1])


def normalised(text):
    return ' '.join(text.split())


def page_crop(grey, page):
    """A page alone, what lies outside its outline white."""
    mask, (x, y, w, h) = page
    filled = filled_of(mask)
    crop = grey[y:y + h, x:x + w].copy()
    crop[filled[y:y + h, x:x + w] == 0] = 255
    return np.clip(crop, 0, 255).astype(np.uint8)


def read_pages(images, dpi, folder):
    """Tesseract on every page of every image at once (one process each): {name: [left text, right text]}."""
    env = dict(os.environ, OMP_THREAD_LIMIT='1')
    running = {}
    for name, (grey, pages) in images.items():
        for i, page in enumerate(pages):
            path = os.path.join(folder, '%s_%d.png' % (name, i))
            cv2.imwrite(path, page_crop(grey, page))
            running[(name, i)] = subprocess.Popen(
                ['tesseract', path, 'stdout', '--dpi', str(int(dpi)), '-l', 'eng', '--psm', '3'],
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    out = {name: ['', ''] for name in images}
    for (name, i), proc in running.items():
        text, _ = proc.communicate(timeout=600)
        out[name][i] = text.decode('utf-8', 'replace')
    return out


def reading(corrected, flat, uncorrected, pages, flat_pages, uncorrected_pages, dpi, words_path):
    if shutil.which('tesseract') is None:
        print('reader MISSING')
        return
    with open(words_path, encoding='utf-8') as f:
        reference = [normalised(p) for p in f.read().split('\f')]
    with tempfile.TemporaryDirectory(prefix='book-check-') as folder:
        texts = read_pages({'corrected': (corrected, pages), 'uncorrected': (uncorrected, uncorrected_pages),
                            'flat': (flat, flat_pages)}, dpi, folder)
    for name in ('corrected', 'uncorrected', 'flat'):
        edits = [edit_distance(normalised(t), r) for t, r in zip(texts[name], reference)]
        total = sum(len(r) for r in reference[:len(edits)])
        rates = [100.0 * e / max(len(r), 1) for e, r in zip(edits, reference)]
        print('cer_' + name, 100.0 * sum(edits) / max(total, 1), *rates)


def main():
    corrected_path, flat_path, dpi = sys.argv[1], sys.argv[2], float(sys.argv[3])
    options = sys.argv[4:]
    printed = '--print' in options
    cover = COVER
    if '--cover' in options:
        cover = tuple(int(v) for v in options[options.index('--cover') + 1].split(':'))
    corrected, flat = read(corrected_path), read(flat_path)
    grey, flat_grey = grey_of(corrected), grey_of(flat)
    pages = pages_of(grey, dpi, paper_mask(corrected, grey, cover))
    flat_pages = pages_of(flat_grey, dpi, paper_mask(flat, flat_grey, cover))
    print('pages', len(pages))
    print('flat_pages', len(flat_pages))
    fractions = np.linspace(0.1, 0.9, 9)
    points, flat_points = [], []
    for side, page, flat_page in zip(('left', 'right'), pages, flat_pages):
        if printed:
            count, flat_count, lines, flat_lines = print_lines(grey, flat_grey, page, flat_page, dpi)
            lines, flat_lines = lines or [], flat_lines or []
        else:
            lines = lines_of(grey, page, dpi)
            flat_lines = lines_of(flat_grey, flat_page, dpi)
            count, flat_count = len(lines), len(flat_lines)
        print(side + '_lines', count)
        print('flat_' + side + '_lines', flat_count)
        if lines:
            spreads, residuals = figures(lines)
            print(side + '_spread', min(spreads), float(np.median(spreads)), max(spreads))
            print(side + '_residual', max(residuals))
        print(side + '_width', page[1][2], flat_page[1][2])
        print(side + '_rows', page[1][1], page[1][1] + page[1][3], flat_page[1][1], flat_page[1][1] + flat_page[1][3])
        # Lines shortened at an end (by a finger painted out) do not match their flat line's fractions.
        if len(lines) == len(flat_lines) and lines:
            ratio = np.array([(l[0].max() - l[0].min()) / (f[0].max() - f[0].min()) for l, f in zip(lines, flat_lines)])
            keep = np.abs(ratio / np.median(ratio) - 1) < 0.01
            for l, f, k in zip(samples(lines, fractions), samples(flat_lines, fractions), keep):
                if k:
                    points += l
                    flat_points += f
    if points:
        print('rms', similarity_rms(points, flat_points), len(points))
    on, beside, beyond = skin(corrected, pages)
    print('skin', on)
    print('skin_beside', beside)
    print('skin_beyond', beyond)
    print('cover_stain', cover_stain(corrected, pages, cover))
    print('page_stray', *page_stray(corrected, pages, flat, flat_pages, dpi))
    if printed:
        at = options.index('--print')
        uncorrected_image = read(options[at + 2])
        uncorrected = grey_of(uncorrected_image)
        uncorrected_pages = pages_of(uncorrected, dpi, paper_mask(uncorrected_image, uncorrected, cover))
        reading(grey, flat_grey, uncorrected, pages, flat_pages, uncorrected_pages, dpi, options[at + 1])
    return 0


if __name__ == '__main__':
    sys.exit(main())
