// The readers and the tag walk: the writers' files read back, files of ImageMagick and tiffcp read with their
// geometry and pixels, and what the image model cannot hold or the file does not contain refused.
#include "support/TiffTesting.h"

#include <cstdlib>
#include <functional>
#include <sys/stat.h>

using namespace tifftest;

namespace
{
// Reads TIFF files back through CTiff and checks geometry, resolution, pixels and return codes,
// then walks their tags one by one. The files come from the writers of CTiff, from outside tools
// given known raw pixels, or from a small valid page with a few bytes changed. The derived
// fixtures share the temporary folder and add their parameters or their helpers for making files.
// Reading goes through an image record whose pixel pointer must be null beforehand, and a read
// that fails must leave it null. The tag walk differs in that it keeps its position in a CTiff
// object between calls.
class TiffRead : public ::testing::Test
{
protected:
    korvatest::CTempFolder m_dir{"tiff-read"};
    std::string Path(const std::string& name) const
    {
        return m_dir.Folder() + name;
    }
};

// An IMG whose buffer is released at the end.
struct ReadImg
{
    // Must start zeroed, because ReadTiff refuses a record that already points at pixels. For the
    // same reason a new ReadImg is used for each read.
    IMG img{};
    ~ReadImg()
    {
        // The readers hand over a buffer that is released with free. After a refused or
        // geometry-only read the pointer is null, which free accepts.
        std::free(img.pImg);
    }
    Bytes Pixels(size_t n) const
    {
        // The buffer's size is not known here, so n must not be larger than what was read. Without
        // a buffer the result is empty, and a comparison fails instead of reading through null.
        return img.pImg != nullptr ? Bytes(img.pImg, img.pImg + n) : Bytes{};
    }
};

struct RoundTrip
{
    std::string name;
    // The pitch is in bytes and 0 asks for no padding: 33 pixels of 3 channels with 2 bytes are
    // 198 bytes, padded to 204 in one of the cases below.
    int width, height, channels, bytesPerSample, pitch;
};

// googletest finds this by the argument's namespace and prints the name where it would otherwise
// dump the bytes of the struct.
void PrintTo(const RoundTrip& c, std::ostream* os)
{
    *os << c.name;
}

class TiffReadBack : public TiffRead, public ::testing::WithParamInterface<RoundTrip>
{
};

TEST_P(TiffReadBack, ClassicPageReadsAsWritten)
{
    const RoundTrip& c = GetParam();
    TestImage page(c.width, c.height, c.channels, c.bytesPerSample, c.pitch);
    ASSERT_EQ(CTiff::SaveTiff(Path("page.tif").c_str(), &page.img, nullptr, 0, nullptr), 0);
    ReadImg r;
    ASSERT_EQ(CTiff::ReadTiff(Path("page.tif").c_str(), &r.img), 0);
    EXPECT_EQ(r.img.width, c.width);
    EXPECT_EQ(r.img.height, c.height);
    EXPECT_EQ(r.img.numColorChannels, c.channels);
    EXPECT_EQ(r.img.pixelpitch, c.channels * c.bytesPerSample);
    // The classic reader gives back the pitch the page was saved with, so a line of 101 pixels
    // saved at 104 bytes comes back with 104. The pixel comparison below therefore covers the
    // padding too.
    EXPECT_EQ(r.img.effLinePitch, page.img.effLinePitch);
    EXPECT_EQ(r.img.res_dpi, 300.0f);
    // The classic reader fills in one resolution and leaves the vertical one at 0, unlike the
    // BigTIFF reader in the next test.
    EXPECT_EQ(r.img.res_dpi_vert, 0.0f);
    EXPECT_EQ(r.Pixels(page.memory.size()), Bytes(page.memory.begin(), page.memory.end()));

    IMG_STRUCT s{};
    ASSERT_EQ(CTiff::ReadTiff(Path("page.tif").c_str(), &s), 0);
    // Bits of one sample and not of the whole pixel: a colour page with 16-bit samples gives 16
    // here, not 48.
    EXPECT_EQ(s.nBits, 8 * c.bytesPerSample);
    EXPECT_EQ(s.nChannels, c.channels);
    EXPECT_EQ(s.nBytesPerLine, page.img.effLinePitch);
    EXPECT_EQ(s.nResolution, 300);
    // This record has no wrapper like ReadImg, so its buffer is released by hand.
    std::free(s.pPixel);
}

TEST_P(TiffReadBack, BigTiffPageReadsWithoutPadding)
{
    const RoundTrip& c = GetParam();
    TestImage page(c.width, c.height, c.channels, c.bytesPerSample, c.pitch);
    ASSERT_EQ(CTiff::SaveBigTiff(Path("page.tif").c_str(), &page.img, nullptr, 0, nullptr), 0);
    ReadImg r;
    ASSERT_EQ(CTiff::ReadBigTiff(Path("page.tif").c_str(), &r.img, true, nullptr, nullptr), 0);
    EXPECT_EQ(r.img.width, c.width);
    EXPECT_EQ(r.img.height, c.height);
    EXPECT_EQ(r.img.numColorChannels, c.channels);
    // Lines come back closely packed here: the page saved at 104 bytes a line returns with 101.
    // The expected pixels are the unpadded ones for that reason.
    EXPECT_EQ(r.img.effLinePitch, c.width * c.channels * c.bytesPerSample);
    EXPECT_EQ(r.img.res_dpi, 300.0f);
    EXPECT_EQ(r.img.res_dpi_vert, 300.0f);
    EXPECT_EQ(r.Pixels(page.Unpadded().size()), page.Unpadded());

    ReadImg geometry;
    // With false in third place the geometry is filled in but no pixels are read, so there is no
    // buffer to release.
    ASSERT_EQ(CTiff::ReadBigTiff(Path("page.tif").c_str(), &geometry.img, false, nullptr, nullptr), 0);
    EXPECT_EQ(geometry.img.pImg, nullptr);
    EXPECT_EQ(geometry.img.height, c.height);
}

// The cases cover one and three channels, one and two bytes a sample, lines with and without
// padding, and a page of a single line. Their names become part of the test names, so they must be
// unique and consist of letters and digits.
INSTANTIATE_TEST_SUITE_P(Pages, TiffReadBack,
                         ::testing::Values(RoundTrip{"Grey", 100, 30, 1, 1, 0},
                                           RoundTrip{"GreyPadded", 101, 300, 1, 1, 104},
                                           RoundTrip{"Colour", 64, 20, 3, 1, 0}, RoundTrip{"Grey16", 50, 10, 1, 2, 0},
                                           RoundTrip{"Colour16Padded", 33, 7, 3, 2, 204},
                                           RoundTrip{"OneLine", 500, 1, 3, 1, 0}),
                         [](const ::testing::TestParamInfo<RoundTrip>& info) { return info.param.name; });

// Files of other writers, made from known raw pixels.
class TiffReadForeign : public TiffRead
{
protected:
    // With 4 lines to a strip, 21 lines make five full strips and a last one of a single line, so
    // a short last strip is covered too.
    static constexpr int W = 50, H = 21;
    Bytes m_raw;

    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the tests below need no check
        // for the tools of their own.
        if (!HaveTool("convert") || !HaveTool("tiffcp"))
            GTEST_SKIP() << "ImageMagick or tiffcp is not installed";
        m_raw.resize(size_t(W) * H * 3);
        for (size_t i = 0; i < m_raw.size(); ++i)
            m_raw[i] = uint8_t(i * 37 % 241);
        WriteBytes(Path("raw.rgb"), m_raw);
    }
    // ImageMagick writes the raw pixels as a TIFF with the options given.
    std::string Magick(const std::string& name, const std::string& options)
    {
        const std::string out = Path(name);
        // Raw pixels carry no header, so their size and depth must stand before the input file.
        // The options after it shape the file that is written.
        CommandResult r = RunCommand("convert -size " + std::to_string(W) + "x" + std::to_string(H) +
                                     " -depth 8 rgb:'" + Path("raw.rgb") + "' " + options + " '" + out + "'");
        // A failing tool is reported with its output but does not end the test; the read that
        // follows then fails as well.
        EXPECT_EQ(r.status, 0) << r.out;
        return out;
    }
    std::string Tiffcp(const std::string& from, const std::string& name, const std::string& options)
    {
        const std::string out = Path(name);
        CommandResult r = RunCommand("tiffcp " + options + " '" + from + "' '" + out + "'");
        EXPECT_EQ(r.status, 0) << r.out;
        return out;
    }
    void ExpectPage(const IMG& img, int channels)
    {
        EXPECT_EQ(img.width, W);
        EXPECT_EQ(img.height, H);
        EXPECT_EQ(img.numColorChannels, channels);
        // Samples here are one byte, so the step from pixel to pixel equals the number of
        // channels, and lines have no padding.
        EXPECT_EQ(img.pixelpitch, channels);
        EXPECT_EQ(img.effLinePitch, W * channels);
        EXPECT_EQ(img.res_dpi, 300.0f);
    }
};

TEST_F(TiffReadForeign, ImageMagickStripsWithShortByteCounts)
{
    const std::string file =
        Magick("im.tif", "-density 300 -units PixelsPerInch -define tiff:rows-per-strip=4 -compress none");
    // The test rests on this: a strip of 4 lines is 600 bytes, which fits a two-byte count. If the
    // tool wrote LONG counts instead, the read below would say nothing about the narrower type.
    ASSERT_NE(RunCommand("tiffdump '" + file + "'").out.find("StripByteCounts (279) SHORT"), std::string::npos);
    ReadImg r;
    ASSERT_EQ(CTiff::ReadTiff(file.c_str(), &r.img), 0);
    ExpectPage(r.img, 3);
    EXPECT_EQ(r.Pixels(m_raw.size()), m_raw);

    const std::string grey = Path("im-grey.tif");
    ASSERT_EQ(RunCommand("convert '" + file + "' -colorspace gray -depth 8 '" + grey + "'").status, 0);
    ReadImg g;
    ASSERT_EQ(CTiff::ReadTiff(grey.c_str(), &g.img), 0);
    ExpectPage(g.img, 1);
    // The expected greys are taken from ImageMagick's own reading of the file, as the weights it
    // used to mix the colours are not known here.
    EXPECT_EQ(g.Pixels(size_t(W) * H), MagickPixels(grey, false));
}

TEST_F(TiffReadForeign, TiffcpOneStripAndBigTiff)
{
    const std::string source = Magick("src.tif", "-density 300 -units PixelsPerInch -compress none");
    // More lines to a strip than the page has gives a single strip. Its offset and byte count then
    // stand in the entries and not in arrays elsewhere.
    const std::string one = Tiffcp(source, "one.tif", "-r 100000");
    ReadImg r;
    ASSERT_EQ(CTiff::ReadTiff(one.c_str(), &r.img), 0);
    ExpectPage(r.img, 3);
    EXPECT_EQ(r.Pixels(m_raw.size()), m_raw);

    // A BigTIFF with 3 lines to a strip, so 21 lines make seven strips of 450 bytes that have to
    // be joined in order.
    const std::string big = Tiffcp(source, "big.tif", "-8 -r 3");
    ReadImg b;
    ASSERT_EQ(CTiff::ReadBigTiff(big.c_str(), &b.img, true, nullptr, nullptr), 0);
    ExpectPage(b.img, 3);
    EXPECT_EQ(b.img.res_dpi_vert, 300.0f);
    EXPECT_EQ(b.Pixels(m_raw.size()), m_raw);
}

TEST_F(TiffReadForeign, RefusedFiles)
{
    const std::string source = Magick("src.tif", "-density 300 -units PixelsPerInch -compress none");
    // LZW compression and unequal resolutions share the general code 6, while centimetres as the
    // unit have their own. A code of -1 is not a value to expect; it marks a file that may fail
    // with any code but 0.
    const struct
    {
        std::string file;
        int code;
    } cases[] = {
        {Tiffcp(source, "lzw.tif", "-c lzw"), 6},
        {Magick("cm.tif", "-density 120 -units PixelsPerCentimeter -compress none"), 7},
        {Magick("xy.tif", "-density 300x600 -units PixelsPerInch -compress none"), 6},
        {Tiffcp(source, "be.tif", "-B"), -1},
    };
    for (const auto& c : cases)
    {
        ReadImg r;
        ::testing::internal::CaptureStderr();
        const int code = CTiff::ReadTiff(c.file.c_str(), &r.img);
        ::testing::internal::GetCapturedStderr();
        if (c.code < 0)
            EXPECT_NE(code, 0) << c.file; // big-endian values read little-endian fail a check
        else
            EXPECT_EQ(code, c.code) << c.file;
        // A caller that sees an error has no buffer to release, at whichever check the read ended.
        EXPECT_EQ(r.img.pImg, nullptr);
    }
}

// A small classic page of 8 x 4 grey: 13 entries at 10 + 12 i (254 256 257 258 259 262 273 277 278 279 282 283
// 296), strip offsets at 170, byte counts at 186, the rationals at 202 and 210, pixels from 218 to 250.
struct Malformed
{
    std::string name;
    // Changes the bytes of a valid file, so what is refused afterwards is due to this change.
    std::function<void(Bytes&)> spoil;
    int code;
};

void PrintTo(const Malformed& c, std::ostream* os)
{
    *os << c.name;
}

class TiffReadMalformed : public TiffRead, public ::testing::WithParamInterface<Malformed>
{
};

// The place of an entry's value, 8 bytes behind its tag: Field(6) is 10 + 72 + 8 = 90, where the
// offset of the strip offsets stands. The type lies 2 and the count 4 bytes behind the tag, which
// the cases below write out.
size_t Field(int entry)
{
    return size_t(10 + 12 * entry + 8);
}

TEST_P(TiffReadMalformed, IsRefused)
{
    TestImage page(8, 4, 1);
    ASSERT_EQ(CTiff::SaveTiff(Path("small.tif").c_str(), &page.img, nullptr, 0, nullptr), 0);
    Bytes file = ReadBytes(Path("small.tif"));
    // The cases write to fixed places, so the layout is checked first. A writer that arranged the
    // file differently would otherwise have them spoil the wrong bytes. The 32 pixels from 218 end
    // at 250.
    ASSERT_EQ(file.size(), 250u);
    ASSERT_EQ(Peek(file, 170, 4), 218u);
    GetParam().spoil(file);
    WriteBytes(Path("bad.tif"), file);
    ReadImg r;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(CTiff::ReadTiff(Path("bad.tif").c_str(), &r.img), GetParam().code);
    const std::string messages = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.img.pImg, nullptr);
    // A refusal must also say something on stderr, whatever the words.
    EXPECT_NE(messages.find("Error nr: "), std::string::npos);
}

// Some cases need their numbers. Nine bytes leave half of the entry count at 8. Place 198 is the
// byte count of the last strip, which starts at 242: 0xFFFFFFF0 added to that in 32 bits would
// wrap to 226 and seem to lie inside the file, and 4 there leaves 28 bytes for 32 pixels. Three
// BitsPerSample values take 6 bytes, so the field becomes an offset, here 9999. Place 210 holds
// the second resolution's numerator and 214 its denominator.
INSTANTIATE_TEST_SUITE_P(
    Files, TiffReadMalformed,
    ::testing::Values(Malformed{"Empty", [](Bytes& f) { f.clear(); }, 2},
                      Malformed{"DirectoryOutsideFile", [](Bytes& f) { Poke(f, 4, 100000, 4); }, 3},
                      Malformed{"NoEntryCount", [](Bytes& f) { f.resize(9); }, 4},
                      Malformed{"TruncatedDirectory", [](Bytes& f) { f.resize(100); }, 6},
                      Malformed{"NoWidth", [](Bytes& f) { Poke(f, 10 + 12 * 1, 0x8001, 2); }, 6},
                      Malformed{"NoLength", [](Bytes& f) { Poke(f, 10 + 12 * 2, 0x8002, 2); }, 6},
                      Malformed{"NoBitsPerSample", [](Bytes& f) { Poke(f, 10 + 12 * 3, 0x8003, 2); }, 6},
                      Malformed{"WidthZero", [](Bytes& f) { Poke(f, Field(1), 0, 4); }, 6},
                      Malformed{"WidthAsByte", [](Bytes& f) { Poke(f, 10 + 12 * 1 + 2, TYPE_BYTE, 2); }, 6},
                      Malformed{"BitsAsLong", [](Bytes& f) { Poke(f, 10 + 12 * 3 + 2, TYPE_LONG, 2); }, 6},
                      Malformed{"BitsTwelve", [](Bytes& f) { Poke(f, Field(3), 12, 2); }, 6},
                      Malformed{"FiveChannels", [](Bytes& f) { Poke(f, 10 + 12 * 3 + 4, 5, 4); }, 6},
                      Malformed{"BitsOutsideFile",
                                [](Bytes& f) { Poke(f, 10 + 12 * 3 + 4, 3, 4), Poke(f, Field(3), 9999, 4); }, 6},
                      Malformed{"Compressed", [](Bytes& f) { Poke(f, Field(4), 5, 2); }, 6},
                      Malformed{"Palette", [](Bytes& f) { Poke(f, Field(5), 3, 2); }, 6},
                      Malformed{"StripArrayOutsideFile", [](Bytes& f) { Poke(f, Field(6), 100000, 4); }, 6},
                      Malformed{"StripOutsideFile", [](Bytes& f) { Poke(f, 170, 1000, 4); }, 6},
                      Malformed{"StripCountsDiffer", [](Bytes& f) { Poke(f, 10 + 12 * 9 + 4, 3, 4); }, 6},
                      Malformed{"ChannelsDiffer", [](Bytes& f) { Poke(f, Field(7), 3, 2); }, 6},
                      Malformed{"RowsPerStripZero", [](Bytes& f) { Poke(f, Field(8), 0, 2); }, 6},
                      Malformed{"StripSumBeyondFile", [](Bytes& f) { Poke(f, 198, 0xFFFFFFF0u, 4); }, 6},
                      Malformed{"StripsBelowImage", [](Bytes& f) { Poke(f, 198, 4, 4); }, 6},
                      Malformed{"FirstStripLongerThanTheRest", [](Bytes& f) { Poke(f, 186, 9, 4); }, 6},
                      Malformed{"RationalOutsideFile", [](Bytes& f) { Poke(f, Field(10), 100000, 4); }, 6},
                      Malformed{"ZeroDenominator", [](Bytes& f) { Poke(f, 214, 0, 4); }, 6},
                      Malformed{"ResolutionsDiffer", [](Bytes& f) { Poke(f, 210, 600, 4); }, 6},
                      Malformed{"ResolutionNotRational", [](Bytes& f) { Poke(f, 10 + 12 * 10 + 2, TYPE_LONG, 2); }, 6},
                      Malformed{"Centimetre", [](Bytes& f) { Poke(f, Field(12), 3, 2); }, 7}),
    [](const ::testing::TestParamInfo<Malformed>& info) { return info.param.name; });

// The counterpart of the case ResolutionsDiffer, where 600/1 beside 300/1 is refused. Equal
// quotients are accepted even if numerators and denominators differ.
TEST_F(TiffRead, ResolutionsCompareAfterTheDivision)
{
    TestImage page(8, 4, 1);
    ASSERT_EQ(CTiff::SaveTiff(Path("small.tif").c_str(), &page.img, nullptr, 0, nullptr), 0);
    Bytes file = ReadBytes(Path("small.tif"));
    Poke(file, 210, 600, 4);
    Poke(file, 214, 2, 4); // 600/2 beside 300/1
    WriteBytes(Path("res.tif"), file);
    ReadImg r;
    ASSERT_EQ(CTiff::ReadTiff(Path("res.tif").c_str(), &r.img), 0);
    EXPECT_EQ(r.img.res_dpi, 300.0f);
}

TEST_F(TiffRead, RecordWithPixelsOrMissingFileIsRefused)
{
    BYTE pixel = 0;
    IMG img{};
    // Any address that is not null will do, as the read has to stop before using it.
    img.pImg = &pixel;
    img.width = 5;
    ::testing::internal::CaptureStderr();
    // The file is missing too, but the message expected below is about the pointer, so the record
    // is checked before the file is opened. Both refusals return 1 and only the messages tell them
    // apart.
    EXPECT_EQ(CTiff::ReadTiff(Path("none.tif").c_str(), &img), 1);
    EXPECT_EQ(img.width, 5) << "the record is not touched";
    ReadImg r;
    EXPECT_EQ(CTiff::ReadTiff(Path("none.tif").c_str(), &r.img), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error nr: 30663 img header contains pointer to pixels\nError nr: 30663 Tiff file to read not found\n");
    IMG_STRUCT s{};
    s.nWidth = 9;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(CTiff::ReadTiff(Path("none.tif").c_str(), &s), 1);
    ::testing::internal::GetCapturedStderr();
    // The second record type is also left as it was when the file cannot be opened.
    EXPECT_EQ(s.nWidth, 9);
}

TEST_F(TiffRead, ReadOnlyFileReads)
{
    TestImage page(8, 4, 1);
    ASSERT_EQ(CTiff::SaveTiff(Path("ro.tif").c_str(), &page.img, nullptr, 0, nullptr), 0);
    // Without write permission an open for reading and writing would fail, so this shows the
    // reader asks for reading alone. A user such as root, who is not bound by file permissions,
    // would pass either way.
    ASSERT_EQ(::chmod(Path("ro.tif").c_str(), 0444), 0);
    ReadImg r;
    EXPECT_EQ(CTiff::ReadTiff(Path("ro.tif").c_str(), &r.img), 0);
}

TEST_F(TiffRead, BigTiffProfileGoesOnlyWhereThereIsRoom)
{
    TestImage page(16, 4, 3);
    std::vector<BYTE> profile(3000);
    for (size_t i = 0; i < profile.size(); ++i)
        profile[i] = BYTE(i * 3);
    ASSERT_EQ(CTiff::SaveBigTiff(Path("icc.tif").c_str(), &page.img, nullptr, 3000, profile.data()), 0);

    // The filling makes any byte written into the short buffer visible.
    std::vector<BYTE> small(100, 0xAB);
    // On the way in this is the room in the buffer; on return it holds the size of the profile,
    // from which a caller can tell how much to allocate.
    int size = 100;
    ReadImg a;
    ::testing::internal::CaptureStderr();
    // Too little room is reported on stderr but the read still succeeds, so the return code alone
    // does not say whether the profile was copied.
    EXPECT_EQ(CTiff::ReadBigTiff(Path("icc.tif").c_str(), &a.img, false, &size, small.data()), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error nr: 0 Big Tiff color profile too big\n");
    EXPECT_EQ(size, 3000);
    EXPECT_EQ(small, std::vector<BYTE>(100, 0xAB));

    std::vector<BYTE> room(3000);
    // Room of exactly the profile's size is enough.
    size = 3000;
    ReadImg b;
    EXPECT_EQ(CTiff::ReadBigTiff(Path("icc.tif").c_str(), &b.img, true, &size, room.data()), 0);
    EXPECT_EQ(room, profile);
    EXPECT_EQ(b.Pixels(page.memory.size()), Bytes(page.memory.begin(), page.memory.end()));

    // Without a capacity nothing is copied.
    std::vector<BYTE> untouched(3000, 0x77);
    ReadImg c;
    // A null in place of the size means the room is unknown, so the buffer is left alone even
    // though it would be large enough.
    EXPECT_EQ(CTiff::ReadBigTiff(Path("icc.tif").c_str(), &c.img, false, nullptr, untouched.data()), 0);
    EXPECT_EQ(untouched, std::vector<BYTE>(3000, 0x77));
}

TEST_F(TiffRead, EntryHelpers)
{
    TestImage page(8, 4, 3);
    ASSERT_EQ(CTiff::SaveTiff(Path("c.tif").c_str(), &page.img, nullptr, 0, nullptr), 0);
    FILE* f = std::fopen(Path("c.tif").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Tag, type, count and value of an entry made by hand. Three SHORTs are 6 bytes and do not fit
    // the value field, so 202 is taken as their place in the file.
    const TAG_TYPE bits{258, TYPE_SHORT, 3, 202}; // the three values behind the strip arrays
    WORD values[3] = {};
    EXPECT_EQ(CTiff::CopyOffsetData(f, values, bits), 0);
    EXPECT_EQ(values[2], 8);
    WORD one = 0;
    // The index counts from 0, so 2 is the last of the three values; 3 and -1 are refused below.
    EXPECT_EQ(CTiff::GetValue(f, &one, bits, 2), 0);
    EXPECT_EQ(one, 8);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(CTiff::GetValue(f, &one, bits, 3), -1);
    EXPECT_EQ(CTiff::GetValue(f, &one, bits, -1), -1);
    // A place far behind the end of this small file and an entry without items fail with different
    // codes.
    EXPECT_EQ(CTiff::CopyOffsetData(f, values, TAG_TYPE{258, TYPE_SHORT, 3, 100000}), 1);
    EXPECT_EQ(CTiff::CopyOffsetData(f, values, TAG_TYPE{258, TYPE_SHORT, 0, 0}), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error nr: 0 Index out of range\nError nr: 0 Index out of range\n"
              "Error nr: 0 Cannot position to entry offset.\n\n"
              "Error nr: 0 TIFF IFD entry with size <= 0 found\n");
    // Two SHORTs fit the field, so the number holds the values and is no offset. The first is the
    // low half, 1, and the second the high half, 5.
    const TAG_TYPE small{259, TYPE_SHORT, 2, 0x00050001};
    EXPECT_EQ(CTiff::GetValue(f, &one, small, 1), 0);
    EXPECT_EQ(one, 5);
    DWORD num = 0, den = 0;
    // The three SHORTs from 202 end at 208, where the first resolution follows as two 32-bit
    // numbers, 300 and 1.
    EXPECT_EQ(CTiff::get_rational(f, 208, &num, &den), 0);
    EXPECT_EQ(num, 300u);
    EXPECT_EQ(den, 1u);
    std::fclose(f);
}

class TiffWalk : public TiffRead
{
};

TEST_F(TiffWalk, DeliversEveryTagThenEnds)
{
    TestImage page(8, 4, 1);
    TAG_LIST text{};
    text.nTag = 270;
    std::memset(text.cValue, 0, sizeof text.cValue);
    // Two hundred letters with no zero counted, far more than the walk hands over for one tag.
    for (int i = 0; i < 200; ++i)
        text.cValue[i] = char('A' + i % 26);
    ASSERT_EQ(CTiff::SaveTiff(Path("walk.tif").c_str(), &page.img, &text, 0, nullptr), 0);

    CTiff tiff;
    int tag = 0, type = 0, count = 0, size = 0;
    void* data = nullptr;
    std::vector<int> tags;
    int left = tiff.GetTiffTag(Path("walk.tif").c_str(), &tag, &type, &count, &size, &data);
    // The result is the number of tags still to come after the one delivered: 14 in the file, so
    // 13 here and 0 with the last.
    EXPECT_EQ(left, 13);
    for (int expected = 13; left >= 0; --expected)
    {
        EXPECT_EQ(left, expected);
        tags.push_back(tag);
        if (tag == 270)
        {
            EXPECT_EQ(type, TYPE_ASCII);
            EXPECT_EQ(count, 200);
            // The count gives the full length of the text, but the data is cut to 64 bytes. A
            // caller must go by the size and must not expect a closing zero.
            ASSERT_EQ(size, 64);
            EXPECT_EQ(std::string(static_cast<char*>(data), 64), std::string(text.cValue, 64));
        }
        if (tag == 256)
        {
            EXPECT_EQ(size, 4);
            EXPECT_EQ(*static_cast<DWORD*>(data), 8u);
        }
        // Zero still comes with a valid tag, so the loop stores it first and stops afterwards. A
        // negative result would end the loop by its condition.
        if (left == 0)
            break;
        left = tiff.GetNextTag(&tag, &type, &count, &size, &data);
    }
    EXPECT_EQ(tags, (std::vector<int>{254, 256, 257, 258, 259, 262, 270, 273, 277, 278, 279, 282, 283, 296}));
    // Asking again after the last tag gives a code of its own and does not start the walk anew.
    EXPECT_EQ(tiff.GetNextTag(&tag, &type, &count, &size, &data), -100);
}

TEST_F(TiffWalk, BigTiffAndRefusals)
{
    TestImage page(8, 300, 1);
    ASSERT_EQ(CTiff::SaveBigTiff(Path("big.tif").c_str(), &page.img, nullptr, 0, nullptr), 0);
    CTiff tiff;
    int tag = 0, type = 0, count = 0, size = 0;
    void* data = nullptr;
    EXPECT_EQ(tiff.GetTiffTag(Path("big.tif").c_str(), &tag, &type, &count, &size, &data), 12);
    // The first call delivered tag 254, so six more reach the seventh entry, the strip offsets.
    for (int i = 0; i < 6; ++i)
        tiff.GetNextTag(&tag, &type, &count, &size, &data);
    EXPECT_EQ(tag, 273);
    EXPECT_EQ(type, TYPE_LONG8);
    EXPECT_EQ(size, 24);
    // The third of three 8-byte offsets. Header, count, 13 entries of 20 bytes and the link take
    // 16 + 8 + 260 + 8 = 292 bytes, the two strip arrays 48. Two strips of 128 lines with 8 bytes
    // each come before this one, which puts it at 2388.
    EXPECT_EQ(static_cast<uint64_t*>(data)[2], 292 + 48 + 2 * 128 * 8u);

    // A new walk replaces the unfinished one.
    WriteBytes(Path("text.txt"), Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(tiff.GetTiffTag(Path("text.txt").c_str(), &tag, &type, &count, &size, &data), -1000);
    EXPECT_EQ(tiff.GetTiffTag(Path("none.tif").c_str(), &tag, &type, &count, &size, &data), -1);
    // The earlier walk through the BigTIFF had tags left, but the failed starts have ended it, so
    // there is nothing to continue.
    EXPECT_EQ(tiff.GetNextTag(&tag, &type, &count, &size, &data), -100);
    Bytes cut = ReadBytes(Path("big.tif"));
    // The header and the count take 24 bytes and an entry 20, so exactly three entries remain
    // while the count still says 13.
    cut.resize(24 + 20 * 3);
    WriteBytes(Path("cut.tif"), cut);
    // The start succeeds and the numbers go by the count in the file. The missing entries show
    // only when the walk reaches the fourth one, which fails with -7.
    EXPECT_EQ(tiff.GetTiffTag(Path("cut.tif").c_str(), &tag, &type, &count, &size, &data), 12);
    EXPECT_EQ(tiff.GetNextTag(&tag, &type, &count, &size, &data), 11);
    EXPECT_EQ(tiff.GetNextTag(&tag, &type, &count, &size, &data), 10);
    EXPECT_EQ(tiff.GetNextTag(&tag, &type, &count, &size, &data), -7);
    EXPECT_EQ(tiff.GetNextTag(&tag, &type, &count, &size, &data), -100) << "the failed walk is closed";
    ::testing::internal::GetCapturedStderr();
}
} // namespace
