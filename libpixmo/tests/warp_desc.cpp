// Displacement field blob against Python struct; the displacement image warp against a numpy reference of its
// supports, window and fixed-point sampling (131071 scale, >> 16); the plane converters.
#include "libpixmo/warp_interp.h"

#include "support/raster_support.h"
#include "support/warp_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

using libkesp::vector2t_t;

namespace
{
using raster_test::Blob;
using raster_test::Bytes;

// Returns a copy because get_data only hands out a pointer to a buffer shared by every field, so
// the bytes behind it change with the next call on any field.
std::vector<unsigned char> BlobOf(const warp_field_t& f)
{
    const data_buffer_t* out = nullptr;
    EXPECT_EQ(f.get_data(&out), 0);
    return Bytes(*out);
}

// Checks the layout in both directions, so a reader and a writer that share the same mistake
// cannot pass: Python rebuilds our blob byte for byte, and the field then loads one that Python
// packed.
TEST(WarpField, BlobLayoutIsReadAndWrittenByPythonStruct)
{
    raster_test::Oracle oracle;
    warp_field_t field(3, 2);
    // The values differ between x and y and between rows and columns, so a swapped order shows up.
    // They are exact in binary, which allows byte comparison: row 1, column 2 holds (1.5, 5.5).
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            field[r][c] = vector2t_t<double>(c - 0.5 * r, 2.25 * c * r + 1);
    const std::vector<unsigned char> blob = BlobOf(field);
    // A 16-byte header plus 6 nodes of two 8-byte doubles: 16 + 6 * 16 = 112.
    ASSERT_EQ(blob.size(), 112u);
    oracle.write("ours.bin", blob);
    oracle.write("empty.bin", BlobOf(warp_field_t(0, 0)));
    std::string out = oracle.run(R"(
ours = open('ours.bin', 'rb').read()
blob = struct.pack('<IIii', 0x4801EDDA, 112, 3, 2)
for r in range(2):
    for c in range(3):
        blob += struct.pack('<dd', c - 0.5 * r, 2.25 * c * r + 1)
assert blob == ours
assert open('empty.bin', 'rb').read() == struct.pack('<IIii', 0x4801EDDA, 16, 0, 0)
open('theirs.bin', 'wb').write(struct.pack('<IIii', 0x4801EDDA, 48, 2, 1) + struct.pack('<4d', 1, 2, 3, -4.5))
print('ok')
)");
    EXPECT_EQ(out, "ok\n");
    // Starts at 1 x 1 so that set_data has to take the size from the blob as well as the nodes.
    warp_field_t back(1, 1);
    ASSERT_EQ(back.set_data(Blob(blob)), 0);
    EXPECT_EQ(back.get_size(), (vector2t_t<int>(3, 2)));
    EXPECT_EQ(BlobOf(back), blob);
    ASSERT_EQ(back.set_data(Blob(oracle.read<unsigned char>("theirs.bin"))), 0);
    // get_at takes the column first. The doubles 1, 2, 3, -4.5 form the nodes (1, 2) and (3,
    // -4.5), so column 1 of row 0 is the second pair.
    EXPECT_EQ(back.get_at(1, 0), (vector2t_t<double>(3, -4.5)));
}

// set_data must check the whole blob before it touches the field: a refusal returns -1 and keeps
// the old size and nodes.
TEST(WarpField, RefusedBlobsLeaveTheFieldUnchanged)
{
    warp_field_t source(3, 2);
    source[1][1] = vector2t_t<double>(5, 6);
    const std::vector<unsigned char> good = BlobOf(source);
    // Copies the good blob and overwrites one 32-bit header word: offset 0 is the magic, 4 the
    // total size, 8 the width and 12 the height.
    auto with = [&](size_t at, uint32_t v) {
        std::vector<unsigned char> b = good;
        std::memcpy(&b[at], &v, 4);
        return b;
    };
    std::vector<unsigned char> wrapped = with(8, 65536); // 65536 x 65536 nodes: (n + 1) * 16 wraps to 16
    std::memcpy(&wrapped[12], &wrapped[8], 4);
    std::memcpy(&wrapped[4], "\x10\0\0\0", 4);
    // Now the real length, the total in the header and the size computed in 32 bits all say 16, so
    // comparing sizes alone would accept this blob and its 2^32 nodes.
    wrapped.resize(16);
    struct Case
    {
        const char* what;
        std::vector<unsigned char> bytes;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"wrong magic", with(0, 0x4801EDDB)},
        {"total one more", with(4, 113)},
        {"total one less", with(4, 111)},
        {"negative width", with(8, uint32_t(-3))},
        {"negative height", with(12, uint32_t(-1))},
        {"truncated", std::vector<unsigned char>(good.begin(), good.end() - 1)},
        {"header cut", std::vector<unsigned char>(good.begin(), good.begin() + 12)},
        {"65536 x 65536 wraps", wrapped},
    };
    // Differs from the source in size and has a node that is not zero, so a blob that was partly
    // applied before being refused would change the bytes compared below.
    warp_field_t target(2, 2);
    target[0][1] = vector2t_t<double>(-1, 1);
    const std::vector<unsigned char> before = BlobOf(target);
    for (const Case& c : cases)
    {
        EXPECT_EQ(target.set_data(Blob(c.bytes)), -1) << c.what;
        EXPECT_EQ(BlobOf(target), before) << c.what;
    }
}

TEST(WarpField, NodesCopiesAndTheSharedBlobBuffer)
{
    warp_field_t field(4, 3);
    field[1][2] = vector2t_t<double>(7, 8);
    // The two accessors take their indices in opposite order: get_at(column, row) and
    // [row][column] must reach the same node, not a copy of it.
    EXPECT_EQ(&field.get_at(2, 1), &field[1][2]);
    const warp_field_t& reader = field;
    EXPECT_EQ(reader[1][2], (vector2t_t<double>(7, 8)));
    EXPECT_EQ(field.add_scaling_factor(1, 2, 3, 4), 0);
    EXPECT_EQ(field.get_at(2, 1), (vector2t_t<double>(7, 8)));
    // The copy is made while the node still holds (7, 8). Clearing the node in the source
    // afterwards shows that the copy owns its nodes.
    warp_field_t copy(field), assigned(1, 1);
    field[1][2] = vector2t_t<double>(0, 0);
    assigned = copy;
    // Self-assignment must keep the size and the nodes; an assignment that released its own
    // storage before copying would lose them.
    warp_field_t& same = assigned;
    assigned = same;
    EXPECT_EQ(assigned.get_size(), (vector2t_t<int>(4, 3)));
    EXPECT_EQ(assigned[1][2], (vector2t_t<double>(7, 8)));
    EXPECT_THROW(warp_field_t(-1, 2), std::bad_array_new_length);

    // One buffer for every field: the second call replaces the first's blob.
    const data_buffer_t *a = nullptr, *b = nullptr;
    // The two fields differ at [1][2], (0, 0) against (7, 8), so the buffer's content tells which
    // call filled it last.
    field.get_data(&a);
    copy.get_data(&b);
    EXPECT_EQ(a, b);
    EXPECT_EQ(Bytes(*a), BlobOf(copy));
    // Filled under its lock from several threads, each blob whole.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
            {
                const data_buffer_t* out = nullptr;
                copy.get_data(&out);
            }
        });
    // The threads must be finished before the buffer is read through the pointer, since that read
    // does not take the lock.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(Bytes(*a), BlobOf(copy));
}

// A smooth displacement field that stays inside the image, or one that leaves it near a corner.
warp_field_t SmoothField(int gw, int gh, double amplitude, bool leaves)
{
    warp_field_t f(gw, gh);
    // With leaves set, column 0 is pushed about 6 pixels to the left and the bottom row about 7
    // down, so samples there fall outside the image. The other nodes keep only the small constant
    // shift and the waves.
    for (int r = 0; r < gh; ++r)
        for (int c = 0; c < gw; ++c)
            f[r][c] = vector2t_t<double>(amplitude * std::sin(0.9 * c + 0.4 * r) + (leaves && c == 0 ? -6 : 0.3),
                                         amplitude * std::cos(0.5 * c - 0.7 * r) + (leaves && r == gh - 1 ? 7 : -0.2));
    return f;
}

// Runs each entry point over the same prepared field and lets a Python script recompute the
// expected images. Pixels that must not be written count as much as those that must, because whole
// buffers are compared.
TEST(WarpDesc, WarpsEqualTheReference)
{
    raster_test::Oracle oracle;
    raster_test::WriteWarpReference(oracle);
    struct Case
    {
        const char* what;
        int gw, gh, lw, lc;
        double amplitude;
        bool leaves;
    };
    // The last case puts 9 x 8 nodes on a 10 x 9 image, so the nodes lie only about a pixel apart,
    // close to the limit below which prepare refuses.
    for (Case c : {Case{"inside", 7, 6, 96, 71, 2.0, false}, Case{"leaving the image", 6, 5, 80, 61, 2.5, true},
                   Case{"small against the grid", 9, 8, 10, 9, 0.5, false}})
    {
        warp_field_t field = SmoothField(c.gw, c.gh, c.amplitude, c.leaves);
        oracle.write("field.bin", BlobOf(field));
        image_desc_t desc{c.lw, c.lc, 1, c.lw, c.lc};
        warp_desc_t warp(field, desc);
        const size_t n = size_t(c.lw * c.lc);
        std::vector<unsigned char> grey = raster_test::RandomBytes(n, 1), rgb = raster_test::RandomBytes(3 * n, 2);
        // Each buffer has its own fill value, and the script starts its arrays with the same
        // values. A write outside the window, or one for a skipped pixel, therefore counts as a
        // mismatch.
        std::vector<unsigned char> out(n, 0x5a), out3(3 * n, 0xa5), lines(n, 0x11), lines3(3 * n, 0x22),
            single(n, 0x33);
        EXPECT_EQ(warp.warp_g(grey.data(), out.data()), -1) << "before prepare";
        ASSERT_EQ(warp.prepare(), 0) << c.what;
        ASSERT_EQ(warp.warp_g(grey.data(), out.data()), 0);
        ASSERT_EQ(warp.warp_colour(rgb.data(), out3.data()), 0);
        // A strip of the whole image (offset 0) line by line, and the green channel of the RGB image.
        std::vector<int> line_results;
        for (int a = 0; a < c.lc; ++a)
        {
            line_results.push_back(warp.warp_a_line_g(grey.data(), lines.data(), unsigned(a), 0, 0, 0, unsigned(c.lw)));
            // Starting one byte in, on both input and output, selects green. The script compares
            // all three channels, so red and blue of lines3 must keep 0x22.
            line_results.push_back(
                warp.warp_a_line_g3(rgb.data() + 1, lines3.data() + 1, unsigned(a), 0, 0, 0, unsigned(c.lw)));
        }
        // Rows read from a ring of 8 lines holding image rows row - 4 .. row + 3 at row mod 8.
        std::vector<int> single_results;
        for (int row = 0; row < c.lc; ++row)
        {
            std::vector<unsigned char> ring(size_t(8 * c.lw));
            for (int k = -4; k < 4; ++k)
            {
                const int image_row = row + k;
                // The remainder of a negative number is negative in C++, hence the second step:
                // row -3 gives -3, then 5, and stays 5 after the last modulo.
                const int slot = ((image_row % 8) + 8) % 8;
                // Ring lines above or below the image are filled with the low byte of their row
                // number, 255 for row -1. The script's at() uses the same rule, so samples taken
                // there are checked too.
                for (int x = 0; x < c.lw; ++x)
                    ring[size_t(slot * c.lw + x)] =
                        image_row >= 0 && image_row < c.lc ? grey[size_t(image_row * c.lw + x)] : uint8_t(image_row);
            }
            single_results.push_back(warp.warp_g_single_line(ring.data(), 8, row, 2, single.data() + row * c.lw));
        }
        oracle.write("grey.bin", grey);
        oracle.write("rgb.bin", rgb);
        oracle.write("out.bin", out);
        oracle.write("out3.bin", out3);
        oracle.write("lines.bin", lines);
        oracle.write("lines3.bin", lines3);
        oracle.write("single.bin", single);
        oracle.write("line_results.bin", line_results);
        oracle.write("single_results.bin", single_results);
        // Recomputes all five images and both result lists, then prints seven mismatch counts and
        // the number of pixels the reference changed. The full warp covers rows fy0 + 1 to ly - 2.
        // The line forms stop earlier, at a < ly - 3, skip samples with sy < 1 and store at the
        // strip column k instead of the image column c.
        std::string result = oracle.run(R"(
import ref
lw, lc = int(sys.argv[1]), int(sys.argv[2])
sup, step_x, window = ref.desc_prepare(ref.read_warp_field('field.bin'), lw, lc)
fx0, fy0, lx, ly = window
grey = np.fromfile('grey.bin', dtype=np.uint8).reshape(lc, lw).astype(np.int64)
rgb = np.fromfile('rgb.bin', dtype=np.uint8).reshape(lc, lw, 3).astype(np.int64)
inside = lambda sx, sy: 0 <= sx and sx + 1 < lw and 0 <= sy and sy + 1 < lc
out = np.full((lc, lw), 0x5a, np.int64)
out3 = np.full((lc, lw, 3), 0xa5, np.int64)
for r in range(fy0 + 1, ly - 1):
    for c, k, sx, dy, fx, fy in ref.desc_columns(sup, step_x, window, r):
        sy = r + dy
        if not inside(sx, sy): continue
        out[r, c] = ref.bilinear(grey[sy, sx], grey[sy, sx + 1], grey[sy + 1, sx], grey[sy + 1, sx + 1], fx, fy)
        for ch in range(3):
            out3[r, c, ch] = ref.bilinear(rgb[sy, sx, ch], rgb[sy, sx + 1, ch], rgb[sy + 1, sx, ch],
                                          rgb[sy + 1, sx + 1, ch], fx, fy)
lines = np.full((lc, lw), 0x11, np.int64)
lines3 = np.full((lc, lw, 3), 0x22, np.int64)
line_results = []
for a in range(lc):
    ok = a > fy0 and a < ly - 3
    line_results += [0 if ok else -1] * 2
    if not ok: continue
    for c, k, sx, dy, fx, fy in ref.desc_columns(sup, step_x, window, a):
        sy = a + dy
        if k >= lw or sy < 1 or not inside(sx, sy): continue
        lines[a, k] = ref.bilinear(grey[sy, sx], grey[sy, sx + 1], grey[sy + 1, sx], grey[sy + 1, sx + 1], fx, fy)
        lines3[a, k, 1] = ref.bilinear(rgb[sy, sx, 1], rgb[sy, sx + 1, 1], rgb[sy + 1, sx, 1], rgb[sy + 1, sx + 1, 1],
                                       fx, fy)
single = np.full((lc, lw), 0x33, np.int64)
single_results = []
for row in range(lc):
    if row <= fy0:
        single_results.append(-2); continue
    single_results.append(0)
    for c, k, sx, dy, fx, fy in ref.desc_columns(sup, step_x, window, row, 2):
        if sx < 0 or sx + 1 >= lw: continue
        sy = row + dy
        def at(rr, xx):
            return grey[rr, xx] if 0 <= rr < lc else (rr & 255)
        single[row, c] = ref.bilinear(at(sy, sx), at(sy, sx + 1), at(sy + 1, sx), at(sy + 1, sx + 1), fx, fy)
bad = []
bad.append(int(np.count_nonzero(out != np.fromfile('out.bin', np.uint8).reshape(lc, lw))))
bad.append(int(np.count_nonzero(out3 != np.fromfile('out3.bin', np.uint8).reshape(lc, lw, 3))))
bad.append(int(np.count_nonzero(lines != np.fromfile('lines.bin', np.uint8).reshape(lc, lw))))
bad.append(int(np.count_nonzero(lines3 != np.fromfile('lines3.bin', np.uint8).reshape(lc, lw, 3))))
bad.append(int(np.count_nonzero(single != np.fromfile('single.bin', np.uint8).reshape(lc, lw))))
bad.append(int(np.count_nonzero(np.array(line_results) != np.fromfile('line_results.bin', '<i4'))))
bad.append(int(np.count_nonzero(np.array(single_results) != np.fromfile('single_results.bin', '<i4'))))
print(' '.join(str(b) for b in bad), int(np.count_nonzero(out != 0x5a)))
)",
                                        {std::to_string(c.lw), std::to_string(c.lc)});
        int written = 0;
        // Starting at -1 makes a script that failed or printed too little fail the checks, since
        // counts that were not parsed never become 0.
        int bad[7] = {-1, -1, -1, -1, -1, -1, -1};
        std::sscanf(result.c_str(), "%d %d %d %d %d %d %d %d", &bad[0], &bad[1], &bad[2], &bad[3], &bad[4], &bad[5],
                    &bad[6], &written);
        // Checks 0 to 4 are out, out3, lines, lines3 and single; 5 and 6 are the return values of
        // the line forms and of the single-line form.
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(bad[i], 0) << c.what << " check " << i << ": " << result;
        // Guards against an empty window, with which all the comparisons would agree without
        // testing any sampling.
        EXPECT_GT(written, 0) << c.what;
    }
}

// Without displacement both fractions are 0 and the sampled pixel gets the weight 255 * 255 =
// 65025, while >> 16 divides by 65536. Even an identity warp thus loses a little: 255 becomes 253
// and 1 becomes 0.
TEST(WarpDesc, ZeroFieldDarkensTheInnerWindow)
{
    warp_field_t zero(5, 5);
    image_desc_t desc{300, 200, 1, 300, 200};
    warp_desc_t warp(zero, desc);
    ASSERT_EQ(warp.prepare(), 0);
    std::vector<unsigned char> in(300 * 200), out(300 * 200, 7);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = uint8_t(i % 251 == 0 ? 255 : i % 256);
    ASSERT_EQ(warp.warp_g(in.data(), out.data()), 0);
    for (int r = 0; r < 200; ++r)
        for (int c = 0; c < 300; ++c)
        {
            const size_t i = size_t(r * 300 + c);
            // Here the first y is 0 and the last y is 199, so rows 1 to 197 are written; pixels
            // outside the window keep the 7.
            const int expected = (r >= 1 && r <= 197 && c >= 1 && c <= 297) ? in[i] * 65025 >> 16 : 7;
            ASSERT_EQ(out[i], expected) << c << "," << r;
        }
    EXPECT_EQ(255 * 65025 >> 16, 253);
    EXPECT_EQ(warp.warp_g_single_line(in.data(), 200, 0, 0, out.data()), -2);
    // A single buffered line cannot hold the two neighbouring rows that a bilinear sample reads.
    EXPECT_EQ(warp.warp_g_single_line(in.data(), 1, 50, 0, out.data()), -1);
    EXPECT_EQ(warp.warp_g_single_line(in.data(), 200, 200, 0, out.data()), -2);
    EXPECT_EQ(warp.warp_a_line_g(in.data(), out.data(), 0, 0, 0, 0, 300), -1);    // row 0 is not above first y
    EXPECT_EQ(warp.warp_a_line_g(in.data(), out.data(), 100, 0, 96, 0, 300), -1); // 196 is at last y - 3
    // After cleanup the object answers like one that was never prepared.
    EXPECT_EQ(warp.cleanup(), 0);
    EXPECT_EQ(warp.warp_colour(in.data(), out.data()), -1);
}

// A refused prepare returns 1, not -1, and leaves the object unprepared: each warp then returns -1
// without writing a byte.
TEST(WarpDesc, RefusedPreparations)
{
    struct Case
    {
        const char* what;
        int gw, gh, lw, lc;
        double offset;
    };
    // Three nodes per direction are the least accepted, as the 3 x 3 field below shows. An offset
    // of 1e6 times 131071 is about 1.3e11, far more than 32 bits can hold.
    for (Case c : {Case{"two node columns", 2, 5, 100, 100, 0}, Case{"two node rows", 5, 2, 100, 100, 0},
                   Case{"narrower than the grid", 9, 5, 6, 100, 0}, Case{"lower than the grid", 5, 9, 100, 6, 0},
                   Case{"offset not finite", 5, 5, 100, 100, std::nan("")},
                   Case{"offset beyond the fixed point", 5, 5, 100, 100, 1e6}})
    {
        warp_field_t field(c.gw, c.gh);
        // Node [1][1] exists even in the smallest grids of the list, 2 x 5 and 5 x 2.
        field[1][1] = vector2t_t<double>(0, c.offset);
        warp_desc_t warp(field, image_desc_t{c.lw, c.lc, 1, c.lw, c.lc});
        EXPECT_EQ(warp.prepare(), 1) << c.what;
        // Three bytes per pixel, because warp_colour gets the same buffers although the descriptor
        // says one.
        std::vector<unsigned char> in(size_t(std::max(c.lw, 1) * std::max(c.lc, 1) * 3), 9), out(in.size(), 4);
        EXPECT_EQ(warp.warp_g(in.data(), out.data()), -1) << c.what;
        EXPECT_EQ(warp.warp_colour(in.data(), out.data()), -1) << c.what;
        EXPECT_EQ(warp.warp_a_line_g(in.data(), out.data(), 3, 0, 0, 0, 4), -1) << c.what;
        EXPECT_EQ(warp.warp_g_single_line(in.data(), 4, 3, 0, out.data()), -1) << c.what;
        EXPECT_EQ(out, std::vector<unsigned char>(out.size(), 4)) << c.what;
    }
    // The 131071 scale truncates: 1.0 becomes 131071 and -0.5 becomes -65535 (-1 after the shift by 17).
    warp_field_t field(3, 3);
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            field[r][k] = vector2t_t<double>(1.0, -0.5);
    warp_desc_t warp(field, image_desc_t{8, 8, 1, 8, 8});
    ASSERT_EQ(warp.prepare(), 0);
    std::vector<unsigned char> in(64), out(64, 0);
    for (int i = 0; i < 64; ++i)
        in[size_t(i)] = uint8_t(i * 4);
    warp.warp_g(in.data(), out.data());
    // x: 131071 >> 17 = 0 with fraction 255; y: -65535 >> 17 = -1 with fraction 128.
    const int r = 3, c = 3, sx = 3, sy = 2;
    // For the output pixel (3, 3) the four neighbours are 76, 80, 112 and 108. The x fraction 255
    // gives the left column no weight, which leaves (80 * 255 * 127 + 112 * 255 * 128) >> 16 = 95.
    auto p = [&](int x, int y) { return int(in[size_t(y * 8 + x)]); };
    const int expected =
        (p(sx, sy) * 0 * 127 + p(sx + 1, sy) * 255 * 127 + p(sx + 1, sy + 1) * 255 * 128 + p(sx, sy + 1) * 0 * 128) >>
        16;
    EXPECT_EQ(out[size_t(r * 8 + c)], expected);
}

// Each pair of pixels spreads its six bytes over six planes, one byte per plane, so a line of 40
// pixels takes 20 bytes in each. Wrong sizes give -2 and a wrong pixel format gives -1.
TEST(WarpDesc, PlaneConvertersRestoreTheBytes)
{
    const image_desc_t desc{40, 6, 3, 40, 6};
    data_buffer_t rgb, back, planes[6];
    ASSERT_TRUE(rgb.create(desc.get_size()));
    ASSERT_TRUE(back.create(desc.get_size()));
    std::vector<unsigned char> bytes = raster_test::RandomBytes(size_t(desc.get_size()), 5);
    std::memcpy(rgb.get_buffer(), bytes.data(), bytes.size());
    // 40 * 6 * 3 = 720 bytes in total, hence 120 per plane.
    for (auto& p : planes)
        ASSERT_TRUE(p.create(desc.get_size() / 6));
    ASSERT_EQ(warp_desc_t::rgb2plane6(desc, rgb, planes[0], planes[1], planes[2], planes[3], planes[4], planes[5]), 0);
    EXPECT_EQ(planes[3].get_buffer()[20 + 1], bytes[size_t(3 * 40 + 6 + 3)]); // line 1, pair 1: R of the odd pixel
    ASSERT_EQ(warp_desc_t::plane62rgb(desc, planes[0], planes[1], planes[2], planes[3], planes[4], planes[5], back), 0);
    EXPECT_EQ(Bytes(back), bytes);

    // One byte too few, 119 instead of 120. It is tried once as a plane to write and once as a
    // plane to read, since both directions must check their sizes.
    data_buffer_t shorter;
    shorter.create(desc.get_size() / 6 - 1);
    EXPECT_EQ(warp_desc_t::rgb2plane6(desc, rgb, planes[0], planes[1], shorter, planes[3], planes[4], planes[5]), -2);
    EXPECT_EQ(warp_desc_t::plane62rgb(desc, planes[0], planes[1], planes[2], planes[3], shorter, planes[5], back), -2);
    data_buffer_t short_rgb;
    short_rgb.create(desc.get_size() - 1);
    EXPECT_EQ(
        warp_desc_t::rgb2plane6(desc, short_rgb, planes[0], planes[1], planes[2], planes[3], planes[4], planes[5]), -2);
    EXPECT_EQ(
        warp_desc_t::plane62rgb(desc, planes[0], planes[1], planes[2], planes[3], planes[4], planes[5], short_rgb), -2);
    // The loops use the line width and line count: a line width beyond the width needs larger buffers.
    const image_desc_t wider{40, 6, 3, 48, 6};
    // 48 * 6 * 3 = 864 bytes are needed, but the RGB buffer holds 720.
    EXPECT_EQ(warp_desc_t::rgb2plane6(wider, rgb, planes[0], planes[1], planes[2], planes[3], planes[4], planes[5]),
              -2);
    // Only the height is negative while the line count stays 6, so this must be refused even
    // though the loop bounds look valid.
    const image_desc_t negative{40, -6, 3, 40, 6};
    EXPECT_EQ(warp_desc_t::rgb2plane6(negative, rgb, planes[0], planes[1], planes[2], planes[3], planes[4], planes[5]),
              -2);
    const image_desc_t grey{40, 6, 1, 40, 6};
    EXPECT_EQ(warp_desc_t::rgb2plane6(grey, rgb, planes[0], planes[1], planes[2], planes[3], planes[4], planes[5]), -1);
    EXPECT_EQ(warp_desc_t::plane62rgb(grey, planes[0], planes[1], planes[2], planes[3], planes[4], planes[5], back),
              -1);

    // The single-line forms take raw pointers without lengths, so the descriptor is the only thing
    // that bounds the access: one line of 40 pixels is 120 bytes, or 20 per plane.
    const image_desc_t line{40, 1, 3, 40, 1}, two_lines{40, 2, 3, 40, 2};
    unsigned char in[120], out[120] = {}, p[6][20];
    std::memcpy(in, bytes.data(), 120);
    EXPECT_EQ(warp_desc_t::rgb2plane6_single(two_lines, in, p[0], p[1], p[2], p[3], p[4], p[5]), -2);
    // This descriptor is wrong twice, with one byte per pixel and six lines. The -1 shows that the
    // format takes precedence over the line count.
    EXPECT_EQ(warp_desc_t::rgb2plane6_single(grey, in, p[0], p[1], p[2], p[3], p[4], p[5]), -1);
    ASSERT_EQ(warp_desc_t::rgb2plane6_single(line, in, p[0], p[1], p[2], p[3], p[4], p[5]), 0);
    EXPECT_EQ(warp_desc_t::plane62rgb_single(two_lines, p[0], p[1], p[2], p[3], p[4], p[5], out), -2);
    ASSERT_EQ(warp_desc_t::plane62rgb_single(line, p[0], p[1], p[2], p[3], p[4], p[5], out), 0);
    EXPECT_EQ(std::memcmp(in, out, 120), 0);
}
} // namespace
