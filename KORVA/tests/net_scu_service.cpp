// The service operations of the maintenance interface against the SCU emulator: identity, counters and trace
// mask as the SCU keeps them, command frames passed through on the caller's thread and as a job, the SCU log,
// the reset, the FPGA reload, and firmware packages downloaded to one SCU or two.
#include "support/JobFixture.h"
#include "support/Recorders.h"
#include "support/TestKorva.h"

#include <LoopbackEmulator.h>
#include <ParamName.h>
#include <QpakPackage.h>
#include <ReplyFrames.h>
#include <TestLogSink.h>

#include "scu/GigE.h"

#include <korvabase/LogToFile.h>

#include <algorithm>
#include <filesystem>

using namespace korva;
using namespace korva_test;
using qpaktest::SItem;
using Bytes = std::vector<uint8_t>;

namespace
{
// The expected error word is built with the API's own MakeErrorWord, so the tests name a class and
// an error and do not depend on how the two are packed.
DWORD Word(ERROR_CLASS c, KORVA_ERROR e)
{
    return MakeErrorWord(c, e);
}

// A sink that drops what it gets: the tests look at the SCU's live-log switch, for which a pointer
// that is not null is enough.
class CLogLines : public IScuLogSink
{
public:
    void SetScuLogString(const char*) override
    {
    }
};

class ScuService : public ::testing::Test
{
protected:
    // The transcript is cleared after InitApi because connecting sends frames of its own; a test
    // can then compare the whole transcript with what its own calls sent. The address is copied
    // into a string since InitApi takes it through a non-const pointer.
    void SetUp() override
    {
        emulator = korvatest::StartLoopbackEmulator();
        ASSERT_TRUE(emulator);
        std::string address = emulator->Address();
        ASSERT_EQ(api.InitApi(FALSE, &info, &completion, &progress, nullptr, "", "", 0, 2, address.data(),
                              emulator->BasePort()),
                  0u);
        emulator->ClearTranscript();
    }
    // The link is closed while the emulator still runs. The trace mask belongs to the global Log,
    // which outlives the fixture, so a mask set by one test would otherwise carry over into the
    // next.
    void TearDown() override
    {
        api.DeInitApi(FALSE);
        Log.SetTraceMask(0);
    }

    // A second SCU on its own loopback address, as the API's secondary link.
    void AddSecondary()
    {
        scuemu::Options options;
        options.address = "127.0.0.4";
        secondary = korvatest::StartLoopbackEmulator(options);
        ASSERT_TRUE(secondary);
        // The API gets the raw pointer and the fixture does not delete it. The event sink is set
        // before the connection is made, so events have a receiver from the first frame on.
        auto* link = new CGigE(&api, "SECONDARY_SCU");
        api.m_pSecondaryScu = link;
        link->SetEventSink(&api);
        std::string address = secondary->Address();
        ASSERT_NO_THROW(link->ConnectDevice(0, address.data(), secondary->BasePort()));
        secondary->ClearTranscript();
    }

    // The letters in order of arrival. Comparing the whole list checks the order and also that no
    // further frame was sent.
    static std::vector<std::string> Letters(scuemu::Emulator& e)
    {
        std::vector<std::string> letters;
        for (const auto& entry : e.Transcript())
            letters.push_back(entry.letters);
        return letters;
    }
    // The last frame of these letters the emulator received.
    static Bytes LastRaw(scuemu::Emulator& e, const std::string& letters)
    {
        // Each match overwrites the one before, so the last one stays; without a match the result
        // is empty.
        Bytes raw;
        for (const auto& entry : e.Transcript())
            if (entry.letters == letters)
                raw = entry.raw;
        return raw;
    }
    // Reads a 16-bit word, low byte first, at a byte offset: the bytes 'A', 'B' give 0x4241. There
    // is no range check, so at + 1 must lie within the frame.
    static uint16_t WordAt(const Bytes& b, size_t at)
    {
        return uint16_t(b[at] | b[at + 1] << 8);
    }
    // Copies a value out of the emulator's state inside WithState, so the result can be used after
    // the callback has returned. T cannot be deduced from a lambda and has to be given at the
    // call; without an emulator argument the primary one is read.
    template <class T> T State(const std::function<T(scuemu::SState&)>& read, scuemu::Emulator* e = nullptr)
    {
        T value{};
        (e != nullptr ? e : emulator.get())->WithState([&](scuemu::SState& s) { value = read(s); });
        return value;
    }

    // Writes the package into the test's folder and downloads it; the job's result.
    DWORD Download(const Bytes& package)
    {
        const std::string path = (folder.path / "firmware.QPAK").string();
        EXPECT_TRUE(qpaktest::Write(path, package));
        return DownloadFile(path);
    }
    DWORD DownloadFile(const std::string& path)
    {
        // The path is kept in a member because the download is a job that goes on after
        // aDownloadQpak has returned; the characters must not go away with a temporary of the
        // caller.
        m_path = path;
        // The recorder collects the ends of all jobs of a test, so the wait is for one more than
        // there were. On a second download in the same test before is 1 and the wait is for 2,
        // which keeps the first result from being taken for the new one.
        const size_t before = completion.Ends().size();
        EXPECT_EQ(api.aDownloadQpak(m_path.c_str()), 0u);
        EXPECT_TRUE(completion.WaitForEnds(before + 1, 20000));
        const auto ends = completion.Ends();
        // No end within 20 seconds: all bits set is returned as the result, since ends.back()
        // would be an older job's end or would not exist at all.
        if (ends.size() <= before)
            return ~0u;
        EXPECT_EQ(ends.back().job, PROC_DOWNLOAD_QPAK);
        return ends.back().result;
    }

    // Members are initialised in the order they are declared, so the instance lock is isolated
    // before api is constructed. Keep this one ahead of api.
    const std::filesystem::path& lockFolder = IsolateInstanceLock();
    CTestLogSink log;
    CRecordingCompletion completion;
    CRecordingProgress progress;
    CTempDir folder;
    std::unique_ptr<scuemu::Emulator> emulator;
    std::unique_ptr<scuemu::Emulator> secondary;
    // Declared after the recorders and the emulators, and so destroyed before them: the API holds
    // pointers to the recorders and connections to the emulators.
    CTestKorva api;
    SCANNER_DEVICE_INFO info{};
    std::string m_path;
};

// Asks for parameter 60, the FPGA id: the reply carries the tag 0x4000 | 60 at byte 10 and the id
// at byte 12.
const Bytes kReadFpga = vesktest::Frame('P', 'X', {60});
} // namespace

// ---- identity, counters, trace mask ----

TEST_F(ScuService, IdentityAndCountersAreWhatTheScuThenKeeps)
{
    IMaintenance& m = api;
    // 18 characters are the longest text accepted; the same text with one more is refused further
    // down.
    EXPECT_EQ(m.SetDeviceType("ABCDEFGHIJKLMNOPQR", 15001, 0), 0u);
    EXPECT_EQ(m.SetDeviceSerialNumber(4711, 0), 0u);
    EXPECT_EQ(m.SetScanCounter(1234), 0u);
    EXPECT_EQ(m.SetLampOpTime(3600), 0u);
    EXPECT_EQ(State<uint32_t>([](auto& s) { return s.identity.deviceType; }), 15001u);
    EXPECT_EQ(State<std::string>([](auto& s) { return s.identity.deviceTypeText; }), "ABCDEFGHIJKLMNOPQR");
    EXPECT_EQ(State<uint32_t>([](auto& s) { return s.identity.serialNumber; }), 4711u);
    EXPECT_EQ(State<uint32_t>([](auto& s) { return s.identity.scanCount; }), 1234u);
    EXPECT_EQ(State<uint32_t>([](auto& s) { return s.identity.lampSeconds; }), 3600u);

    // The 18 characters and their zero as 10 words: long tag 4, then block tag 5.
    const auto transcript = emulator->Transcript();
    // One frame for each of the four calls. This has to be an ASSERT, as the entries are indexed
    // below.
    ASSERT_EQ(transcript.size(), 4u);
    const Bytes& type = transcript[0].raw;
    // The data starts at byte 10: tag 0x6004 at 10, the 32-bit value 15001 at 12, tag 0x8005 at
    // 16, the length of 10 words at 18 and the text from 20 on. The 18 characters fill nine words,
    // so the tenth, at 20 + 2 * 9 = 38, holds the zero.
    EXPECT_EQ(transcript[0].tags, (std::vector<uint16_t>{0x6000 | 4, 0x8000 | 5}));
    EXPECT_EQ(WordAt(type, 2), 2 + 1 + 2 + 10 + 1); // count: tag and value, tag, length, text, checksum
    EXPECT_EQ(WordAt(type, 18), 10);
    EXPECT_EQ(WordAt(type, 20), 'A' | 'B' << 8);
    EXPECT_EQ(WordAt(type, 38), 0);
    EXPECT_EQ(transcript[1].tags, (std::vector<uint16_t>{0x6000 | 3}));
    EXPECT_EQ(transcript[2].tags, (std::vector<uint16_t>{0x6000 | 1}));
    EXPECT_EQ(transcript[3].tags, (std::vector<uint16_t>{0x6000 | 2}));

    // Refused without a frame: a text of 19 characters, a secondary SCU that is not there.
    emulator->ClearTranscript();
    EXPECT_EQ(m.SetDeviceType("ABCDEFGHIJKLMNOPQRS", 15001, 0), Word(ECL_ILLEGAL_PARAMS, DATASIZE_TOO_HIGH));
    EXPECT_EQ(m.SetDeviceType("A", 15001, 1), Word(ECL_RECOVERABLE, INVALID_SCU_NUMBER));
    EXPECT_EQ(m.SetDeviceSerialNumber(1, 1), Word(ECL_RECOVERABLE, INVALID_SCU_NUMBER));
    // The refusal is returned and also kept as the API's error word, where a caller can fetch it
    // afterwards.
    EXPECT_EQ(api.GetErrorWord(), Word(ECL_RECOVERABLE, INVALID_SCU_NUMBER));
    EXPECT_TRUE(emulator->Transcript().empty());
}

TEST_F(ScuService, TheTraceMaskIsSharedByTheLogAndTheScu)
{
    IMaintenance& m = api;
    // The upper 16 bits go to the SCU and the lower 16 to the log: 0x00030004 sets 3 in the SCU
    // and 4 in Log. GetTraceMask joins the halves again.
    EXPECT_EQ(m.SetTraceMask(0x00030004), 0u);
    EXPECT_EQ(Log.GetTraceMask(), 4u);
    EXPECT_EQ(State<uint16_t>([](auto& s) { return s.identity.traceMask; }), 3);
    DWORD mask = 0;
    EXPECT_EQ(m.GetTraceMask(mask), 0u);
    EXPECT_EQ(mask, 0x00030004u);
    // The SCU's half is asked afresh.
    emulator->WithState([](scuemu::SState& s) { s.identity.traceMask = 9; });
    EXPECT_EQ(m.GetTraceMask(mask), 0u);
    EXPECT_EQ(mask, 0x00090004u);
}

TEST_F(ScuService, AnScuErrorReachesTheCallerAsItsWord)
{
    emulator->SetErrorReply("BX", 0x31);
    const DWORD word = api.SetScanCounter(5);
    // The top byte of the word is the error class. The lower bits are left out of this comparison,
    // but the whole word must equal the one GetErrorWord returns.
    EXPECT_EQ(word & 0xFF000000u, unsigned(ECL_SCU_ERROR));
    EXPECT_EQ(api.GetErrorWord(), word);
    EXPECT_TRUE(log.Contains("Exception in SetScanCounter: "));
}

// ---- command pass-through ----

TEST_F(ScuService, AFrameIsPassedThroughAndItsReplyChecked)
{
    IMaintenance& m = api;
    // A known id, so that the value in the reply can be checked.
    emulator->WithState([](scuemu::SState& s) { s.camera.fpgaId = 1; });
    Bytes reply(64, 0);
    EXPECT_EQ(m.SendVesk(kReadFpga.data(), 5000, reply.data(), int(reply.size()), 0), 0u);
    // The reply's letters are the request's in lower case, with the second one first.
    EXPECT_EQ(reply[0], 'x');
    EXPECT_EQ(reply[1], 'p');
    EXPECT_EQ(WordAt(reply, 10), 0x4000 | 60);
    EXPECT_EQ(WordAt(reply, 12), 1);
    // Without a buffer of the caller's the reply is still checked.
    EXPECT_EQ(m.SendVesk(kReadFpga.data(), 5000, nullptr, 0, 0), 0u);

    // The emulator goes on refusing PX after this. The call with time-out 0 below therefore
    // returns 0 because its reply is not looked at, not because the SCU accepted the frame.
    emulator->SetErrorReply("PX", 0x42);
    EXPECT_EQ(m.SendVesk(kReadFpga.data(), 5000, reply.data(), int(reply.size()), 0) & 0xFF000000u,
              unsigned(ECL_SCU_ERROR));
    EXPECT_TRUE(log.Contains("Exception in SendVesk: "));
    // Time-out 0: sent, nothing awaited, nothing checked.
    EXPECT_EQ(m.SendVesk(kReadFpga.data(), 0, reply.data(), int(reply.size()), 0), 0u);
    EXPECT_EQ(m.SendVesk(kReadFpga.data(), 5000, reply.data(), int(reply.size()), 1),
              Word(ECL_RECOVERABLE, INVALID_SCU_NUMBER));
}

// The job writes the reply from its own thread after aSendVesk has returned, so the buffer has to
// live until the job's end is reported and may be read only after WaitForEnds.
TEST_F(ScuService, AnAsynchronousFrameRunsAsJob22)
{
    IMaintenance& m = api;
    Bytes reply(64, 0);
    ASSERT_EQ(m.aSendVesk(kReadFpga.data(), 5000, reply.data(), int(reply.size()), 0), 0u);
    ASSERT_TRUE(completion.WaitForEnds(1));
    EXPECT_EQ(completion.Ends()[0].job, PROC_SEND_VESK);
    EXPECT_EQ(completion.Ends()[0].result, 0u);
    EXPECT_EQ(reply[0], 'x');
    // The job leaves the API in the state from which the next one can start.
    EXPECT_EQ(api.GetApiState(), KOV_INIT);

    // The SCU's error ends the job with its word.
    emulator->SetErrorReply("PX", 0x42);
    ASSERT_EQ(m.aSendVesk(kReadFpga.data(), 5000, reply.data(), int(reply.size()), 0), 0u);
    ASSERT_TRUE(completion.WaitForEnds(2));
    EXPECT_EQ(completion.Ends()[1].result & 0xFF000000u, unsigned(ECL_SCU_ERROR));
    EXPECT_TRUE(log.Contains("Exception in async. process: "));

    // A frame whose checksum is wrong starts no job.
    Bytes bad = kReadFpga;
    // The checksum is at the end of the frame, so flipping a bit of the last byte spoils it and
    // leaves the data as it was. The error comes back from aSendVesk itself and no end is
    // recorded, which is why the next wait is for the third end and not the fourth.
    bad.back() ^= 1;
    emulator->ClearTranscript();
    EXPECT_EQ(m.aSendVesk(bad.data(), 5000, reply.data(), int(reply.size()), 0),
              Word(ECL_RECOVERABLE, INVALID_VESK_FILE));
    EXPECT_TRUE(log.Contains("Download VESK file has a invalid format, checksum etc.\n"));
    // Both SCUs without a secondary one: the job fails.
    ASSERT_EQ(m.aSendVesk(kReadFpga.data(), 5000, reply.data(), int(reply.size()), ALL_SCU), 0u);
    // The transcript was cleared before the bad frame, so its being empty covers both calls: the
    // missing secondary SCU is noticed before the primary one is sent anything.
    ASSERT_TRUE(completion.WaitForEnds(3));
    EXPECT_EQ(completion.Ends()[2].result, Word(ECL_RECOVERABLE, INVALID_SCU_NUMBER));
    EXPECT_TRUE(emulator->Transcript().empty());
}

TEST_F(ScuService, AFrameForBothScusIsSentToBoth)
{
    AddSecondary();
    emulator->WithState([](scuemu::SState& s) { s.camera.fpgaId = 1; });
    Bytes reply(64, 0);
    // Both SCUs are served by one job with one end and one reply buffer.
    ASSERT_EQ(api.aSendVesk(kReadFpga.data(), 5000, reply.data(), int(reply.size()), ALL_SCU), 0u);
    ASSERT_TRUE(completion.WaitForEnds(1));
    EXPECT_EQ(completion.Ends()[0].result, 0u);
    EXPECT_EQ(WordAt(reply, 12), 1); // the primary's reply
    EXPECT_EQ(Letters(*emulator), (std::vector<std::string>{"PX"}));
    EXPECT_EQ(Letters(*secondary), (std::vector<std::string>{"PX"}));
}

// ---- the SCU log ----

TEST_F(ScuService, TheScuLogIsUploadedAndItsLiveLogSwitched)
{
    IMaintenance& m = api;
    std::vector<char> text(256, 0);
    // Set to a value no upload here gives, so that a count left untouched would show: success must
    // set it to the length of the text, and the refusal below to 0. The text is built from this
    // count and not from a closing zero.
    size_t read = 99;
    EXPECT_EQ(m.UploadScuLog(text.data(), text.size(), read, 0), 0u);
    EXPECT_EQ(std::string(text.data(), read), "SCU emulator log\n");
    EXPECT_EQ(m.UploadScuLog(text.data(), text.size(), read, 1), Word(ECL_RECOVERABLE, INVALID_SCU_NUMBER));
    EXPECT_EQ(read, 0u);

    CLogLines sink;
    // The sink pointer is the switch: a sink sets the SCU's live log to 2, null sets it to 0.
    EXPECT_EQ(m.SetScuLiveLog(&sink, 0), 0u);
    EXPECT_EQ(State<uint16_t>([](auto& s) { return s.camera.liveLog; }), 2);
    EXPECT_EQ(m.SetScuLiveLog(nullptr, 0), 0u);
    EXPECT_EQ(State<uint16_t>([](auto& s) { return s.camera.liveLog; }), 0);
    emulator->ClearTranscript();
    // Choosing one SCU also switches the other one off, as the next test shows. With the secondary
    // missing the call is refused before that, so the primary gets no frame either.
    EXPECT_EQ(m.SetScuLiveLog(&sink, 1), Word(ECL_RECOVERABLE, INVALID_SCU_NUMBER));
    EXPECT_TRUE(emulator->Transcript().empty());
}

TEST_F(ScuService, OneScuAtATimeStreamsItsLog)
{
    AddSecondary();
    CLogLines sink;
    EXPECT_EQ(api.SetScuLiveLog(&sink, 1), 0u);
    EXPECT_EQ(State<uint16_t>([](auto& s) { return s.camera.liveLog; }, secondary.get()), 2);
    EXPECT_EQ(State<uint16_t>([](auto& s) { return s.camera.liveLog; }), 0);
    // The same sink moved to the other SCU: the 2 and the 0 change places without a call to switch
    // the secondary off.
    EXPECT_EQ(api.SetScuLiveLog(&sink, 0), 0u);
    EXPECT_EQ(State<uint16_t>([](auto& s) { return s.camera.liveLog; }, secondary.get()), 0);
    EXPECT_EQ(State<uint16_t>([](auto& s) { return s.camera.liveLog; }), 2);
}

// ---- reset and FPGA reload ----

TEST_F(ScuService, AResetIsNotAnsweredAndLeavesTheApiUninitialised)
{
    // The reset is a single DR frame without a reply, so success here means that it was sent. The
    // API's state changes afterwards in its own time and is waited for instead of being read at
    // once.
    EXPECT_EQ(api.ScuReset(), 0u);
    EXPECT_EQ(Letters(*emulator), (std::vector<std::string>{"DR"}));
    EXPECT_EQ(State<uint32_t>([](auto& s) { return s.firmware.resets; }), 1u);
    EXPECT_TRUE(WaitFor([&] { return api.GetApiState() == KOV_UNINIT; }));
}

TEST_F(ScuService, TheFpgaReloadLoadsTheDesignAndForgetsTheScanSetUpAndMotorTables)
{
    // The API gets the scanner by raw pointer; the reload reaches the set-up flag and the motor
    // tables through it.
    auto* scanner = new CTestScanner(&api, 15000);
    api.m_pScanner = scanner;
    scanner->m_bScanSetUp = 1;
    // Tables the controllers held before: the new design holds none, so the next move must load its own.
    scanner->m_LastTable[0].StoreSmcTableParams(0, 10, 0.1, 10, 10, 0, PROFILE_MODE_POSITIONING);
    scanner->m_LastTable[1].StoreSmcTableParams(0, 20, 0.1, 10, 10, 0, PROFILE_MODE_POSITIONING);
    // Start takes just the job's number, so the design to load is set beforehand.
    api.m_nFpgaId = SECONDARY_FPGA;
    // Not the state a fresh InitApi leaves, so the check after the job shows that the reload
    // returns to the state it was started from.
    api.SetApiState(KOV_SCAN_READY);
    ASSERT_TRUE(api.Start(PROC_RELOAD_FPGA));
    ASSERT_TRUE(completion.WaitForEnds(1));
    EXPECT_EQ(completion.Ends()[0].result, 0u);
    EXPECT_EQ(State<uint16_t>([](auto& s) { return s.camera.fpgaId; }), 1);
    EXPECT_EQ(State<uint32_t>([](auto& s) { return s.firmware.fpgaReloads; }), 1u);
    EXPECT_EQ(scanner->m_bScanSetUp, 0);
    // Asked with the very values stored above: a false answer then comes from the reload and not
    // from a mismatch in the parameters.
    EXPECT_FALSE(scanner->m_LastTable[0].IsLoadedSmcTableValid(0, 10, 0.1, 10, 10, 0, PROFILE_MODE_POSITIONING));
    EXPECT_FALSE(scanner->m_LastTable[1].IsLoadedSmcTableValid(0, 20, 0.1, 10, 10, 0, PROFILE_MODE_POSITIONING));
    EXPECT_EQ(api.GetApiState(), KOV_SCAN_READY);

    // A design the SCU refuses ends the job with the SCU's word.
    emulator->SetErrorReply("BX", 0x12);
    // The design is selected by a BX frame, so refusing BX refuses the reload.
    ASSERT_TRUE(api.Start(PROC_RELOAD_FPGA));
    ASSERT_TRUE(completion.WaitForEnds(2));
    EXPECT_EQ(completion.Ends()[1].result & 0xFF000000u, unsigned(ECL_SCU_ERROR));
}

// ---- firmware packages ----

TEST_F(ScuService, APackageGoesToTheScuAndItsDescriptorAfterIt)
{
    // A frame is 10 bytes of header, the data words and 2 bytes of checksum: 4 words make 10 + 8 +
    // 2 = 20 bytes. The SCU keeps the data alone, hence begin() + 10 and end() - 2 below.
    const Bytes program = qpaktest::DataFrame('D', 'P', 4);
    const Bytes logic = qpaktest::DataFrame('D', 'L', 100000); // 200012 bytes
    const Bytes boot = qpaktest::DataFrame('D', 'B', 3, 9);
    // An item's number says where it goes: 2 to the primary SCU, 3 to the secondary, 4 to both.
    // The 5 is a type the download does not know; it is logged and skipped and does not count as
    // failed.
    const Bytes package = qpaktest::Package("Corvale 3.2", {{2, "program", program},
                                                            {2, "logic", logic},
                                                            {5, "notes", qpaktest::DataFrame('N', 'O', 1)},
                                                            {4, "boot", boot}});
    EXPECT_EQ(Download(package), 0u);
    // The items go out in package order, without the unknown one, and the BX with the descriptor
    // comes last because it is written after all items were taken.
    EXPECT_EQ(Letters(*emulator), (std::vector<std::string>{"DP", "DL", "DB", "BX"}));
    emulator->WithState([&](scuemu::SState& s) {
        EXPECT_EQ(s.firmware.images["DP"], Bytes(program.begin() + 10, program.end() - 2));
        EXPECT_EQ(s.firmware.images["DL"].size(), 200000u);
        EXPECT_EQ(s.firmware.images["DB"], Bytes(boot.begin() + 10, boot.end() - 2));
        EXPECT_EQ(s.identity.packageDescriptor, qpaktest::Descriptor(package));
    });
    // 10 bytes of header, then 36 words: tag and length, 33 words of descriptor and the checksum,
    // 82 bytes in all.
    EXPECT_EQ(LastRaw(*emulator, "BX").size(), 10u + 2 * (2 + 33 + 1));

    EXPECT_TRUE(log.Contains("Qpak: Corvale 3.2\n"));
    EXPECT_TRUE(log.Contains("This Qpak has 4 Items\n"));
    // The order is the frame's letters in hexadecimal: 4450 is 'D', 'P' and 444c is 'D', 'L'. The
    // large item gets the longer time-out. The item for both SCUs logs that the secondary is not
    // open, yet the download succeeds; an item meant for the secondary alone would fail it. The
    // texts are matched to the letter, so a changed message has to be changed here too.
    EXPECT_TRUE(LoggedInOrder(
        log, {"Sending: program\n", "Qpak Item ok, Timeout: 25000, order: 4450\n", "Download part complete\n",
              "Sending: logic\n", "Qpak Item ok, Timeout: 40000, order: 444c\n", "Unkown type of data\n",
              "Secondary SCU not open\n", "Download complete\n", "!!!!!   Switch OFF and ON device!   !!!!!!!!\n"}));
    EXPECT_EQ(api.GetApiState(), KOV_INIT);
}

TEST_F(ScuService, AFailedFirmwareItemStopsTheDownloadAndOthersDoNot)
{
    const Bytes package = qpaktest::Package("p", {{2, "motors", qpaktest::DataFrame('M', 'K', 2)},
                                                  {2, "program", qpaktest::DataFrame('D', 'P', 2)},
                                                  {2, "logic", qpaktest::DataFrame('D', 'L', 2)}});
    // Another item that fails: the rest is still sent, but the download fails and the SCU keeps its descriptor.
    const auto before = State<std::vector<uint16_t>>([](auto& s) { return s.identity.packageDescriptor; });
    emulator->SetErrorReply("MK", 0x21);
    EXPECT_EQ(Download(package), Word(ECL_RECOVERABLE, SCU_COMM_ERROR));
    // The two items after the failed one are sent, but no BX follows: without a complete set of
    // items the descriptor is not written.
    EXPECT_EQ(Letters(*emulator), (std::vector<std::string>{"MK", "DP", "DL"}));
    EXPECT_TRUE(log.Contains("Exception in async. process: Download of qpak item failed! Failed items: 1 on SCU 0"));
    EXPECT_EQ(State<std::vector<uint16_t>>([](auto& s) { return s.identity.packageDescriptor; }), before);

    emulator->ClearTranscript();
    emulator->SetErrorReply("DP", 0x22);
    // MK is still refused from the first download, so MK and DP make 2; the count starts anew with
    // each download, or it would be 3 here. DL is not sent after the failed program.
    EXPECT_EQ(Download(package), Word(ECL_RECOVERABLE, SCU_COMM_ERROR));
    EXPECT_EQ(Letters(*emulator), (std::vector<std::string>{"MK", "DP"}));
    EXPECT_TRUE(log.Contains("Exception in async. process: Download of qpak item failed! Failed items: 2 on SCU 0, "
                             "download stopped"));
}

// Failed items fail the download, counted by the SCU they were for; only an SCU that took all of its items
// keeps the package's descriptor.
struct FAILED_ITEMS_CASE
{
    const char* name;
    bool secondary;                    // a second SCU on the bus
    const char* failsOnPrimary;        // letters the primary SCU refuses (empty: none)
    // Must be empty when secondary is false, as there is then no second emulator to set the
    // refusal on.
    const char* failsOnSecondary;      // letters the secondary SCU refuses
    const char* failed;                // the failed items the result names
    // secondaryKeeps is compared only in the cases with a second SCU.
    bool primaryKeeps, secondaryKeeps; // whose descriptor is written
};

// The same fixture with a parameter added, so each case gets its own emulator, connection and
// empty log.
class ScuServiceFailedItems : public ScuService, public ::testing::WithParamInterface<FAILED_ITEMS_CASE>
{
};

TEST_P(ScuServiceFailedItems, FailTheDownloadAndKeepTheDescriptorFromTheirScu)
{
    const FAILED_ITEMS_CASE& c = GetParam();
    if (c.secondary)
        AddSecondary();
    if (*c.failsOnPrimary != 0)
        emulator->SetErrorReply(c.failsOnPrimary, 0x21);
    if (*c.failsOnSecondary != 0)
        secondary->SetErrorReply(c.failsOnSecondary, 0x21);
    const auto descriptor = [](scuemu::Emulator* e) {
        std::vector<uint16_t> d;
        e->WithState([&](scuemu::SState& s) { d = s.identity.packageDescriptor; });
        return d;
    };
    // Taken before the download, since an SCU with a failed item must still hold exactly this
    // descriptor afterwards.
    const std::vector<uint16_t> primaryBefore = descriptor(emulator.get());
    const std::vector<uint16_t> secondaryBefore = c.secondary ? descriptor(secondary.get()) : primaryBefore;
    // Each SCU is due two items: MK by its own item and DB by the common one. If the secondary
    // refuses DB, the primary has still taken both of its items and keeps the new descriptor, and
    // the failure is counted on SCU 1 alone.
    const Bytes package = qpaktest::Package("two", {{2, "motors", qpaktest::DataFrame('M', 'K', 2)},
                                                    {3, "secondary", qpaktest::DataFrame('M', 'K', 2)},
                                                    {4, "both", qpaktest::DataFrame('D', 'B', 2)}});
    // One failed item on either SCU fails the whole download with the same word; which SCU it was
    // is told by the logged text and the descriptors.
    EXPECT_EQ(Download(package), Word(ECL_RECOVERABLE, SCU_COMM_ERROR));
    // Contains looks for a part of the log: "1 on SCU 0" would also be found in "1 on SCU 0, 1 on
    // SCU 1". The descriptor checks below tell those two apart.
    EXPECT_TRUE(log.Contains(std::string("Exception in async. process: Download of qpak item failed! Failed items: ") +
                             c.failed))
        << c.failed;
    EXPECT_EQ(descriptor(emulator.get()), c.primaryKeeps ? qpaktest::Descriptor(package) : primaryBefore);
    if (c.secondary)
    {
        EXPECT_EQ(descriptor(secondary.get()), c.secondaryKeeps ? qpaktest::Descriptor(package) : secondaryBefore);
    }
}

// The two flags follow from the text: an SCU named there does not get the new descriptor, the
// other one does.
INSTANTIATE_TEST_SUITE_P(Cases, ScuServiceFailedItems,
                         ::testing::Values(
                             // The item for a second SCU that is not there.
                             FAILED_ITEMS_CASE{"NoSecondary", false, "", "", "1 on SCU 1", true, false},
                             FAILED_ITEMS_CASE{"SecondaryRefusesItsOwn", true, "", "MK", "1 on SCU 1", true, false},
                             FAILED_ITEMS_CASE{"SecondaryRefusesTheCommonOne", true, "", "DB", "1 on SCU 1", true,
                                               false},
                             FAILED_ITEMS_CASE{"PrimaryRefuses", true, "MK", "", "1 on SCU 0", false, true},
                             FAILED_ITEMS_CASE{"BothRefuse", true, "MK", "MK", "1 on SCU 0, 1 on SCU 1", false, false}),
                         korvatest::CaseName());

struct BAD_PACKAGE
{
    std::string name;
    // A function and not a path, because the cases are set up before the fixture and its folder
    // exist. It returns the path, and may leave the file unwritten for the case of a missing one.
    std::function<std::string(const std::filesystem::path&)> write; // the file to download
    // A file that cannot be opened as a package gives ECL_RECOVERABLE, a damaged item inside a
    // readable package ECL_ILLEGAL_PARAMS.
    DWORD result;
    std::string text;
};

class ScuServiceBadPackage : public ScuService, public ::testing::WithParamInterface<BAD_PACKAGE>
{
};

TEST_P(ScuServiceBadPackage, EndsTheDownloadBeforeItsItems)
{
    EXPECT_EQ(DownloadFile(GetParam().write(folder.path)), GetParam().result);
    EXPECT_TRUE(log.Contains("Exception in async. process: " + GetParam().text)) << GetParam().text;
    // No frame at all: the item is checked before it is sent, so a damaged one does not reach the
    // SCU.
    EXPECT_EQ(Letters(*emulator), std::vector<std::string>{});
}

std::string Written(const std::filesystem::path& folder, const Bytes& bytes)
{
    const std::string path = (folder / "bad.qpak").string();
    qpaktest::Write(path, bytes);
    return path;
}

// Each case damages its own copy, so the cases do not depend on one another or on their order.
const Bytes kOneItem = qpaktest::Package("p", {{2, "program", qpaktest::DataFrame('D', 'P', 2)}});

INSTANTIATE_TEST_SUITE_P(
    Cases, ScuServiceBadPackage,
    ::testing::Values(BAD_PACKAGE{"Missing", [](const auto& f) { return (f / "missing.qpak").string(); },
                                  Word(ECL_RECOVERABLE, ERROR_IN_DATA), "Invalid Qpak file\n"},
                      BAD_PACKAGE{"WrongMagic",
                                  [](const auto& f) {
                                      Bytes b = kOneItem;
                                      // Changes a byte at the start of the file, so the package is
                                      // refused as a whole before any item is looked at.
                                      b[2] ^= 0x80;
                                      return Written(f, b);
                                  },
                                  Word(ECL_RECOVERABLE, ERROR_IN_DATA), "Error open Qpak file\n"},
                      BAD_PACKAGE{"BadItemChecksum",
                                  [](const auto& f) {
                                      Bytes b = kOneItem;
                                      // The item ends the package, so the last byte is part of its
                                      // checksum. The package still opens and the error names the
                                      // item, counted from 0.
                                      b.back() ^= 1;
                                      return Written(f, b);
                                  },
                                  Word(ECL_ILLEGAL_PARAMS, ERROR_IN_DATA), "Error in Qpak Item 0 \n"},
                      BAD_PACKAGE{"ItemCut",
                                  [](const auto& f) {
                                      Bytes b = kOneItem;
                                      // The item's frame is 10 + 4 + 2 = 16 bytes long; four bytes
                                      // less take away its checksum and its last data word.
                                      b.resize(b.size() - 4);
                                      return Written(f, b);
                                  },
                                  Word(ECL_ILLEGAL_PARAMS, ERROR_IN_DATA), "Error in Qpak Item 0 \n"}),
    korvatest::CaseName());

TEST_F(ScuService, APackageForTwoScusReachesEachAsItsItemsSay)
{
    AddSecondary();
    const Bytes package = qpaktest::Package("two", {{2, "primary", qpaktest::DataFrame('D', 'P', 2)},
                                                    {3, "secondary", qpaktest::DataFrame('D', 'L', 2)},
                                                    {4, "both", qpaktest::DataFrame('D', 'B', 2)}});
    EXPECT_EQ(Download(package), 0u);
    // Each SCU gets its own item, the common one and then the BX, as each took everything meant
    // for it. The descriptor is that of the whole package on both, although neither SCU received
    // all three items.
    EXPECT_EQ(Letters(*emulator), (std::vector<std::string>{"DP", "DB", "BX"}));
    EXPECT_EQ(Letters(*secondary), (std::vector<std::string>{"DL", "DB", "BX"}));
    EXPECT_EQ(State<std::vector<uint16_t>>([](auto& s) { return s.identity.packageDescriptor; }, secondary.get()),
              qpaktest::Descriptor(package));
    // This line is logged when an item for both finds no second SCU; with one connected it must
    // not appear.
    EXPECT_FALSE(log.Contains("Secondary SCU not open\n"));
}
