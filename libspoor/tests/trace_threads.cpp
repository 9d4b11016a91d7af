// Several threads tracing at once, through one shared tracer and through tracers of their own: every line
// reaches the sink and the file whole, with its header right before it.
#include "support/trace_support.h"

#include "TempFolder.h"

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace spoortest;

TEST_F(TraceTest, ConcurrentLinesStayWholeInSinkAndFile)
{
    korvatest::CTempFolder temp("spoor-threads");
    const std::string path = (temp.Path() / "trace.txt").string();
    trace_t::SetMessageSink(RecordingSink);
    trace_t::SetMessageFile(path.c_str());
    trace_t::SetTraceLevel(1);

    constexpr int kThreads = 8;
    constexpr int kLines = 150;
    trace_t shared("shared", true);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &shared] {
            trace_t own(("own" + std::to_string(t)).c_str(), true);
            trace_t& tracer = t % 2 == 0 ? shared : own; // the shared one has one message buffer for all
            // Lines long enough that an unlocked write would tear them.
            const std::string filler(300 + 50 * t, static_cast<char>('a' + t));
            for (int n = 0; n < kLines; ++n)
            {
                if (n % 2 == 0)
                    tracer("T%d L%d %s\n", t, n, filler.c_str());
                else
                    tracer(1, "T%d L%d %s\n", t, n, filler.c_str());
            }
        });
    for (std::thread& th : threads)
        th.join();
    trace_t::SetMessageSink(nullptr);
    trace_t::SetMessageFile(nullptr);

    auto checkMessage = [&](const std::string& header, const std::string& text, std::set<std::pair<int, int>>& seen) {
        Header h;
        ASSERT_TRUE(ParseHeader(header, h)) << header;
        ASSERT_EQ(h.length, header.size()) << header;
        int t = -1, n = -1, used = 0;
        ASSERT_EQ(std::sscanf(text.c_str(), "T%d L%d %n", &t, &n, &used), 2) << text.substr(0, 80);
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(h.name, t % 2 == 0 ? std::string("shared") : "own" + std::to_string(t));
        EXPECT_EQ(text.substr(used), std::string(300 + 50 * t, static_cast<char>('a' + t)) + "\n");
        EXPECT_TRUE(seen.insert({t, n}).second) << "line seen twice: T" << t << " L" << n;
    };

    // Sink: header and message in pairs, in the same order.
    const std::vector<std::string> texts = SinkTexts();
    ASSERT_EQ(texts.size(), size_t(2 * kThreads * kLines));
    std::set<std::pair<int, int>> seenSink;
    for (size_t i = 0; i < texts.size(); i += 2)
        checkMessage(texts[i], texts[i + 1], seenSink);
    EXPECT_EQ(seenSink.size(), size_t(kThreads * kLines));

    // File: the same lines, each header directly followed by its message.
    const std::string file = ReadFile(path);
    std::set<std::pair<int, int>> seenFile;
    size_t pos = 0;
    while (pos < file.size())
    {
        const size_t end = file.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        const std::string line = file.substr(pos, end + 1 - pos);
        Header h;
        ASSERT_TRUE(ParseHeader(line, h)) << line.substr(0, 80);
        checkMessage(line.substr(0, h.length), line.substr(h.length), seenFile);
        pos = end + 1;
    }
    EXPECT_EQ(seenFile.size(), size_t(kThreads * kLines));
}

TEST_F(TraceTest, LevelChangesWhileTracingAreSafe)
{
    // TraceLevel is read without the lock; change it from another thread while lines are written.
    trace_t tracer("lvl", true);
    trace_t::SetMessageSink(RecordingSink);
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        for (int i = 0; !stop.load(); ++i)
            trace_t::SetTraceLevel(i % 2);
    });
    for (int n = 0; n < 2000; ++n)
        tracer(1, "n%d", n);
    stop = true;
    changer.join();
    const std::vector<std::string> texts = SinkTexts();
    ASSERT_EQ(texts.size() % 2, 0u);
    for (size_t i = 1; i < texts.size(); i += 2)
        EXPECT_EQ(texts[i][0], 'n');
}
