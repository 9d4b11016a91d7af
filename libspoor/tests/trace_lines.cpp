// Tracer lines: header format and interval, level filter, sink and file output, cut messages, names, and the
// file path setting.
#include "support/trace_support.h"

#include "TempFolder.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace spoortest;
namespace fs = std::filesystem;

namespace
{
class TraceLineTest : public TraceTest
{
protected:
    korvatest::CTempFolder m_temp{"spoor-lines"};
    const std::string m_file = (m_temp.Path() / "trace.txt").string();
};
} // namespace

TEST_F(TraceLineTest, HeaderShowsNameAndZeroPaddedMillisecondsSincePreviousLine)
{
    // Offsets of LastTime behind the clock; 0 is also the state at load (LastTime 0 against a clock near 0
    // is the same case as any other: the interval is the clock minus LastTime).
    const std::vector<uint32_t> offsets = {0, 42, 999999, 1234567, 0x7fffffffu, 0x80000005u};
    trace_t tracer("calib", true);
    trace_t::SetMessageSink(RecordingSink);
    for (uint32_t offset : offsets)
    {
        SCOPED_TRACE(offset);
        g_sinkTexts.clear();
        const uint32_t before = timeGetTime();
        trace_t::LastTime = before - offset;
        tracer("value %d\n", 7);
        const uint32_t after = timeGetTime();

        const std::vector<std::string> texts = SinkTexts();
        ASSERT_EQ(texts.size(), 2u);
        Header h;
        ASSERT_TRUE(ParseHeader(texts[0], h)) << texts[0];
        EXPECT_EQ(h.length, texts[0].size()) << "header is a separate sink call";
        EXPECT_EQ(h.name, "calib");
        EXPECT_LE(h.interval - offset, after - before); // unsigned: also catches an interval below offset
        // Exactly the printed form: signed decimal, at least six digits with leading zeros.
        char expected[64];
        std::snprintf(expected, sizeof expected, "[calib,%6.6d]", static_cast<int>(static_cast<int32_t>(h.interval)));
        EXPECT_EQ(texts[0], expected);
        EXPECT_EQ(texts[1], "value 7\n");
        EXPECT_LE(trace_t::LastTime - before, after - before);
    }
}

TEST_F(TraceLineTest, FirstLineAfterLoadShowsTheClockItself)
{
    trace_t::LastTime = 0; // as at load
    trace_t tracer("first", true);
    trace_t::SetMessageSink(RecordingSink);
    const uint32_t before = timeGetTime();
    tracer("x");
    const uint32_t after = timeGetTime();
    Header h;
    ASSERT_TRUE(ParseHeader(SinkTexts().at(0), h));
    EXPECT_GE(h.interval, before);
    EXPECT_LE(h.interval, after);
}

TEST_F(TraceLineTest, IntervalCountsFromThePreviousLineOfAnyTracer)
{
    trace_t a("a", true), b("b", true);
    trace_t::SetMessageSink(RecordingSink);
    b("one");
    Sleep(50); // so an interval measured from b's own line would be visibly larger
    a("two");
    const uint32_t lastOfA = trace_t::LastTime;
    g_sinkTexts.clear();
    const uint32_t before = timeGetTime();
    b("three");
    const uint32_t after = timeGetTime();
    Header h;
    ASSERT_TRUE(ParseHeader(SinkTexts().at(0), h));
    EXPECT_EQ(h.name, "b");
    EXPECT_GE(h.interval, before - lastOfA);
    EXPECT_LE(h.interval, after - lastOfA);
}

TEST_F(TraceLineTest, LevelledCallPassesUpToTheTraceLevelOnly)
{
    struct Case
    {
        int traceLevel;
        int level;
        bool passes;
    };
    const std::vector<Case> cases = {
        {0, 1, false}, {0, 0, true}, {0, -3, true}, {2, 2, true}, {2, 3, false}, {-1, 0, false}, {-1, -1, true},
    };
    trace_t tracer("lvl", false); // the levelled call sends the header regardless of the flag
    trace_t::SetMessageSink(RecordingSink);
    trace_t::SetMessageFile(m_file.c_str());
    int previous = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "TraceLevel " << c.traceLevel << " level " << c.level);
        EXPECT_EQ(trace_t::SetTraceLevel(c.traceLevel), previous);
        previous = c.traceLevel;
        g_sinkTexts.clear();
        fs::remove(m_file);
        trace_t::LastTime = 12345;

        tracer(c.level, "msg %s", "here");

        const std::vector<std::string> texts = SinkTexts();
        if (!c.passes)
        {
            EXPECT_TRUE(texts.empty());
            EXPECT_FALSE(fs::exists(m_file));
            EXPECT_EQ(trace_t::LastTime, 12345u) << "a dropped line leaves the clock bookkeeping alone";
            continue;
        }
        ASSERT_EQ(texts.size(), 2u);
        Header h;
        EXPECT_TRUE(ParseHeader(texts[0], h));
        EXPECT_EQ(texts[1], "msg here");
        EXPECT_EQ(ReadFile(m_file), texts[0] + texts[1]);
    }
}

TEST_F(TraceLineTest, PlainCallSendsHeaderToSinkOnlyWithHeaderFlagButFileAlways)
{
    for (bool flag : {false, true})
    {
        SCOPED_TRACE(flag);
        g_sinkTexts.clear();
        fs::remove(m_file);
        trace_t tracer("plain", flag);
        trace_t::SetMessageSink(RecordingSink);
        trace_t::SetMessageFile(m_file.c_str());
        tracer(1000, "levelled call is filtered out");
        tracer("a %d;", 1);
        tracer("b");

        const std::vector<std::string> texts = SinkTexts();
        const std::string file = ReadFile(m_file);
        // The file: header then message per line, appended, no separator or newline added.
        const size_t second = file.find("[plain,", 1);
        ASSERT_NE(second, std::string::npos) << file;
        EXPECT_TRUE(IsLine(file.substr(0, second), "plain", "a 1;")) << file;
        EXPECT_TRUE(IsLine(file.substr(second), "plain", "b")) << file;
        if (!flag)
        {
            EXPECT_EQ(texts, (std::vector<std::string>{"a 1;", "b"}));
            continue;
        }
        ASSERT_EQ(texts.size(), 4u);
        EXPECT_EQ(texts[1], "a 1;");
        EXPECT_EQ(texts[3], "b");
        EXPECT_EQ(texts[0] + texts[1] + texts[2] + texts[3], file);
    }
}

TEST_F(TraceLineTest, PercentSignsInTheMessageReachSinkAndFileUnchanged)
{
    trace_t tracer("pct", true);
    trace_t::SetMessageSink(RecordingSink);
    trace_t::SetMessageFile(m_file.c_str());
    tracer("100%% done, arg %s\n", "%s%n%d%%");
    const std::string expected = "100% done, arg %s%n%d%%\n";
    EXPECT_EQ(SinkTexts().at(1), expected);
    const std::string file = ReadFile(m_file);
    ASSERT_GE(file.size(), expected.size());
    EXPECT_EQ(file.substr(file.size() - expected.size()), expected);
}

TEST_F(TraceLineTest, WithoutSinkOrFileTheLineIsDroppedButTheClockIsKept)
{
    trace_t tracer("none", true);
    trace_t::LastTime = 0;
    const uint32_t before = timeGetTime();
    tracer("dropped %d", 1);
    EXPECT_GE(trace_t::LastTime, before);
    EXPECT_TRUE(SinkTexts().empty());
    EXPECT_EQ(trace_t::GetMessageSink(), nullptr);
}

TEST_F(TraceLineTest, FileThatCannotBeOpenedIsSkippedAndTriedAgainNextLine)
{
    const fs::path dir = m_temp.Path() / "later";
    const std::string path = korvatest::Backslashed((dir / "t.log").string()); // the Windows form works too
    trace_t tracer("retry", true);
    trace_t::SetMessageSink(RecordingSink);
    trace_t::SetMessageFile(path.c_str());
    tracer("lost\n");
    EXPECT_EQ(SinkTexts().size(), 2u) << "the sink still gets the line";
    fs::create_directory(dir);
    tracer("kept\n");
    const std::string file = ReadFile((dir / "t.log").string());
    Header h;
    ASSERT_TRUE(ParseHeader(file, h)) << file;
    EXPECT_EQ(file.substr(h.length), "kept\n");
}

TEST_F(TraceLineTest, LongMessagesAreCutAt8191Characters)
{
    trace_t tracer("long", true);
    trace_t::SetMessageSink(RecordingSink);
    trace_t::SetMessageFile(m_file.c_str());
    for (size_t n : {size_t(0), size_t(8190), size_t(8191), size_t(8192), size_t(20000)})
    {
        SCOPED_TRACE(n);
        g_sinkTexts.clear();
        fs::remove(m_file);
        std::string text(n, 'x');
        for (size_t i = 0; i < n; i += 97)
            text[i] = static_cast<char>('a' + (i / 97) % 26); // so a shifted or stale copy shows
        // Through an argument and through the format itself (which grows as it is expanded).
        tracer("%s", text.c_str());
        tracer(0, "%s%s", text.c_str(), text.c_str());
        const std::vector<std::string> texts = SinkTexts();
        ASSERT_EQ(texts.size(), 4u);
        const std::string once = text.substr(0, 8191);
        const std::string twice = (text + text).substr(0, 8191);
        EXPECT_EQ(texts[1], once);
        EXPECT_EQ(texts[3], twice);
        EXPECT_EQ(ReadFile(m_file), texts[0] + once + texts[2] + twice);
    }
}

TEST_F(TraceLineTest, SourceNamesAreCutTo31CharactersAndDefaultToUnknownSource)
{
    const std::string forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    const std::string thirtyOne = forty.substr(0, 31);
    struct Case
    {
        const char* name; // null: the unnamed constructor
        bool named;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {nullptr, false, "UnknownSource"}, {nullptr, true, "UnknownSource"},
        {"calib", true, "calib"},          {"", true, ""},
        {forty.c_str(), true, thirtyOne},  {thirtyOne.c_str(), true, thirtyOne},
    };
    trace_t::SetMessageSink(RecordingSink);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expected);
        g_sinkTexts.clear();
        {
            std::unique_ptr<trace_t> tracer(c.named ? new trace_t(c.name, true) : new trace_t(true));
            (*tracer)("m");
        }
        Header h;
        ASSERT_TRUE(ParseHeader(SinkTexts().at(0), h));
        EXPECT_EQ(h.name, c.expected);
    }
}

TEST_F(TraceLineTest, FilePathIsKeptAsACopyAndNullStopsFileOutput)
{
    trace_t tracer("path", true);
    {
        std::string path = m_file;
        trace_t::SetMessageFile(path.c_str());
        path.assign(200, 'z'); // the caller's text changes and goes away
    }
    tracer("one\n");
    EXPECT_NE(ReadFile(m_file).find("one\n"), std::string::npos);

    trace_t::SetMessageFile(trace_t::File); // setting the current value again keeps it
    ASSERT_NE(trace_t::File, nullptr);
    EXPECT_EQ(std::string(trace_t::File), m_file);

    trace_t::SetMessageFile(nullptr);
    EXPECT_EQ(trace_t::File, nullptr);
    fs::remove(m_file);
    tracer("two\n");
    EXPECT_FALSE(fs::exists(m_file));

    // A path beyond the system's limit cannot be opened; it stops file output instead of being cut.
    const std::string huge = m_temp.Folder() + std::string(70000, 'p');
    trace_t::SetMessageFile(huge.c_str());
    EXPECT_EQ(trace_t::File, nullptr);
    tracer("three\n");
}

TEST_F(TraceLineTest, NullFormatGivesAnEmptyMessage)
{
    trace_t tracer("nul", true);
    trace_t::SetMessageSink(RecordingSink);
    // Called through a member pointer, which the compiler's format checks do not follow: a null format is
    // the point of this test.
    void (trace_t::*print)(char const*, ...) = &trace_t::operator();
    (tracer.*print)(nullptr);
    const std::vector<std::string> texts = SinkTexts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1], "");
}

namespace
{
trace_t* g_nested = nullptr;
void TracingSink(char const* text)
{
    RecordingSink(text);
    (*g_nested)("nested %s", "line"); // not allowed; must not disturb the line being sent
}
} // namespace

TEST_F(TraceLineTest, ASinkThatTracesDoesNotCorruptTheLineBeingSent)
{
    trace_t outer("outer", true);
    g_nested = &outer; // the same tracer: its message buffer is the one being sent
    trace_t::SetMessageSink(TracingSink);
    trace_t::SetMessageFile(m_file.c_str());
    outer("outer %d\n", 1);
    trace_t::SetMessageSink(nullptr);
    const std::vector<std::string> texts = SinkTexts();
    ASSERT_EQ(texts.size(), 2u);
    Header h;
    ASSERT_TRUE(ParseHeader(texts[0], h));
    EXPECT_EQ(h.name, "outer");
    EXPECT_EQ(texts[1], "outer 1\n");
    EXPECT_EQ(ReadFile(m_file), texts[0] + texts[1]);

    // The tracer still works normally afterwards.
    trace_t::SetMessageSink(RecordingSink);
    outer("after");
    EXPECT_EQ(SinkTexts().back(), "after");
}

namespace
{
std::vector<std::string> g_debugTexts;
void DebugCapture(const char* text, void*)
{
    g_debugTexts.emplace_back(text);
}
} // namespace

TEST_F(TraceLineTest, DefaultSinkWritesToTheDebugOutput)
{
    winshim::SetDebugSink(DebugCapture, nullptr);
    trace_t::SetMessageSink(DefaultSink);
    EXPECT_EQ(trace_t::GetMessageSink(), &DefaultSink);
    trace_t tracer("dbg", true);
    tracer("to debug\n");
    DefaultSink(nullptr);
    winshim::SetDebugSink(nullptr, nullptr);
    ASSERT_EQ(g_debugTexts.size(), 2u);
    Header h;
    EXPECT_TRUE(ParseHeader(g_debugTexts[0], h));
    EXPECT_EQ(g_debugTexts[1], "to debug\n");
}
