// The colour look-up table: computation checked by numpy on the cache file, loading, a damaged cache, and the
// messages of a definition that cannot be used.
#include "global_lut.h"

#include "support/python_oracle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "libkesp/text.h"

#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// The z and t stages pass the input through, so only the output stage changes a colour: red is
// inverted, green is halved and blue is scaled by 1.5. Halving an odd green shows whether
// fractions are truncated, and a blue above 170 shows whether results are clamped at 255.
const std::wstring kDefinition = L"; output stage only\n"
                                 L"Rz: Ri\nGz: Gi\nBz: Bi\n"
                                 L"Rt: Rz\nGt: Gz\nBt: Bz\n"
                                 L"Ro: 255-Rt\nGo: Gt/2\nBo: Bt*1.5\n";

// Checks the cache file against numpy: size, three equal blocks holding the definition, 100,000 sampled entries.
const char* kCheck = R"PY(
import sys
import numpy as np
data = np.fromfile(sys.argv[1], dtype=np.uint8)
assert data.size == 67121152, data.size
b = data[:12288].reshape(3, 4096)
assert (b[0] == b[1]).all() and (b[0] == b[2]).all()
text = bytes(b[0]).split(b'\0')[0].decode()
assert text == open(sys.argv[2]).read(), repr(text)
table = data[12288:].reshape(-1, 4)
rng = np.random.default_rng(7)
idx = rng.integers(0, 1 << 24, 100000)
idx[:3] = [0, (1 << 24) - 1, 128 + 256 * 77 + 65536 * 200]
R = (idx & 255).astype(np.float64); G = ((idx >> 8) & 255).astype(np.float64); B = (idx >> 16).astype(np.float64)
def sat(v):
    return np.trunc(np.clip(v, 0, 255)).astype(np.uint8)
exp = np.stack([sat(255 - R), sat(G / 2), sat(B * 1.5), np.zeros_like(idx, dtype=np.uint8)], axis=1)
bad = np.nonzero((table[idx] != exp).any(axis=1))[0]
assert bad.size == 0, (idx[bad[:5]], table[idx[bad[:5]]], exp[bad[:5]])
print('ok')
)PY";

// Both environment variables point into temporary folders, so a test starts without a cache and
// leaves the user's own files alone. The folders are declared before the variables because members
// are built in that order and the variables take their paths from them.
class ColourTable : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fixed count makes the split into ranges the same on every machine: eight processors
        // give ranges of 32 red values. The setting is static and outlives the test, which is why
        // TearDown puts it back to 0.
        global_lut_t::set_processor_count(8);
    }
    void TearDown() override
    {
        global_lut_t::set_processor_count(0);
    }
    std::string CachePath() const
    {
        return base.Folder() + "Quenlodyne/Korva/global_lut.dat";
    }
    korvatest::CTempFolder base{"trelm-lut"};
    korvatest::CTempFolder registry{"trelm-lut-registry"};
    korvatest::CScopedEnvironment registryDir{"KORVA_REGISTRY_DIR", registry.Path().string()};
    korvatest::CScopedEnvironment confBase{"KORVA_USER_CONF_BASE", base.Path().string()};
};
} // namespace

TEST_F(ColourTable, ComputesTheDefinitionAndTheNextObjectLoadsIt)
{
    {
        global_lut_t lut;
        // The constructor itself looks for a cache; in a fresh folder it finds none and the table
        // stays null until init.
        EXPECT_EQ(lut.table(), nullptr);
        lut.init(kDefinition);
        ASSERT_NE(lut.table(), nullptr);
        lut_entry_t* computed = lut.table();
        lut.init(kDefinition); // the same definition: nothing to do
        EXPECT_EQ(lut.table(), computed);
        // The file written as the workers went is in place, and nothing else is left beside it.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(base.Folder() + "Quenlodyne/Korva"))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"global_lut.dat"});
    }
    std::string definitionFile = base.Folder() + "definition.txt";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before Python opens it.
    std::ofstream(definitionFile) << w2mb(kDefinition);
    // The script expects three 4096-byte definition blocks and 2^24 entries of 4 bytes: 12288 +
    // 67108864 = 67121152. It prints "ok" only after all its assertions have held.
    EXPECT_EQ(trelmtest::Python(base, kCheck, {CachePath(), definitionFile}), "ok\n");

    global_lut_t loaded;
    // No init has run on this object, so the table and the definition can only come from the cache
    // file.
    ASSERT_NE(loaded.table(), nullptr);
    EXPECT_EQ(loaded.definition(), kDefinition);
    lut_entry_t* table = loaded.table();
    loaded.init(kDefinition);
    EXPECT_EQ(loaded.table(), table); // loaded, not computed
    // An entry's index is red + 256 * green + 65536 * blue. Red 10 gives 255 - 10 = 245; below,
    // green 101 gives 50.5, truncated to 50, and blue 171 gives 256.5, clamped to 255.
    EXPECT_EQ(table[10 + 256 * 100 + 65536 * 200].r, 245);
    EXPECT_EQ(table[10 + 256 * 101 + 65536 * 200].g, 50);
    EXPECT_EQ(table[10 + 256 * 101 + 65536 * 171].b, 255);
}

TEST_F(ColourTable, ATruncatedOrAlteredCacheIsIgnoredAndRecomputed)
{
    {
        global_lut_t lut;
        lut.init(kDefinition);
    }
    std::string good = trelmtest::ReadFile(CachePath());
    ASSERT_EQ(good.size(), global_lut_t::file_size);
    std::string altered = good;
    // Byte 4099 is the fourth of the second block. The size stays right, so only comparing the
    // blocks with each other can reveal the change; the other bad file is one byte short.
    altered[4096 + 3] ^= 1; // the second definition block differs
    for (const std::string& bad : {good.substr(0, good.size() - 1), altered})
    {
        std::ofstream(CachePath(), std::ios::binary | std::ios::trunc) << bad;
        global_lut_t lut;
        EXPECT_EQ(lut.table(), nullptr);
        lut.init(kDefinition);
        ASSERT_NE(lut.table(), nullptr);
        // Recomputing has to replace the bad file with one that is identical byte for byte, so the
        // result may not depend on the order in which the workers finish.
        EXPECT_EQ(trelmtest::ReadFile(CachePath()), good);
    }
}

TEST_F(ColourTable, CommentsLineEndsSpacesAndColonsDoNotChangeTheResult)
{
    global_lut_t lut;
    // Carriage returns, an empty line, a comment, spaces around names and a colon inside "G:z"
    // must all drop out, leaving the identity. The extra variable Xx must not stop the table from
    // being built.
    lut.init(L"\r\n; identity\r\n  Rz : Ri \r\nGz:Gi\n\nBz: Bi\nRt: Rz\nGt: G:z\nBt: Bz\n"
             L"Ro: Rt\nGo: Gt\nBo: Bt\nXx: 17\n");
    ASSERT_NE(lut.table(), nullptr);
    // With the identity, an entry repeats the bytes of its index: 0x123456 holds red 0x56, green
    // 0x34 and blue 0x12.
    for (unsigned index : {0u, 1u, 0x123456u, 0xFFFFFFu, 0x80FF01u})
    {
        lut_entry_t e = lut.table()[index];
        EXPECT_EQ(e.r, index & 255);
        EXPECT_EQ(e.g, (index >> 8) & 255);
        EXPECT_EQ(e.b, index >> 16);
        EXPECT_EQ(e.unused, 0);
    }
}

TEST_F(ColourTable, AMissingOrUnparsableExpressionLeavesNoTable)
{
    struct Case
    {
        std::wstring definition;
        std::string message;
    } cases[] = {
        {L"Rz: Ri\nGz: Gi\nBz: Bi\nRt: Rz\nGt: Gz\nBt: Bz\nRo: Rt\nGo: Gt\n",
         "[trelm] Variable Bo is missing in definition.\n"},
        {L"Rz: Ri\nGz: Gi\nBz: Bi\nRt: Rz\nGt: Gz+\nBt: Bz\nRo: Rt\nGo: Gt\nBo: Bt\n",
         "[trelm] Coulnd't parse term for 'Gt'\n"},
    };
    global_lut_t lut;
    // A valid definition comes first, so that there is a table to lose. Each failing init then has
    // to drop that table while definition() still returns the last one that worked.
    lut.init(kDefinition);
    for (const Case& c : cases)
    {
        testing::internal::CaptureStdout();
        lut.init(c.definition);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_EQ(lut.table(), nullptr);
        EXPECT_EQ(lut.definition(), kDefinition);
    }
}

TEST_F(ColourTable, ANumberWithADecimalPointReadsAsSuch)
{
    global_lut_t lut;
    lut.init(L"Rz: Ri\nGz: Gi\nBz: Bi\nRt: Rz\nGt: Gz\nBt: Bz\nRo: Rt*0.25\nGo: Gt\nBo: Bt\n");
    ASSERT_NE(lut.table(), nullptr);
    // 200 * 0.25 is 50; if the number were read only up to its point, the factor would be 0 and so
    // would the entry.
    EXPECT_EQ(lut.table()[200].r, 50);
}

// A process that crashed while it wrote the cache left its temporary "<cache>.~PID.tmp" beside it: the next reading
// or writing of the cache removes it. The temporary of a live process is that process's cache being written and
// stays, and so does one written to within the last minutes.
TEST_F(ColourTable, TemporariesOfEndedWritersGoWhenTheCacheIsReadOrWritten)
{
    // The child exits at once and waitpid reaps it, so the returned id belongs to a process that
    // has ended. A failed fork or wait gives -1, which the assertions below catch. _exit keeps the
    // child from running the parent's exit handlers or flushing its copied buffers.
    const auto ended_process = [] {
        const pid_t pid = fork();
        if (pid == 0)
            _exit(0);
        return pid > 0 && waitpid(pid, nullptr, 0) == pid ? pid : -1;
    };
    const pid_t gone = ended_process(), other = ended_process();
    ASSERT_GT(gone, 0);
    ASSERT_GT(other, 0);
    const auto temporary = [&](pid_t pid) { return CachePath() + ".~" + std::to_string(pid) + ".tmp"; };
    // The parent process is sure to be another one that is still running. The busy file has an
    // ended writer but keeps its fresh time, so only its age can save it.
    const std::string ended = temporary(gone), live = temporary(getppid()), busy = temporary(other);
    const auto leave = [&] {
        for (const std::string& path : {ended, live, busy})
            std::ofstream(path, std::ios::binary) << std::string(4096, 'x');
        const auto hourAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
        std::filesystem::last_write_time(ended, hourAgo);
        std::filesystem::last_write_time(live, hourAgo);
    };
    for (const bool written : {false, true})
    {
        SCOPED_TRACE(written ? "written" : "read");
        // Nothing has written a cache yet, and an ofstream does not create folders.
        std::filesystem::create_directories(base.Folder() + "Quenlodyne/Korva");
        if (!written)
            leave();
        global_lut_t lut;
        if (written)
        {
            // Here the files appear after the constructor has done its reading, so only the
            // writing in init can remove the ended one.
            leave();
            lut.init(kDefinition);
            ASSERT_NE(lut.table(), nullptr);
        }
        EXPECT_FALSE(std::filesystem::exists(ended));
        EXPECT_TRUE(std::filesystem::exists(live));
        EXPECT_TRUE(std::filesystem::exists(busy));
        std::filesystem::remove(live);
        std::filesystem::remove(busy);
    }
}

TEST(ColourTableRanges, WorkersSplitTheRedValues)
{
    // The 256 red values are cut into equal ranges whose length is a power of two. Three
    // processors get four ranges of 64, and five to seven still get four; eight or sixteen get
    // eight ranges of 32. Zero or a negative count gives one range with all the values.
    struct
    {
        int processors;
        unsigned length;
    } cases[] = {{1, 256}, {2, 128}, {3, 64},  {4, 64},  {5, 64},  {6, 64},
                 {7, 64},  {8, 32},  {16, 32}, {0, 256}, {-3, 256}};
    for (const auto& c : cases)
        EXPECT_EQ(global_lut_t::range_length(c.processors), c.length) << c.processors;
}
