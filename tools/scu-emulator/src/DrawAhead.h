// A scan's bytes drawn ahead of its readers on a few worker threads. The sender and the checksum both read the
// whole scan in order, and drawing a line of a book through the head's lens costs far more than sending it: the
// workers draw each block of whole lines once, from the source's own Read, into a ring of blocks ahead of the
// reader that lags most, and both readers copy from there, so they get exactly the source's bytes.
//
// The ring is bounded (a few MiB): a reader a whole ring ahead of the other waits for it (the checksum for the
// sender, which the carriage paces); the one that lags never waits for the other, only for the workers. A read
// out of a reader's order (a packet sent ahead of the first) draws from the source itself. The workers end once
// every reader has left, or at Stop; nothing is ever killed.
#pragma once

#include "ImageSource.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace scuemu
{

class CDrawAhead
{
public:
    // bytes of source, in blocks of whole lines of lineBytes; readers read in order, each by its number from 0.
    CDrawAhead(std::shared_ptr<const CImageSource> source, uint64_t bytes, uint64_t lineBytes, int readers,
               int workers);
    ~CDrawAhead(); // Stop()
    CDrawAhead(const CDrawAhead&) = delete;
    CDrawAhead& operator=(const CDrawAhead&) = delete;

    // Bytes [offset, offset + length) of the source, for reader `reader`.
    void Read(int reader, uint64_t offset, uint8_t* out, size_t length);
    // The reader reads no more: nobody waits for it any longer.
    void Leave(int reader);
    // Ends the workers and joins them; reads go to the source from then on.
    void Stop();

    // The ring's size in blocks, and a block's size in lines for lines of lineBytes.
    static constexpr uint64_t kRingBlocks = 16;
    static uint64_t LinesPerBlock(uint64_t lineBytes);

private:
    struct SSlot
    {
        uint64_t block = UINT64_MAX; // the block it holds (or is being drawn)
        bool ready = false;
        std::vector<uint8_t> bytes;
    };
    struct SReader
    {
        uint64_t next = 0; // the block of its next byte: it is done with those before
        bool active = true;
    };

    void Work();
    uint64_t Low() const; // the block the readers that remain lag most at; locked
    bool AnyReader() const;
    uint64_t BlockBytes(uint64_t block) const;

    std::shared_ptr<const CImageSource> m_pSource;
    uint64_t m_nBytes;
    uint64_t m_nBlockBytes;
    uint64_t m_nBlocks;

    std::mutex m_Lock;
    std::condition_variable m_Drawn; // a block is ready, a reader moved on or left, or the stop
    std::vector<SSlot> m_Slots;
    std::vector<SReader> m_Readers;
    uint64_t m_nNext = 0; // the next block a worker takes
    bool m_bStop = false;
    std::vector<std::thread> m_Workers;
};

} // namespace scuemu
