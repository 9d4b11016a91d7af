// A scripted SCU peer on 127.0.0.1 for the transport tests: a TCP command port (ephemeral; the base port is
// one below it) that reads whole frames and runs the test's action on each, and a UDP discovery responder.
// It lets a test control exactly how reply bytes are split, delayed, withheld or cut off.
#pragma once

#include "ReplyFrames.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fakescu
{
using Bytes = std::vector<uint8_t>;

using vesktest::Frame;

// A reply frame of exactly total bytes (even, at least 12): "pk" with filler data words.
inline Bytes ReplyOfSize(size_t total)
{
    std::vector<uint16_t> data(total / 2 - 6);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint16_t(i);
    return Frame('p', 'k', data);
}

class CFakeScu
{
public:
    // Runs on the server thread for each whole frame received.
    using Action = std::function<void(CFakeScu& scu, const Bytes& frame)>;

    CFakeScu()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The command port is base + 1, so the ephemeral port must not be the lowest.
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        ::listen(m_listen, 4);

        m_udp = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in u{};
        u.sin_family = AF_INET;
        u.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_udp, reinterpret_cast<sockaddr*>(&u), sizeof(u));
        len = sizeof(u);
        ::getsockname(m_udp, reinterpret_cast<sockaddr*>(&u), &len);
        m_udpPort = ntohs(u.sin_port);

        m_thread = std::thread([this] { Serve(); });
    }
    ~CFakeScu()
    {
        m_stop = true;
        m_thread.join();
        if (m_conn >= 0)
            ::close(m_conn);
        ::close(m_listen);
        ::close(m_udp);
    }

    unsigned short BasePort() const
    {
        return uint16_t(m_port - 1);
    }
    unsigned short DiscoveryPort() const
    {
        return m_udpPort;
    }
    void SetAction(Action a)
    {
        std::lock_guard<std::mutex> l(m_mutex);
        m_action = std::move(a);
    }
    // Answers to the discovery request, sent in this order to each request.
    void SetDiscoveryAnswers(std::vector<Bytes> answers)
    {
        std::lock_guard<std::mutex> l(m_mutex);
        m_answers = std::move(answers);
    }
    std::vector<Bytes> Frames()
    {
        std::lock_guard<std::mutex> l(m_mutex);
        return m_frames;
    }
    int DiscoveryRequests()
    {
        std::lock_guard<std::mutex> l(m_mutex);
        return m_requests;
    }
    std::vector<Bytes> DiscoveryRequestBytes()
    {
        std::lock_guard<std::mutex> l(m_mutex);
        return m_requestBytes;
    }
    int Connections()
    {
        return m_connections;
    }
    // Waits (bounded) until n frames have arrived.
    bool WaitFrames(size_t n, int ms = 5000)
    {
        std::unique_lock<std::mutex> l(m_mutex);
        return m_cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return m_frames.size() >= n; });
    }

    // Writes bytes to the current connection in pieces of the sizes given (the rest in one), pausing between
    // them so they travel as separate segments.
    void Write(const Bytes& b, const std::vector<size_t>& pieces = {})
    {
        std::lock_guard<std::mutex> l(m_writeMutex);
        size_t at = 0;
        for (size_t p : pieces)
        {
            if (at >= b.size())
                break;
            size_t n = std::min(p, b.size() - at);
            ::send(m_conn, b.data() + at, n, MSG_NOSIGNAL);
            at += n;
            if (at < b.size())
                std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        if (at < b.size())
            ::send(m_conn, b.data() + at, b.size() - at, MSG_NOSIGNAL);
    }
    // Shuts the connection down; the server thread closes the descriptor (so no thread reads a closed one).
    void CloseConnection()
    {
        std::lock_guard<std::mutex> l(m_writeMutex);
        if (m_conn < 0)
            return;
        ::shutdown(m_conn, SHUT_RDWR);
        if (std::this_thread::get_id() == m_thread.get_id())
        {
            ::close(m_conn);
            m_conn = -1;
        }
    }

private:
    void Serve()
    {
        Bytes pending;
        while (!m_stop)
        {
            int conn;
            {
                std::lock_guard<std::mutex> l(m_writeMutex);
                conn = m_conn;
            }
            pollfd p[3] = {{m_listen, POLLIN, 0}, {m_udp, POLLIN, 0}, {conn, POLLIN, 0}};
            if (::poll(p, conn >= 0 ? 3 : 2, 20) <= 0)
                continue;
            if (p[0].revents & POLLIN)
            {
                int c = ::accept(m_listen, nullptr, nullptr);
                if (c >= 0)
                {
                    int one = 1;
                    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
                    CloseConnection();
                    std::lock_guard<std::mutex> l(m_writeMutex);
                    if (m_conn >= 0)
                        ::close(m_conn);
                    m_conn = c;
                    ++m_connections;
                    pending.clear();
                }
            }
            if (p[1].revents & POLLIN)
                AnswerDiscovery();
            if (conn >= 0 && (p[2].revents & (POLLIN | POLLHUP | POLLERR)))
            {
                uint8_t buf[4096];
                ssize_t n = ::recv(conn, buf, sizeof(buf), MSG_DONTWAIT);
                if (n <= 0)
                {
                    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                    {
                        std::lock_guard<std::mutex> l(m_writeMutex);
                        if (m_conn == conn)
                        {
                            ::close(m_conn);
                            m_conn = -1;
                        }
                    }
                    continue;
                }
                pending.insert(pending.end(), buf, buf + n);
                while (pending.size() >= 10)
                {
                    uint64_t count = uint64_t(pending[2]) | uint64_t(pending[3]) << 8 | uint64_t(pending[4]) << 16 |
                                     uint64_t(pending[5]) << 24;
                    size_t total = size_t((count + 5) * 2);
                    if (pending.size() < total)
                        break;
                    Bytes frame(pending.begin(), pending.begin() + total);
                    pending.erase(pending.begin(), pending.begin() + total);
                    Action action;
                    {
                        std::lock_guard<std::mutex> l(m_mutex);
                        m_frames.push_back(frame);
                        action = m_action;
                    }
                    m_cv.notify_all();
                    if (action)
                        action(*this, frame);
                }
            }
        }
    }

    void AnswerDiscovery()
    {
        uint8_t buf[64];
        sockaddr_in from{};
        socklen_t len = sizeof(from);
        ssize_t n = ::recvfrom(m_udp, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0)
            return;
        std::vector<Bytes> answers;
        {
            std::lock_guard<std::mutex> l(m_mutex);
            ++m_requests;
            m_requestBytes.emplace_back(buf, buf + n);
            answers = m_answers;
        }
        for (const auto& a : answers)
            ::sendto(m_udp, a.data(), a.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }

    int m_listen = -1;
    int m_udp = -1;
    int m_conn = -1;
    unsigned short m_port = 0;
    unsigned short m_udpPort = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::mutex m_mutex;      // frames, action, answers
    std::mutex m_writeMutex; // the connection socket
    std::condition_variable m_cv;
    Action m_action;
    std::vector<Bytes> m_frames;
    std::vector<Bytes> m_answers;
    std::vector<Bytes> m_requestBytes;
    int m_requests = 0;
    std::thread m_thread;
};

// The discovery answer: u16 1, u16 (not read), u16 port, u16 (not read), u32 number.
inline Bytes DiscoveryAnswer(uint16_t id, uint16_t port, uint32_t number, size_t size = 12)
{
    Bytes a{uint8_t(id), uint8_t(id >> 8), 0xEE, 0xEE, uint8_t(port), uint8_t(port >> 8), 0xEE, 0xEE};
    for (int i = 0; i < 4; ++i)
        a.push_back(uint8_t(number >> (8 * i)));
    a.resize(size, 0);
    return a;
}
} // namespace fakescu
