// The image stream against the SCU emulator: the emulator on its own loopback address (127.0.0.2, a free base
// port, optionally with a packet-buffer box on 127.0.0.3), a command connection so that it learns the host's
// address, and a consumer that takes the filled buffers off a receiver's queue the way the stream processor
// does, keeping the bytes and where zero-filled replacements stood.
#pragma once

#include "SanitizerBuild.h"
#include "scu/UDPScanStream.h"

#include "scuemu/Emulator.h"
#include "scuemu/Sha256.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace stream_test
{
// Sanitizer builds run several times slower: their streams are paced down so the receive thread keeps up.
using korvatest::kSanitized;

constexpr const char* kScuAddress = "127.0.0.2";
constexpr const char* kBoxAddress = "127.0.0.3";

// The emulator and the TCP connection from which it learns where the host is.
class CEmulatorPeer
{
public:
    explicit CEmulatorPeer(scuemu::StreamOptions stream)
    {
        scuemu::Options options;
        options.address = kScuAddress;
        options.basePort = 0;
        options.stream = std::move(stream);
        m_pEmulator = std::make_unique<scuemu::Emulator>(options);
        std::string error;
        m_bStarted = m_pEmulator->Start(&error);
        EXPECT_TRUE(m_bStarted) << error;
        if (!m_bStarted)
            return;
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(m_pEmulator->CommandPort());
        inet_pton(AF_INET, kScuAddress, &sa.sin_addr);
        EXPECT_EQ(::connect(m_fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0);
        for (int i = 0; i < 1000 && m_pEmulator->HostAddress().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~CEmulatorPeer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    scuemu::Emulator& operator*()
    {
        return *m_pEmulator;
    }
    scuemu::Emulator* operator->()
    {
        return m_pEmulator.get();
    }
    bool Started() const
    {
        return m_bStarted;
    }

private:
    std::unique_ptr<scuemu::Emulator> m_pEmulator;
    bool m_bStarted = false;
    int m_fd = -1;
};

// Takes every filled buffer as soon as it is there, keeps its bytes and gives it back (unless stalled).
class CStreamConsumer final : public IScanStreamClient
{
public:
    explicit CStreamConsumer(CUDPScanStream& stream, size_t reserve = 0) : m_Stream(stream)
    {
        m_Data.reserve(reserve);
        m_Thread = std::thread([this] { Run(); });
    }
    ~CStreamConsumer()
    {
        m_bStop = true;
        m_Thread.join();
    }
    void OnNewIsochrRawBuffer() override
    {
        ++m_nNotified;
    }
    void LiveImageAvailable() override
    {
        ++m_nNotified;
    }
    // Buffers are taken but not given back while stalled.
    void Stall(bool stall)
    {
        m_bStall = stall;
    }
    size_t Bytes()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Data.size();
    }
    // Until n bytes have come, the receiver has failed (states 3 to 5) or guardMs have passed.
    bool WaitBytes(size_t n, int guardMs = 60000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
        while (Bytes() < n)
        {
            const int state = m_Stream.getRcvThreadState();
            if (std::chrono::steady_clock::now() > end || state == scustream::RCV_NO_BUFFER ||
                state == scustream::RCV_CONSEC_LIMIT || state == scustream::RCV_TOTAL_LIMIT)
                return Bytes() >= n;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    std::vector<uint8_t> Data()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Data;
    }
    std::string Sha256Hex()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        scuemu::CSha256 sha;
        sha.Update(m_Data.data(), m_Data.size());
        return scuemu::CSha256::Hex(sha.Final());
    }
    // Offsets and lengths of the buffers marked as replacements.
    std::vector<std::pair<size_t, size_t>> Replacements()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Replacements;
    }
    size_t Buffers()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_nBuffers;
    }
    int Notified() const
    {
        return m_nNotified.load();
    }
    std::vector<CVarBuffer*> TakeHeld()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return std::move(m_Held);
    }

private:
    void Run()
    {
        while (!m_bStop)
        {
            CVarBuffer* b = m_Stream.GetFilledBuffer();
            if (b == nullptr)
            {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(m_Lock);
                const uint8_t* p = static_cast<const uint8_t*>(b->Mem());
                if (b->GetDataValid())
                    m_Replacements.emplace_back(m_Data.size(), b->GetCurrentSize());
                m_Data.insert(m_Data.end(), p, p + b->GetCurrentSize());
                ++m_nBuffers;
                if (m_bStall)
                    m_Held.push_back(b);
            }
            if (!m_bStall)
                m_Stream.PutProcessedBuffer(b);
        }
        std::lock_guard<std::mutex> lock(m_Lock);
        for (CVarBuffer* b : m_Held)
            m_Stream.PutProcessedBuffer(b);
        m_Held.clear();
    }

    CUDPScanStream& m_Stream;
    std::thread m_Thread;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bStall{false};
    std::atomic<int> m_nNotified{0};
    std::mutex m_Lock;
    std::vector<uint8_t> m_Data;
    std::vector<std::pair<size_t, size_t>> m_Replacements;
    std::vector<CVarBuffer*> m_Held;
    size_t m_nBuffers = 0;
};

} // namespace stream_test
