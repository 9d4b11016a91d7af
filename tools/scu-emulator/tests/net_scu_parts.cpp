// The parts of the emulated SCU over a loopback connection: unknown commands, settings kept whole, the motor
// controllers, camera read-outs, the scan window, the SCU log, the flash spaces (also across two runs with a
// flash file), and the switches that delay and split replies or replace the discovery answer.
#include "scuemu/CorvaleGeoRef.h"
#include "scuemu/MotorModel.h"
#include "support/EmulatorSession.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

using namespace scuemu_test;

namespace
{
// A reply has 10 bytes before its data, and the code is the second data word, at byte 12. Its text
// starts right after, at byte 14.
bool IsError(const Bytes& reply, uint16_t code)
{
    return ReplyLettersOf(reply) == "fe" && ChecksumRight(reply) && WordAt(reply, 12) == code;
}

// "UX": u16 sector, u32 offset, u32 count, u16 mode.
Bytes Ux(uint16_t sector, uint32_t offset, uint32_t count, uint16_t mode = 0)
{
    // 32-bit values go out low word first: offset 0x60000 becomes the words 0, 6.
    return MakeFrame("UX",
                     {sector, uint16_t(offset), uint16_t(offset >> 16), uint16_t(count), uint16_t(count >> 16), mode});
}

// "DX": three zero words, u16 sector, u32 word offset, u32 byte count, the bytes.
Bytes Dx(uint16_t sector, uint32_t byteOffset, const Bytes& bytes)
{
    // The offset is halved because "DX" counts it in words, unlike "UX", so byteOffset must be
    // even. The length stays in bytes: offset 4000 with 100 bytes is sent as 2000 and 100.
    std::vector<uint16_t> words = {0,
                                   0,
                                   0,
                                   sector,
                                   uint16_t(byteOffset / 2),
                                   uint16_t(byteOffset / 2 >> 16),
                                   uint16_t(bytes.size()),
                                   uint16_t(bytes.size() >> 16)};
    // The first byte of each pair is the low half of the word. An odd last byte gets a zero above
    // it: 3001 bytes become 1501 words, while the announced length remains 3001.
    for (size_t i = 0; i < bytes.size(); i += 2)
        words.push_back(uint16_t(bytes[i] | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0)));
    return MakeFrame("DX", words);
}

// Cuts off the 10 bytes before the data and the 2-byte checksum. A reply too short to hold both
// gives an empty result, so a comparison fails instead of reading out of range.
Bytes PayloadOf(const Bytes& reply)
{
    return reply.size() >= 12 ? Bytes(reply.begin() + 10, reply.end() - 2) : Bytes{};
}
} // namespace

TEST_F(EmulatorNet, UnknownCommandGetsAnErrorReplyAndIsMarked)
{
    const Bytes reply = Exchange(MakeFrame("QZ", {1, 2}));
    EXPECT_TRUE(IsError(reply, 2));
    EXPECT_STREQ(reinterpret_cast<const char*>(reply.data() + 14), "Unknown command QZ");
    // A known command on the same connection shows that the error reply did not end the session.
    EXPECT_EQ(ReplyLettersOf(Exchange(MakeFrame("RS", {}))), "rs");
    // The transcript is looked at only once both frames are recorded, since a reply in hand does
    // not by itself prove that.
    ASSERT_TRUE(m_emulator->WaitForFrames(2, kWaitMs));
    const auto transcript = m_emulator->Transcript();
    EXPECT_TRUE(transcript[0].unknown);
    EXPECT_FALSE(transcript[1].unknown);
    std::ifstream file(m_transcriptPath);
    std::stringstream text;
    text << file.rdbuf();
    // Data words are written as four hex digits, and the mark stands at the end of the line.
    EXPECT_EQ(text.str(), "QZ 0001 0002 !unknown\nRS\n");
}

// Every setting written is reported back, however many there are.
TEST_F(EmulatorNet, SettingsAreAllKept)
{
    // 400 settings of two words each. Every id is below 0x2000 and so leaves the top bits of its
    // word free for the 0x4000 that announces one value word.
    std::vector<uint16_t> mk;
    for (uint16_t id = 1000; id < 1400; ++id)
    {
        mk.push_back(uint16_t(0x4000 | id));
        // Each setting has its own id as value, so a lost, swapped or shifted entry shows up under
        // the id it hits.
        mk.push_back(id);
    }
    EXPECT_EQ(ReplyLettersOf(Exchange(MakeFrame("MK", mk))), "mk");
    const Bytes pk = Exchange(MakeFrame("PK", {}));
    ASSERT_TRUE(ChecksumRight(pk));
    for (uint16_t id = 1000; id < 1400; ++id)
        ASSERT_EQ(FindTag(pk, 520, id), std::vector<uint16_t>{id}) << id;
}

// The top bits of a tag word tell what follows: 0x6000 two words with the low one first, 0x4000
// one word, 0x2000 a switch turned on, none a switch turned off. Position 70000 is thus sent as
// 4464 and 1 (65536 + 4464), and the bare 13 disables SMC1.
TEST_F(EmulatorNet, MotorControllersKeepWhatTheyAreGiven)
{
    // SMC0: position 70000, capture 1234 in direction 1 with tolerance 9, enabled; SMC1: position 5, disabled.
    const Bytes bx = MakeFrame("BX", {0x6000 | 10, 70000 & 0xFFFF, 70000 >> 16, 0x6000 | 15, 1234, 0, 0x2000 | 16,
                                      0x4000 | 17, 9, 0x2000 | 12, 0x6000 | 11, 5, 0, 13});
    EXPECT_EQ(ReplyLettersOf(Exchange(bx)), "bx");
    m_emulator->WithState([](scuemu::SState& s) {
        const auto& c = s.controllers;
        EXPECT_EQ(c.smc[0].position, 70000u);
        EXPECT_EQ(c.smc[0].captureSetPoint, 1234u);
        EXPECT_TRUE(c.smc[0].captureDirection);
        EXPECT_EQ(c.smc[0].captureTolerance, 9);
        EXPECT_TRUE(c.smc[0].enabled);
        EXPECT_EQ(c.smc[1].position, 5u);
        EXPECT_FALSE(c.smc[1].enabled);
        // No motor has moved, so the capture register and the state word are put in place by hand
        // for "PX" to report. 0x12345 comes back as 0x2345, 1, while the untouched register of
        // SMC1 reads 0, 0.
        s.controllers.smc[0].captureRegister = 0x12345;
        s.controllers.stateWord = 0x16;
    });
    const Bytes px = Exchange(MakeFrame("PX", {1, 2, 3, 4, 5}));
    EXPECT_EQ(FindTag(px, 0, 1), (std::vector<uint16_t>{70000 & 0xFFFF, 70000 >> 16}));
    EXPECT_EQ(FindTag(px, 0, 2), (std::vector<uint16_t>{5, 0}));
    EXPECT_EQ(FindTag(px, 0, 3), (std::vector<uint16_t>{0x2345, 1}));
    EXPECT_EQ(FindTag(px, 0, 4), (std::vector<uint16_t>{0, 0}));
    EXPECT_EQ(FindTag(px, 0, 5), std::vector<uint16_t>{0x16});

    // A disabled controller does not start, and with it neither does the other.
    m_emulator->WithMotors([](scuemu::CMotorModel& m) {
        scuemu::SMotorAxis free = m.Axis(0); // off its barrier, so the start word's stop bits do not stop it
        free.position = free.barrierPosition - 100;
        m.SetAxis(0, free);
        // Both axes get a table before the first start. The same start word is accepted once SMC1
        // is enabled, so the refusal below is due to the disabled controller alone.
        m.LoadTable({0, 5, 0, 0, 0, 0xFFFD, 0xFFFE, 0xFFFD, 0});
        m.LoadTable({1, 5, 0, 0, 0, 0xFFFD, 0xFFFE, 0xFFFD, 0});
    });
    EXPECT_EQ(ReplyLettersOf(Exchange(MakeFrame("BX", {0x4000 | 6, 0x30F}))), "fe");
    // Tag 13 enables SMC1 and stands before the start word in the same frame; the start can
    // succeed only if the enabling has taken effect by then.
    EXPECT_EQ(ReplyLettersOf(Exchange(MakeFrame("BX", {0x2000 | 13, 0x4000 | 6, 0x30F}))), "bx");
    m_emulator->WithState([](scuemu::SState& s) {
        EXPECT_EQ(s.controllers.lastStartWord, 0x30F);
        EXPECT_TRUE(s.controllers.smc[0].running && s.controllers.smc[1].running);
    });
    // Tag 7 appears twice, with 0 and with 1, to stop both controllers in one frame. Each then
    // counts exactly one stop.
    EXPECT_EQ(ReplyLettersOf(Exchange(MakeFrame("BX", {0x4000 | 7, 0, 0x4000 | 7, 1}))), "bx");
    m_emulator->WithState([](scuemu::SState& s) {
        EXPECT_FALSE(s.controllers.smc[0].running || s.controllers.smc[1].running);
        EXPECT_EQ(s.controllers.smc[0].stops, 1u);
        EXPECT_EQ(s.controllers.smc[1].stops, 1u);
    });
}

TEST_F(EmulatorNet, CameraReadOutsAndSwitches)
{
    // The read-outs are set directly in the state to distinct values, so that a tag answered from
    // the wrong field is noticed.
    m_emulator->WithState([](scuemu::SState& s) {
        s.camera.adcValue = 512;
        s.camera.fpgaId = 1;
        s.camera.imageSyncNumber = 0x1A7;
    });
    const Bytes px = Exchange(MakeFrame("PX", {16, 60, 62, 61, 999}));
    EXPECT_EQ(FindTag(px, 0, 16), std::vector<uint16_t>{512});
    EXPECT_EQ(FindTag(px, 0, 60), std::vector<uint16_t>{1});
    EXPECT_EQ(FindTag(px, 0, 62), (std::vector<uint16_t>{20000, 0})); // a non-zero time per pixel
    EXPECT_EQ(FindTag(px, 0, 61), (std::vector<uint16_t>{0x1A7, 0}));
    EXPECT_EQ(FindTag(px, 0, 999), std::vector<uint16_t>{0}); // no part knows it: short 0

    // Tag 32 with 0x2000 switches the white balance on; the bare 32 sent further down switches it
    // off. Tag 794 carries its value in a word of its own.
    Exchange(MakeFrame("BX", {0x2000 | 32, 0x4000 | 794, 2}));
    m_emulator->WithState([](scuemu::SState& s) {
        EXPECT_TRUE(s.camera.whiteBalanceOn);
        EXPECT_EQ(s.camera.liveLog, 2);
    });
    Exchange(MakeFrame("BX", {32}));
    m_emulator->WithState([](scuemu::SState& s) { EXPECT_FALSE(s.camera.whiteBalanceOn); });
}

TEST_F(EmulatorNet, ScanWindowIsRememberedAndMalformedOnesRefused)
{
    // Colour window: pixels 8 + 1000, lines 0 + 120, with motion (value 77), flag on.
    const Bytes pa = MakeFrame("PA", {0xA000 | 2306, 10, 0x8000 | 2323, 2, 8, 1000, 0x8000 | 2340, 4, 0, 0, 120, 0,
                                      0x2000 | 2352, 0x6000 | 2353, 77, 0, 0x2000 | 2354});
    EXPECT_EQ(ReplyLettersOf(Exchange(MakeFrame("RS", {}))), "rs");
    // The 10 after the first tag covers just the pixel block (4 words) and the line block (6
    // words). The motion and flag tags behind them lie outside that count.
    EXPECT_EQ(ReplyLettersOf(Exchange(pa)), "pa");
    EXPECT_EQ(ReplyLettersOf(Exchange(MakeFrame("DE", {}))), "de");
    // The words are direction, start and stop as 32-bit values with the low word first, and an
    // extra word that may be left out: 0x2000, 1 is the stop 0x12000. Five words are the least
    // that is accepted.
    EXPECT_EQ(ReplyLettersOf(Exchange(MakeFrame("BS", {1, 500, 0, 0x2000, 1, 7}))), "bs");
    EXPECT_EQ(ReplyLettersOf(Exchange(MakeFrame("BE", {}))), "be");
    // The frames above were each sent once, so every counter checked here must be exactly 1.
    m_emulator->WithState([](scuemu::SState& s) {
        const auto& w = s.scan;
        EXPECT_EQ(w.stateRequests, 1u);
        EXPECT_TRUE(w.windowSet && w.colour && w.withMotion && w.flag);
        EXPECT_EQ(w.firstPixel, 8);
        EXPECT_EQ(w.pixelCount, 1000);
        EXPECT_EQ(w.lineCount, 120u);
        EXPECT_EQ(w.motionValue, 77u);
        EXPECT_EQ(w.prepares, 1u);
        EXPECT_EQ(w.direction, 1);
        EXPECT_EQ(w.triggerStart, 500u);
        EXPECT_EQ(w.triggerStop, 0x12000u);
        EXPECT_TRUE(w.hasExtra);
        EXPECT_EQ(w.extra, 7);
        EXPECT_EQ(w.cancels, 1u);
    });

    // Without the line block, with a pixel block of 3 words, and "BS" of 4 words: refused, nothing kept.
    const std::vector<Bytes> bad = {
        MakeFrame("PA", {0xA000 | 2305, 4, 0x8000 | 2323, 2, 0, 10}),
        MakeFrame("PA", {0xA000 | 2305, 11, 0x8000 | 2323, 3, 0, 10, 0, 0x8000 | 2340, 4, 0, 0, 5, 0}),
        MakeFrame("BS", {0, 0, 0, 0}),
    };
    // The announced sizes of both bad windows, 4 and 11 words, match what follows them, so it is
    // the blocks themselves that are refused.
    for (const Bytes& frame : bad)
        EXPECT_TRUE(IsError(Exchange(frame), 0x20));
    m_emulator->WithState([](scuemu::SState& s) {
        // The bad windows carry 2305 where the accepted one has 2306, so colour still being set
        // shows that neither replaced it. The short "BS" added nothing to the one start.
        EXPECT_TRUE(s.scan.colour);
        EXPECT_EQ(s.scan.starts, 1u);
    });
}

TEST_F(EmulatorNet, ScuLogComesInChunksUntilAnEmptyOne)
{
    // 2500 bytes do not fit into one reply of at most 2048, so the upload has to take several
    // requests. The running alphabet makes a missing or repeated chunk visible.
    Bytes log(2500);
    for (size_t i = 0; i < log.size(); ++i)
        log[i] = uint8_t('a' + i % 26);
    m_emulator->WithState([&](scuemu::SState& s) { s.scuLog = log; });
    Bytes uploaded;
    // The request number goes up by one each time and the loop ends only at a chunk of size 0. The
    // check of request at the end of the body stops an upload that never gets there.
    for (uint16_t request = 0;; ++request)
    {
        const Bytes reply = Exchange(MakeFrame("UL", {request}));
        ASSERT_EQ(ReplyLettersOf(reply), "ul");
        const uint16_t size = WordAt(reply, 10);
        if (size == 0)
            break;
        ASSERT_LE(reply.size(), 2048u);
        // The size word at byte 10 tells how many log bytes start at byte 12; whatever comes after
        // them, such as the checksum, is left out.
        uploaded.insert(uploaded.end(), reply.begin() + 12, reply.begin() + 12 + size);
        ASSERT_LT(request, 10);
    }
    EXPECT_EQ(uploaded, log);
}

TEST_F(EmulatorNet, FlashSpacesAreWrittenAndReadBackInChunks)
{
    // The length is odd and larger than one read chunk, so the test covers both the padding and
    // the continuation at a second offset.
    Bytes block(3001);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = uint8_t(i * 13);
    // Calibration space: sector 660, 4 KiB.
    EXPECT_EQ(ReplyLettersOf(Exchange(Dx(660, 0, block))), "dx");
    Bytes read;
    // 2036 data bytes with the 12 bytes around them make a reply of 2048, and 2038 is refused
    // below. The 3001 bytes are read as 2036 and 965, the latter arriving as 966 with its pad
    // byte.
    for (uint32_t at = 0; at < block.size(); at += 2036)
    {
        const uint32_t chunk = std::min<uint32_t>(2036, uint32_t(block.size()) - at);
        const Bytes reply = Exchange(Ux(660, at, chunk));
        ASSERT_EQ(ReplyLettersOf(reply), "ux");
        Bytes payload = PayloadOf(reply);
        payload.resize(chunk); // an odd last chunk carries one pad byte
        read.insert(read.end(), payload.begin(), payload.end());
    }
    EXPECT_EQ(read, block);
    // Unwritten flash reads 0xFF; a reference record may be read with mode 3, from any offset in a space.
    EXPECT_EQ(PayloadOf(Exchange(Ux(660, 4000, 4, 3))), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    // These four bytes lie far into their space: 0x7FFC + 4 ends exactly at 0x8000.
    EXPECT_EQ(PayloadOf(Exchange(Ux(512, 0x7FFC, 4, 3))), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    // Bulk read start and end are accepted without data.
    EXPECT_EQ(Exchange(Ux(1008, 0, 0x1001A, 1)), MakeFrame("ux", {}));
    EXPECT_EQ(Exchange(Ux(0, 0, 0, 2)), MakeFrame("ux", {}));

    struct Case
    {
        const char* name;
        Bytes frame;
    };
    // The calibration space ends at 4096: 4000 + 100 and 4000 + 200 both start inside it and run
    // over. The short write announces 10 bytes and brings 4; the last request has five words where
    // "UX" takes six.
    const std::vector<Case> refused = {
        {"write past the space", Dx(660, 4000, Bytes(100, 1))},
        {"write outside every space", Dx(100, 0, Bytes(4, 1))},
        {"write shorter than announced", MakeFrame("DX", {0, 0, 0, 660, 0, 0, 10, 0, 1, 2})},
        {"read past the space", Ux(660, 4000, 200)},
        {"read outside every space", Ux(3, 0, 16)},
        {"chunk too large", Ux(1008, 0, 2038)},
        {"unknown mode", Ux(660, 0, 16, 9)},
        {"request too short", MakeFrame("UX", {660, 0, 0, 16, 0})},
    };
    for (const Case& c : refused)
        EXPECT_TRUE(IsError(Exchange(c.frame), 0x30)) << c.name;
    // One of the refused writes was aimed at offset 0, so the unchanged first bytes show that it
    // was not carried out even in part.
    Bytes still;
    ASSERT_TRUE(m_emulator->ReadFlash(660, 0, 4, still));
    EXPECT_EQ(still, Bytes(block.begin(), block.begin() + 4));
    EXPECT_FALSE(m_emulator->ReadFlash(3, 0, 1, still)); // no space there
}

TEST(EmulatorFlashFile, SecondRunSeesWhatTheFirstWrote)
{
    const std::string path = ::testing::TempDir() + "scuemu_flash_" + std::to_string(getpid()) + ".bin";
    std::remove(path.c_str());
    const Bytes block = {1, 2, 3, 4, 5, 6};
    // Every call builds an emulator and destroys it on return, so only the file connects the runs.
    // An ASSERT inside leaves just the lambda or the body; the test goes on with the next run.
    auto run = [&](const std::function<void(CLoopbackClient&, scuemu::Emulator&)>& body) {
        scuemu::Options o;
        o.basePort = 0;
        o.flashPath = path;
        scuemu::Emulator emulator(o);
        std::string error;
        ASSERT_TRUE(emulator.Start(&error)) << error;
        CLoopbackClient client;
        ASSERT_TRUE(client.Connect(emulator.Address(), emulator.CommandPort()));
        body(client, emulator);
    };
    run([&](CLoopbackClient& client, scuemu::Emulator&) {
        // 0x60000 / 4096 = 96, so the block starts at the beginning of the sector with index 96 of
        // that space.
        ASSERT_TRUE(client.Send(Dx(896, 0x60000, block))); // geometric reference space, its 97th sector
        EXPECT_EQ(ReplyLettersOf(client.ReadFrame()), "dx");
    });
    run([&](CLoopbackClient& client, scuemu::Emulator& emulator) {
        ASSERT_TRUE(client.Send(Ux(896, 0x60000, 6)));
        EXPECT_EQ(PayloadOf(client.ReadFrame()), block);
        // This write goes through the emulator's own method instead of a command; the third run
        // checks that it reaches the file as well.
        EXPECT_TRUE(emulator.WriteFlash(660, 0, {9, 9}));
    });
    Bytes calib;
    run([&](CLoopbackClient&, scuemu::Emulator& emulator) { ASSERT_TRUE(emulator.ReadFlash(660, 0, 2, calib)); });
    EXPECT_EQ(calib, (Bytes{9, 9}));

    // A damaged file is refused at start, with the reason.
    std::ifstream in(path, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    // The two sectors written here, and those of the built-in geometric reference stored at the first start
    // (before the 97th sector of its space).
    const size_t georefSectors = (24 + scuemu::corvale::DefaultGeoRef().size() + 2 + 4095) / 4096;
    // The file is 8 bytes of header and then, for each stored sector, a 4-byte number and its 4096
    // bytes. Sectors that were never written take no room.
    ASSERT_EQ(file.size(), 8u + (2 + georefSectors) * (4 + 4096));
    struct Damage
    {
        const char* name;
        Bytes bytes;
        const char* reason;
    };
    Bytes truncated(file.begin(), file.end() - 1);
    Bytes outside = file;
    // Bytes 8 to 11 are the number of the first stored sector, low byte first. All four are set,
    // so the result is 3 whatever stood there.
    outside[8] = 3; // sector 3 is in no space
    outside[9] = outside[10] = outside[11] = 0;
    Bytes magic = file;
    magic[0] = 'X';
    // Each variant differs from the good file in one respect, so the expected reason can only come
    // from that damage.
    for (const Damage& d : std::vector<Damage>{{"truncated", truncated, "truncated"},
                                               {"sector outside the spaces", outside, "outside the flash spaces"},
                                               {"wrong magic", magic, "not a flash file"}})
    {
        // The stream is a temporary and closes at the end of this statement, so the damaged bytes
        // are on file before the emulator opens it.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(d.bytes.data()), std::streamsize(d.bytes.size()));
        scuemu::Options o;
        o.basePort = 0;
        o.flashPath = path;
        scuemu::Emulator emulator(o);
        std::string error;
        EXPECT_FALSE(emulator.Start(&error)) << d.name;
        EXPECT_NE(error.find(d.reason), std::string::npos) << error;
    }
    std::remove(path.c_str());
}

TEST_F(EmulatorNet, DelayedAndSplitReplies)
{
    // The next reply is held back; the one after it is not.
    m_emulator->SetReplyDelay(300, 1);
    ASSERT_TRUE(m_client.Send(MakeFrame("RS", {})));
    // 100 ms of silence lie well within the 300 ms delay. The count of 1 limits the delay to this
    // reply.
    EXPECT_TRUE(m_client.ReadSome(100).empty());
    EXPECT_EQ(ReplyLettersOf(m_client.ReadFrame()), "rs");
    EXPECT_EQ(ReplyLettersOf(Exchange(MakeFrame("RS", {}))), "rs");

    // Pieces of 3 and 4 bytes with a long pause: the first piece alone is there before the pause ends.
    m_emulator->SetReplySplits({3, 4}, 300);
    ASSERT_TRUE(m_client.Send(MakeFrame("RS", {})));
    // The "rs" reply has 12 bytes and comes as 3, 4 and the remaining 5. The limit of 200 ms is
    // shorter than the pause of 300, so these 3 bytes must have been sent on their own.
    EXPECT_EQ(m_client.ReadExact(3, 200).size(), 3u);
    // 3 + 9 = 12: the pieces add up to the whole reply with nothing lost at the cuts.
    EXPECT_EQ(m_client.ReadExact(9).size(), 9u);
}

TEST(EmulatorDiscovery, AnswersCanBeReplaced)
{
    scuemu::Options o;
    o.basePort = 0;
    o.discoveryPort = 0;
    scuemu::Emulator emulator(o);
    ASSERT_TRUE(emulator.Start());
    emulator.SetDiscoveryAnswers({{1, 2, 3}, {4, 5}});
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = Endpoint(emulator.Address(), emulator.DiscoveryPort());
    const uint8_t request[4] = {0x01, 0x10, 0, 0};
    ASSERT_EQ(::sendto(fd, request, sizeof(request), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)), 4);
    std::vector<Bytes> got;
    // One request brings one datagram for each answer set. Each recv takes exactly one, so the
    // boundaries between the answers are checked too.
    for (int i = 0; i < 2; ++i)
    {
        pollfd p{fd, POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, kWaitMs), 0);
        uint8_t buffer[64];
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        // recv gives -1 on an error; raised to 0 it makes an empty entry, which fails the
        // comparison, instead of a range that ends before it begins.
        got.emplace_back(buffer, buffer + std::max<ssize_t>(n, 0));
    }
    ::close(fd);
    EXPECT_EQ(got, (std::vector<Bytes>{{1, 2, 3}, {4, 5}}));
}

// The state is shared by the command threads, the discovery thread and the test: all under one lock.
TEST_F(EmulatorNet, StateIsReadAndWrittenUnderOneLock)
{
    // The writer changes a field next to the one "PX" reads, and that one too, while the replies
    // are being made. Which value a reply holds depends on timing, so only its letters are
    // checked.
    std::thread writer([&] {
        for (uint32_t i = 0; i < 200; ++i)
            m_emulator->WithState([&](scuemu::SState& s) {
                s.identity.deviceType = 15000 + i;
                s.camera.adcValue = uint16_t(i);
            });
    });
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = Endpoint(m_emulator->Address(), m_emulator->DiscoveryPort());
    const uint8_t request[4] = {0x01, 0x10, 0, 0};
    // Each round sends a discovery request and a command, which keeps both kinds of thread busy.
    // The discovery answers are not read, as their content is not the point here.
    for (int i = 0; i < 20; ++i)
    {
        ::sendto(fd, request, sizeof(request), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
        EXPECT_EQ(ReplyLettersOf(Exchange(MakeFrame("PX", {16}))), "px");
    }
    // The thread uses m_emulator and must be finished before the fixture goes away; destroying a
    // std::thread that was not joined ends the program. The loop above therefore uses EXPECT,
    // since a failed ASSERT would return past this line.
    writer.join();
    ::close(fd);
}
