// The image-stream receiver of an Ethernet SCU link: during a scan the SCU sends the raw image as UDP datagrams
// to base port + 4; this object receives them on threads of its own, puts them in order, repairs short gaps and
// hands the payloads on as filled buffers of its queue. Three variants, chosen at set-up:
//   - direct scan receiver (no packet-buffer box answered): CDirectScanReceiver on one receive thread;
//   - box scan receiver: CBoxScanReceiver on the receive thread (camera socket base + 4, box socket base + 6)
//     and a copy thread that hands the packets on in order;
//   - live receiver: CLiveReceiver, one buffer per frame.
//
// Host sockets are bound to the local address of the route toward the SCU, so that on one machine they do not
// meet the SCU's own sockets; the camera socket is connected to the SCU, and on the box socket only the box's
// datagrams are taken. The queue is replaced at every set-up; buffers the consumer still holds then go back to
// the queue that made them, which is released once all of its buffers are home.
#pragma once

#include "scu/BufferQueue.h"
#include "scu/DatagramBatch.h"
#include "scu/PacketTable.h"
#include "scu/StreamWire.h"

#include <winshim/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// What the receiver tells its link; called on the receive and copy threads.
class IScanStreamClient
{
public:
    virtual void OnNewIsochrRawBuffer() = 0;
    virtual void LiveImageAvailable() = 0;

protected:
    ~IScanStreamClient() = default;
};

class CUDPScanStream : private scustream::IPayloadTarget
{
public:
    static constexpr uint64_t kMinRcvBufSize = 0x100000;
    static constexpr int kGrowStep = 50;
    static constexpr int kLiveBuffers = 6;
    static constexpr int kSocketWaitPolls = 2000; // of 1 ms

    CUDPScanStream();
    ~CUDPScanStream();
    CUDPScanStream(const CUDPScanStream&) = delete;
    CUDPScanStream& operator=(const CUDPScanStream&) = delete;

    // Scan set-up: a new queue of fifoSize buffers of packetSize bytes, the box probe, then the receive thread(s);
    // returns once the receiver's socket is ready. Refused (logged) while a receive thread runs. streamsPerBuffer
    // is not used.
    void SetUpScan(int packetSize, int streamsPerBuffer, int fifoSize, unsigned long expectedBytes,
                   IScanStreamClient* link);
    // Live set-up: stops running threads, a queue of 6 buffers of bufferSize bytes, the live receive thread.
    void SetUpLiveMode(int, int, int, unsigned long bufferSize, IScanStreamClient* link);
    // Ends the receive and copy threads (each waited for up to 501 x 10 ms); 0, or -1 when one did not end.
    int stopThreads();
    // The scan has stopped on the SCU: once no more datagrams wait, packets still missing are lost (direct
    // receiver) or fetched from the box.
    void RequestFlush();
    // A flush asked for has not been taken by the receive thread yet.
    bool FlushPending() const
    {
        return m_bFlushRequest.load();
    }

    CVarBuffer* GetFilledBuffer();
    // Gives a buffer back to the queue that made it (the current one or one replaced since); a buffer of no
    // queue is refused with a log line.
    void PutProcessedBuffer(CVarBuffer* buffer);
    CBufferQueue* getRawBufferPointer();

    ULONGLONG GetRxDataCount() const
    {
        return m_nRxDataCount.load();
    }
    void resetRxDataCount()
    {
        m_nRxDataCount = 0;
    }
    int getRcvThreadState() const
    {
        return m_Status.nState.load();
    }
    WORD getRcvThreadWarnings() const
    {
        return m_Status.wWarnings.load();
    }
    void setRcvThreadWarnings(WORD bits, bool reset);
    void setRcvThreadState(int state)
    {
        m_Status.nState = state;
    }
    int getCopyThreadState() const
    {
        return m_nCopyState.load();
    }
    bool getUdpStopRequest() const
    {
        return m_bStopRequest.load();
    }
    const scustream::SStreamStatus& Status() const
    {
        return m_Status;
    }
    // Live mode is set up (not a scan).
    bool Live() const
    {
        return m_bLive.load();
    }
    // Whether the last scan set-up found a packet-buffer box.
    bool BoxPresent() const
    {
        return m_bBoxPresent.load();
    }

    // The base port and, when not null, the SCU and box addresses (at most 15 characters each); boxOrigin, when
    // not null, names the setting the box address came from (a static text).
    void setIpParams(int port, const char* scuAddress, const char* boxAddress, const char* boxOrigin = nullptr);
    void getIpParams(int& port, char** scuAddress, char** boxAddress);
    // The box's UDP port (the setting beside its address; 7505 unless set otherwise).
    void setBoxPort(int port)
    {
        m_nBoxPort = port;
    }
    void SetLossLimits(WORD maxConsecutive, WORD maxTotal)
    {
        m_wMaxConsecutive = maxConsecutive;
        m_wMaxTotal = maxTotal;
    }
    uint64_t getMaxRcvBufSize() const
    {
        return m_nMaxRcvBufSize;
    }
    // The receive buffer size the system granted the last socket set up (0 before any).
    int GrantedRcvBufSize() const
    {
        return m_nGrantedRcvBuf.load();
    }
    // Upper bound of the scan queue's buffers: the set-up's FIFO plus the scan's packets at the nominal payload
    // plus one growth step. A consumer that falls further behind makes the scan fail (state 3).
    int MaxQueueBuffers() const
    {
        return m_nMaxBuffers;
    }

    // Hands one payload on in an empty buffer (live: the oldest filled one when none is empty; scan: the queue
    // grows by 50 up to its bound). The length must fit a buffer. False when it could not be handed on.
    bool CopyPayload(const BYTE* data, unsigned int length, bool replacement) override;
    // Moves every buffer back to the empty FIFO (CBufferQueue::ResetAllBuffers).
    void resetReceiveBuffers();

private:
    class CBoxLink;

    bool BeginTransfer(bool resetBuffers) override;
    // The producer's side of a scan queue: empty buffers are taken a few at a time and filled ones handed over
    // (and announced) once per batch of datagrams, so producer and consumer meet in the FIFOs' locks once a
    // batch rather than once a packet. Used by the direct receive thread only (the box variant's copy thread is
    // not held to the packet rate: its packets wait in the internal image).
    CVarBuffer* TakeEmpty(CBufferQueue& queue);
    void HandOverFilled();
    void ReturnStash();
    // Replaces the queue; the old one is kept until the consumer has given back every buffer it holds.
    void ReplaceQueue(size_t bufferSize, int count);
    bool allocateLocalImgBuffer(uint64_t size);
    bool StartThread(HANDLE& handle, DWORD(WINAPI* entry)(LPVOID), int priority, const char* name);
    // Waits (at most kSocketWaitPolls ms) until the receive thread has its socket or has ended.
    void WaitForSocket();
    // Socket toward the SCU at base + offset: bound to the route's local address, receive buffer set, connected
    // when connect is set; non-blocking. -1 (and the debug text) on failure.
    int OpenSocket(int offset, bool connectToScu, const char* what);

    // Waits up to 10 ms for datagrams on fd and reads a batch: their number, 0 when none came, -1 after a
    // receive error (logged: the SCU is taken as lost).
    int ReceiveBatch(int fd, scunet::CDatagramBatch& batch);
    // The threads' bodies.
    void RunDirect();
    void RunBox();
    void RunCopy();
    void RunLive();

    WORD m_wMaxConsecutive = 7;
    WORD m_wMaxTotal = 21;
    uint64_t m_nExpectedBytes = 0;
    IScanStreamClient* m_pLink = nullptr;
    int m_nBasePort = 7500;
    char m_szScuAddress[16] = {};
    char m_szBoxAddress[16] = {};
    const char* m_pszBoxOrigin = "the box address setting BoxIpAddress";
    int m_nBoxPort = 7505;

    std::mutex m_QueueLock; // the queue pointers, against the consumer's calls during a set-up
    std::unique_ptr<CBufferQueue> m_pQueue;
    std::vector<std::unique_ptr<CBufferQueue>> m_vRetired;
    size_t m_nBufferSize = 0;
    int m_nMaxBuffers = 0;

    std::atomic<bool> m_bStopRequest{false};
    std::atomic<bool> m_bCopyStop{false};
    std::atomic<bool> m_bFlushRequest{false};
    std::atomic<bool> m_bLive{false};
    std::atomic<ULONGLONG> m_nRxDataCount{0};
    uint64_t m_nMaxRcvBufSize = kMinRcvBufSize;
    std::atomic<int> m_nGrantedRcvBuf{0};

    HANDLE m_hRcvThread = nullptr;
    HANDLE m_hCopyThread = nullptr;
    scustream::SStreamStatus m_Status;
    std::atomic<int> m_nCopyState{1};
    std::atomic<bool> m_bBoxPresent{false};

    bool m_bStaged = false; // the direct receiver: stash and pending buffers in use
    static constexpr int kStash = 32;
    CVarBuffer* m_aStash[kStash] = {};
    int m_nStash = 0;
    CVarBuffer* m_aPending[scunet::CDatagramBatch::kCount] = {};
    int m_nPending = 0;

    std::unique_ptr<BYTE[]> m_pImage; // box variant: the internal image
    uint64_t m_nImageCapacity = 0;
    scustream::CPacketTable m_Table;
};
