// The blob utilities: exchanging the outer fields of a colour warp-field blob (checked by Python's struct and
// zlib) and extracting a channel as an image (the written file checked by OpenCV's reader).
#include "CalibrationCharts.h"
#include "PythonBlobReader.h"

#include "libdesko/calib_blobs.h"
#include "libdesko/libdesko.h"
#include "libpixmo/image.h"

#include <gtest/gtest.h>

#include <sstream>

using libkesp::vector2t_t;

namespace
{
// A warp-field blob of count fields; field f has a grid of (2 + f) x 2 nodes whose offsets tell f apart.
std::string WarpBlob(int count, int channels_word)
{
    // The layout written here must match what kFieldLister reads back: an 8-byte tag, a 4-byte
    // channel word, then the compressed fields one after another.
    std::ostringstream out;
    libdesko::put_le(out, libdesko::warp_field_blob_tag, 8);
    // The word is written as given and is independent of count, so WarpBlob(2, 3) announces three
    // channels but carries only two fields.
    libdesko::put_le(out, uint32_t(channels_word), 4);
    for (int f = 0; f < count; ++f)
    {
        warp2_field_t field(vector2t_t<int>(2 + f, 2));
        // The x offset of the first node is 100 * f, so 0, 100 or 200 identifies a field even
        // after it has moved; the grid width 2 + f confirms it independently.
        for (unsigned j = 0; j < 2; ++j)
            for (unsigned i = 0; i < unsigned(2 + f); ++i)
                field.get_offset_at(i, j) = vector2t_t<double>(100 * f + i, -1.5 * j);
        EXPECT_TRUE(libdesko::write_compressed_field(out, field));
    }
    return out.str();
}

// Prints the channel count and, per field, its grid and first x offset.
const char* kFieldLister = R"(
data = open(sys.argv[1], 'rb').read()
tag, n = struct.unpack_from('<Qi', data, 0)
out = ['%x %d' % (tag, n)]
pos = 12
while pos < len(data):
    size, = struct.unpack_from('<I', data, pos); pos += 4
    length, = struct.unpack_from('<I', data, pos)
    field = zlib.decompress(data[pos + 4:pos + size]); pos += size
    magic, gw, gh = struct.unpack_from('<Iii', field, 0)
    assert magic == 0x3DA07F69 and len(field) == length == 12 + 24 * gw * gh
    out.append('%dx%d:%g' % (gw, gh, struct.unpack_from('<d', field, 12)[0]))
print(' '.join(out))
)";

std::vector<char> Room(const std::string& blob, size_t capacity)
{
    // The larger of the two sizes is taken so that the copy below can't run past the end. A
    // capacity below the blob's size therefore has no effect here, and a caller that wants a
    // shortage must pass it to the tested function itself.
    std::vector<char> room(std::max(capacity, blob.size()), '\0');
    std::memcpy(room.data(), blob.data(), blob.size());
    return room;
}

TEST(SwapChannels, SecondAndThirdFieldChangePlacesAndBackAgain)
{
    const std::string blob = WarpBlob(3, 3);
    std::vector<char> room = Room(blob, blob.size() + 64);
    // In and out: the call reads the blob's length from it and leaves the length of the rewritten
    // blob, which is why the string below is cut with size and not with blob.size().
    unsigned size = unsigned(blob.size());
    EXPECT_EQ(swap_channels_in_data(room.data(), size, unsigned(room.size())), "");
    const std::string once(room.data(), size);
    // Field 2 (4x2, first offset 200) now stands before field 1 (3x2, first offset 100), while
    // field 0 keeps its place.
    EXPECT_EQ(charttest::ReadWithPython(once, kFieldLister), "7ed68e3abc72fe79 3 2x2:0 4x2:200 3x2:100\n");
    EXPECT_EQ(swap_channels_in_data(room.data(), size, unsigned(room.size())), "");
    // The comparison goes through the lister, so it rests on the order, grids and offsets of the
    // fields and not on equal compressed bytes.
    EXPECT_EQ(charttest::ReadWithPython(std::string(room.data(), size), kFieldLister),
              "7ed68e3abc72fe79 3 2x2:0 3x2:100 4x2:200\n");
}

TEST(SwapChannels, RefusedBlobsStayAsTheyAre)
{
    struct Case
    {
        std::string blob;
        const char* text;
    };
    const std::string good = WarpBlob(3, 3);
    std::string foreign = good;
    // One flipped bit makes the tag wrong while the length and all the fields stay valid, so only
    // the tag check can refuse this blob.
    foreign[0] ^= 1;
    // The cuts follow the header: 5 bytes end inside the 8-byte tag, and 10 bytes hold the tag but
    // only two of the four bytes of the channel word. The last two rows have a good header and
    // fail only while the fields are being read, one in the middle of a field and one where the
    // third field should begin.
    const Case cases[] = {
        {good.substr(0, 5), "Couldn't read magic number from stream"},
        {foreign, "Magic number check failed. Wrong data?"},
        {good.substr(0, 10), "Couldn't read file type from stream"},
        {WarpBlob(1, 1), "Data set is for a gray scanner. Colour scanner data is required."},
        {good.substr(0, good.size() - 3), "Stream read failed"}, // cut inside the third field
        {WarpBlob(2, 3), "Stream read failed"},
    };
    for (const Case& c : cases)
    {
        // The 64 spare bytes rule out a lack of room as the reason for a refusal.
        std::vector<char> room = Room(c.blob, c.blob.size() + 64);
        const std::vector<char> before = room;
        unsigned size = unsigned(c.blob.size());
        EXPECT_EQ(swap_channels_in_data(room.data(), size, unsigned(room.size())), c.text);
        EXPECT_EQ(size, c.blob.size());
        // The whole buffer is compared, spare bytes included, so a partial write behind the blob
        // would show as well.
        EXPECT_TRUE(room == before);
    }
    // A named variable is needed because the size is passed by reference. With length 0 the answer
    // is the same as for a blob too short for its tag, and the null pointer is accepted.
    unsigned zero = 0;
    EXPECT_EQ(swap_channels_in_data(nullptr, zero, 0), "Couldn't read magic number from stream");
}

TEST(SwapChannels, TooSmallTargetKeepsTheBlobAndTellsTheLength)
{
    const std::string blob = WarpBlob(3, 3);
    std::vector<char> room = Room(blob, blob.size() + 64);
    unsigned size = unsigned(blob.size());
    // A fatal check, because the rest of the test builds on the length and the bytes this call
    // leaves behind.
    ASSERT_EQ(swap_channels_in_data(room.data(), size, unsigned(room.size())), "");
    const unsigned needed = size; // the length of a rewrite of this blob
    const std::string swapped(room.data(), size);

    // Room still returns space for the whole blob; the shortage exists only in the capacity needed
    // - 1 that is passed to the call below, one byte too few.
    std::vector<char> tight = Room(swapped, needed - 1);
    tight.resize(needed - 1 > swapped.size() ? needed - 1 : swapped.size());
    const std::vector<char> before = tight;
    unsigned tight_size = unsigned(swapped.size());
    EXPECT_EQ(swap_channels_in_data(tight.data(), tight_size, needed - 1), "Target buffer not large enough!");
    EXPECT_EQ(tight_size, needed);
    EXPECT_TRUE(tight == before);
}

TEST(GenerateNewImage, ChannelOutOfRangeWarnsAndTakesTheFirst)
{
    // Width 5, height 3, three channels. The value 10 * c + x + 5 * y differs between the channels
    // at every pixel, so a wrong choice of channel can't go unnoticed.
    charttest::Chart chart(5, 3, 3, 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            for (int c = 0; c < 3; ++c)
                chart.at(x, y, c) = (unsigned char)(10 * c + x + 5 * y);
    testing::internal::CaptureStdout();
    std::shared_ptr<image_t> image = generate_new_image(chart.view, 5, "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "warning: try to get channel 5 for generating an image, but only 3 were given.\n"
              "first channel will be taken.\n");
    const raster_descriptor_t& d = image->get_descriptor();
    ASSERT_EQ(d.channels, 1);
    // Index 7 is row 1, column 2 of a row of five pixels (1 * 5 + 2). The first channel holds 2 +
    // 5 = 7 there.
    EXPECT_EQ(d.data_pointer[7], chart.at(2, 1, 0));

    std::shared_ptr<image_t> blue = generate_new_image(chart.view, 2, "");
    // Channel 2 exists, so it is taken as asked: the same pixel now holds 20 + 7 = 27.
    EXPECT_EQ(blue->get_descriptor().data_pointer[7], chart.at(2, 1, 2));
}

TEST(GenerateNewImage, WritesTheImageFile)
{
    korvatest::CTempFolder folder("desko-image");
    charttest::Chart colour(6, 4, 3, 0), grey(6, 4, 1, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
        {
            // The largest values are 40 * 5 + 3 = 203 here and 60 + 35 + 3 = 98 in the colour
            // chart, so nothing wraps in the cast to a byte.
            grey.at(x, y) = (unsigned char)(40 * x + y);
            for (int c = 0; c < 3; ++c)
                colour.at(x, y, c) = (unsigned char)(30 * c + 7 * x + y);
        }
    const std::string g = (folder.Path() / "grey.png").string(), c = (folder.Path() / "colour.png").string();
    generate_new_image(grey.view, 0, g);
    generate_new_image(colour.view, 2, c); // the file shows the whole image, whichever channel was taken
    // Python's cv2 reads the files back.
    std::string output;
    // cv2 indexes by row first, so g[3, 5] is the pixel x = 5, y = 3. IMREAD_UNCHANGED keeps the
    // grey file at one plane, hence its shape of only two numbers.
    ASSERT_EQ(korvatest::RunPython(folder.Path(),
                                   "import sys, cv2\n"
                                   "g = cv2.imread(sys.argv[1], cv2.IMREAD_UNCHANGED)\n"
                                   "c = cv2.imread(sys.argv[2], cv2.IMREAD_UNCHANGED)\n"
                                   "print(g.shape, c.shape, g[3, 5], c[3, 5, 2], c[1, 4, 0])\n",
                                   {g, c}, output),
              0)
        << output;
    char expected[128];
    // With the formulas above the three numbers are 203, 98 and 28 + 1 = 29.
    std::snprintf(expected, sizeof expected, "(4, 6) (4, 6, 3) %d %d %d\n", grey.at(5, 3), colour.at(5, 3, 2),
                  colour.at(4, 1, 0));
    EXPECT_EQ(output, expected);

    // Two channels are neither grey nor colour: the call prints its message and leaves no file
    // behind.
    charttest::Chart two(4, 4, 2, 9);
    testing::internal::CaptureStdout();
    generate_new_image(two.view, 1, (folder.Path() / "two.png").string());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "generate_new_image: number of channels unknown\n");
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "two.png"));
}
} // namespace
