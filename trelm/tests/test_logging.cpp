// The processor log: levels, the sink, the debug output and the line length.
#include "logging.h"

#include "ThreadTesting.h"
#include "support/collecting_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace
{
class ProcessorLog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TRACE_LEVEL_VAR = 0;
        set_log_sink(&sink);
    }
    void TearDown() override
    {
        // The log keeps a pointer to a member of this fixture, so it has to be cleared before the
        // sink is destroyed.
        set_log_sink(nullptr);
        TRACE_LEVEL_VAR = 0;
    }
    trelmtest::CollectingSink sink;
    korvatest::CDebugCapture debug;
};
} // namespace

TEST_F(ProcessorLog, LevelDecidesWhetherSinkAndDebugOutputGetTheLine)
{
    Printf("[trelm] debug line\n");
    ASSERT_EQ(sink.Lines().size(), 1u);
    EXPECT_EQ(sink.Lines()[0], "[trelm] debug line\n");
    EXPECT_TRUE(debug.OneContains("[trelm] debug line\n"));

    // The threshold is inclusive: at 2, a line of level 1 and one without a level are dropped,
    // while a line of level 2 passes.
    TRACE_LEVEL_VAR = 2;
    Printf(L"[trelm] hidden %d\n", 1);
    Printf(1, "[trelm] hidden too\n");
    EXPECT_EQ(sink.Lines().size(), 1u);
    EXPECT_FALSE(debug.Contains("hidden"));

    Printf(2, "[trelm] warning %s at %d\n", "here", 42);
    ASSERT_EQ(sink.Lines().size(), 2u);
    EXPECT_EQ(sink.Lines()[1], "[trelm] warning here at 42\n");
    EXPECT_TRUE(debug.OneContains("[trelm] warning here at 42\n"));
}

TEST_F(ProcessorLog, WideFormatTakesNarrowStringArguments)
{
    // Standard C takes %s in a wide format as a narrow string, whereas Microsoft's runtime takes
    // it as a wide one; the log must follow the former.
    Printf(L"[trelm] Couldn't open .geo file %s\n", "/x/brisko.geo");
    ASSERT_EQ(sink.Lines().size(), 1u);
    EXPECT_EQ(sink.Lines()[0], "[trelm] Couldn't open .geo file /x/brisko.geo\n");
}

TEST_F(ProcessorLog, NullSinkSilencesEverything)
{
    set_log_sink(nullptr);
    // Level 3 is well above the threshold of 0, so only the missing sink can silence this line, in
    // the debug output too.
    Printf(3, "[trelm] error nobody hears\n");
    EXPECT_TRUE(sink.Lines().empty());
    EXPECT_FALSE(debug.Contains("nobody hears"));
}

TEST_F(ProcessorLog, LongLinesAreCutTo8191Characters)
{
    std::string big(10000, 'a');
    Printf("%s", big.c_str());
    std::wstring wideBig(10000, L'b');
    Printf(L"%ls", wideBig.c_str());
    // Overlong text is shortened rather than dropped, for narrow and wide formats alike.
    ASSERT_EQ(sink.Lines().size(), 2u);
    EXPECT_EQ(sink.Lines()[0], std::string(8191, 'a'));
    EXPECT_EQ(sink.Lines()[1], std::string(8191, 'b'));
}

TEST_F(ProcessorLog, LinesFromManyThreadsNeverInterleave)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // %03d pads the counter, so all lines have the same length and a torn or merged one
            // shows up by its size.
            for (int i = 0; i < 200; ++i)
                Printf(1, "[trelm] thread %d line %03d end\n", t, i);
        });
    // The sink is read only after the joins, when all 800 lines have been written.
    for (auto& t : threads)
        t.join();
    ASSERT_EQ(sink.Lines().size(), 800u);
    for (const auto& line : sink.Lines())
        EXPECT_EQ(line.size(), std::string("[trelm] thread 0 line 000 end\n").size()) << line;
}

TEST(ProcessorLogConversion, FconvNarrowsInPlace)
{
    // The array is writable because the narrow text replaces the wide text in the same storage.
    // Left unconverted on a little-endian machine, its bytes would read as just "a".
    wchar_t text[] = L"abc";
    _fconv(text);
    EXPECT_STREQ(reinterpret_cast<const char*>(text), "abc");
}
