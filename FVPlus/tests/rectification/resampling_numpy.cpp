// The page resampler against a numpy re-statement of its formulas on a sheared, unevenly spaced grid: supports
// bucketed by target row, node pairs interpolated between rows, the source position stepped along each row, and
// the truncated bilinear sample of three channels.
#include "rectification/Rectification.h"

#include "PythonScript.h"
#include "TempFolder.h"
#include "support/fvplus_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Input: width height, the source's bytes (h x w x 3), then the support count and the supports (tx ty sx sy).
// Output: the target's bytes, untouched pixels 0.
const char* kScript = R"PY(
import sys
import numpy as np
data = open(sys.argv[1]).read().split()
w, h = int(data[0]), int(data[1])
src = np.array([int(v) for v in data[2:2 + w * h * 3]], dtype=np.float64).reshape(h, w, 3)
rest = data[2 + w * h * 3:]
n = int(rest[0])
sup = [tuple(float(v) for v in rest[1 + 4 * i:5 + 4 * i]) for i in range(n)]
rows = {}
for tx, ty, sx, sy in sup:
    if tx > 0 and ty > 0 and int(ty) < h:
        rows.setdefault(int(ty), []).append((tx, ty, sx, sy))
keys = sorted(rows)
out = np.zeros((h, w, 3), dtype=np.int64)
for y in range(h):
    pair = None
    for j in range(len(keys) - 1):
        if keys[j] <= y <= keys[j + 1]:
            pair = (rows[keys[j]], rows[keys[j + 1]])
            break
    if pair is None:
        continue
    L, U = pair
    y0, y1 = L[0][1], U[0][1]
    wU, wL = (y - y0) / (y1 - y0), (y1 - y) / (y1 - y0)
    nodes = []
    for k in range(min(len(L), len(U))):
        nodes.append((L[k][0] * wL + U[k][0] * wU, L[k][2] * wL + U[k][2] * wU, L[k][3] * wL + U[k][3] * wU))
    nodes.sort(key=lambda t: t[0])
    nxt, px, py, slx, sly = 0, 0.0, 0.0, 0.0, 0.0
    for x in range(w):
        if x < nodes[0][0]:
            continue
        if x < nodes[nxt][0]:
            px += slx
            py += sly
        else:
            if nxt + 1 >= len(nodes):
                break
            a, b = nodes[nxt], nodes[nxt + 1]
            slx = (b[1] - a[1]) / (b[0] - a[0])
            sly = (b[2] - a[2]) / (b[0] - a[0])
            px = (a[1] - a[0] * slx) + x * slx
            py = (a[2] - a[0] * sly) + x * sly
            nxt += 1
        if not (px < w - 3 and py < h - 3):
            continue
        ix, iy = int(px), int(py)
        fx, fy = px - ix, py - iy
        w00, w10, w01, w11 = (1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy
        for c in range(3):
            out[y, x, c] = int(src[iy, ix, c] * w00 + src[iy + 1, ix, c] * w01 + src[iy, ix + 1, c] * w10 + src[iy + 1, ix + 1, c] * w11)
print(" ".join(str(v) for v in out.reshape(-1)))
)PY";

TEST(ResamplingNumpy, AShearedUnevenGridMatchesTheFormulas)
{
    if (!korvatest::HavePython())
        GTEST_SKIP() << "no python3";
    const int W = 90, H = 70;
    fvtest::OwnedImg source(W, H, 3), target(W, H, 3);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c)
                source.at(x, y, c) = (unsigned char)(128 + 100 * std::sin(0.21 * x + 0.37 * y + c));
    // Rows 8 apart from y = 6; nodes unevenly spaced in x, their sources sheared and scaled.
    std::vector<supp_sd_t> supports;
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 9; ++k)
        {
            supp_sd_t s;
            s.target.x = 5 + 9.0 * k + 0.7 * k * k * 0.1 + 0.3 * r;
            s.target.y = 6 + 8.0 * r + (r % 2) * 0.4;
            s.source.x = 2 + 0.8 * s.target.x + 0.15 * s.target.y;
            s.source.y = 1 + 0.9 * s.target.y + 0.05 * s.target.x;
            supports.push_back(s);
        }
    rotAT = 0;
    Rectification::is3DShading = false;
    rectify_image(source.img, target.img, supports, false, 150, 100);

    korvatest::CTempFolder dir("fvplus-resample");
    const std::string path = (dir.Path() / "in.txt").string();
    {
        std::ofstream out(path);
        out.precision(17);
        out << W << " " << H << "\n";
        for (unsigned char v : source.pixels)
            out << int(v) << " ";
        out << "\n" << supports.size() << "\n";
        for (const supp_sd_t& s : supports)
            out << s.target.x << " " << s.target.y << " " << s.source.x << " " << s.source.y << "\n";
    }
    std::string output;
    ASSERT_EQ(korvatest::RunPython(dir.Path(), kScript, {path}, output), 0) << output;
    std::istringstream in(output);
    std::vector<int> expected;
    int v;
    while (in >> v)
        expected.push_back(v);
    ASSERT_EQ(expected.size(), target.pixels.size());
    int written = 0;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(int(target.pixels[i]), expected[i]) << "byte " << i;
        written += expected[i] != 0;
    }
    EXPECT_GT(written, W * H); // the grid covers most of the target
}
} // namespace
