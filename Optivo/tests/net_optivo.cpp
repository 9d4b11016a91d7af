// The Ethernet kind of the camera port against a scripted peer on 127.0.0.1: open, send, the mapping of the
// transport's results, the refused firmware package name, the reused sub-port and unicast discovery.
#include "optivo/IOptivo.h"

#include "ScriptedScuPeer.h"
#include "TestLogSink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace fakescu;

namespace
{
char kLoopback[] = "127.0.0.1";

std::unique_ptr<IOptivo> NewPort()
{
    return std::unique_ptr<IOptivo>(CreateOptivoIF(nullptr, 2, 7));
}

int Open(IOptivo& port, unsigned short base)
{
    SERIAL_PARAM p;
    return port.Open(0, OPTIVO_KIND_ETHERNET, &p, false, 0, kLoopback, base, 6000);
}
} // namespace

TEST(NetOptivo, EthernetPortSendsAndMapsTransportResults)
{
    CFakeScu scu;
    auto port = NewPort();
    ASSERT_EQ(Open(*port, scu.BasePort()), 0);
    Bytes pk = Frame('P', 'K', {});
    Bytes reply = Frame('p', 'k', {0x4001, 3});
    scu.SetAction([reply](CFakeScu& s, const Bytes&) { s.Write(reply); });
    unsigned char* r = nullptr;
    ASSERT_EQ(port->SendVesk(pk.data(), &r, 2000), 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Bytes(r, r + reply.size()), reply);
    EXPECT_EQ(scu.Frames().back(), pk);

    // A transport time-out is reported as 3.
    scu.SetAction(nullptr);
    EXPECT_EQ(port->SendVesk(pk.data(), &r, 100), 3);
    EXPECT_EQ(r, nullptr);

    // A lost connection passes through as -96.
    scu.SetAction([](CFakeScu& s, const Bytes&) { s.CloseConnection(); });
    EXPECT_EQ(port->SendVesk(pk.data(), &r, 2000), -96);

    // Closed: 5, and the Ethernet kind does not reconnect by itself.
    port->Close();
    int connections = scu.Connections();
    EXPECT_EQ(port->SendVesk(pk.data(), &r, 100), 5);
    EXPECT_EQ(scu.Connections(), connections);
}

// The description reaches the Ethernet sub-port, which names it in its trace lines.
TEST(NetOptivo, CameraDescriptionNamesTheTraceLines)
{
    struct CNoCallback : cCallback
    {
        void ExecuteCallback(int, void*) const override
        {
        }
    } trace;
    CTestLogSink sink;
    CFakeScu scu;
    auto port = NewPort();
    ASSERT_EQ(Open(*port, scu.BasePort()), 0);
    port->SetProgressCallbacks(nullptr, nullptr, &trace);
    CString description;
    description.Format("SCU-%d", 2);
    port->setCameraDescr(description);
    description = "changed"; // the port keeps its own copy
    scu.SetAction([](CFakeScu& s, const Bytes&) { s.Write(Frame('p', 'k', {})); });
    Bytes pk = Frame('P', 'K', {});
    unsigned char* r = nullptr;
    ASSERT_EQ(port->SendVesk(pk.data(), &r, 2000), 0);
    EXPECT_TRUE(sink.Contains("SCU-2:send Vesk-Cmd 0x504b (PK)\n"));
}

TEST(NetOptivo, FirmwarePackageNamesAreRefusedOnEthernet)
{
    CFakeScu scu;
    auto port = NewPort();
    ASSERT_EQ(Open(*port, scu.BasePort()), 0);
    const char* names[] = {"firmware.qpak", "C:\\pkg\\FW_1.2.QPak", ".QPAK"};
    for (const char* name : names)
    {
        SCOPED_TRACE(name);
        // The name in a buffer of exactly its size: the scan stops at its end.
        std::unique_ptr<unsigned char[]> text(new unsigned char[std::strlen(name) + 1]);
        std::memcpy(text.get(), name, std::strlen(name) + 1);
        unsigned char* r = nullptr;
        EXPECT_EQ(port->SendVesk(text.get(), &r, 100), 6);
    }
    EXPECT_TRUE(scu.Frames().empty());
}

// The name is read as a text up to its zero byte, never further (ASan checks it with exact buffers); a real
// frame, whose header holds zero bytes, is never taken for a name, even with ".QPAK" in its data words.
TEST(NetOptivo, PackageNameScanStopsAtTheTextsEnd)
{
    struct Case
    {
        Bytes bytes;
        bool package;
    };
    std::vector<Case> cases = {
        {{'a', '.', 'q', 'p', 'a', 'k', 0}, true},
        {{'.', 'Q', 'P', 'A', 'K', 0}, true},
        {Frame('P', 'K', {}), false},
        {Frame('D', 'X', {0x512E, 0x4150, 0x004B}), false}, // ".QPAK" in the data
    };
    auto port = NewPort();
    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(i);
        std::unique_ptr<unsigned char[]> b(new unsigned char[cases[i].bytes.size()]);
        std::memcpy(b.get(), cases[i].bytes.data(), cases[i].bytes.size());
        CFakeScu scu;
        ASSERT_EQ(Open(*port, scu.BasePort()), 0);
        unsigned char* r = nullptr;
        int result = port->SendVesk(b.get(), &r, 50);
        EXPECT_EQ(result == 6, cases[i].package) << result;
        if (!cases[i].package)
        {
            EXPECT_TRUE(scu.WaitFrames(1));
        }
    }
}

TEST(NetOptivo, SecondOpenReusesTheEthernetSubPortAndItsCameraTable)
{
    CFakeScu scu;
    auto port = NewPort();
    ASSERT_EQ(Open(*port, scu.BasePort()), 0);
    scu.SetDiscoveryAnswers({DiscoveryAnswer(1, 7600, 5)});
    EXPECT_EQ(port->detectGigECameras(2000, kLoopback, scu.DiscoveryPort(), nullptr), 1);
    ASSERT_EQ(Open(*port, scu.BasePort()), 0);
    cameraInformation* cam = nullptr;
    EXPECT_EQ(port->getAvailableGigECams(&cam, 0), 1);
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->usPort, 7600);
    EXPECT_EQ(cam->ullAddress, uint64_t(inet_addr("127.0.0.1")));
}

TEST(NetOptivo, OpenFailures)
{
    auto port = NewPort();
    unsigned short base;
    {
        CFakeScu gone;
        base = gone.BasePort();
    }
    EXPECT_EQ(Open(*port, base), 6);
    SERIAL_PARAM p;
    EXPECT_EQ(port->Open(0, OPTIVO_KIND_ETHERNET, &p, false, 0, nullptr, base, 6000), 6);
    unsigned char frame[12] = {'K', 'P', 1, 0, 0, 0, 0, 0, 0, 0, 0x4C, 0x50};
    unsigned char* r = nullptr;
    EXPECT_EQ(port->SendVesk(frame, &r, 100), 5);
}
