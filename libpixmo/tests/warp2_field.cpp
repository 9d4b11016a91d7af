// Offset-and-factor warp field: node access, ramps and rotation, the interpolation against a Python reference of
// its steps, and the blob against Python struct, refusals included.
#include "libpixmo/warp2.h"

#include "support/raster_support.h"
#include "support/warp_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <vector>

using libkesp::vector2t_t;

namespace
{
// Offsets and factors that Python recomputes from the same formulas.
void Fill(warp2_field_t& f)
{
    for (int r = 0; r < f.get_size().y; ++r)
        for (int c = 0; c < f.get_size().x; ++c)
        {
            // The script of the blob test repeats these formulas, so both must change together.
            // The results are multiples of 0.25, which doubles hold exactly, so the blobs can be
            // compared byte for byte; node (2, 1) gets (2.25, -2.5).
            f.get_offset_at(unsigned(c), unsigned(r)) = vector2t_t<double>(c + 0.25 * r, -c * r - 0.5);
            f.get_factor_at(unsigned(c), unsigned(r)) = 1.5 * c - r;
        }
}

// Takes a copy, so a snapshot stays valid when the field changes later, and two blobs can be
// compared with ==.
std::vector<unsigned char> Bytes(const data_buffer_t& b)
{
    return std::vector<unsigned char>(b.get_buffer(), b.get_buffer() + b.get_size());
}

data_buffer_t Blob(const std::vector<unsigned char>& bytes)
{
    data_buffer_t b;
    // An empty vector skips create and gives a default buffer, which the refusal test uses as its
    // empty blob. Nothing is copied if create fails.
    if (!bytes.empty() && b.create(int(bytes.size())))
        std::memcpy(b.get_buffer(), bytes.data(), bytes.size());
    return b;
}

// Checks the layout in both directions: Python rebuilds our blob byte for byte, then packs one of
// its own for set_data to read. An error shared by our reader and writer would pass a round trip,
// but not this.
TEST(Warp2Field, BlobLayoutIsReadAndWrittenByPythonStruct)
{
    raster_test::Oracle oracle;
    warp2_field_t field(vector2t_t<int>(3, 2));
    Fill(field);
    const data_buffer_t& blob = field.get_data();
    // 12 bytes of header, 6 nodes * 16 bytes of offsets and 6 * 8 bytes of factors: 12 + 96 + 48 =
    // 156.
    ASSERT_EQ(blob.get_size(), 156);
    oracle.write("ours.bin", Bytes(blob));
    // All offsets come first, row by row, and all factors follow; they are not interleaved per
    // node. A failed assert ends the script with a non-zero status, which Oracle::run reports
    // together with the message.
    std::string out = oracle.run(R"(
gw, gh = 3, 2
ours = open('ours.bin', 'rb').read()
magic, w, h = struct.unpack_from('<Iii', ours, 0)
assert (magic, w, h) == (0x3DA07F69, gw, gh), (hex(magic), w, h)
blob = struct.pack('<Iii', 0x3DA07F69, gw, gh)
for r in range(gh):
    for c in range(gw):
        blob += struct.pack('<dd', c + 0.25 * r, -c * r - 0.5)
for r in range(gh):
    for c in range(gw):
        blob += struct.pack('<d', 1.5 * c - r)
assert blob == ours
open('theirs.bin', 'wb').write(struct.pack('<Iii', 0x3DA07F69, 2, 1) + struct.pack('<4d', 1.5, -2.25, 3, 4) +
                               struct.pack('<2d', 7, -8))
print('ok')
)");
    EXPECT_EQ(out, "ok\n");

    // Starts as a 1 x 1 field, so set_data has to take the grid size from the blob as well as the
    // values.
    warp2_field_t back(vector2t_t<int>(1, 1));
    ASSERT_EQ(back.set_data(blob), 0);
    EXPECT_EQ(Bytes(back.get_data()), Bytes(field.get_data()));

    data_buffer_t theirs = Blob(oracle.read<unsigned char>("theirs.bin"));
    ASSERT_EQ(back.set_data(theirs), 0);
    // The width comes before the height in the header. A 2 x 1 grid would expose a swap, which a
    // square one would not.
    EXPECT_EQ(back.get_size(), (vector2t_t<int>(2, 1)));
    EXPECT_EQ(back.get_offset_at(0, 0), (vector2t_t<double>(1.5, -2.25)));
    EXPECT_EQ(back.get_offset_at(1, 0), (vector2t_t<double>(3, 4)));
    EXPECT_EQ(back.get_factor_at(1, 0), -8.0);
}

// A refused blob must change nothing, neither the size nor a single node. All cases use the same
// target, so damage done by one would also fail those after it.
TEST(Warp2Field, RefusedBlobsLeaveTheFieldUnchanged)
{
    warp2_field_t source(vector2t_t<int>(3, 2));
    Fill(source);
    const std::vector<unsigned char> good = Bytes(source.get_data());
    // Overwrites one 4-byte header field of a good blob: byte 4 holds the width, byte 8 the
    // height. The length stays 156, so the header then promises a grid that the data does not
    // match.
    auto with = [&](size_t at, int32_t v) {
        std::vector<unsigned char> b = good;
        std::memcpy(&b[at], &v, 4);
        return b;
    };
    struct Case
    {
        const char* what;
        std::vector<unsigned char> bytes;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"wrong magic",
         [&] {
             // Flips one bit of the first header field and leaves the rest valid, so that field
             // alone must cause the refusal.
             auto b = good;
             b[0] ^= 1;
             return b;
         }()},
        {"truncated by one byte", std::vector<unsigned char>(good.begin(), good.end() - 1)},
        {"header only of a 0 x 0 field", std::vector<unsigned char>(good.begin(), good.begin() + 12)},
        {"negative width", with(4, -3)},
        {"negative height", with(8, -1)},
        {"65536 x 65536 wraps a 32-bit size", with(8, 65536)},
        {"huge grid", with(4, 0x7fffffff)},
    };
    // Needs two patched fields, so it is built apart from the list. 65536 * 65536 is 2 to the
    // 32nd, which becomes 0 in 32 bits: a size computed that way would ask for the header only and
    // accept this short blob.
    std::vector<unsigned char> big = with(4, 65536);
    std::memcpy(&big[8], &big[4], 4);
    warp2_field_t target(vector2t_t<int>(2, 2));
    // A value that none of the blobs carries, so an overwritten or cleared node shows in the
    // comparison.
    target.get_offset_at(1, 1) = vector2t_t<double>(9, 9);
    const std::vector<unsigned char> before = Bytes(target.get_data());
    for (const Case& c : cases)
    {
        EXPECT_EQ(target.set_data(Blob(c.bytes)), -1) << c.what;
        EXPECT_EQ(Bytes(target.get_data()), before) << c.what;
    }
    EXPECT_EQ(target.set_data(Blob(big)), -1);
    EXPECT_EQ(Bytes(target.get_data()), before);

    // A 0 x 0 grid needs 13 bytes; a longer blob is read up to its grid.
    std::vector<unsigned char> zero = with(4, 0);
    std::memset(&zero[8], 0, 4);
    // One byte more than the header, the shortest blob accepted for an empty grid.
    zero.resize(13);
    EXPECT_EQ(target.set_data(Blob(zero)), 0);
    EXPECT_EQ(target.get_size(), (vector2t_t<int>(0, 0)));
    std::vector<unsigned char> longer = good;
    longer.push_back(0xaa);
    EXPECT_EQ(target.set_data(Blob(longer)), 0);
    // The extra byte is not kept: the field gives back exactly the 156 good bytes.
    EXPECT_EQ(Bytes(target.get_data()), good);
}

// Access outside the grid is allowed and goes to a spare element instead of a node, so callers get
// a valid reference but their write does not reach the field.
TEST(Warp2Field, NodesCopiesAndSpares)
{
    warp2_field_t field(vector2t_t<int>(3, 3));
    EXPECT_EQ(field.get_offset_at(2, 2), (vector2t_t<double>(0, 0)));
    EXPECT_EQ(field.get_factor_at(1, 2), 0.0);
    // With three columns, an unchecked index for column 3 of row 0 would be 3 + 3 * 0 = 3, which
    // is node (0, 1). This value shows whether the writes below reach it.
    field.get_offset_at(0, 1) = vector2t_t<double>(4, 5);
    EXPECT_NE(&field.get_offset_at(3, 0), &field.get_offset_at(0, 1)); // not node (0, 1)
    field.get_offset_at(3, 0) = vector2t_t<double>(-1, -1);            // lands in the spare
    field.get_factor_at(0, 7) = 3.0;
    EXPECT_EQ(field.get_offset_at(0, 1), (vector2t_t<double>(4, 5)));
    const warp2_field_t& reader = field;
    // Through a const field an outside read gives zeros, even though (-1, -1) was just written to
    // the spare through the non-const access.
    EXPECT_EQ(reader.get_offset_at(5, 5), (vector2t_t<double>(0, 0)));
    EXPECT_EQ(reader.get_factor_at(5, 5), 0.0);

    warp2_field_t copy(field);
    // Changed after the copy was made: the copy must hold its own nodes.
    field.get_offset_at(0, 1) = vector2t_t<double>(0, 0);
    EXPECT_EQ(copy.get_offset_at(0, 1), (vector2t_t<double>(4, 5)));
    warp2_field_t other(vector2t_t<int>(1, 4));
    // The target has a different grid, so the assignment must replace the size and storage as well
    // as the values.
    other = copy;
    const warp2_field_t& same = other;
    other = same; // self-assignment keeps the field
    EXPECT_EQ(other.get_size(), (vector2t_t<int>(3, 3)));
    EXPECT_EQ(other.get_offset_at(0, 1), (vector2t_t<double>(4, 5)));

    // A negative size must not turn into a huge unsigned allocation; it is reported as an
    // exception.
    EXPECT_THROW(warp2_field_t(vector2t_t<int>(-1, 3)), std::bad_array_new_length);
    // Null arrays with a count of 0 are accepted and still give the grid asked for in the last
    // argument, 4 x 2, not the 100 x 100 passed before it.
    std::unique_ptr<warp2_field_t> held(
        new warp2_field_t(nullptr, nullptr, 0, vector2t_t<int>(100, 100), vector2t_t<int>(4, 2)));
    EXPECT_EQ(held->get_size(), (vector2t_t<int>(4, 2)));
    // 16 bytes of offset and 8 of factor make 24 per node, so 8 nodes and the header take 204
    // bytes.
    EXPECT_EQ(held->get_data().get_size(), 12 + 24 * 8);

    transpt_t t(vector2t_t<double>(1, 2), vector2t_t<double>(4, 0));
    // Second point minus first: (4 - 1, 0 - 2).
    EXPECT_EQ(t.difference, (vector2t_t<double>(3, -2)));
    EXPECT_EQ(transpt_t().destination, (vector2t_t<double>(0, 0)));
}

TEST(Warp2Field, RampsRotationAndQuantise)
{
    warp2_field_t field(vector2t_t<int>(3, 3));
    // The ramp grows evenly from the first node to the last: with three columns, column 1 gets 100
    // * 1 / 2 = 50. The call returns 1 here while add_offset returns 0, so the two results cannot
    // be checked the same way.
    EXPECT_EQ(field.add_scaling_factor(vector2t_t<int>(100, 50), vector2t_t<int>(0, 0)), 1);
    EXPECT_EQ(field.get_offset_at(2, 2), (vector2t_t<double>(100, 50)));
    EXPECT_EQ(field.get_offset_at(1, 0), (vector2t_t<double>(50, 0)));
    EXPECT_EQ(field.get_offset_at(0, 0), (vector2t_t<double>(0, 0)));
    EXPECT_EQ(field.add_offset(vector2t_t<double>(1, -1)), 0);
    // The offset is added to what the node already holds: 50 + 1 and 0 - 1.
    EXPECT_EQ(field.get_offset_at(1, 0), (vector2t_t<double>(51, -1)));

    warp2_field_t line(vector2t_t<int>(3, 1));
    EXPECT_EQ(line.add_scaling_factor(vector2t_t<int>(10, 10), vector2t_t<int>(0, 0)), 1);
    // A single row leaves nothing to divide the vertical ramp by. The node stays at zero in x as
    // well, although the call still returns 1.
    EXPECT_EQ(line.get_offset_at(2, 0), (vector2t_t<double>(0, 0)));

    // The field holds the ramp and the offset at this point, yet a rotation by 0 degrees leaves
    // zeros everywhere: add_rotation replaces the offsets instead of adding to them.
    EXPECT_EQ(field.add_rotation(vector2t_t<int>(200, 100), vector2t_t<int>(100, 50), 0.0), 0);
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 3; ++c)
            EXPECT_EQ(field.get_offset_at(c, r), (vector2t_t<double>(0, 0)));
    field.add_rotation(vector2t_t<int>(200, 100), vector2t_t<int>(100, 50), 90.0);
    // Node (2, 0) sits at (200, 0): q = (100, -50), turned by 90 degrees (50, 100), offset (-50, 150).
    EXPECT_NEAR(field.get_offset_at(2, 0).x, -50, 1e-9);
    // Compared with a tolerance, because the cosine of 90 degrees does not come out as exactly 0
    // in floating point.
    EXPECT_NEAR(field.get_offset_at(2, 0).y, 150, 1e-9);

    // 3.0 with 2.0 gives 12, so the result is not simply a nearby multiple of the second argument.
    // A second argument of 0 returns the value unchanged, and a huge value is held at the largest
    // 32-bit integer.
    EXPECT_EQ(quantise(3.0, 2.0), 12.0);
    EXPECT_EQ(quantise(-1.3, 1.0), -1.0);
    EXPECT_EQ(quantise(5.5, 0.0), 5.5);
    EXPECT_EQ(quantise(1e300, 1.0), 2147483647.0);
    // NaN does not compare equal even to itself, so it needs isnan instead of EXPECT_EQ.
    EXPECT_TRUE(std::isnan(quantise(std::nan(""), 1.0)));
}

TEST(Warp2Field, InterpolationOfThePartExample)
{
    warp2_field_t field(vector2t_t<int>(2, 2));
    field.get_offset_at(1, 0) = vector2t_t<double>(10, 0);
    field.get_offset_at(0, 1) = vector2t_t<double>(0, 10);
    field.get_offset_at(1, 1) = vector2t_t<double>(10, 10);
    vector2t_t<double> out;
    // 42 is a marker: the interpolation is expected to fill the offset and leave the factor alone.
    double factor = 42;
    // Two nodes over 101 pixels make one cell of 100, so position 50 is halfway on both axes and
    // each node weighs a quarter: x = (0 + 10 + 0 + 10) / 4 = 5.
    EXPECT_EQ(field.get_interpolated_values_at(vector2t_t<int>(101, 101), vector2t_t<int>(50, 50), out, factor), 0);
    EXPECT_EQ(out, (vector2t_t<double>(5, 5)));
    EXPECT_EQ(factor, 42.0);
    // 100 / 100 = 1 is already the last node index, so the corner node is returned as it is,
    // without looking for a neighbour past the grid.
    field.get_interpolated_values_at(vector2t_t<int>(101, 101), vector2t_t<int>(100, 100), out, factor);
    EXPECT_EQ(out, (vector2t_t<double>(10, 10)));
    // -5 is clamped to 0 and 200 to the extent, which gives the left node of the last row.
    field.get_interpolated_values_at(vector2t_t<int>(101, 101), vector2t_t<int>(-5, 200), out, factor);
    EXPECT_EQ(out, (vector2t_t<double>(0, 10)));

    // Extents at or below the grid keep the cell index inside it and give finite values.
    for (vector2t_t<int> extent :
         {vector2t_t<int>(1, 1), vector2t_t<int>(0, 0), vector2t_t<int>(2, 3), vector2t_t<int>(-5, 7)})
        for (int p = -2; p < 10; ++p)
        {
            // An extent of 1 over two nodes gives a cell of (1 - 1) / 1 = 0 pixels, where a plain
            // division would give infinity or NaN; -5 makes the cell negative.
            ASSERT_EQ(field.get_interpolated_values_at(extent, vector2t_t<int>(p, p), out, factor), 0);
            ASSERT_TRUE(std::isfinite(out.x) && std::isfinite(out.y)) << extent.x << " " << p;
        }
    warp2_field_t one(vector2t_t<int>(1, 1));
    one.get_offset_at(0, 0) = vector2t_t<double>(3, 4);
    // With one node there is no cell to interpolate in, so the node applies at every position.
    one.get_interpolated_values_at(vector2t_t<int>(50, 50), vector2t_t<int>(20, 30), out, factor);
    EXPECT_EQ(out, (vector2t_t<double>(3, 4)));
    warp2_field_t none(vector2t_t<int>(0, 3));
    // No columns means no node to return, and this is reported as -1.
    EXPECT_EQ(none.get_interpolated_values_at(vector2t_t<int>(50, 50), vector2t_t<int>(20, 30), out, factor), -1);
}

// Every integer position across (and beyond) the extent, for several grids, against the steps in Python.
TEST(Warp2Field, InterpolationEqualsAPythonReferenceOfItsSteps)
{
    raster_test::Oracle oracle;
    struct Case
    {
        int gw, gh, ex, ey;
    };
    // The grids give square and oblong cells of whole and fractional size: 5 nodes over 64 give 63
    // / 4 = 15.75 pixels, 4 over 101 give 100 / 3, which a double cannot hold exactly.
    const std::vector<Case> cases = {{2, 2, 101, 101}, {4, 3, 101, 61},  {5, 5, 64, 40},
                                     {3, 7, 30, 97},   {4, 4, 101, 101}, {19, 19, 750, 500}};
    // A fixed seed keeps a failure repeatable. Python gets the nodes through the blob, so it does
    // not matter how the library draws them or which of the two draws for a node runs first.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> value(-4.0, 4.0);
    for (const Case& c : cases)
    {
        warp2_field_t field(vector2t_t<int>(c.gw, c.gh));
        for (int r = 0; r < c.gh; ++r)
            for (int k = 0; k < c.gw; ++k)
                field.get_offset_at(unsigned(k), unsigned(r)) = vector2t_t<double>(value(rng), value(rng));
        oracle.write("blob.bin", Bytes(field.get_data()));
        std::vector<int> positions;
        // The 750 x 500 case takes each seventh position, 109 * 73 = 7957 instead of some 380000,
        // to keep the Python loop short.
        const int step = c.ex > 200 ? 7 : 1;
        // Starting at -3 and ending 3 past the extent brings in the clamping on all four sides.
        for (int y = -3; y <= c.ey + 3; y += step)
            for (int x = -3; x <= c.ex + 3; x += step)
            {
                positions.push_back(x);
                positions.push_back(y);
            }
        oracle.write("positions.bin", positions);
        raster_test::WriteWarpReference(oracle);
        std::vector<double> ours;
        for (size_t i = 0; i < positions.size(); i += 2)
        {
            vector2t_t<double> out;
            double factor = 0;
            field.get_interpolated_values_at(vector2t_t<int>(c.ex, c.ey),
                                             vector2t_t<int>(positions[i], positions[i + 1]), out, factor);
            // x, then y, the same order in which the script extends its list, so equal indices
            // mean the same component.
            ours.push_back(out.x);
            ours.push_back(out.y);
        }
        oracle.run(R"(
import ref
gw, gh, nodes = ref.read_warp2_field('blob.bin')
ex, ey = float(sys.argv[1]), float(sys.argv[2])
pos = np.fromfile('positions.bin', dtype='<i4').reshape(-1, 2)
out = []
for px, py in pos:
    out.extend(ref.interp(gw, gh, nodes, ex, ey, float(px), float(py)))
np.array(out, dtype='<f8').tofile('theirs.bin')
)",
                   {std::to_string(c.ex), std::to_string(c.ey)});
        std::vector<double> theirs = oracle.read<double>("theirs.bin");
        // Must hold before the loop below, which uses one index for both vectors.
        ASSERT_EQ(theirs.size(), ours.size());
        // The results alternate x and y just like positions, so clearing the lowest bit of i finds
        // the x of the pair and setting it finds the y: i = 7 reports positions 6 and 7. The small
        // tolerance allows for differences in the last bits of a double.
        for (size_t i = 0; i < ours.size(); ++i)
            ASSERT_NEAR(ours[i], theirs[i], 1e-12)
                << c.gw << "x" << c.gh << " at " << positions[i & ~size_t(1)] << "," << positions[i | 1];
    }
}
} // namespace
