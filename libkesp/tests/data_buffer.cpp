// data_buffer_t: ownership and attachment, the stream, compressed and file forms (checked against Python's
// struct and zlib as an independent reader and writer), refusal of bad input, and the letter encodings.
#include "libkesp/BinString.h"
#include "libkesp/bindata.h"
#include "libkesp/data_buffer_t.h"

#include "winshim/memory.h"

#include "support/data_support.h"

#include "ParamName.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using data_test::ReadAll;
using data_test::TempDir;
using data_test::WriteAll;

namespace
{
// Copies the content out, so a test can compare it after the buffer has changed or gone. An empty
// buffer has a null pointer and size 0, which makes an empty vector.
std::vector<unsigned char> Bytes(const data_buffer_t& b)
{
    return std::vector<unsigned char>(b.get_buffer(), b.get_buffer() + b.get_size());
}

// Replaces the content of b with the given bytes. The ASSERT inside ends only this helper, not the
// calling test, which carries on with whatever b then holds.
void Fill(data_buffer_t& b, const std::vector<unsigned char>& bytes)
{
    // create returns false for size 0 although it does empty the buffer, so the second operand
    // accepts that case. create has to stay on the left: with the operands swapped, an empty
    // vector would skip the call and leave old content in b.
    ASSERT_TRUE(b.create(int(bytes.size())) || bytes.empty());
    if (!bytes.empty())
        memcpy(b.get_buffer(), bytes.data(), bytes.size());
}

// Little-endian bytes built by shifts, so the result does not depend on the host's byte order:
// 1000 is 0x3e8 and gives e8 03 00 00.
std::vector<unsigned char> U32(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// The first argument is taken by value, so appending to it leaves the caller's vector as it was.
std::vector<unsigned char> Concat(std::vector<unsigned char> a, const std::vector<unsigned char>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Built from a range and not from a C string, so zero bytes inside the data are kept. The length
// prefixes of the stream form depend on that.
std::string AsString(const std::vector<unsigned char>& v)
{
    return std::string(v.begin(), v.end());
}

// ---- ownership --------------------------------------------------------------------------------------------------

TEST(DataBuffer, CreateKeepsContentForTheSameSize)
{
    data_buffer_t b;
    // Size 0 returns false because there is no memory to hand out.
    EXPECT_FALSE(b.create(0));
    EXPECT_EQ(b.get_buffer(), nullptr);
    ASSERT_TRUE(b.create(16));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(b.get_buffer()[i], 0);
    b.get_buffer()[3] = 42;
    // The address is kept to show that a second create of the same size neither reallocates nor
    // clears.
    unsigned char* before = b.get_buffer();
    EXPECT_TRUE(b.create(16));
    EXPECT_EQ(b.get_buffer(), before);
    EXPECT_EQ(b.get_buffer()[3], 42);
    EXPECT_TRUE(b.create(8));
    EXPECT_EQ(b.get_size(), 8);
    // A changed size gives zeroed content, even when shrinking: the 42 stored at index 3 is gone.
    EXPECT_EQ(b.get_buffer()[3], 0);
    EXPECT_FALSE(b.create(-1)); // refused, nothing changes
    EXPECT_EQ(b.get_size(), 8);
    // Also false, but unlike the negative size this call does empty the buffer. The return value
    // alone does not tell whether the content survived.
    EXPECT_FALSE(b.create(0));
    EXPECT_EQ(b.get_size(), 0);
}

TEST(DataBuffer, SizeConstructorGivesZeroBytes)
{
    // The ul suffix selects the size constructor. A plain int argument goes to the constructor
    // that takes a global memory handle, see CopiesGlobalMemoryBlocks.
    data_buffer_t b(5ul);
    ASSERT_EQ(b.get_size(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(b.get_buffer()[i], 0);
    EXPECT_FALSE(b.is_attached());
}

TEST(DataBuffer, AttachedMemoryIsSharedAndNeverReleased)
{
    unsigned char outside[4] = {1, 2, 3, 4};
    {
        data_buffer_t a;
        EXPECT_TRUE(a.set(outside, 4));
        EXPECT_TRUE(a.is_attached());
        data_buffer_t copy(a);
        EXPECT_TRUE(copy.is_attached());
        EXPECT_EQ(copy.get_buffer(), outside);
        data_buffer_t assigned;
        // The target owns ten bytes before the assignment, so this covers swapping owned memory
        // for attached memory, where the old block has to be released and the new one must not be.
        assigned.create(10);
        assigned = a;
        EXPECT_EQ(assigned.get_buffer(), outside);
        EXPECT_EQ(assigned.get_size(), 4);
        // All three go out of scope here; ASan reports it if any of them frees the stack array.
    }
    EXPECT_EQ(outside[2], 3);
}

TEST(DataBuffer, OwnedCopyIsDeep)
{
    data_buffer_t a;
    Fill(a, {9, 8, 7});
    data_buffer_t b(a);
    // Different addresses mean each object frees its own block; a shared pointer would be freed
    // twice at the end of the test.
    EXPECT_NE(b.get_buffer(), a.get_buffer());
    EXPECT_EQ(Bytes(b), Bytes(a));
    b.get_buffer()[0] = 0;
    EXPECT_EQ(a.get_buffer()[0], 9);
    // The reference names the same object, so source and target of the next assignment are
    // identical. An operator that released its memory before copying would lose the three bytes.
    const data_buffer_t& same = a;
    a = same; // self-assignment keeps the content
    EXPECT_EQ(Bytes(a), (std::vector<unsigned char>{9, 8, 7}));
}

TEST(DataBuffer, SetNullDetachesAndFreeLeavesEmptyOwned)
{
    data_buffer_t b;
    Fill(b, {1, 2});
    // False because nothing gets attached, yet the two bytes held before are dropped.
    EXPECT_FALSE(b.set(nullptr, 0));
    EXPECT_EQ(b.get_size(), 0);
    unsigned char outside[2] = {5, 6};
    b.set(outside, 2);
    // On attached memory free only lets go of the pointer: the outside array keeps its 5, and the
    // buffer is back in the owned, empty state.
    b.free();
    EXPECT_FALSE(b.is_attached());
    EXPECT_EQ(b.get_buffer(), nullptr);
    EXPECT_EQ(outside[0], 5);
}

TEST(DataBuffer, HeapObjectsUseTheClassAllocator)
{
    // Nothing is asserted here. A mismatch between the allocation and release operators would show
    // as a crash or a sanitizer report.
    auto* one = new data_buffer_t(3ul);
    delete one;
    auto* many = new data_buffer_t[3];
    // Only the middle element holds memory, so delete[] has to destroy both empty and filled
    // objects.
    many[1].create(4);
    delete[] many;
}

TEST(DataBuffer, CopiesGlobalMemoryBlocks)
{
    // GHND asks for a moveable block, whose handle is not an address. The bytes can be reached
    // only between GlobalLock and GlobalUnlock.
    HGLOBAL moveable = GlobalAlloc(GHND, 3);
    ASSERT_NE(moveable, nullptr);
    memcpy(GlobalLock(moveable), "abc", 3);
    GlobalUnlock(moveable);
    // The constructor takes the handle as an int. Where pointers have 64 bits the cast narrows it,
    // so this route depends on handle values that survive in an int.
    data_buffer_t viaInt(static_cast<int>(reinterpret_cast<intptr_t>(moveable)));
    EXPECT_EQ(AsString(Bytes(viaInt)), "abc");
    EXPECT_FALSE(viaInt.is_attached());
    EXPECT_EQ(GlobalUnlock(moveable), FALSE); // the copy left no lock behind
    EXPECT_EQ(GlobalFree(moveable), nullptr);

    // GPTR gives a fixed, zeroed block whose handle is its address, so it can be written without a
    // lock. The zeroing accounts for the first expected byte.
    HGLOBAL fixed = GlobalAlloc(GPTR, 2);
    static_cast<unsigned char*>(fixed)[1] = 7;
    data_buffer_t viaHandle(fixed);
    EXPECT_EQ(Bytes(viaHandle), (std::vector<unsigned char>{0, 7}));
    GlobalFree(fixed);

    // A number that belongs to no block gives an empty buffer.
    data_buffer_t unknown(12345);
    EXPECT_EQ(unknown.get_size(), 0);
    // A moveable block of size 0 still has a handle that must be freed, but no bytes to copy.
    HGLOBAL empty = GlobalAlloc(GMEM_MOVEABLE, 0);
    data_buffer_t fromEmpty(static_cast<int>(reinterpret_cast<intptr_t>(empty)));
    EXPECT_EQ(fromEmpty.get_size(), 0);
    GlobalFree(empty);
}

// ---- stream form ------------------------------------------------------------------------------------------------

TEST(DataBuffer, StreamFormIsLengthThenBytes)
{
    data_buffer_t b;
    Fill(b, {0xde, 0xad, 0xbe});
    std::ostringstream out;
    EXPECT_EQ(b.write_to_stream(out), 0);
    EXPECT_EQ(out.str(), AsString({3, 0, 0, 0, 0xde, 0xad, 0xbe}));

    // The extra text shows that reading goes by the stored length and not by the end of the
    // stream.
    std::istringstream in(out.str() + "trailing");
    data_buffer_t back;
    EXPECT_EQ(back.read_from_stream(in), 0);
    EXPECT_EQ(Bytes(back), Bytes(b));

    unsigned char outside[3] = {};
    data_buffer_t into;
    // The attached size equals the stored length, so the bytes land in the outside array and the
    // buffer stays attached.
    into.set(outside, 3);
    std::istringstream again(out.str());
    EXPECT_EQ(into.read_from_stream(again), 0);
    EXPECT_TRUE(into.is_attached());
    EXPECT_EQ(outside[0], 0xde);
}

// A stream that read_from_stream must refuse. The code is 1 when the four length bytes are
// incomplete, and 2 when the length was read but the stream cannot supply that many bytes.
struct StreamCase
{
    // Becomes part of the test name, so it has to be unique in the list and may hold only letters,
    // digits and underscores.
    const char* name;
    std::vector<unsigned char> input;
    int rc;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StreamCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << c.name;
}

class StreamInput : public ::testing::TestWithParam<StreamCase>
{
};

TEST_P(StreamInput, BadInputLeavesTheBufferAlone)
{
    const StreamCase& c = GetParam();
    data_buffer_t b;
    // Existing content makes it visible if the reader resizes the buffer before it knows that the
    // bytes are there.
    Fill(b, {1, 2, 3});
    std::istringstream in(AsString(c.input));
    EXPECT_EQ(b.read_from_stream(in), c.rc);
    EXPECT_EQ(Bytes(b), (std::vector<unsigned char>{1, 2, 3}));
}

// The last two cases sit on either side of the int limit: 0x80000000 would turn negative as an
// int, while 0x7fffffff is the largest positive one and has no bytes behind it.
INSTANTIATE_TEST_SUITE_P(DataBuffer, StreamInput,
                         ::testing::Values(StreamCase{"ends_after_two_bytes", {10, 0}, 1}, StreamCase{"empty", {}, 1},
                                           StreamCase{"size_ten_five_bytes", Concat(U32(10), {1, 2, 3, 4, 5}), 2},
                                           StreamCase{"size_above_31_bits", Concat(U32(0x80000000u), {1, 2}), 2},
                                           StreamCase{"huge_size_no_bytes", U32(0x7fffffffu), 2}),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// A stored length of 0 is valid input: it succeeds and drops the old byte. A stream with no bytes
// at all returns 1 and keeps the content.
TEST(DataBuffer, StreamOfSizeZeroGivesEmptyBuffer)
{
    data_buffer_t b;
    Fill(b, {1});
    std::istringstream in(AsString(U32(0)));
    EXPECT_EQ(b.read_from_stream(in), 0);
    EXPECT_EQ(b.get_size(), 0);
}

// ---- compressed form --------------------------------------------------------------------------------------------

TEST(DataBuffer, CompressesZerosIntoAShortStream)
{
    data_buffer_t b(1000ul);
    ASSERT_EQ(b.compress(), 0);
    // Four size bytes plus the two-byte zlib header are the least there can be, and the reads at
    // index 0 to 4 below need them.
    ASSERT_GE(b.get_size(), 6);
    EXPECT_LT(b.get_size(), 40);
    // The prefix holds the size before compression, which tells uncompress how much room the
    // result needs.
    EXPECT_EQ(std::vector<unsigned char>(b.get_buffer(), b.get_buffer() + 4), U32(1000));
    EXPECT_EQ(b.get_buffer()[4], 0x78); // RFC 1950 header, 32K window
    ASSERT_EQ(b.uncompress(), 0);
    EXPECT_EQ(Bytes(b), std::vector<unsigned char>(1000, 0));
}

class CompressRoundTrip : public ::testing::TestWithParam<size_t>
{
};

TEST_P(CompressRoundTrip, RandomAndEmptyContentCompressAndComeBack)
{
    std::vector<unsigned char> original = data_test::RandomBytes(GetParam(), 77);
    data_buffer_t b;
    Fill(b, original);
    ASSERT_EQ(b.compress(), 0); // incompressible data needs zlib's worst-case room
    // This holds for no content as well: the form is then a zero size followed by a zlib stream
    // that decodes to nothing.
    EXPECT_EQ(std::vector<unsigned char>(b.get_buffer(), b.get_buffer() + 4), U32(uint32_t(original.size())));
    ASSERT_EQ(b.uncompress(), 0);
    EXPECT_EQ(Bytes(b), original);
}

// 0 covers the empty stream. 300000 is far above the 32K window, and also above the 65535 bytes
// that one stored deflate block can carry, so incompressible data needs several blocks.
INSTANTIATE_TEST_SUITE_P(DataBuffer, CompressRoundTrip, ::testing::Values(0u, 1u, 5u, 4096u, 300000u),
                         korvatest::PrintedName());

TEST(DataBuffer, UncompressWorksOnAttachedForm)
{
    data_buffer_t source;
    Fill(source, {'a', 'b', 'c', 'a', 'b', 'c'});
    ASSERT_EQ(source.compress(), 0);
    std::vector<unsigned char> form = Bytes(source);
    data_buffer_t attached;
    // The buffer points into the vector, so form must neither be resized nor destroyed while
    // attached uses it.
    attached.set(form.data(), int(form.size()));
    ASSERT_EQ(attached.uncompress(), 0);
    // The result goes into memory of the buffer's own, and the attachment ends.
    EXPECT_FALSE(attached.is_attached());
    EXPECT_EQ(AsString(Bytes(attached)), "abcabc");
    EXPECT_EQ(form, Bytes(source)); // the outside memory was only read
}

// BadForms calls this while GoogleTest builds the parameter list, before the tests run, so a
// failure here is not reported under one of the UncompressRefuses cases.
std::vector<unsigned char> CompressedForm(const std::vector<unsigned char>& content)
{
    data_buffer_t b;
    b.create(int(content.size()));
    if (!content.empty())
        memcpy(b.get_buffer(), content.data(), content.size());
    // An ASSERT would not compile here, as it returns without a value and this function has to
    // return a vector.
    EXPECT_EQ(b.compress(), 0);
    return Bytes(b);
}

struct BadCompressed
{
    const char* name;
    // The complete form, size prefix included.
    std::vector<unsigned char> form;
};

void PrintTo(const BadCompressed& c, std::ostream* os)
{
    *os << c.name;
}

class UncompressRefuses : public ::testing::TestWithParam<BadCompressed>
{
};

TEST_P(UncompressRefuses, LeavesTheFormUnchanged)
{
    const BadCompressed& c = GetParam();
    data_buffer_t b;
    Fill(b, c.form);
    EXPECT_EQ(b.uncompress(), -1);
    // The compressed bytes must still be there after a refusal, so uncompress may give them up
    // only once the whole stream has decoded to exactly the stored size.
    EXPECT_EQ(Bytes(b), c.form);
}

std::vector<BadCompressed> BadForms()
{
    // The prefix of the good form is 500, or 0x01f4, stored as f4 01 00 00. The edits below change
    // single bytes of it.
    std::vector<unsigned char> good = CompressedForm(std::vector<unsigned char>(500, 'x'));
    // A zlib stream ends with a four-byte Adler-32 checksum. Cutting three bytes leaves the
    // deflate data whole and damages only that trailer, so uncompress has to insist on a finished
    // stream.
    std::vector<unsigned char> truncated(good.begin(), good.end() - 3);
    std::vector<unsigned char> sizeTooSmall = good;
    // Only the low byte changes and the second stays 0x01, so the stored size becomes 0x01c8,
    // which is 456 and still below 500.
    sizeTooSmall[0] = 200; // the stream holds 500 bytes
    std::vector<unsigned char> sizeTooLarge = good;
    sizeTooLarge[0] = 0xf5; // 501: the stream ends early
    sizeTooLarge[1] = 0x01;
    std::vector<unsigned char> corrupt = good;
    // Index 4 is the first byte of the zlib stream. 0x78 turns into 0x87, whose low four bits no
    // longer name the deflate method, so the header itself is refused.
    corrupt[4] ^= 0xff;
    // The last two cases concern the size alone: 0x7fffffff asks for almost 2 GiB from four stream
    // bytes, and 0xffffffff would be -1 as an int.
    return {{"no_bytes", {}},
            {"shorter_than_header", {1, 0, 0}},
            {"header_only", U32(10)},
            {"truncated_stream", truncated},
            {"size_below_content", sizeTooSmall},
            {"size_above_content", sizeTooLarge},
            {"corrupt_stream", corrupt},
            {"implausible_size", Concat(U32(0x7fffffffu), {0x78, 0x9c, 0x03, 0x00})},
            {"size_above_31_bits", Concat(U32(0xffffffffu), {0x78, 0x9c})}};
}

INSTANTIATE_TEST_SUITE_P(DataBuffer, UncompressRefuses, ::testing::ValuesIn(BadForms()),
                         [](const ::testing::TestParamInfo<BadCompressed>& info) {
                             return std::string(info.param.name);
                         });

// ---- file form --------------------------------------------------------------------------------------------------

TEST(DataBuffer, FileFormIsTheBytesAlone)
{
    TempDir dir;
    data_buffer_t b;
    // The zero in the middle and the 255 would expose any handling of the content as text.
    Fill(b, {1, 2, 3, 0, 255});
    std::string path = dir.file("plain.bin");
    EXPECT_EQ(b.write_to_file(path.c_str()), 0);
    // Five bytes on disk, where the stream form would take nine. With no length stored, the reader
    // has to go by the size of the file.
    EXPECT_EQ(ReadAll(path), Bytes(b));
    data_buffer_t back;
    EXPECT_EQ(back.read_from_file(path.c_str()), 0);
    EXPECT_EQ(Bytes(back), Bytes(b));

    // Attached memory of the file's size receives the bytes in place, as create(size) keeps it.
    unsigned char outside[5] = {};
    data_buffer_t into;
    into.set(outside, 5);
    EXPECT_EQ(into.read_from_file(path.c_str()), 0);
    EXPECT_TRUE(into.is_attached());
    EXPECT_EQ(Bytes(into), Bytes(b));
    EXPECT_EQ(outside[4], 255);

    data_buffer_t empty;
    std::string emptyPath = dir.file("empty.bin");
    EXPECT_EQ(empty.write_to_file(emptyPath.c_str()), 0);
    // back still holds five bytes from the earlier read, so success here also means that they were
    // dropped.
    EXPECT_EQ(back.read_from_file(emptyPath.c_str()), 0);
    EXPECT_EQ(back.get_size(), 0);
}

TEST(DataBuffer, FileErrorsLeaveTheBufferAlone)
{
    TempDir dir;
    data_buffer_t b;
    Fill(b, {4, 5});
    EXPECT_EQ(b.read_from_file(dir.file("missing.bin").c_str()), -1);
    EXPECT_EQ(b.read_from_file(dir.path().string().c_str()), -1); // a folder opens but is no file
    EXPECT_EQ(Bytes(b), (std::vector<unsigned char>{4, 5}));
    // Missing parent folders are not created; the write fails.
    EXPECT_EQ(b.write_to_file(dir.file("no/such/folder.bin").c_str()), -1);
}

TEST(DataBuffer, FilePathsMayUseBackslashes)
{
    TempDir dir;
    // The folder has to exist first, as write_to_file does not make one.
    std::filesystem::create_directories(dir.path() / "sub");
    data_buffer_t b;
    Fill(b, {'w', 'i', 'n'});
    std::string windowsPath = dir.path().string() + "\\sub\\x.bin";
    ASSERT_EQ(b.write_to_file(windowsPath.c_str()), 0);
    // Looking the file up with a forward slash shows that the backslashes were taken as separators
    // and not as part of a file name.
    EXPECT_EQ(AsString(ReadAll(dir.file("sub/x.bin"))), "win");
}

// ---- independent reader and writer: Python's struct and zlib ----------------------------------------------------

const char* kPythonCheck = R"(
import struct, sys, zlib
folder, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    plain = open('%s/plain%d.bin' % (folder, i), 'rb').read()
    stored = open('%s/stored%d.bin' % (folder, i), 'rb').read()
    (n,) = struct.unpack('<I', stored[:4])
    assert n == len(stored) - 4 and stored[4:] == plain, 'stream form %d' % i
    packed = open('%s/compressed%d.bin' % (folder, i), 'rb').read()
    total, size = struct.unpack('<II', packed[:8])
    assert total == len(packed) - 4, 'compressed total %d' % i
    assert size == len(plain), 'compressed size %d' % i
    assert packed[8] == 0x78, 'zlib container %d' % i
    assert zlib.decompress(packed[8:]) == plain, 'zlib stream %d' % i
    # Python's own compressed form, at another level, for the other direction.
    mine = struct.pack('<I', len(plain)) + zlib.compress(plain, 9)
    open('%s/python%d.bin' % (folder, i), 'wb').write(struct.pack('<I', len(mine)) + mine)
print('OK')
)";

// Runs in three steps that share numbered files in one folder. The buffer writes its stored and
// compressed forms, the script checks them against the plain bytes and writes its own compressed
// form, and the buffer reads that back. A compressed file carries two lengths: the outer one
// counts everything after it, the inner one is the size before compression. A zlib stream of 20
// bytes gives an outer length of 24.
TEST(DataBuffer, StoredFormsReadBackWithPythonStructAndZlib)
{
    if (!data_test::HavePython())
        GTEST_SKIP() << "no " << data_test::kPython;
    TempDir dir;
    std::vector<std::vector<unsigned char>> payloads = {
        {}, std::vector<unsigned char>(1000, 0), data_test::RandomBytes(4096, 5), {'s', 'c', 'a', 'n', 'n', 'e', 'r'}};
    for (size_t i = 0; i < payloads.size(); ++i)
    {
        data_buffer_t b;
        Fill(b, payloads[i]);
        // The plain file is written without data_buffer_t, so the script compares with something
        // the tested class did not produce.
        WriteAll(dir.file("plain" + std::to_string(i) + ".bin"), payloads[i]);
        {
            std::ofstream out(dir.file("stored" + std::to_string(i) + ".bin"), std::ios::binary);
            b.write_to_stream(out);
        }
        // compress replaces the content in place, so the stored form has to be written before
        // this.
        ASSERT_EQ(b.compress(), 0);
        // Closed at the end of each pass, so every file is complete on disk before Python opens
        // it.
        std::ofstream out(dir.file("compressed" + std::to_string(i) + ".bin"), std::ios::binary);
        b.write_to_stream(out);
    }
    std::string output;
    int rc = data_test::RunPython(dir, kPythonCheck, {dir.path().string(), std::to_string(payloads.size())}, output);
    // A failing assert in the script ends Python with a non-zero exit code.
    ASSERT_EQ(rc, 0) << output;
    EXPECT_EQ(output, "OK\n");

    for (size_t i = 0; i < payloads.size(); ++i)
    {
        std::ifstream in(dir.file("python" + std::to_string(i) + ".bin"), std::ios::binary);
        data_buffer_t b;
        ASSERT_EQ(b.read_from_stream(in), 0);
        ASSERT_EQ(b.uncompress(), 0) << "payload " << i;
        // Only the content is compared. The script packs at level 9, so its compressed bytes may
        // differ from those compress makes.
        EXPECT_EQ(Bytes(b), payloads[i]);
    }
}

// ---- letter encodings -------------------------------------------------------------------------------------------

TEST(DataBuffer, BinDataEncodesLowNibbleFirst)
{
    data_buffer_t b;
    Fill(b, {0x00, 0xFF, 0x1A});
    // Each half byte n becomes the letter 'b' + n, from b for 0 to q for 15. 0x1A has the low half
    // 10, giving l, and the high half 1, giving c.
    EXPECT_EQ(encode_bindata(b), "bbqqlc");
    data_buffer_t back = decode_bindata("bbqqlc");
    EXPECT_EQ(Bytes(back), (std::vector<unsigned char>{0x00, 0xFF, 0x1A}));
    EXPECT_EQ(decode_bindata("lcq").get_size(), 1); // odd last character ignored
    EXPECT_EQ(encode_bindata(data_buffer_t()), "");

    // All 256 values put every half byte in both positions.
    std::vector<unsigned char> all(256);
    for (int i = 0; i < 256; ++i)
        all[size_t(i)] = static_cast<unsigned char>(i);
    data_buffer_t every;
    Fill(every, all);
    EXPECT_EQ(Bytes(decode_bindata(encode_bindata(every))), all);
}

TEST(DataBuffer, BinStringUsesCapitalLetters)
{
    unsigned char byte = 0x1A;
    CBinString fromBytes(&byte, 1);
    // The same low-half-first order as encode_bindata but counted from 'A': 0x1A gives K for 10
    // and B for 1. The two alphabets cannot be mixed.
    EXPECT_STREQ(fromBytes.GetText(), "KB");
    // Counts bytes, not letters.
    EXPECT_EQ(fromBytes.GetCount(), 1);
    CBinString fromText("KBAAPP");
    ASSERT_EQ(fromText.GetCount(), 3);
    EXPECT_EQ(fromText.GetBytes()[0], 0x1A);
    EXPECT_EQ(fromText.GetBytes()[1], 0x00);
    EXPECT_EQ(fromText.GetBytes()[2], 0xFF);
    EXPECT_STREQ(fromText.GetText(), "KBAAPP");
    // A null pointer overrides the count of 5, and the text is then an empty string, not null.
    CBinString none(nullptr, 5);
    EXPECT_EQ(none.GetCount(), 0);
    EXPECT_STREQ(none.GetText(), "");
    // The cast selects the constructor that takes text; null counts as empty text.
    CBinString nullText(static_cast<const char*>(nullptr));
    EXPECT_EQ(nullText.GetCount(), 0);
}
} // namespace
