// The joining of two SCUs' lines, fed by two links whose buffer queues the test fills: both cameras are rendered
// from one scene (the left one mirrored, both cut beyond the seam, their lines offset in scan direction), and the
// joined lines must be that scene's region of interest byte for byte, with zeros where a delayed side has no line
// yet. Joins into an image, into the joiner's own queue and into merged live frames; the refusals; stopping.
#include "scanner/LineConcat.h"

#include "scu/BufferQueue.h"
#include "support/FakeScu.h"
#include "support/TestScanner.h"

#include <ParamName.h>
#include <TestLogSink.h>
#include <ThreadTesting.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

using namespace korva;
using korva_test::CFakeScu;
using korva_test::CTestScanner;
using Bytes = std::vector<uint8_t>;

namespace
{
// A link whose image buffers come from the test: count buffers of size bytes, filled by Feed.
class CQueueScu : public CFakeScu
{
public:
    CQueueScu(size_t size, int count) : m_Queue(size, count), m_nSize(size)
    {
    }
    CVarBuffer* GetFilledBuffer() override
    {
        return m_Queue.GetFilledBuffer();
    }
    CBufferQueue* GetBufferQueue() override
    {
        return &m_Queue;
    }
    void PutProcessedBuffer(CVarBuffer* buffer) override
    {
        m_Queue.PutEmpty(buffer);
    }
    // The bytes in buffers of the queue's size (the last one shorter), each announced once it is queued; the
    // buffers whose index is in replaced carry the replacement flag. False when no empty buffer came in time.
    bool Feed(const Bytes& bytes, const std::function<void()>& announce, const std::vector<size_t>& replaced = {})
    {
        for (size_t at = 0, index = 0; at < bytes.size(); at += m_nSize, ++index)
        {
            CVarBuffer* b = nullptr;
            if (!korvatest::Eventually([&] { return (b = m_Queue.GetEmptyBuffer()) != nullptr; }))
                return false;
            b->Append(bytes.data() + at, std::min(m_nSize, bytes.size() - at));
            b->SetDataValid(std::find(replaced.begin(), replaced.end(), index) != replaced.end());
            m_Queue.PutFilled(b);
            announce();
        }
        return true;
    }
    // Every buffer is back in the queue (none held by the joiner).
    bool AllHome()
    {
        return m_Queue.BuffersHome() == m_Queue.GetCount();
    }
    bool Drained()
    {
        CVarBuffer* b = m_Queue.GetFilledBuffer();
        if (b == nullptr)
            return true;
        m_Queue.PutFilled(b); // the order of the rest does not matter to the caller
        return false;
    }

private:
    CBufferQueue m_Queue;
    size_t m_nSize;
};

// The stream processor as the joiner meets it: told of every joined buffer.
class CCountingProcessor : public i_stream_processor
{
public:
    std::atomic<int> nNewBuffers{0};
    int init_zarvowrap(char const*) override
    {
        return 0;
    }
    int set_config(process_config const&) override
    {
        return 0;
    }
    int set_config(char const*) override
    {
        return TRELM_NOT_SUPPORTED;
    }
    int get_config(process_config&) const override
    {
        return 0;
    }
    int get_config(char const**) const override
    {
        return TRELM_NOT_CONFIGURED;
    }
    int get_status(unsigned int& state) const override
    {
        state = TRELM_IDLE;
        return 0;
    }
    int get_required_raw_area(RECT&) const override
    {
        return TRELM_NOT_CONFIGURED;
    }
    int start_processing(unsigned char*, unsigned int, int, double const&, int) override
    {
        return 0;
    }
    int get_dest_image_data(unsigned int&, unsigned int&, unsigned int&, unsigned int&) const override
    {
        return TRELM_NOT_CONFIGURED;
    }
    int stop_processing() override
    {
        return 0;
    }
    int on_new_buffer() override
    {
        ++nNewBuffers;
        return 0;
    }
    int set_processor_priority(int) override
    {
        return 0;
    }
    int compute_stitchadapt(IMG const&, SEAM_PATTERN_POS&, int) override
    {
        return TRELM_NO_STITCH;
    }
    int restore_stitchadapt(SEAM_PATTERN_POS const&) override
    {
        return TRELM_NO_STITCH;
    }
    int pp_usm(unsigned char*, int, int, int) override
    {
        return 0;
    }
    int pp_color_conversion(unsigned char*, int, int, int) override
    {
        return 0;
    }
};

class CLiveCompletion : public ICompletionEvent
{
public:
    std::atomic<int> nLiveImages{0};
    void ProcessComplete(PROCESS_ID, DWORD) override
    {
    }
    void ErrorEvent(PROCESS_ID, DWORD) override
    {
    }
    void LiveImageAvailable() override
    {
        ++nLiveImages;
    }
    void CalImageAvailable() override
    {
    }
};

// The geometry of a join, and the scene both cameras look at.
struct SGeometry
{
    int widthL = 0, offsetL = 0, seam = 0, widthR = 0, offsetR = 0, validR = 0, roiX = 0, roiWidth = 0, channels = 1,
        shift = 0;

    LINE_CONCAT_OPTS Options(CScanner* scanner, int task, int lines = 0) const
    {
        LINE_CONCAT_OPTS o;
        o.src_ln_width_L = widthL;
        o.src_offset_L = offsetL;
        o.seam_L = seam;
        o.src_ln_width_R = widthR;
        o.src_offset_R = offsetR;
        o.valid_width_R = validR;
        o.num_lines = lines;
        o.roi_x = roiX;
        o.roi_width = roiWidth;
        o.num_ch = channels;
        o.line_shift = shift;
        o.scanner = scanner;
        o.task = task;
        return o;
    }
    int ShiftL() const
    {
        return std::max(0, shift);
    }
    int ShiftR() const
    {
        return std::max(0, -shift);
    }
    // A byte of the scene at a line, a position across (joined pixels, 0 where the left camera's outer end plus
    // offsetL lies) and a channel; frame tells live frames apart.
    static uint8_t Scene(int line, int x, int c, int frame = 0)
    {
        const uint32_t h = uint32_t(line + 1) * 2654435761u ^ uint32_t(x + 10007) * 40503u ^ uint32_t(c) * 977u ^
                           uint32_t(frame) * 131071u;
        return static_cast<uint8_t>(h >> 13 ^ h);
    }
    // Where the seam lies across.
    int SeamX() const
    {
        return seam - offsetL;
    }
    // The left camera's stream: its lines show the scene shiftL lines ahead, mirrored, its outer end last.
    Bytes LeftStream(int lines, int frame = 0) const
    {
        Bytes s;
        for (int l = 0; l < lines; ++l)
            for (int k = 0; k < widthL; ++k)
                for (int c = 0; c < channels; ++c)
                    s.push_back(Scene(l + ShiftL(), widthL - 1 - offsetL - k, c, frame));
        return s;
    }
    // The right camera's stream: its first offsetR pixels lie before the seam.
    Bytes RightStream(int lines, int frame = 0) const
    {
        Bytes s;
        for (int l = 0; l < lines; ++l)
            for (int k = 0; k < widthR; ++k)
                for (int c = 0; c < channels; ++c)
                    s.push_back(Scene(l + ShiftR(), SeamX() + k - offsetR, c, frame));
        return s;
    }
    // The joined line y: the scene's region of interest, zero where the delayed camera has no line yet.
    Bytes Joined(int y, int frame = 0) const
    {
        Bytes line;
        for (int x = roiX; x < roiX + roiWidth; ++x)
        {
            const bool leftPart = x < SeamX();
            const bool missing = y < (leftPart ? ShiftL() : ShiftR());
            for (int c = 0; c < channels; ++c)
                line.push_back(missing ? 0 : Scene(y, x, c, frame));
        }
        return line;
    }
    Bytes JoinedLines(int lines) const
    {
        Bytes all;
        for (int y = 0; y < lines; ++y)
        {
            const Bytes line = Joined(y);
            all.insert(all.end(), line.begin(), line.end());
        }
        return all;
    }
    size_t LeftPartBytes() const
    {
        return static_cast<size_t>(SeamX() - roiX) * channels;
    }
    size_t LineBytes() const
    {
        return static_cast<size_t>(roiWidth) * channels;
    }
};

class LineConcat : public ::testing::Test
{
protected:
    LineConcat() : LineConcat(1000, 4)
    {
    }
    LineConcat(size_t scuBuffer, int scuBuffers) : scu0(scuBuffer, scuBuffers), scu1(scuBuffer, scuBuffers)
    {
        scanner.m_pScu0 = &scu0;
        scanner.m_pScu1 = &scu1;
        scanner.m_pProcessor = &processor;
        api.SetCallbacks(&completion, nullptr, nullptr);
    }
    ~LineConcat() override
    {
        concat.StopLineConcat();
        for (std::thread* t : {&feeder0, &feeder1})
            if (t->joinable())
                t->join();
    }

    // Feeds both cameras from their own threads, each buffer announced as the links do.
    void FeedBoth(Bytes left, Bytes right, std::vector<size_t> replacedLeft = {})
    {
        feeder0 = std::thread([this, right] { fed0 = scu0.Feed(right, [this] { concat.SignalNewBufferScu0(); }); });
        feeder1 = std::thread([this, left, replacedLeft] {
            fed1 = scu1.Feed(
                left, [this] { concat.SignalNewBufferScu1(); }, replacedLeft);
        });
    }
    void JoinFeeders()
    {
        feeder0.join();
        feeder1.join();
        EXPECT_TRUE(fed0);
        EXPECT_TRUE(fed1);
    }
    bool WaitIdle()
    {
        return korvatest::Eventually([&] { return concat.IsIdle() != FALSE; });
    }
    bool WaitComplete()
    {
        return WaitForSingleObject(scanner.m_hProcessingComplete, korvatest::kGuardMs) == WAIT_OBJECT_0;
    }

    CTestLogSink log;
    CLiveCompletion completion;
    CCountingProcessor processor;
    CScuControl api;
    CQueueScu scu0, scu1;
    CTestScanner scanner{&api, 15000};
    CLineConcat concat;
    std::thread feeder0, feeder1;
    std::atomic<bool> fed0{false}, fed1{false};
};

// ---- the joined lines ----

struct SJoinCase
{
    const char* name;
    SGeometry g;
    int lines;
    size_t scuBuffer;    // bytes of a link's buffer: neither lines nor pixels fit it evenly
    size_t concatBuffer; // task 2
};
void PrintTo(const SJoinCase& c, std::ostream* os)
{
    *os << c.name;
}

const SJoinCase kJoins[] = {
    // widthL offsetL seam widthR offsetR validR roiX roiWidth channels shift
    {"Grey", {100, 0, 80, 120, 10, 100, 30, 120, 1, 0}, 20, 333, 1000},
    {"ColourLeftDelayedTwoLines", {100, 0, 80, 120, 10, 100, 30, 120, 3, 2}, 17, 1000, 2000},
    {"ColourRightDelayedThreeLines", {64, 0, 50, 90, 4, 80, 10, 100, 3, -3}, 15, 700, 1500},
    {"OffsetAtTheOuterEnd", {100, 5, 80, 120, 10, 100, 20, 130, 3, 1}, 12, 997, 1000},
    {"RegionStartsAtTheSeam", {60, 0, 50, 80, 0, 80, 50, 60, 1, 0}, 9, 101, 500},
    {"RegionEndsAtTheSeam", {60, 0, 50, 80, 0, 80, 20, 30, 3, 0}, 9, 101, 500},
};

class JoinedLines : public LineConcat, public ::testing::WithParamInterface<SJoinCase>
{
protected:
    JoinedLines() : LineConcat(GetParam().scuBuffer, 3)
    {
    }
    // Only the lines the join reads are fed: afterwards both links have all their buffers back.
    void FeedTheLinesRead()
    {
        const SJoinCase& c = GetParam();
        FeedBoth(c.g.LeftStream(c.lines - c.g.ShiftL()), c.g.RightStream(c.lines - c.g.ShiftR()));
    }
};

TEST_P(JoinedLines, IntoAnImageAreTheScenesRegion)
{
    const SJoinCase& c = GetParam();
    // Lines 8 bytes wider than the region, their padding marked to show it stays untouched.
    const size_t pitch = c.g.LineBytes() + 8;
    Bytes image(pitch * c.lines, 0xA5);
    IMG dest{};
    dest.pImg = image.data();
    dest.width = c.g.roiWidth;
    dest.height = c.lines;
    dest.numColorChannels = c.g.channels;
    dest.pixelpitch = c.g.channels;
    dest.effLinePitch = static_cast<int>(pitch);
    LINE_CONCAT_OPTS o = c.g.Options(&scanner, CLineConcat::LC_TASK_DIRECT);
    ASSERT_NO_THROW(concat.SetupLineConcat(o));
    ResetEvent(scanner.m_hProcessingComplete);
    ASSERT_NO_THROW(concat.StartLineConcat(dest, 0));
    FeedTheLinesRead();
    ASSERT_TRUE(WaitComplete());
    JoinFeeders();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(concat.GetLastResult(), 0u);
    for (int y = 0; y < c.lines; ++y)
    {
        const Bytes line(image.begin() + y * pitch, image.begin() + y * pitch + c.g.LineBytes());
        ASSERT_EQ(line, c.g.Joined(y)) << "line " << y;
        ASSERT_EQ(Bytes(image.begin() + y * pitch + c.g.LineBytes(), image.begin() + (y + 1) * pitch), Bytes(8, 0xA5));
    }
    EXPECT_TRUE(scu0.AllHome());
    EXPECT_TRUE(scu1.AllHome());
}

TEST_P(JoinedLines, IntoTheOwnQueueAreTheScenesRegionInWholeParts)
{
    const SJoinCase& c = GetParam();
    LINE_CONCAT_OPTS o = c.g.Options(&scanner, CLineConcat::LC_TASK_STREAM, c.lines);
    o.ConcatBufferSize = c.concatBuffer;
    o.NumConcatBuf = 2; // the join waits for the consumer
    ASSERT_NO_THROW(concat.SetupLineConcat(o));
    IMG unused{};
    ASSERT_NO_THROW(concat.StartLineConcat(unused, 0));
    FeedTheLinesRead();

    // The stream processor's side: every joined buffer taken, kept and given back.
    Bytes joined;
    std::vector<size_t> sizes;
    CBufferQueue* queue = concat.GetConcatQueue();
    ASSERT_NE(queue, nullptr);
    const bool done = korvatest::Eventually([&] {
        const bool idle = concat.IsIdle() != FALSE;
        while (CVarBuffer* b = queue->GetFilledBuffer())
        {
            const uint8_t* p = static_cast<const uint8_t*>(b->Mem());
            joined.insert(joined.end(), p, p + b->GetCurrentSize());
            sizes.push_back(b->GetCurrentSize());
            EXPECT_FALSE(b->GetDataValid());
            queue->PutEmpty(b);
        }
        return idle;
    });
    ASSERT_TRUE(done);
    JoinFeeders();
    EXPECT_EQ(concat.GetLastResult(), 0u);
    EXPECT_EQ(joined, c.g.JoinedLines(c.lines));

    // Parts are never split: a buffer ends where a part ends, and it was closed because the next part did not fit.
    const size_t partL = c.g.LeftPartBytes(), line = c.g.LineBytes();
    size_t at = 0;
    for (size_t i = 0; i < sizes.size(); ++i)
    {
        at += sizes[i];
        EXPECT_TRUE(at % line == 0 || at % line == partL) << "buffer " << i << " ends inside a part";
        EXPECT_LE(sizes[i], c.concatBuffer);
        const size_t next = at % line == partL ? line - partL : partL;
        if (i + 1 < sizes.size())
        {
            EXPECT_GT(sizes[i] + next, c.concatBuffer) << "buffer " << i;
        }
    }
    // Every buffer with bytes was announced, the last one too.
    EXPECT_EQ(processor.nNewBuffers.load(),
              static_cast<int>(std::count_if(sizes.begin(), sizes.end(), [](size_t s) { return s > 0; })));
    EXPECT_TRUE(log.Contains("Line concat cpu time for scan "));
    EXPECT_TRUE(scu0.AllHome());
    EXPECT_TRUE(scu1.AllHome());
}

INSTANTIATE_TEST_SUITE_P(Joins, JoinedLines, ::testing::ValuesIn(kJoins), korvatest::CaseName());

// ---- clipping ----

TEST(LineConcatClipping, WorkedExampleInBytes)
{
    // Left line of 100 pixels, seam 80 from its outer end, region 30 ... 150: the left part is pixels 30 to 79 of
    // the outer side (50), beyond the seam 20 are skipped first; the right part 70 pixels after 10 skipped, 40
    // left over. Three bytes a pixel.
    const SGeometry g{100, 0, 80, 120, 10, 100, 30, 120, 3, 0};
    const CLineConcat::CLIPPING k = CLineConcat::CalcClippingPositions(g.Options(nullptr, 1));
    EXPECT_EQ(k.a, 90u);
    EXPECT_EQ(k.b, 60u);
    EXPECT_EQ(k.c, 150u);
    EXPECT_EQ(k.d, 30u);
    EXPECT_EQ(k.e, 120u);
    EXPECT_EQ(k.f, 210u);
}

struct SClipCase
{
    const char* name;
    SGeometry g;
    const char* text;
};
void PrintTo(const SClipCase& c, std::ostream* os)
{
    *os << c.name;
}

class ClippingRefusals : public ::testing::TestWithParam<SClipCase>
{
};

TEST_P(ClippingRefusals, AreTheirError)
{
    std::string text = "no error";
    try
    {
        CLineConcat::CalcClippingPositions(GetParam().g.Options(nullptr, 1));
    }
    catch (const CApiException& e)
    {
        text = std::to_string(e.Error()) + " " + e.what();
    }
    EXPECT_EQ(text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Regions, ClippingRefusals,
    ::testing::Values(
        SClipCase{
            "WhollyLeftOfTheSeam", {100, 0, 80, 120, 10, 100, 10, 60, 1, 0}, "14 LineConcat: Invalid line clipping"},
        SClipCase{
            "WhollyRightOfTheSeam", {100, 0, 80, 120, 10, 100, 81, 60, 1, 0}, "14 LineConcat: Invalid line clipping"},
        SClipCase{"BeyondTheValidPixels",
                  {100, 0, 80, 120, 10, 100, 30, 151, 1, 0},
                  "2 AOI is larger than available valid pixels"},
        SClipCase{
            "SeamBeyondTheLeftLine", {70, 0, 80, 120, 10, 100, 30, 120, 1, 0}, "14 LineConcat: Invalid line clipping"},
        SClipCase{"RightPartBeyondTheRightLine",
                  {100, 0, 80, 70, 10, 100, 30, 120, 1, 0},
                  "14 LineConcat: Invalid line clipping"},
        SClipCase{
            "OffsetPastTheSeam", {100, 60, 80, 120, 10, 100, 30, 120, 1, 0}, "14 LineConcat: Invalid line clipping"},
        SClipCase{"NoBytesPerPixel", {100, 0, 80, 120, 10, 100, 30, 120, 0, 0}, "14 LineConcat: Invalid line clipping"},
        SClipCase{"LinesBeyondThirtyOneBits",
                  {100, 0, 80, 120, 10, 100, 30, 120, 0x2000000, 0},
                  "14 LineConcat: lines of 100 and 120 pixels of 33554432 bytes are too long"}),
    korvatest::CaseName());

// ---- set-up and start ----

struct SQueueCase
{
    const char* name;
    size_t bytes;
    int buffers;
    bool refused;
};
void PrintTo(const SQueueCase& c, std::ostream* os)
{
    *os << c.name;
}

class OwnQueues : public LineConcat, public ::testing::WithParamInterface<SQueueCase>
{
};

TEST_P(OwnQueues, HoldOneToFortyNineBuffersOfUpToOneAndAThirdMegabytes)
{
    const SQueueCase& c = GetParam();
    LINE_CONCAT_OPTS o = SGeometry{100, 0, 80, 120, 10, 100, 30, 120, 1, 0}.Options(&scanner, 2, 10);
    o.ConcatBufferSize = c.bytes;
    o.NumConcatBuf = c.buffers;
    if (!c.refused)
    {
        ASSERT_NO_THROW(concat.SetupLineConcat(o));
        ASSERT_NE(concat.GetConcatQueue(), nullptr);
        EXPECT_EQ(concat.GetConcatQueue()->GetCount(), c.buffers);
        return;
    }
    try
    {
        concat.SetupLineConcat(o);
        ADD_FAILURE() << "accepted";
    }
    catch (const CApiException& e)
    {
        EXPECT_EQ(e.Error(), PARAMETER_OUT_OF_RANGE);
        EXPECT_EQ(static_cast<unsigned>(e) & ERROR_CLASS_MASK, static_cast<unsigned>(ECL_ILLEGAL_PARAMS));
    }
    EXPECT_EQ(concat.GetConcatQueue(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, OwnQueues,
    ::testing::Values(SQueueCase{"Smallest", 1, 1, false}, SQueueCase{"LargestBuffers", 0x14FFFF, 2, false},
                      SQueueCase{"MostBuffers", 1000, 49, false}, SQueueCase{"FiftyBuffers", 1000, 50, true},
                      SQueueCase{"NoBuffers", 1000, 0, true}, SQueueCase{"BuffersTooLarge", 0x150000, 2, true},
                      SQueueCase{"EmptyBuffers", 0, 2, true}),
    korvatest::CaseName());

std::string Refusal(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const CApiException& e)
    {
        return std::to_string(e.Error()) + " " + e.what();
    }
    return "no error";
}

TEST_F(LineConcat, NeedsBothLinks)
{
    const SGeometry g{100, 0, 80, 120, 10, 100, 30, 120, 1, 0};
    scanner.m_pScu1 = nullptr;
    LINE_CONCAT_OPTS o = g.Options(&scanner, 1);
    EXPECT_EQ(Refusal([&] { concat.SetupLineConcat(o); }), "44 Scu not available");
    o.scanner = nullptr;
    EXPECT_EQ(Refusal([&] { concat.SetupLineConcat(o); }), "44 Scu not available");
    IMG frame{};
    EXPECT_EQ(concat.StartMergeLiveFrames(o, frame), 0);
}

TEST_F(LineConcat, RefusesStartsThatCouldNotComplete)
{
    const SGeometry g{100, 0, 80, 120, 10, 100, 30, 120, 1, 0};
    Bytes image(120 * 4);
    IMG dest{};
    dest.pImg = image.data();
    dest.width = 119; // one pixel short of the region
    dest.pixelpitch = 1;
    dest.height = 4;
    LINE_CONCAT_OPTS o = g.Options(&scanner, 1);
    concat.SetupLineConcat(o);
    EXPECT_EQ(Refusal([&] { concat.StartLineConcat(dest, 0); }),
              "14 LineConcat: destination of 4 lines, 119 bytes apart, for lines of 120 bytes");

    // A part larger than the buffers would never find room in one.
    o = g.Options(&scanner, 2, 4);
    o.ConcatBufferSize = 69;
    o.NumConcatBuf = 2;
    concat.SetupLineConcat(o);
    IMG unused{};
    EXPECT_EQ(Refusal([&] { concat.StartLineConcat(unused, 0); }),
              "14 LineConcat: 4 lines with parts of 50 and 70 bytes for buffers of 69 bytes");

    // Live frames are merged through StartMergeLiveFrames only.
    o = g.Options(&scanner, 3);
    concat.SetupLineConcat(o);
    EXPECT_EQ(Refusal([&] { concat.StartLineConcat(unused, 0); }), "14 LineConcat: no join task 3");
    EXPECT_TRUE(concat.IsIdle());
}

TEST_F(LineConcat, StoppingAWaitingJoinEndsItWithAUserBreak)
{
    const SGeometry g{100, 0, 80, 120, 10, 100, 30, 120, 1, 0};
    Bytes image(120 * 10);
    IMG dest{};
    dest.pImg = image.data();
    dest.width = 120;
    dest.pixelpitch = 1;
    dest.height = 10;
    LINE_CONCAT_OPTS o = g.Options(&scanner, 1);
    concat.SetupLineConcat(o);
    ResetEvent(scanner.m_hProcessingComplete);
    concat.StartLineConcat(dest, 0);
    // A line and a half of the left camera: the join takes line 0's left part, holds that buffer with the rest
    // and waits for the right camera.
    ASSERT_TRUE(scu1.Feed(Bytes(150, 1), [] {}));
    ASSERT_TRUE(korvatest::Eventually([&] { return scu1.Drained(); }));
    EXPECT_FALSE(scu1.AllHome());
    EXPECT_FALSE(concat.IsIdle());
    EXPECT_EQ(Refusal([&] { concat.SetupLineConcat(o); }), "9 LineConcat: a join is running");

    concat.StopLineConcat();
    EXPECT_TRUE(concat.IsIdle());
    EXPECT_EQ(concat.GetLastResult(), MakeErrorWord(ECL_NOT_RECOVERABLE, SOFTWARE_ERROR));
    EXPECT_TRUE(WaitComplete()) << "the scanner hears of the end";
    EXPECT_TRUE(log.Contains("Exception in CreateFullImageStream: User break"));
    EXPECT_TRUE(log.Contains("Error in CLineConcat User break\n"));
    EXPECT_TRUE(scu0.AllHome());
    EXPECT_TRUE(scu1.AllHome());
}

TEST_F(LineConcat, ZeroLinesOfTheShiftMustFitTheirBuffer)
{
    // Lines of 120 bytes (50 left, 70 right) in buffers of 150: line 0 is 50 zeros and 70 bytes; the zeros of
    // line 1 do not fit behind them.
    const SGeometry g{100, 0, 80, 120, 10, 100, 30, 120, 1, 2};
    LINE_CONCAT_OPTS o = g.Options(&scanner, 2, 6);
    o.ConcatBufferSize = 150;
    o.NumConcatBuf = 3;
    concat.SetupLineConcat(o);
    IMG unused{};
    concat.StartLineConcat(unused, 0);
    FeedBoth(g.LeftStream(4), g.RightStream(1));
    ASSERT_TRUE(WaitIdle());
    JoinFeeders();
    EXPECT_EQ(concat.GetLastResult(), MakeErrorWord(ECL_NOT_RECOVERABLE, SOFTWARE_ERROR));
    EXPECT_TRUE(log.Contains("Exception in CreateFullImageStream: Shift exceeds first buffer (left)"));
    // What was joined is in the filled list; the processor was not told of it.
    CVarBuffer* b = concat.GetConcatQueue()->GetFilledBuffer();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetCurrentSize(), 120u);
    EXPECT_EQ(processor.nNewBuffers.load(), 0);
    concat.GetConcatQueue()->PutEmpty(b);
}

TEST_F(LineConcat, BuffersHoldingReplacementDataAreMarked)
{
    // Camera lines of 10 bytes, joined lines of 20; the left camera's third buffer of 100 bytes (its lines 20 to
    // 29) replaced lost packets; joined buffers of 100 bytes hold 5 lines each.
    const SGeometry g{10, 0, 10, 10, 0, 10, 0, 20, 1, 0};
    CQueueScu left(100, 8), right(100, 8);
    scanner.m_pScu0 = &right;
    scanner.m_pScu1 = &left;
    LINE_CONCAT_OPTS o = g.Options(&scanner, 2, 40);
    o.ConcatBufferSize = 100;
    o.NumConcatBuf = 8;
    concat.SetupLineConcat(o);
    IMG unused{};
    concat.StartLineConcat(unused, 0);
    ASSERT_TRUE(right.Feed(g.RightStream(40), [] {}));
    ASSERT_TRUE(left.Feed(g.LeftStream(40), [] {}, {2}));
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(concat.GetLastResult(), 0u);
    std::vector<bool> marked;
    while (CVarBuffer* b = concat.GetConcatQueue()->GetFilledBuffer())
    {
        marked.push_back(b->GetDataValid());
        concat.GetConcatQueue()->PutEmpty(b);
    }
    // Left lines 20 to 29 are joined lines 20 to 29: the fifth and sixth joined buffers, and no other.
    EXPECT_EQ(marked, (std::vector<bool>{false, false, false, false, true, true, false, false}));
}

// ---- live frames ----

class LiveFrames : public LineConcat
{
protected:
    // Whole frames of 6 lines: each link buffer is one frame.
    static constexpr int kLines = 6;
    LiveFrames() : LineConcat(size_t(kLines) * 100 * 3, 3)
    {
        frame.width = g.roiWidth;
        frame.height = kLines;
        frame.numColorChannels = 3;
        frame.pixelpitch = 3;
        frame.effLinePitch = g.roiWidth * 3 + 4; // padded lines
    }
    // One frame of each camera, then the merged frame's announcement.
    void FeedFrame(int index)
    {
        const int before = completion.nLiveImages.load();
        ASSERT_TRUE(scu0.Feed(Right(index), [this] { concat.SignalNewBufferScu0(); }));
        ASSERT_TRUE(scu1.Feed(Left(index), [this] { concat.SignalNewBufferScu1(); }));
        ASSERT_TRUE(korvatest::Eventually([&] { return completion.nLiveImages.load() > before; }));
    }
    // A camera's live frame: kLines lines of its stream, each frame of its own scene.
    Bytes Left(int index) const
    {
        return g.LeftStream(kLines, index);
    }
    Bytes Right(int index) const
    {
        return g.RightStream(kLines, index);
    }
    // What the viewer must see of frame index: the joined lines, each padded with zeros to the pitch.
    Bytes Merged(int index) const
    {
        Bytes all;
        for (int y = 0; y < kLines; ++y)
        {
            const Bytes line = g.Joined(y, index);
            all.insert(all.end(), line.begin(), line.end());
            all.insert(all.end(), 4, 0);
        }
        return all;
    }
    Bytes Shown(const IMG& f) const
    {
        return Bytes(f.pImg, f.pImg + size_t(kLines) * frame.effLinePitch);
    }

    // Live frames are not shifted: every line of each camera's frame is used.
    SGeometry g{100, 0, 80, 100, 10, 100, 30, 120, 3, 0};
    IMG frame{};
};

TEST_F(LiveFrames, AreMergedForTheViewer)
{
    LINE_CONCAT_OPTS o = g.Options(&scanner, 3);
    ASSERT_EQ(concat.StartMergeLiveFrames(o, frame), 1);
    IMG shown{};
    concat.GetLiveFrame(shown);
    EXPECT_EQ(shown.pImg, nullptr) << "nothing merged yet";
    EXPECT_EQ(shown.height, kLines);

    FeedFrame(0);
    concat.GetLiveFrame(shown);
    ASSERT_NE(shown.pImg, nullptr);
    EXPECT_EQ(Shown(shown), Merged(0));
    EXPECT_FALSE(concat.IsLiveFrameReleased());
    concat.ReleaseLiveFrame();
    EXPECT_TRUE(concat.IsLiveFrameReleased());
    EXPECT_TRUE(scu0.AllHome());
    EXPECT_TRUE(scu1.AllHome());

    concat.StopLineConcat();
    EXPECT_TRUE(log.Contains("CreateLiveImageStream stopped\n"));
    EXPECT_TRUE(WaitComplete());
    EXPECT_TRUE(concat.DeleteLiveImageQueue());
    EXPECT_EQ(concat.GetConcatQueue(), nullptr);
}

TEST_F(LiveFrames, AFrameTheViewerHoldsKeepsTheQueue)
{
    LINE_CONCAT_OPTS o = g.Options(&scanner, 3);
    ASSERT_EQ(concat.StartMergeLiveFrames(o, frame), 1);
    FeedFrame(0);
    FeedFrame(1);
    IMG shown{};
    concat.GetLiveFrame(shown);
    ASSERT_NE(shown.pImg, nullptr);
    EXPECT_EQ(Shown(shown), Merged(0));
    // Asked again without a release, the viewer gets the frame it holds.
    IMG again{};
    concat.GetLiveFrame(again);
    EXPECT_EQ(again.pImg, shown.pImg);

    EXPECT_FALSE(concat.DeleteLiveImageQueue()) << "a frame is held and the job writes into the queue";
    concat.StopLineConcat();
    EXPECT_FALSE(concat.DeleteLiveImageQueue()) << "a frame is held";
    LINE_CONCAT_OPTS stream = g.Options(&scanner, 2, 4);
    stream.ConcatBufferSize = 1000;
    stream.NumConcatBuf = 2;
    EXPECT_EQ(Refusal([&] { concat.SetupLineConcat(stream); }), "2 Live frame not release by Viewer");
    EXPECT_EQ(concat.StartMergeLiveFrames(o, frame), 0);
    EXPECT_TRUE(log.Contains("Live queue can't be started because previous queue can't be deletetd - imgage locked\n"));
    EXPECT_EQ(Shown(shown), Merged(0)) << "the held frame is left alone";

    concat.ReleaseLiveFrame();
    EXPECT_TRUE(concat.DeleteLiveImageQueue());
    EXPECT_NO_THROW(concat.SetupLineConcat(stream));
}

TEST_F(LiveFrames, WithoutAnEmptyBufferTheOldestFrameIsReused)
{
    LINE_CONCAT_OPTS o = g.Options(&scanner, 3);
    ASSERT_EQ(concat.StartMergeLiveFrames(o, frame), 1);
    // Three buffers: frames 3 and 4 take the places of frames 0 and 1, which the viewer never fetched.
    for (int i = 0; i < 5; ++i)
        FeedFrame(i);
    for (int expected : {2, 3, 4})
    {
        IMG shown{};
        concat.GetLiveFrame(shown);
        ASSERT_NE(shown.pImg, nullptr);
        EXPECT_EQ(Shown(shown), Merged(expected)) << "frame " << expected;
        concat.ReleaseLiveFrame();
    }
    IMG none{};
    concat.GetLiveFrame(none);
    EXPECT_EQ(none.pImg, nullptr);
}

TEST_F(LiveFrames, AShortCameraFrameIsDropped)
{
    LINE_CONCAT_OPTS o = g.Options(&scanner, 3);
    ASSERT_EQ(concat.StartMergeLiveFrames(o, frame), 1);
    // One line short on the left: nothing is merged from it, and both links' buffers come back.
    Bytes left = Left(0);
    left.resize(left.size() - size_t(g.widthL) * 3);
    ASSERT_TRUE(scu0.Feed(Right(0), [this] { concat.SignalNewBufferScu0(); }));
    ASSERT_TRUE(scu1.Feed(left, [this] { concat.SignalNewBufferScu1(); }));
    ASSERT_TRUE(korvatest::Eventually([&] { return log.Contains("are too short for 6 lines"); }));
    ASSERT_TRUE(korvatest::Eventually([&] { return scu0.AllHome() && scu1.AllHome(); }));
    IMG shown{};
    concat.GetLiveFrame(shown);
    EXPECT_EQ(shown.pImg, nullptr);
    EXPECT_EQ(completion.nLiveImages.load(), 0);
    FeedFrame(1);
    concat.GetLiveFrame(shown);
    ASSERT_NE(shown.pImg, nullptr);
    EXPECT_EQ(Shown(shown), Merged(1));
    concat.ReleaseLiveFrame();
}

TEST_F(LiveFrames, AFrameTooNarrowForTheRegionIsRefused)
{
    LINE_CONCAT_OPTS o = g.Options(&scanner, 3);
    frame.effLinePitch = g.roiWidth * 3 - 1;
    EXPECT_EQ(concat.StartMergeLiveFrames(o, frame), 0);
    EXPECT_TRUE(log.Contains("StartMergeLiveFrames: live frame of 6 lines, 359 bytes apart, for lines of 360 bytes\n"));
    EXPECT_TRUE(concat.IsIdle());
}
} // namespace
