// The calibration object and its engine: construction state, mode selection, result selection and the
// asynchronous run (with an engine whose method waits until the test lets it go).
#include "CalibrationCharts.h"
#include "impl_desko.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using charttest::Chart;
using libdesko::dist_calib_config_t;
using libdesko::dist_calib_t;
using libdesko::impl_desko_t;
using libkesp::vector2t_t;

namespace
{
void ExpectConstructionState(const dist_calib_t& calib)
{
    for (const warp_field_t* f : {&calib.get_warp_field_r(), &calib.get_warp_field_g(), &calib.get_warp_field_b()})
        EXPECT_EQ(f->get_size(), vector2t_t<int>(1, 1));
    for (const warp2_field_t* f : {&calib.get_warp2_field_r(), &calib.get_warp2_field_g(), &calib.get_warp2_field_b()})
        EXPECT_EQ(f->get_size(), vector2t_t<int>(1, 1));
    EXPECT_EQ(calib.get_num_blobs(), 0);
    EXPECT_EQ(calib.get_overlay().get_size(), 0u);
}

TEST(CalibrationObject, DefaultSettings)
{
    const dist_calib_config_t c;
    EXPECT_EQ(c.mode, 0);
    EXPECT_EQ(c.dot_size, vector2t_t<int>(32, 32));
    EXPECT_EQ(c.dot_pitch, vector2t_t<int>(64, 64));
    EXPECT_EQ(c.dot_polarity, 1);
    EXPECT_EQ(c.binarisation.method, 0);
    EXPECT_EQ(c.binarisation.level, 128);
    EXPECT_TRUE(c.reject_border_dots);
    EXPECT_EQ(c.area_tolerance, -1.0);
    EXPECT_FALSE(c.swap_red_blue);
}

TEST(CalibrationObject, UnknownModeChangesNothing)
{
    Chart chart(64, 64, 1, 0);
    for (int mode : {0, 3, 9, -1})
    {
        dist_calib_config_t config;
        config.mode = mode;
        dist_calib_t calib(&chart.view, config);
        EXPECT_EQ(calib.run(), 1) << mode;
        ExpectConstructionState(calib);
    }
}

TEST(CalibrationObject, IdleObjectAnswersSixAndNullBlobs)
{
    Chart chart(64, 64, 1, 0);
    dist_calib_t calib(&chart.view, dist_calib_config_t());
    int step = 77, last = 77, percent = 77;
    bool done = false;
    EXPECT_EQ(calib.get_progress(step, last, percent, done), 6);
    EXPECT_TRUE(done);
    EXPECT_EQ(step, 77);
    EXPECT_EQ(calib.abort(), 6);
    EXPECT_EQ(calib.get_blob(-1), nullptr);
    EXPECT_EQ(calib.get_blob(calib.get_num_blobs()), nullptr);
    int a, b, c, d;
    EXPECT_EQ(calib.get_reference_indices(a, b, c, d), 0);
    EXPECT_EQ(a, -1);
    EXPECT_EQ(d, -1);
    EXPECT_EQ(libdesko::DllMain(0, 1, nullptr), 1);
}

TEST(CalibrationObject, GreyImageShowsTheGreenFieldForEveryColour)
{
    // A grey generic run on a small chart: the red and blue accessors give the green field itself.
    Chart chart(256, 256, 1, 0);
    chart.box(80, 80, 111, 111, 255);
    dist_calib_config_t config;
    config.mode = 1;
    dist_calib_t calib(&chart.view, config);
    ASSERT_EQ(calib.run(), 0);
    EXPECT_EQ(&calib.get_warp_field_r(), &calib.get_warp_field_g());
    EXPECT_EQ(&calib.get_warp_field_b(), &calib.get_warp_field_g());
}

// What a gated run waits on and reports; owned by the test, so it outlives the engine's destruction (the base
// destructor is the one that waits for the run).
struct Gate
{
    Gate()
    {
        open = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        started = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    }
    ~Gate()
    {
        CloseHandle(open);
        CloseHandle(started);
    }
    HANDLE open;
    HANDLE started;
    std::atomic<bool> ended{false};
};

// An engine whose support-grid method blocks until the gate opens or an abort is requested. The gate is not a
// member: the run goes on while the engine's own destructor waits, when the derived part is already gone.
Gate* g_gate = nullptr;

class GatedEngine : public impl_desko_t
{
public:
    GatedEngine(const raster_descriptor_t* image, const dist_calib_config_t& config, Gate& gate)
        : impl_desko_t(image, config)
    {
        g_gate = &gate;
    }
    int run_brisko() override
    {
        Gate& gate = *g_gate;
        percent = 42;
        step = 2;
        SetEvent(gate.started);
        for (int i = 0; i < 30000 && !abort_requested; ++i)
            if (WaitForSingleObject(gate.open, 1) == WAIT_OBJECT_0)
                break;
        gate.ended = true;
        return 0;
    }
};

dist_calib_config_t SupportGrid()
{
    dist_calib_config_t config;
    config.mode = 2;
    return config;
}

TEST(CalibrationObject, AsynchronousRunReportsProgressAndRefusesASecondStart)
{
    Chart chart(8, 8, 1, 0);
    Gate gate;
    GatedEngine engine(&chart.view, SupportGrid(), gate);
    ASSERT_EQ(engine.start_async(), 0);
    ASSERT_EQ(WaitForSingleObject(gate.started, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(engine.start_async(), 7);
    EXPECT_EQ(engine.run(), 7);
    int step = 0, last = 0, percent = 0;
    bool done = true;
    EXPECT_EQ(engine.get_progress(step, last, percent, done), 0);
    EXPECT_EQ(step, 2);
    EXPECT_EQ(last, 3);
    EXPECT_EQ(percent, 42);
    EXPECT_FALSE(done);
    EXPECT_EQ(engine.abort(), 0); // asks the run to end and waits for it
    EXPECT_TRUE(gate.ended);
    EXPECT_TRUE(engine.done);
    EXPECT_EQ(engine.get_progress(step, last, percent, done), 6);

    // Idle again, the object starts a new run.
    ResetEvent(gate.started);
    gate.ended = false;
    ASSERT_EQ(engine.start_async(), 0);
    ASSERT_EQ(WaitForSingleObject(gate.started, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(engine.abort(), 0);
    EXPECT_TRUE(gate.ended);
}

TEST(CalibrationObject, DestructionWaitsForTheAsynchronousRun)
{
    Chart chart(8, 8, 1, 0);
    Gate gate;
    GatedEngine* engine = new GatedEngine(&chart.view, SupportGrid(), gate);
    ASSERT_EQ(engine->start_async(), 0);
    ASSERT_EQ(WaitForSingleObject(gate.started, 30000), WAIT_OBJECT_0);
    std::thread opener([&gate] {
        Sleep(20); // gives the destructor time to start waiting; the check below holds either way
        SetEvent(gate.open);
    });
    delete engine;
    EXPECT_TRUE(gate.ended); // the destructor returned only after the run
    opener.join();
}
} // namespace
