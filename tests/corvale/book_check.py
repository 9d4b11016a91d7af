# A corrected book page held against the emulator's flat book (--flat-dump), with numpy and cv2 alone: the pages
# are the large light areas, their text lines the long dark bands inside them; each line's centre is followed
# column by column across its page.
#   book_check.py CORRECTED FLAT DPI
# CORRECTED and FLAT are binary PPM or PGM files. Prints one "key value" line per figure:
#   pages N                      light areas taken as pages (the two largest)
#   <side>_lines N               text lines found on the left / right page (corrected; flat_<side>_lines for FLAT)
#   <side>_spread MIN MED MAX    across-page spread of the lines' centres (px)
#   <side>_residual MAX          worst distance of a centre from its line's straight fit (px)
#   <side>_width W FLAT          the page's width in the corrected and in the flat page (px)
#   rms R N                      text-line centres against the flat page's after a similarity fit (px), N points
#   skin N                       skin-coloured pixels left on the pages (fingers not painted out)
#   skin_beside N                the same beside the pages, where the finger removal still paints (its rectangle
#                                reaches 30 px beyond the pages' sides, its bottom pass starts 20 px below them)
#   skin_beyond N                the same farther out, on the cover or the bed, which the finger removal leaves
import sys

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


def pages_of(grey, dpi):
    """The two largest light areas, left one first: (mask, box) each, holes (text) filled."""
    light = (grey > 190).astype(np.uint8)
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


def main():
    corrected_path, flat_path, dpi = sys.argv[1], sys.argv[2], float(sys.argv[3])
    corrected, flat = read(corrected_path), read(flat_path)
    grey, flat_grey = grey_of(corrected), grey_of(flat)
    pages, flat_pages = pages_of(grey, dpi), pages_of(flat_grey, dpi)
    print('pages', len(pages))
    print('flat_pages', len(flat_pages))
    fractions = np.linspace(0.1, 0.9, 9)
    points, flat_points = [], []
    for side, page, flat_page in zip(('left', 'right'), pages, flat_pages):
        lines = lines_of(grey, page, dpi)
        flat_lines = lines_of(flat_grey, flat_page, dpi)
        print(side + '_lines', len(lines))
        print('flat_' + side + '_lines', len(flat_lines))
        if lines:
            spreads, residuals = figures(lines)
            print(side + '_spread', min(spreads), float(np.median(spreads)), max(spreads))
            print(side + '_residual', max(residuals))
        print(side + '_width', page[1][2], flat_page[1][2])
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
    return 0


sys.exit(main())
