// The emulator's motor controllers over the wire: "DM" tables run on the emulator's clock (20 times faster than
// real time here), the stop events from base + 3, the light barrier's capture and stop, the counters and the
// state word read back with "PX", refused commands as error replies, and the transcript's motor lines.
#include "scuemu/Emulator.h"
#include "scuemu/MotorModel.h"
#include "support/HostPorts.h"
#include "support/LoopbackClient.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>
#include <unistd.h>

using namespace scuemu_test;

namespace
{
// Values for tag 6, which starts the controllers: one start bit each, so both can go in a single
// word. The barrier bits are ORed in to make SMC0's run end at its barrier.
constexpr uint16_t kStartSmc0 = 0x100, kStartSmc1 = 0x200, kStopAtBarrier0 = 0x002 | 0x010;

Bytes Table(uint16_t motor, const std::vector<uint16_t>& words)
{
    // The word count goes ahead of the entries; the run table's nine words send {0, 9, 0, 0, ...}.
    std::vector<uint16_t> data = {motor, static_cast<uint16_t>(words.size()), 0, 0};
    data.insert(data.end(), words.begin(), words.end());
    return MakeFrame("DM", data);
}

// Eighth steps, 8 MHz, one step per table entry.
Bytes Configure(uint16_t controller)
{
    return MakeFrame("BX", {0x8000 | 8, 4, controller, 3 | 0x200, 0x400, 1});
}

// Joins two words, low word first: {0xFFFF, 3} gives 0x3FFFF. A tag that is absent or not two
// words long gives 0xDEADBEEF, so it can't pass for a counter of 0.
uint32_t LongOf(const std::optional<std::vector<uint16_t>>& v)
{
    return v && v->size() == 2 ? (*v)[0] | (static_cast<uint32_t>((*v)[1]) << 16) : 0xDEADBEEF;
}

class EmulatorMotors : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Process id and test name keep tests that run in parallel from sharing a transcript.
        transcriptPath = ::testing::TempDir() + "scuemu_motors_" + std::to_string(getpid()) + "_" +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
        scuemu::Options options;
        options.transcriptPath = transcriptPath;
        options.stream.timeFactor = 20.0;
        std::vector<std::unique_ptr<CUdpPeer>> peers;
        std::string error;
        emulator = StartWithHostPorts(options, {3}, peers, &error);
        ASSERT_TRUE(emulator) << error;
        // The socket must outlive SetUp: left in the local vector it would close here and the stop
        // events would have no receiver.
        events = std::move(peers[0]);
        ASSERT_TRUE(command.Connect("127.0.0.2", emulator->CommandPort()));
        // The first reply makes the emulator know where its events go.
        ASSERT_EQ(ReplyLettersOf(Exchange(Configure(0))), "bx");
        ASSERT_EQ(ReplyLettersOf(Exchange(Configure(1))), "bx");
    }
    void TearDown() override
    {
        command.Close();
        // The emulator goes before its transcript file is removed, since it writes that file while
        // it lives.
        emulator.reset();
        std::remove(transcriptPath.c_str());
    }
    Bytes Exchange(const Bytes& frame)
    {
        // EXPECT, because ASSERT can't be used in a function that returns a value. Each command's
        // reply is read before the next is sent, so replies can't be matched to the wrong command.
        EXPECT_TRUE(command.Send(frame));
        return command.ReadFrame();
    }
    // The type of the next event (0 when none comes within the bound).
    uint16_t NextEvent()
    {
        const auto e = events->Receive();
        return e && e->size() >= 6 ? WordAt(*e, 4) : 0;
    }
    Bytes ReadOut()
    {
        // The tests look up three of these tags: 1 is the step counter, 3 the counter captured at
        // the barrier, 5 the barrier state.
        return Exchange(MakeFrame("PX", {1, 2, 3, 4, 5}));
    }
    std::string Transcript() const
    {
        std::ifstream in(transcriptPath);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    scuemu::SMotorAxis Axis(int c)
    {
        scuemu::SMotorAxis axis;
        // The axis is copied out inside the callback, so callers compare a snapshot and not a
        // moving motor.
        emulator->WithMotors([&](scuemu::CMotorModel& m) { axis = m.Axis(c); });
        return axis;
    }

    std::string transcriptPath;
    std::unique_ptr<scuemu::Emulator> emulator;
    std::unique_ptr<CUdpPeer> events;
    CLoopbackClient command;
};

TEST_F(EmulatorMotors, ATableRunsOnTheClockAndItsStopIsReported)
{
    const int64_t before = Axis(0).position;
    // 2000 steps of about 0.19 ms: 0.375 s of emulated time.
    ASSERT_EQ(ReplyLettersOf(Exchange(Table(0, {0, 2000, 1500, 0xFFFF, 1995, 0xFFFF, 1500, 2000, 0}))), "dm");
    ASSERT_EQ(ReplyLettersOf(Exchange(MakeFrame("BX", {0x4000 | 6, kStartSmc0}))), "bx");
    // Event 2 reports SMC0's stop, 3 SMC1's. Waiting for it also makes the counter and position
    // below final.
    EXPECT_EQ(NextEvent(), 2);

    const Bytes px = ReadOut();
    EXPECT_EQ(LongOf(FindTag(px, 0, 1)), 2000u);
    EXPECT_EQ(Axis(0).position, before + 2000);
    emulator->WithMotors([](scuemu::CMotorModel& m) {
        ASSERT_EQ(m.Runs().size(), 1u);
        EXPECT_EQ(m.Runs()[0].end, scuemu::ERunEnd::TableEnd);
        // The repeat group with count 1995 yields 1996 steps, so the table makes 1 + 1 + 1996 + 1
        // + 1 = 2000 steps. The sum is 3,001,000 ticks, 0.375 s at 8 MHz.
        EXPECT_EQ(m.Runs()[0].ticks, 2000u + 1500 + 1996 * 1500 + 1500 + 2000);
    });
    const std::string transcript = Transcript();
    EXPECT_NE(transcript.find("MOTOR DM SMC0 table 1: 9 words, 2000 steps"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("MOTOR START SMC0 table 1 dir 0"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("MOTOR STOP SMC0 table end after 2000 steps"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("\nDM"), std::string::npos) << "the frame's own line";
}

TEST_F(EmulatorMotors, ARunToTheBarrierLatchesTheCounterAndStopsThere)
{
    emulator->WithMotors([](scuemu::CMotorModel& m) {
        scuemu::SMotorAxis axis = m.Axis(0);
        axis.position = axis.barrierPosition - 500;
        m.SetAxis(0, axis);
    });
    const int64_t barrier = Axis(0).barrierPosition;
    // 0xFFFE repeats the step before it until something stops the run; the two entries behind it
    // are then the ramp down.
    ASSERT_EQ(ReplyLettersOf(Exchange(Table(0, {0, 1000, 500, 0xFFFE, 500, 1000, 0}))), "dm");
    // Starting from 0x3FFFF, the first step carries into the high word, so both halves of the
    // counter are exercised.
    ASSERT_EQ(ReplyLettersOf(Exchange(MakeFrame("BX", {0x6000 | 10, 0xFFFF, 3}))), "bx"); // counter 0x3FFFF
    EXPECT_EQ(FindTag(ReadOut(), 0, 5), std::vector<uint16_t>{0}) << "free";
    ASSERT_EQ(ReplyLettersOf(Exchange(MakeFrame("BX", {0x4000 | 6, kStartSmc0 | kStopAtBarrier0}))), "bx");
    EXPECT_EQ(NextEvent(), 2);

    const Bytes px = ReadOut();
    const uint32_t counter = LongOf(FindTag(px, 0, 1)), capture = LongOf(FindTag(px, 0, 3));
    // The axis was set 500 steps short of the barrier: 262143 + 500 = 262643, the number the
    // transcript line must show too.
    EXPECT_EQ(capture, 0x3FFFFu + 500) << "latched on the step onto the barrier";
    EXPECT_EQ(counter, capture + 2) << "the ramp down after the endless word";
    EXPECT_EQ(FindTag(px, 0, 5), std::vector<uint16_t>{0x02}) << "covered";

    // The homing's counter S + (counter - capture) ties the counter to the hidden position.
    const uint32_t s = 5000, k = s + (counter - capture);
    // The ramp took 2 steps past the barrier, so k is 5002, sent low word first.
    ASSERT_EQ(ReplyLettersOf(Exchange(
                  MakeFrame("BX", {0x6000 | 10, static_cast<uint16_t>(k & 0xFFFF), static_cast<uint16_t>(k >> 16)}))),
              "bx");
    // Both sides are 2: the counter is now offset from the barrier by s, whatever the axis's
    // absolute position.
    EXPECT_EQ(static_cast<int64_t>(LongOf(FindTag(ReadOut(), 0, 1))) - s, Axis(0).position - barrier);
    EXPECT_NE(Transcript().find("MOTOR BARRIER SMC0 1 capture 262643"), std::string::npos) << Transcript();
}

TEST_F(EmulatorMotors, WhatAControllerCannotDoIsAnErrorReply)
{
    // The tables accepted elsewhere have zeros only at their two ends; this one has a third in the
    // middle.
    const Bytes refused = Exchange(Table(0, {0, 100, 0, 100, 0}));
    EXPECT_EQ(ReplyLettersOf(refused), "fe");
    EXPECT_EQ(WordAt(refused, 12), scuemu::kErrMotorTable);
    // SetUp configures SMC1 but loads no table, so the start is refused for that reason.
    const Bytes noTable = Exchange(MakeFrame("BX", {0x4000 | 6, kStartSmc1}));
    EXPECT_EQ(ReplyLettersOf(noTable), "fe");
    EXPECT_EQ(WordAt(noTable, 12), scuemu::kErrMotorNoTable);
    ASSERT_EQ(ReplyLettersOf(Exchange(MakeFrame("BX", {12}))), "bx"); // SMC0 disabled (bool tag 12 off)
    // A disabled controller still accepts a table. With one loaded, the refused start below can
    // only come from the missing enable.
    ASSERT_EQ(ReplyLettersOf(Exchange(Table(0, {0, 100, 0}))), "dm");
    EXPECT_EQ(WordAt(Exchange(MakeFrame("BX", {0x4000 | 6, kStartSmc0})), 12), scuemu::kErrMotorNotEnabled);
    EXPECT_NE(Transcript().find("MOTOR START 0x200 refused: SMC1 has no table"), std::string::npos) << Transcript();
}

TEST_F(EmulatorMotors, StopsAreReportedOncePerRunAndAWithheldEventIsNotSent)
{
    // SMC0 stopped by command; its event withheld. SMC1's run is reported: the first event to come is its.
    emulator->SetEventFaults({2}, 0);
    // Endless table: SMC0 can't finish by itself, so the stop command (tag 7) has to end its run.
    ASSERT_EQ(ReplyLettersOf(Exchange(Table(0, {0, 1000, 0xFFFE, 1000, 0}))), "dm");
    ASSERT_EQ(ReplyLettersOf(Exchange(Table(1, {0, 1000, 1000, 1000, 0}))), "dm");
    ASSERT_EQ(ReplyLettersOf(Exchange(MakeFrame("BX", {0x4000 | 6, kStartSmc0}))), "bx");
    ASSERT_EQ(ReplyLettersOf(Exchange(MakeFrame("BX", {0x4000 | 7, 0}))), "bx");
    ASSERT_EQ(ReplyLettersOf(Exchange(MakeFrame("BX", {0x4000 | 6, kStartSmc1}))), "bx");
    // SMC0 was told to stop before SMC1 started, so an event that was not withheld would be
    // expected first, as a 2.
    EXPECT_EQ(NextEvent(), 3);
    emulator->WithMotors([](scuemu::CMotorModel& m) {
        ASSERT_EQ(m.Runs().size(), 2u);
        EXPECT_EQ(m.Runs()[0].end, scuemu::ERunEnd::StopCommand);
    });
    EXPECT_NE(Transcript().find("MOTOR STOP SMC0 stop command"), std::string::npos) << Transcript();

    // Both at once: one report each.
    emulator->SetEventFaults({}, 0);
    // SMC0 needs a table that ends by itself now; SMC1 runs its three-step table from above again.
    ASSERT_EQ(ReplyLettersOf(Exchange(Table(0, {0, 1000, 1000, 0}))), "dm");
    ASSERT_EQ(ReplyLettersOf(Exchange(MakeFrame("BX", {0x4000 | 6, kStartSmc0 | kStartSmc1}))), "bx");
    // The two stops may arrive in either order, hence a multiset. A missing event counts as 0 and
    // a repeated one as a second 2 or 3, and both fail the comparison.
    std::multiset<uint16_t> got{NextEvent(), NextEvent()};
    EXPECT_EQ(got, (std::multiset<uint16_t>{2, 3}));
}
} // namespace
