// Owned socket descriptor and the few loopback-only socket set-ups the emulator needs.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace scuemu
{

class CSocket
{
public:
    CSocket() = default;
    explicit CSocket(int fd) : m_fd(fd)
    {
    }
    ~CSocket()
    {
        Close();
    }
    CSocket(CSocket&& other) noexcept : m_fd(other.Release())
    {
    }
    CSocket& operator=(CSocket&& other) noexcept;
    CSocket(const CSocket&) = delete;
    CSocket& operator=(const CSocket&) = delete;

    int Fd() const
    {
        return m_fd;
    }
    bool Valid() const
    {
        return m_fd >= 0;
    }
    int Release();
    void Close();
    uint16_t LocalPort() const; // 0 when unknown

    // Accepts only dotted IPv4 addresses inside 127.0.0.0/8.
    static bool ParseLoopback(const std::string& text, in_addr& address, std::string* error);
    static bool IsLoopback(const in_addr& address);
    // Listening TCP socket on address:port (port 0: any free one).
    static CSocket TcpListener(const in_addr& address, uint16_t port, std::string* error);
    // UDP socket bound to address:port (port 0: any free one).
    static CSocket UdpBound(const in_addr& address, uint16_t port, std::string* error);

private:
    int m_fd = -1;
};

} // namespace scuemu
