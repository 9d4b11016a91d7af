// A UDP socket of the host on 127.0.0.1, for the emulator's tests that receive its events and image packets.
#pragma once

#include "LoopbackClient.h"

#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace scuemu_test
{
// A UDP socket of the host on 127.0.0.1.
class CUdpPeer
{
public:
    explicit CUdpPeer(uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Room for a whole scan of small datagrams while a loaded machine (a sanitizer build beside two others)
        // keeps this thread from reading: above the system's limit where the process may raise it.
        const int big = 32 << 20;
        if (setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0)
            setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        const sockaddr_in sa = Endpoint("127.0.0.1", port);
        m_bBound = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
    }
    ~CUdpPeer()
    {
        ::close(m_fd);
    }
    bool Bound() const
    {
        return m_bBound;
    }
    // One datagram within timeoutMs, or nothing.
    std::optional<Bytes> Receive(int timeoutMs = kWaitMs, sockaddr_in* from = nullptr)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return std::nullopt;
        uint8_t buffer[65536];
        sockaddr_in sender{};
        socklen_t length = sizeof sender;
        const ssize_t n = ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &length);
        if (n < 0)
            return std::nullopt;
        if (from)
            *from = sender;
        return Bytes(buffer, buffer + n);
    }
    int Fd() const
    {
        return m_fd;
    }

private:
    int m_fd = -1;
    bool m_bBound = false;
};

} // namespace scuemu_test
