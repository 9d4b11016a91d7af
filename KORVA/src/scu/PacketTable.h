// The box receiver's record of which packet positions of a transfer are in its internal image: one entry per
// position, 0 not received, 1..0xFFFE received with that many payload bytes, 0xFFFF handed on; flags mark a
// zero-filled replacement and a packet the box sent. The receive thread writes entries after their payload is in
// place (release), the copy thread reads them (acquire) and hands the packets on in position order, but only
// below the settled mark: the positions above it may still be taken back (a copy with other bytes came). The
// table is (re)made only under its lock, which the copy thread holds while it works on an entry.
#pragma once

#include <winshim/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace scustream
{
class CPacketTable
{
public:
    static constexpr uint16_t kHandedOn = 0xFFFF;
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    // New table of count entries, all 0, for packets of packetSize bytes; next = 0. Call under Lock(). False when
    // the memory cannot be had (the table is then empty).
    bool Allocate(uint32_t count, uint32_t packetSize);
    // An empty table (no transfer); call under Lock().
    void Release();

    uint32_t Count() const
    {
        return m_nCount.load(std::memory_order_acquire);
    }
    uint32_t PacketSize() const
    {
        return m_nPacketSize;
    }
    // Entry = size (and the flags) when index < count.
    void SetReceived(uint32_t index, uint16_t size, bool replacement, bool fromBox = false);
    // Entry = 0 again (a position at or above the settled mark only).
    void Unset(uint32_t index);
    // The entry, 0 when index >= count.
    uint16_t ReceivedSize(uint32_t index) const;
    bool IsReplacement(uint32_t index) const;
    bool IsFromBox(uint32_t index) const;
    // Positions below upTo are settled: they may be handed on (the mark only rises).
    void Settle(uint32_t upTo);
    uint32_t Settled() const
    {
        return m_nSettled.load(std::memory_order_acquire);
    }
    // First index >= from whose entry is 0; kNone when there is none.
    uint32_t NextMissing(uint32_t from) const;
    // Entry handed on; next = index + 1.
    void Processed(uint32_t index);
    uint32_t NextToProcess() const
    {
        return m_nNext.load(std::memory_order_acquire);
    }
    std::mutex& Lock()
    {
        return m_Lock;
    }

private:
    std::mutex m_Lock;
    std::unique_ptr<std::atomic<uint16_t>[]> m_pEntries;
    std::unique_ptr<std::atomic<uint8_t>[]> m_pFlags;
    std::atomic<uint32_t> m_nCount{0};
    std::atomic<uint32_t> m_nNext{0};
    std::atomic<uint32_t> m_nSettled{0};
    uint32_t m_nPacketSize = 0;
};
} // namespace scustream
