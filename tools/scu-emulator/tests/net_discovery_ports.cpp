// Discovery datagrams, the choice of free ports and the loopback-only rule.
#include "scuemu/Emulator.h"
#include "support/LoopbackClient.h"
#include "support/UdpPeer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

using namespace scuemu_test;

namespace
{
class CUdpClient
{
public:
    CUdpClient()
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in local = Endpoint("127.0.0.1", 0);
        ::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
    }
    ~CUdpClient()
    {
        ::close(m_fd);
    }

    bool SendTo(const Bytes& datagram, const std::string& address, uint16_t port)
    {
        const sockaddr_in to = Endpoint(address, port);
        return ::sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                        sizeof(to)) == static_cast<ssize_t>(datagram.size());
    }

    // One datagram within timeoutMs (empty when none), with its source.
    Bytes Receive(int timeoutMs, sockaddr_in* from = nullptr)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return {};
        uint8_t buffer[2048];
        sockaddr_in source{};
        socklen_t len = sizeof(source);
        const ssize_t n = ::recvfrom(m_fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&source), &len);
        if (from)
            *from = source;
        return n > 0 ? Bytes(buffer, buffer + n) : Bytes{};
    }

private:
    int m_fd = -1;
};

const Bytes kDiscoveryRequest = {0x01, 0x10, 0x00, 0x00}; // u16 0x1001, u16 0

Bytes ExpectedAnswer(uint16_t base, uint32_t deviceType)
{
    // u16 1, u16 payload length 8, u16 port, u16 0, u32 device type.
    return {0x01,
            0x00,
            0x08,
            0x00,
            static_cast<uint8_t>(base & 0xFF),
            static_cast<uint8_t>(base >> 8),
            0x00,
            0x00,
            static_cast<uint8_t>(deviceType & 0xFF),
            static_cast<uint8_t>((deviceType >> 8) & 0xFF),
            static_cast<uint8_t>((deviceType >> 16) & 0xFF),
            static_cast<uint8_t>(deviceType >> 24)};
}

std::unique_ptr<scuemu::Emulator> Started(scuemu::Options options)
{
    auto emulator = std::make_unique<scuemu::Emulator>(options);
    std::string error;
    EXPECT_TRUE(emulator->Start(&error)) << error;
    return emulator;
}

bool CanBind(int type, const std::string& address, uint16_t port)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    const sockaddr_in sa = Endpoint(address, port);
    const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) == 0;
    ::close(fd);
    return ok;
}
} // namespace

TEST(EmulatorDiscovery, AnswersTheRequestOnTheBasePort)
{
    scuemu::Options options;
    options.basePort = 0;
    options.model = 14300;
    const auto emulator = Started(options);
    ASSERT_EQ(emulator->DiscoveryPort(), emulator->BasePort());

    CUdpClient client;
    ASSERT_TRUE(client.SendTo(kDiscoveryRequest, "127.0.0.2", emulator->DiscoveryPort()));
    sockaddr_in from{};
    EXPECT_EQ(client.Receive(kWaitMs, &from), ExpectedAnswer(emulator->BasePort(), 14300));
    EXPECT_EQ(ntohs(from.sin_port), emulator->DiscoveryPort());
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
    EXPECT_STREQ(text, "127.0.0.2"); // the answer's source is the SCU's address

    // Other datagrams get no answer.
    for (const Bytes& other : {Bytes{0x02, 0x10, 0x00, 0x00}, Bytes{0x01, 0x10, 0x00}, Bytes{0x01}})
    {
        ASSERT_TRUE(client.SendTo(other, "127.0.0.2", emulator->DiscoveryPort()));
        EXPECT_TRUE(client.Receive(100).empty());
    }
    EXPECT_EQ(emulator->DiscoveryRequestCount(), 1);
}

TEST(EmulatorDiscovery, ConfigurableDiscoveryPort)
{
    scuemu::Options options;
    options.basePort = 0;
    options.discoveryPort = 0; // any free one
    const auto emulator = Started(options);
    ASSERT_NE(emulator->DiscoveryPort(), 0);
    CUdpClient client;
    ASSERT_TRUE(client.SendTo(kDiscoveryRequest, "127.0.0.2", emulator->DiscoveryPort()));
    EXPECT_EQ(client.Receive(kWaitMs), ExpectedAnswer(emulator->BasePort(), 15000));
}

TEST(EmulatorPorts, FreeBaseHoldsAllItsPorts)
{
    scuemu::Options options;
    options.basePort = 0;
    const auto first = Started(options);
    const auto second = Started(options);
    ASSERT_NE(first->BasePort(), 0);
    EXPECT_NE(first->BasePort(), second->BasePort());
    EXPECT_EQ(first->CommandPort(), first->BasePort() + 1);
    for (const auto* emulator : {first.get(), second.get()})
    {
        const uint16_t base = emulator->BasePort();
        EXPECT_FALSE(CanBind(SOCK_STREAM, "127.0.0.2", static_cast<uint16_t>(base + 1)));
        EXPECT_FALSE(CanBind(SOCK_DGRAM, "127.0.0.2", base));
        EXPECT_FALSE(CanBind(SOCK_DGRAM, "127.0.0.2", static_cast<uint16_t>(base + 3)));
        EXPECT_FALSE(CanBind(SOCK_DGRAM, "127.0.0.2", static_cast<uint16_t>(base + 4)));
    }

    // A fixed base already in use fails with a reason, and leaves the first one serving.
    scuemu::Options taken;
    taken.basePort = first->BasePort();
    scuemu::Emulator clash(taken);
    std::string error;
    EXPECT_FALSE(clash.Start(&error));
    EXPECT_FALSE(error.empty());
    CLoopbackClient client;
    EXPECT_TRUE(client.Connect("127.0.0.2", first->CommandPort()));
}

// Emulators on free bases side by side, as the tests of a parallel run start them, each with its host's sockets
// bound the way a host binds them: the ports an emulator and its host use (base to base + 6) are theirs alone.
// No two emulators share one, and none lies among the ports the system hands out to sockets bound without a port
// (so a socket of another test cannot take a host's port before the host binds it).
TEST(EmulatorPorts, FreeBasesLeaveEachEmulatorAndItsHostPortsOfTheirOwn)
{
    unsigned low = 32768, high = 60999;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r"))
    {
        EXPECT_EQ(std::fscanf(f, "%u %u", &low, &high), 2);
        std::fclose(f);
    }
    scuemu::Options options;
    options.basePort = 0;
    options.discoveryPort = 0;
    std::vector<std::unique_ptr<scuemu::Emulator>> emulators;
    std::vector<std::unique_ptr<CUdpPeer>> hosts;
    for (int n = 0; n < 12; ++n)
    {
        emulators.push_back(Started(options));
        const unsigned base = emulators.back()->BasePort(), last = base + 6;
        ASSERT_NE(base, 0u);
        EXPECT_TRUE(last < low || base > high)
            << "ports " << base << " to " << last << " among the system's own, " << low << " to " << high;
        for (size_t k = 0; k + 1 < emulators.size(); ++k)
        {
            const unsigned other = emulators[k]->BasePort();
            EXPECT_TRUE(last < other || base > other + 6) << "bases " << base << " and " << other;
        }
        for (unsigned offset : {3u, 4u, 6u})
        {
            hosts.push_back(std::make_unique<CUdpPeer>(uint16_t(base + offset)));
            EXPECT_TRUE(hosts.back()->Bound()) << "host port " << base + offset;
        }
    }
}

TEST(EmulatorPorts, OnlyLoopbackAddresses)
{
    struct Case
    {
        const char* address;
        bool accepted;
    };
    for (const Case& c : std::vector<Case>{{"127.0.0.5", true},
                                           {"192.168.1.20", false},
                                           {"0.0.0.0", false},
                                           {"255.255.255.255", false},
                                           {"localhost", false},
                                           {"127.0.0.300", false}})
    {
        scuemu::Options options;
        options.address = c.address;
        options.basePort = 0;
        scuemu::Emulator emulator(options);
        std::string error;
        EXPECT_EQ(emulator.Start(&error), c.accepted) << c.address << ": " << error;
        if (!c.accepted)
        {
            EXPECT_FALSE(error.empty()) << c.address;
        }
    }
}
