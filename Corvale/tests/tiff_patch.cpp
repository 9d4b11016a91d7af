// The patchers: each change confirmed by libtiff's tools and ImageMagick with the file's size unchanged, the
// rules for data standing in the entry, and refusals that leave the file as it was.
#include "support/TiffTesting.h"

#include <functional>

using namespace tifftest;

namespace
{
// Writes small TIFF files into a temporary folder, patches them in place through the static calls
// of CTiff, and checks the outcome byte by byte and through outside tools. A test takes a snapshot
// of the file, makes the call, then compares the new bytes with the snapshot or with a copy
// changed by hand at the expected place. Where a call must refuse, the snapshot has to come back
// unchanged along with the call's own return code. The state shared inside a test is the folder
// and the grey page; googletest builds a new fixture for each test, so the same file names can be
// used again.
class TiffPatch : public ::testing::Test
{
protected:
    korvatest::CTempFolder m_dir{"tiff-patch"};
    // One byte per pixel and 500 lines, which SaveTiff stores as one strip per line. The strip
    // counts expected below, such as 480 after a cut to 480 lines, follow from that.
    TestImage m_page{1000, 500, 1};

    // The name is appended without a separator, so Folder() has to end in one.
    std::string Path(const std::string& name) const
    {
        return m_dir.Folder() + name;
    }
    // The grey page with a description and a software text: 15 entries.
    std::string Page15(const std::string& name = "page.tif")
    {
        // Zero initialisation matters here: it ends the list through a null pNext and leaves zeros
        // behind the copied texts.
        TAG_LIST software{}, description{};
        software.nTag = 305;
        std::strcpy(software.cValue, "Brevant Pellidor");
        description.nTag = 270;
        std::strcpy(description.cValue, "A page of the book");
        // The two texts join the 13 entries a plain page has. Both are longer than four
        // characters, so their entries hold offsets and not the text itself.
        software.pNext = &description;
        const std::string path = Path(name);
        EXPECT_EQ(CTiff::SaveTiff(path.c_str(), &m_page.img, &software, 0, nullptr), 0);
        return path;
    }
    // A page whose description has the given text, set by tiffset (libtiff counts the zero).
    std::string WithDescription(const std::string& text, const std::string& name = "described.tif")
    {
        TestImage small(40, 10, 1);
        const std::string path = Path(name);
        EXPECT_EQ(CTiff::SaveTiff(path.c_str(), &small.img, nullptr, 0, nullptr), 0);
        // The text is put between single quotes for the shell, so it must not contain one itself.
        EXPECT_EQ(RunCommand("tiffset -s 270 '" + text + "' '" + path + "'").status, 0);
        return path;
    }
    static std::string Dump(const std::string& path)
    {
        return RunCommand("tiffdump '" + path + "'").out;
    }
    static std::string Info(const std::string& path)
    {
        return RunCommand("tiffinfo '" + path + "'").out;
    }
    // The entry of a tag in the first directory, and the bytes it points at.
    static size_t EntryAt(const Bytes& file, int tag)
    {
        // A classic header keeps the directory's offset in the 4 bytes at 4. It is read and not
        // taken to be 8, because tiffset may write the directory anew elsewhere in the file.
        const size_t dir = Peek(file, 4, 4);
        const size_t count = Peek(file, dir, 2);
        // Two bytes of count come first, then 12 bytes for an entry: with the directory at 8,
        // entry 3 begins at 8 + 2 + 36 = 46.
        for (size_t i = 0; i < count; ++i)
            if (Peek(file, dir + 2 + 12 * i, 2) == uint64_t(tag))
                return dir + 2 + 12 * i;
        // This failure does not stop the test. The caller goes on with offset 0, which is the
        // file's header, so later mismatches may only follow from this one.
        ADD_FAILURE() << "tag " << tag << " not found";
        return 0;
    }
};

// Counts the places where a closing bracket and a space are followed by the first letter of a type
// name. In a line such as "Software (305) ASCII (2) 17<" the bracket after the tag counts and the
// one after the type does not, since a digit follows it. Types beginning with B, D or F are not
// counted, and a text value containing such a sequence would be.
int DumpedEntryCount(const std::string& dump)
{
    int n = 0;
    for (size_t at = dump.find(") "); at != std::string::npos; at = dump.find(") ", at + 1))
        if (dump.compare(at + 2, 1, "L") == 0 || dump.compare(at + 2, 1, "S") == 0 ||
            dump.compare(at + 2, 1, "A") == 0 || dump.compare(at + 2, 1, "R") == 0 || dump.compare(at + 2, 1, "U") == 0)
            ++n;
    return n;
}

TEST_F(TiffPatch, DeleteTagsRemovesEntriesInPlace)
{
    REQUIRE_TOOL("tiffdump");
    const std::string path = Page15();
    const Bytes before = ReadBytes(path);
    ASSERT_EQ(DumpedEntryCount(Dump(path)), 15);

    // A tag the file does not have is no error: the call returns 0, and the comparison shows the
    // file is left alone.
    const int absent[] = {999};
    EXPECT_EQ(CTiff::DeleteTags(path.c_str(), 1, absent), 0);
    EXPECT_EQ(ReadBytes(path), before) << "nothing removed, nothing written";

    const int software[] = {305};
    ASSERT_EQ(CTiff::DeleteTags(path.c_str(), 1, software), 0);
    const Bytes after = ReadBytes(path);
    EXPECT_EQ(after.size(), before.size());
    const std::string dump = Dump(path);
    EXPECT_EQ(DumpedEntryCount(dump), 14) << dump;
    EXPECT_EQ(dump.find("Software"), std::string::npos);
    EXPECT_NE(dump.find("next 0 (0)"), std::string::npos);
    // The directory begins at 8, so this is its count and the entries follow from 10.
    EXPECT_EQ(Peek(after, 8, 2), 14u);
    // The link to the next directory must move up with the end of the entries, to 10 + 168 = 178.
    // Those bytes held the tag and type of the fifteenth entry before; left there, a reader would
    // take them for the offset of another page.
    EXPECT_EQ(Peek(after, 10 + 12 * 14, 4), 0u);
    if (HaveTool("convert"))
    {
        // The pixels are read through the strip offsets, so this also shows that removing an entry
        // moved no data those offsets point at.
        EXPECT_EQ(MagickPixels(path, false), m_page.Unpadded());
    }
}

TEST_F(TiffPatch, DeleteTagsRefusesAFileOfTwoPages)
{
    REQUIRE_TOOL("tiffcp");
    const std::string one = Page15("one.tif");
    const std::string two = Path("two.tif");
    // Naming the same input twice makes tiffcp write it as two pages, which gives the file a
    // second directory.
    ASSERT_EQ(RunCommand("tiffcp '" + one + "' '" + one + "' '" + two + "'").status, 0);
    const Bytes before = ReadBytes(two);
    const int software[] = {305};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(CTiff::DeleteTags(two.c_str(), 1, software), 20);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error nr: 0 Not a single page TIFF\n");
    EXPECT_EQ(ReadBytes(two), before);
}

TEST_F(TiffPatch, AdaptImageHeightLowersLengthAndStripCounts)
{
    REQUIRE_TOOL("tiffinfo");
    const std::string path = Page15();
    const Bytes before = ReadBytes(path);
    // Twenty lines of one strip each are dropped from the directory. Their bytes stay in the file,
    // which is why its size must not change.
    ASSERT_EQ(CTiff::AdaptImageHeight(path.c_str(), 480), 0);
    const Bytes after = ReadBytes(path);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_NE(Info(path).find("Image Width: 1000 Image Length: 480"), std::string::npos);
    const std::string dump = Dump(path);
    // tiffdump prints the number of items just before the bracket, so this checks the count of the
    // array and not its contents.
    EXPECT_NE(dump.find("StripOffsets (273) LONG (4) 480<"), std::string::npos) << dump;
    EXPECT_NE(dump.find("StripByteCounts (279) LONG (4) 480<"), std::string::npos) << dump;
    if (HaveTool("convert"))
    {
        const Bytes all = m_page.Unpadded();
        // A grey line is 1000 bytes, so the page that is left is the first 480 * 1000 bytes of the
        // old one.
        EXPECT_EQ(MagickPixels(path, false), Bytes(all.begin(), all.begin() + 480 * 1000));
    }

    EXPECT_EQ(CTiff::AdaptImageHeight(path.c_str(), 480), 0);
    EXPECT_EQ(ReadBytes(path), after) << "the same height writes nothing";
    ::testing::internal::CaptureStderr();
    // The height can be lowered but not raised, and zero lines are refused with the same code.
    EXPECT_EQ(CTiff::AdaptImageHeight(path.c_str(), 520), 12);
    EXPECT_EQ(CTiff::AdaptImageHeight(path.c_str(), 0), 12);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadBytes(path), after);
}

// One strip needs its offset and byte count in the entries: the first items move there.
TEST_F(TiffPatch, AdaptImageHeightToOneStripMovesItIntoTheEntries)
{
    REQUIRE_TOOL("tiffcp");
    const std::string page = Page15();
    const std::string strips = Path("strips.tif");
    ASSERT_EQ(RunCommand("tiffcp -r 16 '" + page + "' '" + strips + "'").status, 0);
    const Bytes all = m_page.Unpadded();
    // The saved page has a strip for every line and is cut to 1 line. The other has 16 lines to a
    // strip, 32 strips for 500 lines, and is cut to 10 lines, which still lie inside the first
    // strip. Both must end with exactly one strip.
    for (const auto& c : {std::make_pair(page, 1), std::make_pair(strips, 10)})
    {
        const Bytes before = ReadBytes(c.first);
        ASSERT_EQ(CTiff::AdaptImageHeight(c.first.c_str(), c.second), 0) << c.first;
        const Bytes after = ReadBytes(c.first);
        EXPECT_EQ(after.size(), before.size());
        const size_t offsets = EntryAt(after, 273);
        EXPECT_EQ(Peek(after, offsets + 4, 4), 1u);
        // Before the call the value field points at the array of offsets, so two reads are needed
        // to reach the first item. Afterwards that item stands in the field itself. If the old
        // offset were left there, a reader would take the array's place for the place of the
        // pixels.
        EXPECT_EQ(Peek(after, offsets + 8, 4), Peek(before, Peek(before, EntryAt(before, 273) + 8, 4), 4));
        EXPECT_NE(Info(c.first).find("Image Length: " + std::to_string(c.second)), std::string::npos);
        if (HaveTool("convert"))
        {
            EXPECT_EQ(MagickPixels(c.first, false), Bytes(all.begin(), all.begin() + 1000 * c.second)) << c.first;
        }
    }
}

// ChangeTag with a number replaces the four bytes of the value field whatever the type of the tag
// is. For a resolution that redirects the entry to another place and leaves the numerator and
// denominator as they were.
TEST_F(TiffPatch, ChangeTagWritesTheValueField)
{
    const std::string path = Page15();
    Bytes expected = ReadBytes(path);
    const size_t x = EntryAt(expected, 282);
    Poke(expected, x + 8, 600, 4); // the value field, which for a rational is its offset
    ASSERT_EQ(CTiff::ChangeTag(path.c_str(), 282, 600), 0);
    // Comparing the whole file shows that the four bytes were written and no others.
    EXPECT_EQ(ReadBytes(path), expected);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(CTiff::ChangeTag(path.c_str(), 999, 1), 11);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error nr: 30662 Couldn't find tag to correct\n");
    EXPECT_EQ(CTiff::ChangeTag(Path("none.tif").c_str(), 282, 1), 1);
}

TEST_F(TiffPatch, ChangeTagTextWhereItLies)
{
    REQUIRE_TOOL("tiffset");
    const std::string path = WithDescription("123456789"); // 10 bytes with the zero
    Bytes before = ReadBytes(path);
    const size_t entry = EntryAt(before, 270);
    ASSERT_EQ(Peek(before, entry + 4, 4), 10u);
    ::testing::internal::CaptureStderr();
    // Eleven characters and the zero need 12 bytes where the entry counts 10. A longer text would
    // run over whatever lies behind it, so it is refused before anything is written.
    EXPECT_EQ(CTiff::ChangeTag(path.c_str(), 270, "12345678901"), 7);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadBytes(path), before);
    ASSERT_EQ(CTiff::ChangeTag(path.c_str(), 270, "ab"), 0);
    const Bytes after = ReadBytes(path);
    const size_t at = Peek(before, entry + 8, 4);
    // All 10 bytes are written: the two letters and then zeros. Without the filling, the tail
    // "3456789" of the old text would remain in the file.
    EXPECT_EQ(Bytes(after.begin() + std::ptrdiff_t(at), after.begin() + std::ptrdiff_t(at) + 10),
              (Bytes{'a', 'b', 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(after.size(), before.size());
    EXPECT_NE(Info(path).find("ImageDescription: ab\n"), std::string::npos);

    // Four characters stand in the entry and are changed there, not at the value taken as an offset.
    TestImage small(40, 10, 1);
    TAG_LIST item{};
    item.nTag = 270;
    // SaveTiff counts the characters without a zero, so these four fill the value field exactly
    // and no offset is involved.
    std::strcpy(item.cValue, "abcd");
    ASSERT_EQ(CTiff::SaveTiff(Path("short.tif").c_str(), &small.img, &item, 0, nullptr), 0);
    Bytes expected = ReadBytes(Path("short.tif"));
    const size_t shortEntry = EntryAt(expected, 270);
    expected[shortEntry + 8] = 'x';
    expected[shortEntry + 9] = 'y';
    // The rest of the field is cleared just as the rest of a text outside the entry is.
    expected[shortEntry + 10] = 0;
    expected[shortEntry + 11] = 0;
    ASSERT_EQ(CTiff::ChangeTag(Path("short.tif").c_str(), 270, "xy"), 0);
    EXPECT_EQ(ReadBytes(Path("short.tif")), expected);
    EXPECT_NE(Info(Path("short.tif")).find("ImageDescription: xy\n"), std::string::npos);
}

TEST_F(TiffPatch, RenumberTagWritesDigitsIntoTheText)
{
    REQUIRE_TOOL("tiffset");
    const std::string path = WithDescription("ABCDEFGH"); // eight characters and a zero
    // Read once and used for all the later checks, which holds because RenumberTag overwrites
    // characters in place and does not move the text.
    const size_t at = Peek(ReadBytes(path), EntryAt(ReadBytes(path), 270) + 8, 4);
    auto text = [&] {
        const Bytes f = ReadBytes(path);
        return std::string(f.begin() + std::ptrdiff_t(at), f.begin() + std::ptrdiff_t(at) + 9);
    };
    // Three digits from index 4 replace "EFG", and the number 7 is filled up with leading zeros to
    // "007".
    ASSERT_EQ(CTiff::RenumberTag(path.c_str(), 270, 4, 3, 7), 0);
    // The length is given because the constant contains a zero, at which the plain constructor
    // would stop.
    EXPECT_EQ(text(), std::string("ABCD007H\0", 9));
    // A number with more digits than there is room for keeps its leading ones: 12345 in three
    // places becomes "123", and the H behind them stays.
    ASSERT_EQ(CTiff::RenumberTag(path.c_str(), 270, 4, 3, 12345), 0);
    EXPECT_EQ(text(), std::string("ABCD123H\0", 9));
    EXPECT_NE(Info(path).find("ImageDescription: ABCD123H"), std::string::npos);

    const Bytes before = ReadBytes(path);
    // No digits, 32 digits, an index before the text, and a range that starts inside but ends
    // outside: 7 + 3 = 10 goes past the 9 bytes the entry counts.
    const struct
    {
        int index, digits;
    } refused[] = {{0, 0}, {0, 32}, {-1, 3}, {7, 3}};
    ::testing::internal::CaptureStderr();
    for (auto r : refused)
        EXPECT_EQ(CTiff::RenumberTag(path.c_str(), 270, r.index, r.digits, 5), 7) << r.index << " " << r.digits;
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadBytes(path), before);

    TestImage small(40, 10, 1);
    TAG_LIST item{};
    item.nTag = 270;
    std::strcpy(item.cValue, "abcd");
    ASSERT_EQ(CTiff::SaveTiff(Path("short.tif").c_str(), &small.img, &item, 0, nullptr), 0);
    ASSERT_EQ(CTiff::RenumberTag(Path("short.tif").c_str(), 270, 1, 2, 5), 0);
    const Bytes file = ReadBytes(Path("short.tif"));
    // Index 1 with two digits turns "abcd" into "a05d" inside the entry. Peek makes a number of
    // both sides, so the four bytes are compared at once.
    EXPECT_EQ(Peek(file, EntryAt(file, 270) + 8, 4), Peek(Bytes{'a', '0', '5', 'd'}, 0, 4));
}

TEST_F(TiffPatch, ChangeTagCountLowersAndMovesDataIntoTheEntry)
{
    REQUIRE_TOOL("tiffset");
    const std::string path = WithDescription("123456789");
    const Bytes before = ReadBytes(path);
    // The count tiffset wrote, nine characters and the zero; setting the same value succeeds and
    // leaves the file alone.
    EXPECT_EQ(CTiff::ChangeTagCount(path.c_str(), 270, 10), 0);
    EXPECT_EQ(ReadBytes(path), before);
    ::testing::internal::CaptureStderr();
    // A higher count would claim bytes that do not belong to the entry, so it gets the same code
    // as a negative one. A tag that is missing has its own code.
    EXPECT_EQ(CTiff::ChangeTagCount(path.c_str(), 270, 12), 12);
    EXPECT_EQ(CTiff::ChangeTagCount(path.c_str(), 270, -1), 12);
    EXPECT_EQ(CTiff::ChangeTagCount(path.c_str(), 999, 1), 11);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadBytes(path), before);

    ASSERT_EQ(CTiff::ChangeTagCount(path.c_str(), 270, 3), 0);
    const Bytes after = ReadBytes(path);
    const size_t entry = EntryAt(after, 270);
    EXPECT_EQ(Peek(after, entry + 4, 4), 3u);
    // Three bytes fit into the four of the value field, and there TIFF requires them to stand in
    // the field. Changing the count alone would make a reader show the bytes of the old offset as
    // the text.
    EXPECT_EQ(Peek(after, entry + 8, 4), Peek(Bytes{'1', '2', '3', 0}, 0, 4));
    EXPECT_EQ(after.size(), before.size());
    EXPECT_NE(Info(path).find("ImageDescription: 123\n"), std::string::npos);
}

TEST_F(TiffPatch, ChangeTagDataTypeKeepsTheItemSize)
{
    const std::string path = Page15();
    const Bytes before = ReadBytes(path);
    ::testing::internal::CaptureStderr();
    // The caller states the type it expects to find. The strip offsets are LONG, so expecting
    // SHORT is refused even though the wanted type would fit.
    EXPECT_EQ(CTiff::ChangeTagDataType(path.c_str(), 273, TYPE_SHORT, TYPE_SLONG), 12);
    // Four-byte items read as two-byte ones would change the number and the meaning of the values,
    // so the item size has to stay the same.
    EXPECT_EQ(CTiff::ChangeTagDataType(path.c_str(), 273, TYPE_LONG, TYPE_SHORT), 12);
    EXPECT_EQ(CTiff::ChangeTagDataType(path.c_str(), 273, TYPE_LONG, 13), 12);
    EXPECT_EQ(CTiff::ChangeTagDataType(path.c_str(), 999, TYPE_LONG, TYPE_SLONG), 11);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error nr: 0 Datatype to correct was not the expected one\n"
                                                        "Error nr: 0 Datatype to set has another item size\n"
                                                        "Error nr: 0 Datatype to set has another item size\n"
                                                        "Couldn't find tag to correct while changing tag data type.\n");
    EXPECT_EQ(ReadBytes(path), before);
    ASSERT_EQ(CTiff::ChangeTagDataType(path.c_str(), 273, TYPE_LONG, TYPE_SLONG), 0);
    Bytes expected = before;
    // The type is the two bytes after the tag, and no other byte of the file may differ.
    Poke(expected, EntryAt(before, 273) + 2, TYPE_SLONG, 2);
    EXPECT_EQ(ReadBytes(path), expected);
}

// The classic operations refuse a BigTIFF or big-endian file before writing anything.
TEST_F(TiffPatch, ClassicOperationsRefuseOtherHeaders)
{
    REQUIRE_TOOL("tiffcp");
    const std::string page = Page15();
    const std::string big = Path("big.tif"), bigEndian = Path("be.tif");
    // tiffcp writes a BigTIFF with -8 and a big-endian file with -B. Both hold the same page, so
    // the header is what sets them apart from a file the calls accept.
    ASSERT_EQ(RunCommand("tiffcp -8 '" + page + "' '" + big + "'").status, 0);
    ASSERT_EQ(RunCommand("tiffcp -B '" + page + "' '" + bigEndian + "'").status, 0);
    const int software[] = {305};
    // Wrapped to one signature so that a single loop can run them. The arguments would suit the
    // little-endian classic page: the tags exist and the height of 10 is below 500. A refusal
    // therefore comes from the header and not from the arguments.
    const std::vector<std::pair<std::string, std::function<int(const char*)>>> operations = {
        {"ChangeTag", [](const char* p) { return CTiff::ChangeTag(p, 256, 5); }},
        {"ChangeTagText", [](const char* p) { return CTiff::ChangeTag(p, 305, "x"); }},
        {"DeleteTags", [&](const char* p) { return CTiff::DeleteTags(p, 1, software); }},
        {"ChangeTagDataType", [](const char* p) { return CTiff::ChangeTagDataType(p, 273, TYPE_LONG, TYPE_SLONG); }},
        {"ChangeTagCount", [](const char* p) { return CTiff::ChangeTagCount(p, 273, 1); }},
        {"AdaptImageHeight", [](const char* p) { return CTiff::AdaptImageHeight(p, 10); }},
        {"RenumberTag", [](const char* p) { return CTiff::RenumberTag(p, 305, 0, 2, 1); }},
    };
    for (const std::string& file : {big, bigEndian})
    {
        const Bytes before = ReadBytes(file);
        for (const auto& op : operations)
        {
            ::testing::internal::CaptureStderr();
            EXPECT_EQ(op.second(file.c_str()), 2) << op.first << " on " << file;
            const std::string messages = ::testing::internal::GetCapturedStderr();
            EXPECT_NE(messages.find("Not a little-endian classic tiff file"), std::string::npos) << messages;
        }
        // Compared once after all the operations, so a write by any one of them shows here.
        EXPECT_EQ(ReadBytes(file), before) << file;
    }
}

// A text whose data the file no longer holds is refused with the seek or the read code; the size never
// changes.
TEST_F(TiffPatch, DataBeyondTheEndIsRefused)
{
    const std::string page = Page15();
    const Bytes full = ReadBytes(page);
    const size_t text = Peek(full, EntryAt(full, 270) + 8, 4);
    // The first cut ends the file 10 bytes before the text begins, so its place cannot be reached.
    // The second leaves 5 of the 18 characters, so the place exists but the data is short.
    const struct
    {
        size_t size;
        int code;
    } cases[] = {{text - 10, 9}, {text + 5, 10}};
    for (auto c : cases)
    {
        const std::string path = Path("cut.tif");
        WriteBytes(path, Bytes(full.begin(), full.begin() + std::ptrdiff_t(c.size)));
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(CTiff::ChangeTag(path.c_str(), 270, "x"), c.code);
        EXPECT_EQ(CTiff::RenumberTag(path.c_str(), 270, 0, 2, 1), c.code);
        ::testing::internal::GetCapturedStderr();
        // Writing past the end would make the file longer, so the comparison also catches a patch
        // that filled the gap.
        EXPECT_EQ(ReadBytes(path), Bytes(full.begin(), full.begin() + std::ptrdiff_t(c.size)));
    }
}

TEST_F(TiffPatch, ColourProfileIsCheckedAndExtracted)
{
    std::vector<BYTE> profile(3000);
    // Changing values make a shifted or cut copy differ from the original, which a constant
    // filling would hide.
    for (size_t i = 0; i < profile.size(); ++i)
        profile[i] = BYTE(i * 11);
    TestImage page(20, 4, 3);
    for (bool big : {false, true})
    {
        const std::string path = Path(big ? "big.tif" : "classic.tif");
        ASSERT_EQ(big ? CTiff::SaveBigTiff(path.c_str(), &page.img, nullptr, 3000, profile.data())
                      : CTiff::SaveTiff(path.c_str(), &page.img, nullptr, 3000, profile.data()),
                  0);
        EXPECT_EQ(CTiff::Check4ColorProfile(path.c_str(), 100, 0), 0);
        // The two numbers are the smallest and the largest size accepted. The largest is still
        // allowed, 3000 for a profile of 3000, and 0 in its place sets no upper limit.
        EXPECT_EQ(CTiff::Check4ColorProfile(path.c_str(), 100, 3000), 0);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(CTiff::Check4ColorProfile(path.c_str(), 100, 2000), 8);
        EXPECT_EQ(CTiff::Check4ColorProfile(path.c_str(), 4000, 0), 7);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "Error nr: 31802 Color profile TAG too big\nError nr: 31801 Color profile TAG too small\n");
        int size = 0;
        void* data = nullptr;
        ASSERT_EQ(CTiff::ExtractColorProfile(path.c_str(), &size, &data), 0);
        ASSERT_EQ(size, 3000);
        EXPECT_EQ(std::vector<BYTE>(static_cast<BYTE*>(data), static_cast<BYTE*>(data) + size), profile);
        // The buffer belongs to the caller and is released as an array of BYTE, the type it is
        // cast back to here.
        delete[] static_cast<BYTE*>(data);
    }

    const std::string plain = Path("plain.tif");
    ASSERT_EQ(CTiff::SaveTiff(plain.c_str(), &page.img, nullptr, 0, nullptr), 0);
    WriteBytes(Path("text.txt"), Bytes(40, 'x'));
    int size = 0;
    void* data = nullptr;
    ::testing::internal::CaptureStderr();
    // The codes tell the cases apart: 16 for a TIFF without a profile, 15 for a file that is no
    // TIFF, and 1 for one that cannot be found.
    EXPECT_EQ(CTiff::Check4ColorProfile(plain.c_str(), 1, 0), 16);
    EXPECT_EQ(CTiff::ExtractColorProfile(plain.c_str(), &size, &data), 16);
    EXPECT_EQ(CTiff::Check4ColorProfile(Path("text.txt").c_str(), 1, 0), 15);
    EXPECT_EQ(CTiff::Check4ColorProfile(Path("none.tif").c_str(), 1, 0), 1);

    // A profile the file does not hold is refused before anything is allocated.
    const std::string cut = Path("cut.tif");
    Bytes file = ReadBytes(Path("classic.tif"));
    // The profile's offset now lies one byte behind the end of the file, so nothing of it can be
    // reached.
    Poke(file, EntryAt(file, 34675) + 8, file.size() + 1, 4);
    WriteBytes(cut, file);
    EXPECT_EQ(CTiff::ExtractColorProfile(cut.c_str(), &size, &data), 3);
    // From here the start lies inside the file, but only 10 of the 3000 bytes follow. This gives
    // another code than a start outside it.
    Poke(file, EntryAt(file, 34675) + 8, file.size() - 10, 4);
    WriteBytes(cut, file);
    EXPECT_EQ(CTiff::ExtractColorProfile(cut.c_str(), &size, &data), 2);
    ::testing::internal::GetCapturedStderr();
    // The pointer has been null since before the plain page was tried, so none of the three failed
    // extractions may have set it.
    EXPECT_EQ(data, nullptr);
}
} // namespace
