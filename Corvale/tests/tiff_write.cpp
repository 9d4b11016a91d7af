// The writers' file layouts as golden bytes laid out by hand, the list rules, the refusals and the limits.
#include "support/TiffTesting.h"

#include <regex>
#include <set>

using namespace tifftest;

namespace
{
// Each test gets a temporary folder of its own through this fixture, so tests may reuse file names
// such as lab.tif without seeing one another's files.
class TiffWrite : public ::testing::Test
{
protected:
    korvatest::CTempFolder m_dir{"tiff-write"};
    std::string Path(const std::string& name) const
    {
        // The name is appended as it stands, so Folder() has to bring the separator at its end.
        return m_dir.Folder() + name;
    }
};

// Header, directory and data area of a classic page of 1000 x h, one row a strip, before the pixels.
Bytes ExpectPixelsFrom(const Bytes& file, size_t from, const Bytes& pixels)
{
    // A wrong size is recorded but does not stop the function, so the guard below is needed: with
    // a file shorter than from, the start iterator would lie behind the end. The empty result then
    // fails the caller's comparison with the page's pixels.
    EXPECT_EQ(file.size(), from + pixels.size());
    if (file.size() < from)
        return {};
    // The range runs to the end of the file and not just over the expected length, so surplus
    // bytes show up in the comparison as well.
    return Bytes(file.begin() + std::ptrdiff_t(from), file.end());
}

// Lays the array of strip offsets and, right behind it, the array of strip byte counts, each
// number item bytes wide. With first 4186 and strips of 1000 bytes the offsets run 4186, 5186 and
// so on. It suits only strips of equal size; a page with a shorter last strip has its arrays laid
// by hand.
void AppendStripArrays(Golden& g, uint64_t first, uint64_t strips, uint64_t bytes, unsigned item)
{
    for (uint64_t k = 0; k < strips; ++k)
        g.put(first + k * bytes, item);
    for (uint64_t k = 0; k < strips; ++k)
        g.put(bytes, item);
}

// The tags, types, counts and first values as tiffdump lists them.
std::vector<std::string> DumpedEntries(const std::string& path)
{
    CommandResult r = RunCommand("tiffdump '" + path + "'", false);
    std::vector<std::string> lines;
    // A line such as "ImageWidth (256) LONG (4) 1<1000>" becomes "256 LONG 1 1000". The type's
    // number in the third group is matched but left out, and the last group stops at a blank or
    // the closing bracket, so an array gives only its first value.
    std::regex entry(R"(^\S+ \((\d+)\) (\S+) \((\d+)\) (\d+)<([^ >]*))");
    size_t start = 0;
    while (start < r.out.size())
    {
        size_t end = r.out.find('\n', start);
        // The last line may come without a line break; it is then taken up to the end of the
        // output.
        if (end == std::string::npos)
            end = r.out.size();
        std::string line = r.out.substr(start, end - start);
        std::smatch m;
        // Lines that are not directory entries, such as the dump's heading, do not match and are
        // passed over.
        if (std::regex_search(line, m, entry))
            lines.push_back(m[1].str() + " " + m[2].str() + " " + m[4].str() + " " + m[5].str());
        start = end + 1;
    }
    return lines;
}
} // namespace

TEST_F(TiffWrite, GreyPageLayout)
{
    TestImage page(1000, 500, 1);
    ASSERT_EQ(CTiff::SaveTiff(Path("grey.tif").c_str(), &page.img, nullptr, 0, nullptr), 0);
    Golden g;
    // Little-endian mark, classic version 42, directory at 8, 13 entries. The directory ends at 8
    // + 2 + 13 * 12 + 4 = 170, and that is where the data area begins.
    g.u16(0x4949).u16(42).u32(8).u16(13);
    g.entry(254, 4, 1, 0).entry(256, 4, 1, 1000).entry(257, 4, 1, 500).entry(258, 3, 1, 8);
    // 500 strips of one row need 500 offsets of 4 bytes, 2000 bytes from 170. The byte counts
    // follow at 2170 and the two resolutions of 8 bytes each at 4170 and 4178, which puts the
    // first pixel at 4186.
    g.entry(259, 3, 1, 1).entry(262, 3, 1, 1).entry(273, 4, 500, 170).entry(277, 3, 1, 1);
    g.entry(278, 3, 1, 1).entry(279, 4, 500, 2170).entry(282, 5, 1, 4170).entry(283, 5, 1, 4178);
    g.entry(296, 3, 1, 2).u32(0);
    ASSERT_EQ(g.b.size(), 170u);
    AppendStripArrays(g, 4186, 500, 1000, 4);
    g.u32(300).u32(1).u32(300).u32(1);
    ASSERT_EQ(g.b.size(), 4186u);

    const Bytes file = ReadBytes(Path("grey.tif"));
    // This has to be a fatal check: the next line builds a range of 4186 bytes from the file's
    // start.
    ASSERT_GE(file.size(), 4186u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 4186), g.b);
    EXPECT_EQ(ExpectPixelsFrom(file, 4186, page.Unpadded()), page.Unpadded());

    // The tool is asked for only after the byte comparisons, so these have run whether or not
    // tiffdump is installed.
    REQUIRE_TOOL("tiffdump");
    EXPECT_EQ(
        DumpedEntries(Path("grey.tif")),
        (std::vector<std::string>{"254 LONG 1 0", "256 LONG 1 1000", "257 LONG 1 500", "258 SHORT 1 8", "259 SHORT 1 1",
                                  "262 SHORT 1 1", "273 LONG 500 4186", "277 SHORT 1 1", "278 SHORT 1 1",
                                  "279 LONG 500 1000", "282 RATIONAL 1 300", "283 RATIONAL 1 300", "296 SHORT 1 2"}));
}

TEST_F(TiffWrite, ColourPageLayout)
{
    TestImage page(1000, 500, 3);
    ASSERT_EQ(CTiff::SaveTiff(Path("colour.tif").c_str(), &page.img, nullptr, 0, nullptr), 0);
    Golden g;
    g.u16(0x4949).u16(42).u32(8).u16(13);
    // Three 16-bit sample sizes take 6 bytes and do not fit the 4-byte value field, so entry 258
    // points to 4170. They stand behind the strip arrays although their tag is lower, and move the
    // resolutions to 4176 and 4184 and the pixels to 4192.
    g.entry(254, 4, 1, 0).entry(256, 4, 1, 1000).entry(257, 4, 1, 500).entry(258, 3, 3, 4170);
    g.entry(259, 3, 1, 1).entry(262, 3, 1, 2).entry(273, 4, 500, 170).entry(277, 3, 1, 3);
    g.entry(278, 3, 1, 1).entry(279, 4, 500, 2170).entry(282, 5, 1, 4176).entry(283, 5, 1, 4184);
    g.entry(296, 3, 1, 2).u32(0);
    AppendStripArrays(g, 4192, 500, 3000, 4);
    g.u16(8).u16(8).u16(8).u32(300).u32(1).u32(300).u32(1);
    ASSERT_EQ(g.b.size(), 4192u);

    const Bytes file = ReadBytes(Path("colour.tif"));
    ASSERT_GE(file.size(), 4192u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 4192), g.b);
    EXPECT_EQ(ExpectPixelsFrom(file, 4192, page.Unpadded()), page.Unpadded());
}

TEST_F(TiffWrite, OneLinePageKeepsItsStripInTheEntries)
{
    // The resolution of 299.6 dpi must come out as the rational 300/1, so it is rounded and not
    // cut off to 299.
    TestImage page(1000, 1, 1, 1, 0, 299.6f);
    page.img.res_dpi_vert = 600; // not written: both resolutions come from res_dpi
    ASSERT_EQ(CTiff::SaveTiff(Path("line.tif").c_str(), &page.img, nullptr, 0, nullptr), 0);
    Golden g;
    g.u16(0x4949).u16(42).u32(8).u16(13);
    g.entry(254, 4, 1, 0).entry(256, 4, 1, 1000).entry(257, 4, 1, 1).entry(258, 3, 1, 8);
    // With a single strip the offset and the byte count fit their entries and no arrays are
    // written. Only the two resolutions lie between the directory's end at 170 and the pixels at
    // 186.
    g.entry(259, 3, 1, 1).entry(262, 3, 1, 1).entry(273, 4, 1, 186).entry(277, 3, 1, 1);
    g.entry(278, 3, 1, 1).entry(279, 4, 1, 1000).entry(282, 5, 1, 170).entry(283, 5, 1, 178);
    g.entry(296, 3, 1, 2).u32(0);
    g.u32(300).u32(1).u32(300).u32(1);
    const Bytes file = ReadBytes(Path("line.tif"));
    ASSERT_GE(file.size(), 186u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 186), g.b);
    EXPECT_EQ(file.size(), 1186u);
}

TEST_F(TiffWrite, LongListTextStandsBeforeTheRationals)
{
    TestImage page(1000, 500, 1);
    TAG_LIST text{};
    text.nTag = 270;
    std::strcpy(text.cValue, "A twenty-char text!!");
    ASSERT_EQ(std::strlen(text.cValue), 20u);
    ASSERT_EQ(CTiff::SaveTiff(Path("list.tif").c_str(), &page.img, &text, 0, nullptr), 0);
    // The writer reports back through the caller's own list item that it has dealt with it.
    EXPECT_TRUE(text.bUsed);

    Golden g;
    g.u16(0x4949).u16(42).u32(8).u16(14);
    g.entry(254, 4, 1, 0).entry(256, 4, 1, 1000).entry(257, 4, 1, 500).entry(258, 3, 1, 8);
    // A 14th entry moves the data area to 182, and the strip arrays fill it up to 4182. The entry
    // counts the 20 characters, while the text takes 21 bytes with its closing zero, so the
    // resolutions start at 4203.
    g.entry(259, 3, 1, 1).entry(262, 3, 1, 1).entry(270, 2, 20, 4182).entry(273, 4, 500, 182);
    g.entry(277, 3, 1, 1).entry(278, 3, 1, 1).entry(279, 4, 500, 2182).entry(282, 5, 1, 4203);
    g.entry(283, 5, 1, 4211).entry(296, 3, 1, 2).u32(0);
    ASSERT_EQ(g.b.size(), 182u);
    AppendStripArrays(g, 4219, 500, 1000, 4);
    g.text("A twenty-char text!!").put(0, 1);
    g.u32(300).u32(1).u32(300).u32(1);
    ASSERT_EQ(g.b.size(), 4219u);
    const Bytes file = ReadBytes(Path("list.tif"));
    ASSERT_GE(file.size(), 4219u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 4219), g.b);
    EXPECT_EQ(file.size(), 4219u + 500000u);
}

// Four characters stand in the entry; five move to the data area behind the rationals (tag 305 comes last).
TEST_F(TiffWrite, ShortTextsStandInTheEntry)
{
    for (const std::string text : {"abcd", "abcde"})
    {
        TestImage page(1000, 500, 1);
        TAG_LIST item{};
        item.nTag = 305;
        std::strcpy(item.cValue, text.c_str());
        const std::string path = Path("text" + std::to_string(text.size()) + ".tif");
        ASSERT_EQ(CTiff::SaveTiff(path.c_str(), &page.img, &item, 0, nullptr), 0);
        const Bytes file = ReadBytes(path);
        // 10 is the 8-byte header plus the 2-byte entry count; each entry takes 12 bytes.
        const size_t entry305 = 10 + 12 * 13; // behind the 13 built-in entries
        Golden g;
        // Four characters are compared as the little-endian number they form in the value field.
        // For five the field holds an offset: 182 for the directory, 4000 for the strip arrays and
        // 16 for the resolutions make 4198.
        g.entry(305, 2, text.size(), text.size() == 4 ? Peek(Bytes{'a', 'b', 'c', 'd'}, 0, 4) : 4198);
        EXPECT_EQ(Bytes(file.begin() + entry305, file.begin() + entry305 + 12), g.b) << text;
        if (text.size() == 5)
        {
            // The length 6 takes the closing zero into the expected string; without it the
            // constructor would stop at the fifth character.
            EXPECT_EQ(std::string(file.begin() + 4198, file.begin() + 4204), std::string("abcde", 6));
            // 182 is where the strip offsets begin, so this reads the first of them: 4198 + 6 =
            // 4204.
            EXPECT_EQ(Peek(file, 182, 4), 4204u) << "the first strip follows the text";
        }
    }
}

// Items the directory cannot take are refused with a message and counted nowhere: the entry count is exactly
// the entries written.
struct ListCase
{
    std::string name;
    std::vector<std::pair<int, std::string>> items; // tag, text (empty: numeric)
    // May be shorter than items; an item without a value here gets 7.
    std::vector<int> values;                        // numeric value per item
    bool withProfile;
    // The first item's bUsed is set before the call, which must keep it out of the directory.
    bool firstArrivesUsed;
    std::vector<int> written; // list tags that reach the directory, in order
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const ListCase& c, std::ostream* os)
{
    *os << c.name;
}

class TiffListItems : public TiffWrite, public ::testing::WithParamInterface<ListCase>
{
};

TEST_P(TiffListItems, EntryCountIsTheEntriesWritten)
{
    const ListCase& c = GetParam();
    // The vector gets its full size at once because the items point to one another; growing it
    // later would leave the pNext pointers dangling.
    std::vector<TAG_LIST> items(c.items.size());
    for (size_t i = 0; i < items.size(); ++i)
    {
        items[i].nTag = c.items[i].first;
        std::snprintf(items[i].cValue, sizeof items[i].cValue, "%s", c.items[i].second.c_str());
        items[i].nValue = i < c.values.size() ? c.values[i] : 7;
        items[i].pNext = i + 1 < items.size() ? &items[i + 1] : nullptr;
    }
    if (c.firstArrivesUsed)
        items[0].bUsed = true;
    std::vector<BYTE> profile(300, 0x5A);
    TestImage page(16, 8, 1);
    const std::string path = Path("items.tif");
    ::testing::internal::CaptureStderr();
    // The profile's pointer is passed in all cases; only the length of 0 tells the writer that
    // there is none.
    ASSERT_EQ(CTiff::SaveTiff(path.c_str(), &page.img, &items[0], c.withProfile ? 300 : 0, profile.data()), 0);
    const std::string messages = ::testing::internal::GetCapturedStderr();

    const Bytes file = ReadBytes(path);
    const size_t count = Peek(file, 8, 2);
    std::vector<int> listTags;
    for (size_t i = 0; i < count; ++i)
    {
        static const std::set<int> builtIn{254, 256, 257, 258, 259, 262, 273, 277, 278, 279, 282, 283, 296};
        const int tag = int(Peek(file, 10 + 12 * i, 2));
        // Tag 34675 belongs to the profile only if one was passed. Without a profile it is an
        // ordinary list tag and has to appear in c.written.
        if (builtIn.count(tag) == 0 && !(c.withProfile && tag == 34675))
            listTags.push_back(tag);
    }
    EXPECT_EQ(listTags, c.written);
    EXPECT_EQ(count, 13 + (c.withProfile ? 1u : 0u) + c.written.size());
    EXPECT_EQ(Peek(file, 10 + 12 * count, 4), 0u) << "next-directory offset behind the last entry";
    // Refused items are marked as used too, so bUsed does not tell whether an item reached the
    // directory.
    for (const TAG_LIST& item : items)
        EXPECT_TRUE(item.bUsed);
    if (c.written.size() < c.items.size())
    {
        EXPECT_NE(messages.find("Error nr: 0 The "), std::string::npos) << messages;
    }
}

// The limits are met from both sides: of the values 65535, 65536 and -1 only the first fits a
// SHORT, and of the tags 65535, -1, 70000 and 290 only 290 is taken. Of two items with the same
// tag one is written. Each case's name becomes part of the test's name, so it must be unique and
// hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Refusals, TiffListItems,
    ::testing::Values(
        ListCase{"BuiltInTags", {{256, ""}, {257, ""}}, {}, false, false, {}},
        ListCase{"SortedAroundBuiltIns", {{305, "later"}, {270, "x"}, {280, ""}}, {}, false, false, {270, 280, 305}},
        ListCase{"RepeatedTag", {{305, "one"}, {305, "two"}}, {}, false, false, {305}},
        ListCase{"TagsOutOfRange", {{65535, ""}, {-1, ""}, {70000, ""}, {290, ""}}, {}, false, false, {290}},
        ListCase{"ProfileBesideProfile", {{34675, "p"}}, {}, true, false, {}},
        ListCase{"ProfileTagWithoutProfile", {{34675, ""}}, {}, false, false, {34675}},
        ListCase{"ValuesBeyondShort", {{280, ""}, {290, ""}, {300, ""}}, {65535, 65536, -1}, false, false, {280}},
        ListCase{"ArrivingUsed", {{300, ""}, {301, ""}}, {}, false, true, {301}}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return info.param.name; });

TEST_F(TiffWrite, TextFillsItsWholeField)
{
    TAG_LIST item{};
    item.nTag = 270;
    std::memset(item.cValue, 'q', sizeof item.cValue); // no terminating zero
    TestImage page(4, 2, 1);
    ASSERT_EQ(CTiff::SaveTiff(Path("full.tif").c_str(), &page.img, &item, 0, nullptr), 0);
    const Bytes file = ReadBytes(Path("full.tif"));
    // Six built-in tags (254, 256, 257, 258, 259 and 262) sort before 270.
    const size_t entry270 = 10 + 12 * 6;
    EXPECT_EQ(Peek(file, entry270, 2), 270u);
    EXPECT_EQ(Peek(file, entry270 + 4, 4), 256u);
    const size_t at = Peek(file, entry270 + 8, 4);
    // The writer has to stop at the field's 256 bytes, as no zero ends the text there, and add the
    // zero itself; hence 257 bytes in the file.
    EXPECT_EQ(std::string(file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(at) + 257),
              std::string(256, 'q') + '\0');
}

TEST_F(TiffWrite, BigTiffOf300LinesHasStripsOf128128And44)
{
    TestImage page(1000, 300, 1, 1, 1024); // padding is dropped
    ASSERT_EQ(CTiff::SaveBigTiff(Path("big.tif").c_str(), &page.img, nullptr, 0, nullptr), 0);
    Golden g;
    // BigTIFF has version 43, an offset size of 8 and a reserved 0, then the directory's offset 16
    // and a 64-bit entry count. With entries of 20 bytes the directory ends at 16 + 8 + 13 * 20 +
    // 8 = 292.
    g.u16(0x4949).u16(43).u16(8).u16(0).u64(16).u64(13);
    // A rational's 8 bytes fit the value field of a BigTIFF entry, numerator in the low half and
    // denominator in the high half, so no resolution stands in the data area.
    const uint64_t rational = 300 | uint64_t(1) << 32;
    g.bigEntry(254, 4, 1, 0).bigEntry(256, 4, 1, 1000).bigEntry(257, 4, 1, 300).bigEntry(258, 3, 1, 8);
    g.bigEntry(259, 3, 1, 1).bigEntry(262, 3, 1, 1).bigEntry(273, 16, 3, 292).bigEntry(277, 3, 1, 1);
    g.bigEntry(278, 3, 1, 128).bigEntry(279, 16, 3, 316).bigEntry(282, 5, 1, rational);
    g.bigEntry(283, 5, 1, rational).bigEntry(296, 3, 1, 2).u64(0);
    ASSERT_EQ(g.b.size(), 292u);
    // Three offsets and three byte counts of 8 bytes fill 292 to 340. The strips hold 128, 128 and
    // 44 lines of 1000 bytes; the 24 padding bytes of each 1024-byte line are not counted.
    g.u64(340).u64(340 + 128000).u64(340 + 256000).u64(128000).u64(128000).u64(44000);
    const Bytes file = ReadBytes(Path("big.tif"));
    ASSERT_GE(file.size(), 340u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 340), g.b);
    EXPECT_EQ(ExpectPixelsFrom(file, 340, page.Unpadded()), page.Unpadded());
}

TEST_F(TiffWrite, BigTiffColourKeepsBitsAndOneStripInTheEntries)
{
    TestImage page(10, 100, 3);
    ASSERT_EQ(CTiff::SaveBigTiff(Path("big3.tif").c_str(), &page.img, nullptr, 0, nullptr), 0);
    const Bytes file = ReadBytes(Path("big3.tif"));
    // The same 292 bytes as for a grey page: 100 lines fit one strip of up to 128, and the three
    // sample sizes fit the 8-byte field, so nothing stands between directory and pixels.
    const size_t start = 16 + 8 + 20 * 13 + 8;
    auto entry = [&](size_t i) { return Bytes(file.begin() + 24 + 20 * i, file.begin() + 44 + 20 * i); };
    EXPECT_EQ(entry(3), Golden().bigEntry(258, 3, 3, 0x000800080008ull).b);
    EXPECT_EQ(entry(6), Golden().bigEntry(273, 16, 1, start).b);
    EXPECT_EQ(entry(9), Golden().bigEntry(279, 16, 1, 3000).b);
    EXPECT_EQ(file.size(), start + 3000);
}

TEST_F(TiffWrite, LabRgbOf1000By400)
{
    std::vector<BYTE> pixels(1000 * 400 * 3);
    // The period 251 does not divide the 3000 bytes of a line, so neighbouring lines differ and a
    // misplaced one is noticed.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = BYTE(i % 251);
    CTiff tiff;
    ASSERT_EQ(tiff.SaveLabRgb(Path("lab.tif").c_str(), pixels.data(), 1000, 400, false, true), 0);
    Golden g;
    g.u16(0x4949).u16(42).u32(8).u16(17);
    // Unlike the page writers, this one stores width and height as SHORT, which limits both to
    // 65535.
    g.entry(254, 4, 1, 0).entry(256, 3, 1, 1000).entry(257, 3, 1, 400).entry(258, 3, 3, 218);
    g.entry(259, 3, 1, 1).entry(262, 3, 1, 9).entry(273, 4, 20, 224).entry(274, 3, 1, 1);
    // 21 lines of 3000 bytes make 63000; a 22nd would pass 65535. 400 lines give 19 full strips
    // and one of a single line, hence 20 offsets and 20 counts.
    g.entry(277, 3, 1, 3).entry(278, 3, 1, 21).entry(279, 4, 20, 304).entry(282, 5, 1, 384);
    g.entry(283, 5, 1, 392).entry(284, 3, 1, 1).entry(296, 3, 1, 2).entry(305, 2, 16, 400);
    g.entry(306, 2, 19, 416).u32(0);
    ASSERT_EQ(g.b.size(), 218u);
    g.u16(8).u16(8).u16(8);
    for (int k = 0; k < 20; ++k)
        g.u32(435 + 63000 * k);
    for (int k = 0; k < 20; ++k)
        g.u32(k < 19 ? 63000 : 3000); // the last strip holds one line
    g.u32(300).u32(1).u32(300).u32(1).text("Brevant Pellidor");
    ASSERT_EQ(g.b.size(), 416u);

    const Bytes file = ReadBytes(Path("lab.tif"));
    ASSERT_EQ(file.size(), 435u + pixels.size());
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 416), g.b);
    // The date comes from the moment of writing, so only its form is checked; the golden bytes end
    // before it at 416.
    const std::string date(file.begin() + 416, file.begin() + 435);
    EXPECT_TRUE(std::regex_match(date, std::regex(R"(\d{4}:\d\d:\d\d \d\d:\d\d:\d\d)"))) << date;
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), file.begin() + 435));
}

TEST_F(TiffWrite, EffLinePitchZeroBecomesTheLineInTheCallersRecord)
{
    TestImage page(100, 4, 3);
    page.img.effLinePitch = 0;
    ASSERT_EQ(CTiff::SaveTiff(Path("pitch.tif").c_str(), &page.img, nullptr, 0, nullptr), 0);
    // 100 pixels of 3 bytes; the writer stores the pitch it derived in the IMG it was given.
    EXPECT_EQ(page.img.effLinePitch, 300);
}

// Images the writers cannot describe are refused before a file is created.
struct BadImage
{
    std::string name;
    // A plain function pointer, so the lambdas of the cases must not capture anything.
    void (*spoil)(IMG&);
};

void PrintTo(const BadImage& c, std::ostream* os)
{
    *os << c.name;
}

class TiffRefusedImage : public TiffWrite, public ::testing::WithParamInterface<BadImage>
{
};

TEST_P(TiffRefusedImage, NoFileIsCreated)
{
    for (bool big : {false, true})
    {
        // Built anew for each writer, since a writer may change the record it is given.
        TestImage page(100, 10, 3);
        GetParam().spoil(page.img);
        const std::string path = Path(big ? "refused.big.tif" : "refused.tif");
        ::testing::internal::CaptureStderr();
        const int r = big ? CTiff::SaveBigTiff(path.c_str(), &page.img, nullptr, 0, nullptr)
                          : CTiff::SaveTiff(path.c_str(), &page.img, nullptr, 0, nullptr);
        const std::string messages = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, 1) << (big ? "BigTIFF" : "classic");
        EXPECT_FALSE(FileExists(path));
        EXPECT_EQ(messages.rfind("Error nr: 0 ", 0), 0u) << messages;
    }
}

INSTANTIATE_TEST_SUITE_P(Refusals, TiffRefusedImage,
                         ::testing::Values(BadImage{"NoPixels", [](IMG& i) { i.pImg = nullptr; }},
                                           BadImage{"FourChannels", [](IMG& i) { i.numColorChannels = 4; }},
                                           BadImage{"NoChannels", [](IMG& i) { i.numColorChannels = 0; }},
                                           BadImage{"NoWidth", [](IMG& i) { i.width = 0; }},
                                           BadImage{"NegativeHeight", [](IMG& i) { i.height = -5; }},
                                           BadImage{"PitchNotChannelMultiple", [](IMG& i) { i.pixelpitch = 4; }},
                                           BadImage{"ZeroPitch", [](IMG& i) { i.pixelpitch = 0; }},
                                           BadImage{"LinePitchTooSmall", [](IMG& i) { i.effLinePitch = 299; }},
                                           BadImage{"LineBeyondInt",
                                                    [](IMG& i) {
                                                        // 3 * 2^30 = 3221225472 bytes a line is more than an
                                                        // int holds. The pitch of 0 makes the writer work
                                                        // out the line itself, so the case does not end at a
                                                        // pitch that is too small.
                                                        i.width = 1 << 30;
                                                        i.effLinePitch = 0;
                                                    }}),
                         [](const ::testing::TestParamInfo<BadImage>& info) { return info.param.name; });

TEST_F(TiffWrite, FourChannelsGiveTheirMessage)
{
    TestImage page(10, 10, 3);
    page.img.numColorChannels = 4;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(CTiff::SaveTiff(Path("four.tif").c_str(), &page.img, nullptr, 0, nullptr), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error nr: 0 more than 3 channels not supported\n");
}

TEST_F(TiffWrite, ClassicFileBeyond4GiBIsRefused)
{
    TestImage page(1, 1, 1);
    // The buffer holds one pixel only, so the refusal must come from the sizes alone, before any
    // pixel is read: 70000 * 70000 = 4900000000 is above 4294967296.
    page.img.width = 70000; // 4.9 GB of pixels that are never touched
    page.img.height = 70000;
    // A pitch below 70000 would be refused for its own sake, and the file size rule would go
    // untested.
    page.img.effLinePitch = 0;
    EXPECT_EQ(CTiff::SaveTiff(Path("huge.tif").c_str(), &page.img, nullptr, 0, nullptr), 1);
    EXPECT_FALSE(FileExists(Path("huge.tif")));
}

// A device where every write fails: each writer names the first piece it could not write.
TEST_F(TiffWrite, FailedWritesGiveTheirCodes)
{
    // /dev/full can be opened but fails each write for want of space, so the writers get past
    // opening and fail at their header.
    if (!FileExists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    TestImage page(10, 10, 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(CTiff::SaveTiff("/dev/full", &page.img, nullptr, 0, nullptr), 2);
    EXPECT_EQ(CTiff::SaveBigTiff("/dev/full", &page.img, nullptr, 0, nullptr), 2);
    CTiff tiff;
    EXPECT_EQ(tiff.SaveLabRgb("/dev/full", page.memory.data(), 5, 4, false, false), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error nr: 30666 Couldn't write tiff-header\nError nr: 30666 Couldn't write big tiff-header\n"
              "Error nr: 0 Couldn't write TIFF header\n");
    TestImage ok(10, 10, 1);
    // Here the file cannot even be opened, which gives 1, while a failed header write gives 2.
    EXPECT_EQ(CTiff::SaveTiff(Path("/missing/folder.tif").c_str(), &ok.img, nullptr, 0, nullptr), 1);
}

TEST_F(TiffWrite, LabRgbRefusesWhatItsFieldsCannotHold)
{
    // Enough for two lines of 70000 pixels but not for 100 x 70000, so that size has to be refused
    // before the pixels are read.
    std::vector<BYTE> pixels(70000 * 6 * 2);
    CTiff tiff;
    struct
    {
        int width, height;
    } cases[] = {{100, 1}, {100, 0}, {0, 10}, {70000, 2}, {100, 70000}};
    for (auto c : cases)
    {
        EXPECT_EQ(tiff.SaveLabRgb(Path("lab.tif").c_str(), pixels.data(), c.width, c.height, true, false), 1)
            << c.width << " x " << c.height;
        EXPECT_FALSE(FileExists(Path("lab.tif")));
    }
    EXPECT_EQ(tiff.SaveLabRgb(Path("lab.tif").c_str(), nullptr, 10, 10, false, false), 1);
    // Two lines are enough: one row a strip.
    EXPECT_EQ(tiff.SaveLabRgb(Path("lab.tif").c_str(), pixels.data(), 100, 2, true, false), 0);
    const Bytes file = ReadBytes(Path("lab.tif"));
    // Entry 9 is tag 278, behind 254, 256, 257, 258, 259, 262, 273, 274 and 277; its value stands
    // 8 bytes into the entry. The next check reads the count of entry 6, tag 273, 4 bytes in.
    EXPECT_EQ(Peek(file, 10 + 12 * 9 + 8, 2), 1u); // RowsPerStrip
    EXPECT_EQ(Peek(file, 10 + 12 * 6 + 4, 4), 2u); // two strips
}

TEST_F(TiffWrite, AddTagHoldsThirtyTwoTagsOfKnownTypes)
{
    CTiff tiff;
    ASSERT_EQ(tiff.OpenTiff(Path("tags.tif").c_str()), 0);
    WORD value = 1;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(tiff.AddTag(300, 13, 1, reinterpret_cast<BYTE*>(&value)), 1); // IFD: no item size in the table
    EXPECT_EQ(tiff.AddTag(300, TYPE_LONG8, 1, reinterpret_cast<BYTE*>(&value)), 1);
    // All 32 must still fit after the two refusals above, so a refused tag takes up no place.
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(tiff.AddTag(WORD(300 + i), TYPE_SHORT, 1, reinterpret_cast<BYTE*>(&value)), 0);
    EXPECT_EQ(tiff.AddTag(400, TYPE_SHORT, 1, reinterpret_cast<BYTE*>(&value)), 1);
    ::testing::internal::GetCapturedStderr();
    BYTE pixel = 0;
    EXPECT_EQ(tiff.CloseTiff(&pixel, 1, 1, 1), 0);
    const Bytes file = ReadBytes(Path("tags.tif"));
    EXPECT_EQ(Peek(file, 8, 2), 32u);
    // CloseTiff adds no tags of its own: header, count, 32 entries whose values stand inside them,
    // next-directory offset and one pixel byte make 399.
    EXPECT_EQ(file.size(), 8u + 2 + 12 * 32 + 4 + 1);
    EXPECT_EQ(tiff.CloseTiff(&pixel, 1, 1, 1), 1) << "nothing open any more";
}

TEST(TiffSortTagList, SortsStablyAndKeepsTheHead)
{
    TAG_LIST items[4] = {};
    const int tags[4] = {305, 270, 305, 100};
    for (int i = 0; i < 4; ++i)
    {
        items[i].nTag = tags[i];
        items[i].nValue = i;
        items[i].pNext = i < 3 ? &items[i + 1] : nullptr;
    }
    // The caller keeps its pointer to items[0], so the smallest tag has to end up reachable from
    // there first. Relinking the nodes alone would leave 305 at that address and lose the tags
    // sorted before it.
    EXPECT_EQ(CTiff::SortTagList(&items[0]), 4);
    std::vector<std::pair<int, int>> order;
    for (TAG_LIST* item = &items[0]; item != nullptr; item = item->pNext)
        order.emplace_back(item->nTag, item->nValue);
    // nValue holds the original position: the two 305 items stay in the order 0, 2.
    EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{100, 3}, {270, 1}, {305, 0}, {305, 2}}));
    EXPECT_EQ(CTiff::SortTagList(nullptr), 0);
}

TEST(TiffTypes, SizesAndNames)
{
    const struct
    {
        WORD type;
        int size;
        const char* name;
    } types[] = {{1, 1, "Byte"},    {2, 1, "ASCII"},     {3, 2, "Short"},   {4, 4, "Long"},    {5, 8, "Rational"},
                 {6, 1, "SByte"},   {7, 1, "Undefined"}, {8, 2, "SShort"},  {9, 4, "SLong"},   {10, 8, "SRational"},
                 {11, 4, "Float"},  {12, 8, "Double"},   {16, 8, "Long8"},  {17, 8, "SLong8"}, {18, 8, "IFD8"},
                 {0, 1, "Unknown"}, {13, 1, "Unknown"},  {99, 1, "Unknown"}};
    ::testing::internal::CaptureStderr();
    for (const auto& t : types)
    {
        // Unknown types, among them 13, count as one byte an item, and the message checked below
        // is given for them.
        EXPECT_EQ(CTiff::GetTypeSize(t.type), t.size) << t.type;
        EXPECT_STREQ(CTiff::GetTypeName(t.type), t.name) << t.type;
    }
    const std::string messages = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("Error nr: 0 \nFound a tag with unknown type, assuming size = 1\n"), std::string::npos);
    TAG_TYPE e{273, TYPE_LONG, 0x40000000u, 0};
    // The product is 2^32, which 32 bits would cut to 0.
    EXPECT_EQ(CTiff::GetByteCount(e), int64_t(0x40000000) * 4) << "64-bit: no 32-bit overflow";
    BIG_TAG_TYPE big{273, TYPE_LONG8, ~uint64_t(0), 0};
    // The count times 8 passes 64 bits; the result stops at the largest int64_t instead of
    // wrapping round.
    EXPECT_EQ(CTiff::GetByteCount(big), INT64_MAX);
}
