# An independent check of a page fitted to the window, from a screenshot of the main window: the view is the band
# of the window whose leftmost columns show the scroll area's background, the page what lies between the background
# at either side of the view's middle line; the page must fill the view's height (the view is wider than the page) and
# have the saved page's aspect ratio.
#   fitted_page.py SCREENSHOT PAGE
# Prints the figures; exit status 0 when the shown page's ratio is within 2 % of the page's and it fills the view's
# height, 1 otherwise, 2 when a file cannot be read or no view is found.
import sys

import cv2
import numpy as np

TOLERANCE = 0.02
shot = cv2.imread(sys.argv[1], cv2.IMREAD_COLOR)
page = cv2.imread(sys.argv[2], cv2.IMREAD_UNCHANGED)
if shot is None or page is None:
    print('cannot read', sys.argv[1] if shot is None else sys.argv[2])
    sys.exit(2)
shot = shot.astype(np.int32)
h, w = shot.shape[:2]
mid = h // 2
column = 5  # inside the scroll area's frame
background = shot[mid, column]


def is_background(pixels):
    return np.abs(pixels - background).max(axis=-1) <= 3


# The view's rows: the run of background rows at the left through the middle.
rows = is_background(shot[:, column])
top = mid
while top > 0 and rows[top - 1]:
    top -= 1
bottom = mid
while bottom + 1 < h and rows[bottom + 1]:
    bottom += 1
view_height = bottom - top + 1
# The page across the middle line: from the first pixel that is not background after the view's left side to the
# last one before its right side (its frame columns left out).
line = ~is_background(shot[mid, column:w - column])
xs = np.nonzero(line)[0] + column
if view_height < 50 or xs.size == 0:
    print('no view or no page in the screenshot')
    sys.exit(2)
left, right = xs[0], xs[-1]
if left <= column or right >= w - 1 - column:
    print('the page reaches the view\'s sides: the view is not wider than the page')
    sys.exit(2)
shown_width = right - left + 1
centre = (left + right) // 2
# Down the page's middle column, within the view: the page's rows.
ys = np.nonzero(~is_background(shot[top:bottom + 1, centre]))[0]
shown_height = ys[-1] - ys[0] + 1 if ys.size else 0
ratio = shown_width / max(shown_height, 1)
want = page.shape[1] / page.shape[0]
print('fitted page %dx%d in a view %d high, ratio %.3f (page %dx%d, ratio %.3f)' %
      (shown_width, shown_height, view_height, ratio, page.shape[1], page.shape[0], want))
ok = abs(ratio / want - 1) <= TOLERANCE and shown_height >= view_height - 2
sys.exit(0 if ok else 1)
