// The network link's command transport against the SCU emulator: connecting (and its failures), failed sends
// reaching the caller with the standard reply never reused, copies into the caller's buffer bounded by its
// size, reply walks bounded by the bytes the caller holds, SCU error replies, the adapter's one SCU, and the
// waits on an event or the owner's job stop.
#include "support/EmulatorLink.h"

#include <memory>

using namespace korva_test;
using vesktest::Frame;

namespace
{
constexpr unsigned kRecoverableComm = korva::ECL_RECOVERABLE | korva::SCU_COMM_ERROR;
const Bytes kPK = Frame('P', 'K', {});
const Bytes kRS = Frame('R', 'S', {});
} // namespace

TEST_F(CEmulatorLinkTest, ConstructionMarksTheOwnerAndConnectingKeepsTheAddress)
{
    EXPECT_EQ(api.m_bQB47Scu, 1);
    EXPECT_TRUE(link->IsConnected());
    EXPECT_EQ(link->GetName(), "PRIMARY_SCU");
    EXPECT_EQ(std::string(link->getCurrentIpAddress()), emulator->Address());
    EXPECT_EQ(link->getCurrentPortNo(), emulator->BasePort());
    EXPECT_EQ(link->GetChipId(), 0u);

    auto byId = Catch([&] { link->ConnectDevice(0, SCU_DEVICE_SELECTOR(1)); });
    EXPECT_EQ(byId.word, unsigned(korva::ECL_NOT_RECOVERABLE | korva::SCU_COMM_ERROR));
    EXPECT_EQ(byId.text, "Wrong function for GigE Device Open. Use 'ConnectDevice( DWORD chipIdLow, char* ipAddress, "
                         "unsigned short portNo )'");

    // Nobody listening: the open fails, the address and port are still taken.
    CScuControl owner;
    CGigE other(&owner, "SECONDARY_SCU");
    auto stopped = korvatest::StartLoopbackEmulator();
    ASSERT_TRUE(stopped);
    const uint16_t base = stopped->BasePort();
    stopped.reset();
    char address[] = "127.0.0.2";
    auto o = Catch([&] { other.ConnectDevice(0, address, base); });
    EXPECT_EQ(o.word, unsigned(korva::ECL_NOT_RECOVERABLE | korva::SCANNER_NOT_PRESENT));
    EXPECT_EQ(o.text, "Error opening GigE-Device: Device open failed. ");
    EXPECT_FALSE(other.IsConnected());
    EXPECT_STREQ(other.getCurrentIpAddress(), "127.0.0.2");
    EXPECT_EQ(other.getCurrentPortNo(), base);
}

TEST_F(CEmulatorLinkTest, FailedSendsReachTheCallerAndTheOldReplyIsNotReused)
{
    // A good exchange leaves its reply in the standard reply.
    link->VeskCommand(kRS.data(), -1);
    EXPECT_EQ(link->GetStdResponse()[1], 'r');

    // A time-out: SCU_COMM_ERROR in ECL_RECOVERABLE, and the standard reply no longer passes for an answer.
    emulator->SetReplyDelay(500, 1);
    auto o = Catch([&] { link->VeskCommand(kRS.data(), 100); });
    EXPECT_EQ(o.word, kRecoverableComm);
    EXPECT_EQ(o.text, "GigE: error sending VESK command: timeout while waiting for response!");
    EXPECT_TRUE(log.Contains("Sending VeskCommand GigE: error sending VESK command: timeout while waiting for "
                             "response!\n"));
    EXPECT_THROW(link->CheckVeskResponse(kRS.data(), link->GetStdResponse(), SCU_STD_RESPONSE_SIZE), CApiException);
    // The late reply is dropped by the transport; the next command gets its own.
    link->VeskCommand(kPK.data(), -1);
    EXPECT_EQ(link->GetStdResponse()[1], 'p');

    // Lost connection, then a closed port.
    emulator->SetDisconnectAfterFrames(0);
    o = Catch([&] { link->VeskCommand(kRS.data(), -1); });
    EXPECT_EQ(o.word, kRecoverableComm);
    EXPECT_EQ(o.text, "GigE: error sending VESK command: Receive function lost connection!");
    link->CloseDevice();
    EXPECT_FALSE(link->IsConnected());
    EXPECT_EQ(Catch([&] { link->VeskCommand(kRS.data(), -1); }).word, kRecoverableComm);

    // Connecting again serves commands again.
    std::string address = emulator->Address();
    link->ConnectDevice(0, address.data(), emulator->BasePort());
    {
        auto r = Catch([&] { link->VeskCommand(kRS.data(), -1); });
        EXPECT_FALSE(r.threw) << r.text;
    }
}

TEST_F(CEmulatorLinkTest, TimeOutZeroSendsAndChecksNothing)
{
    emulator->SetWithholdReplies(true);
    EXPECT_FALSE(Catch([&] { link->VeskCommand(kRS.data(), 0); }).threw);
    ASSERT_TRUE(emulator->WaitForFrames(1, 5000));
    EXPECT_EQ(emulator->Transcript()[0].raw, kRS);
}

TEST_F(CEmulatorLinkTest, ScuErrorRepliesAndWrongRepliesAreErrors)
{
    emulator->SetErrorReply("RS", 0x21, {{3, "older"}});
    auto o = Catch([&] { link->VeskCommand(kRS.data(), -1); });
    EXPECT_EQ(o.word, unsigned(korva::ECL_SCU_ERROR | 0x10021));
    EXPECT_EQ(o.text, "SCU_Error: SCU error 33");
    emulator->ClearErrorReplies();
    emulator->SetRawReply("RS", Frame('q', 'x', {}));
    EXPECT_EQ(Catch([&] { link->VeskCommand(kRS.data(), -1); }).text,
              "Device Response, wrong response for Cmd:RS Rsp:qx");
    // An unknown command gets the emulator's error reply.
    EXPECT_EQ(Catch([&] { link->VeskCommand(Frame('Q', 'Z', {}).data(), -1); }).word,
              unsigned(korva::ECL_SCU_ERROR | 0x10002));
}

// A reply copied into a caller's buffer is at most that buffer's size; the walks over it stay inside it even
// when the frame's header claims more.
TEST_F(CEmulatorLinkTest, CopiesAndWalksAreBoundedByTheCallersBuffer)
{
    std::vector<uint16_t> words(200, 0x4001);
    const Bytes big = Frame('p', 'k', words); // 412 bytes
    emulator->SetRawReply("PK", big);
    std::unique_ptr<BYTE[]> small(new BYTE[64]);
    link->SendVesk(kPK.data(), small.get(), 64, 2000);
    EXPECT_EQ(Bytes(small.get(), small.get() + 64), Bytes(big.begin(), big.begin() + 64));
    // The standard reply holds the whole frame.
    EXPECT_EQ(Bytes(link->GetStdResponse(), link->GetStdResponse() + big.size()), big);

    WORD* tag = nullptr;
    WORD length = 0;
    auto o = Catch([&] { link->FindVeskTag(small.get(), 0, 0x999, &tag, &length, 64); });
    EXPECT_TRUE(o.threw);
    EXPECT_EQ(o.text, "FindVeskTag: frame does not fit the reply of 64 bytes");
    EXPECT_TRUE(Catch([&] { link->CheckVeskResponse(kPK.data(), small.get(), 64); }).threw);
    EXPECT_FALSE(link->CheckVesk(small.get(), 64));
    EXPECT_TRUE(link->CheckVesk(link->GetStdResponse(), SCU_STD_RESPONSE_SIZE));

    // A reply size above the standard reply's copies that much and no more.
    const size_t room = SCU_STD_RESPONSE_SIZE + 100;
    std::unique_ptr<BYTE[]> large(new BYTE[room]);
    std::memset(large.get(), 0xEE, room);
    link->SendVesk(kPK.data(), large.get(), room, 2000);
    EXPECT_EQ(large[SCU_STD_RESPONSE_SIZE], 0xEE);
    EXPECT_EQ(Bytes(large.get(), large.get() + big.size()), big);
}

TEST_F(CEmulatorLinkTest, SettingsAreReadThroughTheAdapter)
{
    emulator->WithState([](scuemu::SState& s) { s.identity.deviceType = 16004; });
    EXPECT_EQ(link->GetSettingLongTag(1801, 4, 1), 16004u);
    EXPECT_EQ(link->GetSettingShortTag(520, 577, 0), 1);
    EXPECT_EQ(link->GetSettingBinTag(0, 662, 0), FALSE);
    EXPECT_EQ(Received().size(), 1u); // one "PK"

    // The adapter serves one SCU only.
    CLibVeskImplGigE adapter(link.get());
    auto o = Catch([&] { adapter.SendVesk(kPK.data(), nullptr, 0, 1000, 1); });
    EXPECT_EQ(o.text, "No link to SCU 1");
}

TEST_F(CEmulatorLinkTest, WaitsOnAnEventOrTheJobStop)
{
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE jobStop = api.GetThreadJobStopEvent();
    ResetEvent(jobStop);
    EXPECT_EQ(link->InterruptableWaitForSingleObject(event, 20), 110u);
    SetEvent(jobStop);
    EXPECT_EQ(link->InterruptableWaitForSingleObject(event, 20), 1u);
    EXPECT_TRUE(link->CheckStopJob());
    SetEvent(event); // both set: the awaited event wins
    EXPECT_EQ(link->InterruptableWaitForSingleObject(event, 20), 0u);
    ResetEvent(jobStop);
    EXPECT_FALSE(link->CheckStopJob());
    EXPECT_EQ(link->InterruptableWaitForSingleObject(event, 20), 0u);
    CloseHandle(event);
}
