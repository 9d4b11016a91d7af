// Image-stream receiver: set-ups, the receive and copy threads, the hand-over of payloads into the queue.
#include "scu/UDPScanStream.h"

#include "scu/BoxScanReceiver.h"
#include "scu/DatagramBatch.h"
#include "scu/DebugOut.h"
#include "scu/DirectScanReceiver.h"
#include "scu/HostRoute.h"
#include "scu/LinkThreads.h"
#include "scu/LiveReceiver.h"
#include "scu/RaspiConnection.h"

#include <korvabase/ApiException.h>
#include <korvabase/LogToFile.h>

#include <netrova/LoopbackGuard.h>

#include <winshim/sync.h>
#include <winshim/thread.h>
#include <winshim/time.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <poll.h>
#include <unistd.h>

using namespace scustream;

namespace
{
// Receives image datagrams over UDP and passes their payloads to a consumer through a queue of
// buffers. A set-up replaces the queue and starts one of three receive loops: direct, box or live.
// The direct and live loops reach CopyPayload through a receiver object on their own thread; with
// a box, the receive thread places packets in an image and a second thread copies them into the
// queue. The consumer takes buffers with GetFilledBuffer and must give them back with
// PutProcessedBuffer. Atomic status fields, stop flags and the queue and table locks connect the
// threads.
constexpr int kPollMs = 10; // longest wait between two looks at the stop request
constexpr int kRcvPriority = 5;
constexpr int kLivePriority = 7;
constexpr uint64_t kImageMargin = 15000;
// Polls without a datagram after which a transfer that only awaits the scan stop settles: the scan-stop event may
// be lost, and no copy of a packet comes that late.
constexpr int kQuietPolls = 10;

// Accepts a descriptor that was never opened (-1) and leaves -1 behind, so clean-up paths can call
// it for each socket without tracking which ones exist.
void CloseFd(int& fd)
{
    if (fd >= 0)
    {
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }
    fd = -1;
}

// These errors mean that no datagram could be read just now, not that the socket has failed. An
// errno of 0 counts as harmless too.
bool IsWouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == 0;
}
} // namespace

// The box as the receive thread asks it: one client connection for the thread's life.
class CUDPScanStream::CBoxLink : public IBoxClient
{
public:
    CBoxLink(int port, const char* address, const char* origin) : m_Connection(port, address, origin)
    {
    }
    int RequestPacket(uint32_t number) override
    {
        // The connection takes an int, so larger numbers are clamped: 3,000,000,000 is passed as
        // 2,147,483,647 instead of turning negative.
        return m_Connection.GetPacket(static_cast<int>(std::min<uint32_t>(number, INT_MAX)));
    }

private:
    CRaspiConnection m_Connection;
};

CUDPScanStream::CUDPScanStream() = default;

CUDPScanStream::~CUDPScanStream()
{
    // The threads run on this object, so they are stopped before its queue, image and table are
    // destroyed.
    stopThreads();
}

// A null text keeps the earlier setting. Both addresses are copied and cut to the size of their
// arrays, but the origin is kept as a pointer, so the caller's string must stay alive while this
// object uses it. Sockets and box connections read these values when they are created, so a change
// takes effect at the next set-up.
void CUDPScanStream::setIpParams(int port, const char* scuAddress, const char* boxAddress, const char* boxOrigin)
{
    if (boxOrigin != nullptr)
        m_pszBoxOrigin = boxOrigin;
    m_nBasePort = port;
    if (scuAddress != nullptr)
        std::snprintf(m_szScuAddress, sizeof m_szScuAddress, "%s", scuAddress);
    if (boxAddress != nullptr)
        std::snprintf(m_szBoxAddress, sizeof m_szBoxAddress, "%s", boxAddress);
}

// The returned texts are this object's own arrays, not copies: they change with the next
// setIpParams and end with the object.
void CUDPScanStream::getIpParams(int& port, char** scuAddress, char** boxAddress)
{
    port = m_nBasePort;
    if (scuAddress != nullptr)
        *scuAddress = m_szScuAddress;
    if (boxAddress != nullptr)
        *boxAddress = m_szBoxAddress;
}

// With reset true, all warnings are cleared and bits is ignored; otherwise bits is added to those
// already set.
void CUDPScanStream::setRcvThreadWarnings(WORD bits, bool reset)
{
    if (reset)
        m_Status.wWarnings = 0;
    else
        m_Status.Warn(bits);
}

bool CUDPScanStream::StartThread(HANDLE& handle, DWORD(WINAPI* entry)(LPVOID), int priority, const char* name)
{
    handle = scuthread::Start(entry, this, priority, name);
    if (handle == nullptr)
        Log("UDP stream: the %s thread could not be started\n", name);
    return handle != nullptr;
}

// The receive thread is stopped before the copy thread. A non-zero result from either stop gives
// -1, but the second stop is still attempted.
int CUDPScanStream::stopThreads()
{
    m_bLive = false;
    int result = 0;
    if (scuthread::Stop(m_hRcvThread, m_bStopRequest) != 0)
    {
        m_Status.nState = RCV_STOPPED;
        result = -1;
    }
    if (scuthread::Stop(m_hCopyThread, m_bCopyStop) != 0)
    {
        m_nCopyState = 1;
        result = -1;
    }
    return result;
}

// Only leaves a flag. The direct and box loops look at it in a round whose poll found no datagram,
// so packets already waiting in the socket are handled before the flush.
void CUDPScanStream::RequestFlush()
{
    m_bFlushRequest = true;
}

// Call this only while no receive or copy thread runs, because CopyPayload uses the queue without
// the lock. Buffers still held by the consumer point into the old queue, so that queue is
// destroyed only when all are home; with 64 buffers and 61 home, it moves to the retired list for
// the sake of the other 3.
void CUDPScanStream::ReplaceQueue(size_t bufferSize, int count)
{
    std::lock_guard<std::mutex> lock(m_QueueLock);
    if (m_pQueue)
    {
        if (m_pQueue->BuffersHome() == m_pQueue->GetCount())
            m_pQueue.reset();
        else
        {
            Log("UDP stream: %d buffers of the previous queue are still lent out; kept until they come back\n",
                m_pQueue->GetCount() - m_pQueue->BuffersHome());
            m_vRetired.push_back(std::move(m_pQueue));
        }
    }
    m_pQueue = std::make_unique<CBufferQueue>(bufferSize, count);
    m_nBufferSize = bufferSize;
}

// Reuses the present image when it is large enough. On failure there is no image and the capacity
// is 0, and SetUpScan then falls back to direct reception.
bool CUDPScanStream::allocateLocalImgBuffer(uint64_t size)
{
    if (m_pImage && m_nImageCapacity >= size)
        return true;
    // The old image is released first, so the two never take up memory at the same time.
    m_pImage.reset();
    m_nImageCapacity = 0;
    m_pImage.reset(new (std::nothrow) BYTE[size + kImageMargin]);
    if (!m_pImage)
    {
        OutputDebugStringA("!!! Allocation of internal image memory failed !!!!");
        return false;
    }
    // The margin counts as capacity: a request for 1,000,000 bytes records 1,015,000, and later
    // requests up to that size need no new allocation.
    m_nImageCapacity = size + kImageMargin;
    return true;
}

// Starts a scan reception, but refuses while an earlier thread still runs. The flags, counters,
// queue and receive mode must all be in place before StartThread, since the new threads read them
// at once.
void CUDPScanStream::SetUpScan(int packetSize, int streamsPerBuffer, int fifoSize, unsigned long expectedBytes,
                               IScanStreamClient* link)
{
    m_pLink = link;
    m_nRxDataCount = 0;
    // A wait of zero milliseconds only tests the handle: WAIT_TIMEOUT means that the thread is
    // still running.
    if ((m_hRcvThread != nullptr && WaitForSingleObject(m_hRcvThread, 0) == WAIT_TIMEOUT) ||
        (m_hCopyThread != nullptr && WaitForSingleObject(m_hCopyThread, 0) == WAIT_TIMEOUT))
    {
        Log("CIsochInStream(CUDPScanStream) already running - shutdown before setting new params\n");
        return;
    }
    stopThreads(); // threads that have ended: their handles go
    m_bLive = false;
    // This maximum only grows. It sizes the box image and the receive buffer requested for the
    // sockets, so a small scan after a large one keeps the larger size.
    if (expectedBytes > m_nMaxRcvBufSize)
        m_nMaxRcvBufSize = expectedBytes;
    m_nExpectedBytes = expectedBytes;
    m_bStopRequest = false;
    m_bCopyStop = false;
    m_bFlushRequest = false;
    m_Status.ResetCounters();
    m_Status.nState = RCV_STOPPED;

    // The queue comes before the threads, which fill it from their first packet on.
    const size_t bufferSize = packetSize > 0 ? static_cast<size_t>(packetSize) : 0;
    const int fifo = std::max(fifoSize, 0);
    ReplaceQueue(bufferSize, fifo);
    // Rounds up to whole packets: 1,000,000 bytes at 1468 per packet give 682. The queue may thus
    // grow to hold a whole scan of nominal packets on top of the initial fifo, plus one growth
    // step.
    const uint64_t scanPackets = (expectedBytes + kNominalPayload - 1) / kNominalPayload;
    m_nMaxBuffers = static_cast<int>(std::min<uint64_t>(INT_MAX, fifo + scanPackets + kGrowStep));

    // The probe lives in its own block, so it is gone before the box thread creates its own
    // connection.
    bool box = false;
    {
        CRaspiConnection probe(m_nBoxPort, m_szBoxAddress, m_pszBoxOrigin);
        box = probe.Check4Raspi();
    }
    if (box && !allocateLocalImgBuffer(m_nMaxRcvBufSize))
        box = false;
    m_bBoxPresent = box;
    m_bStaged = !box; // the direct receive thread is the queue's only producer
    if (box)
    {
        // The copy thread is started only when the receiver started, since it has nothing to copy
        // without one.
        if (StartThread(m_hRcvThread, &scuthread::Entry<CUDPScanStream, &CUDPScanStream::RunBox>, kRcvPriority,
                        "UDP box receiver"))
            StartThread(m_hCopyThread, &scuthread::Entry<CUDPScanStream, &CUDPScanStream::RunCopy>, kRcvPriority,
                        "UDP copy");
    }
    else
        StartThread(m_hRcvThread, &scuthread::Entry<CUDPScanStream, &CUDPScanStream::RunDirect>, kRcvPriority,
                    "UDP receiver");
    WaitForSocket();
}

// Ends once the receiver reports a state other than RCV_STOPPED, when its thread has ended, or
// after kSocketWaitPolls rounds. The caller gets no result, so a receiver that failed to open its
// socket shows only in the state.
void CUDPScanStream::WaitForSocket()
{
    // The SCU may send as soon as it is told to: the receiver's socket exists before the set-up returns.
    for (int poll = 0; poll < kSocketWaitPolls && m_Status.nState.load() == RCV_STOPPED && m_hRcvThread != nullptr &&
                       WaitForSingleObject(m_hRcvThread, 0) == WAIT_TIMEOUT;
         ++poll)
        Sleep(1);
}

// Unlike SetUpScan, this stops a running reception itself and gives up only if the receive
// thread's handle is still there afterwards. The first three parameters are ignored.
void CUDPScanStream::SetUpLiveMode(int, int, int, unsigned long bufferSize, IScanStreamClient* link)
{
    m_pLink = link;
    m_nRxDataCount = 0;
    stopThreads();
    if (m_hRcvThread != nullptr)
    {
        Log("CIsochInStream already running - shutdown before setting new params\n");
        return;
    }
    // Set after stopThreads, which clears this flag.
    m_bLive = true;
    if (bufferSize > m_nMaxRcvBufSize)
        m_nMaxRcvBufSize = bufferSize;
    m_bStopRequest = false;
    m_bFlushRequest = false;
    m_Status.ResetCounters();
    m_Status.nState = RCV_STOPPED;
    ReplaceQueue(bufferSize, kLiveBuffers);
    // With the bound equal to the initial count, CopyPayload cannot grow a live queue; it reuses a
    // filled buffer instead.
    m_nMaxBuffers = kLiveBuffers;
    m_bBoxPresent = false;
    m_bStaged = false;
    StartThread(m_hRcvThread, &scuthread::Entry<CUDPScanStream, &CUDPScanStream::RunLive>, kLivePriority, "UDP live");
    WaitForSocket();
}

// Null means that there is no queue yet or that no buffer is filled. The lock keeps a set-up from
// replacing the queue during the call.
CVarBuffer* CUDPScanStream::GetFilledBuffer()
{
    std::lock_guard<std::mutex> lock(m_QueueLock);
    return m_pQueue ? m_pQueue->GetFilledBuffer() : nullptr;
}

void CUDPScanStream::PutProcessedBuffer(CVarBuffer* buffer)
{
    if (buffer == nullptr)
        return;
    std::lock_guard<std::mutex> lock(m_QueueLock);
    // The current queue is tried first and refuses a buffer that is not its own; the retired
    // queues are then searched.
    if (m_pQueue && m_pQueue->PutEmpty(buffer))
        return;
    for (auto it = m_vRetired.begin(); it != m_vRetired.end(); ++it)
    {
        if (!(*it)->PutEmpty(buffer))
            continue;
        // The last buffer to come home frees its retired queue. The erase invalidates the
        // iterator, so the method returns straight after it.
        if ((*it)->BuffersHome() == (*it)->GetCount())
            m_vRetired.erase(it);
        return;
    }
    Log("UDP stream: a buffer given back belongs to no queue of this link; ignored\n");
}

// The lock covers only the reading of the pointer. A later set-up may destroy the queue, so do not
// keep the pointer across one.
CBufferQueue* CUDPScanStream::getRawBufferPointer()
{
    std::lock_guard<std::mutex> lock(m_QueueLock);
    return m_pQueue.get();
}

void CUDPScanStream::resetReceiveBuffers()
{
    CBufferQueue* queue = getRawBufferPointer();
    if (queue != nullptr)
        queue->ResetAllBuffers();
}

// Fetches up to kStash empty buffers in one queue call and then serves them from the end of the
// array without touching the queue. Null means that the queue had none to give. For the staged
// (direct) mode only, where a single thread uses the stash.
CVarBuffer* CUDPScanStream::TakeEmpty(CBufferQueue& queue)
{
    if (m_nStash == 0)
        m_nStash = queue.GetEmptyBuffers(m_aStash, kStash);
    return m_nStash > 0 ? m_aStash[--m_nStash] : nullptr;
}

void CUDPScanStream::HandOverFilled()
{
    if (m_nPending == 0)
        return;
    // The buffers enter the queue before the link is told, so a consumer that reacts at once finds
    // them there. The link gets one call per buffer, not one per batch.
    m_pQueue->PutFilled(m_aPending, m_nPending);
    if (m_pLink != nullptr)
        for (int i = 0; i < m_nPending; ++i)
            m_pLink->OnNewIsochrRawBuffer();
    m_nPending = 0;
}

// Passes on the filled buffers first, then gives back the unused empty ones. Afterwards the
// receive thread holds no buffers, which both the queue reset and the end of the thread need.
void CUDPScanStream::ReturnStash()
{
    HandOverFilled();
    while (m_nStash > 0)
        m_pQueue->PutEmpty(m_aStash[--m_nStash]);
}

bool CUDPScanStream::BeginTransfer(bool resetBuffers)
{
    m_nRxDataCount = 0;
    if (!resetBuffers)
        return true;
    if (m_bStaged)
        ReturnStash(); // every buffer home before the reset
    try
    {
        // The reset can throw, for example while the consumer still holds buffers; the exception
        // becomes false here and the transfer does not start.
        resetReceiveBuffers();
    }
    catch (CApiException& e)
    {
        Log("Error %s\n", e.what());
        return false;
    }
    return true;
}

// Looks for a buffer in a fixed order: an empty one, in live mode a filled one that nobody has
// taken, then one from a grown queue. If all fail it returns false and queues nothing, so the copy
// thread can try the same packet again later.
bool CUDPScanStream::CopyPayload(const BYTE* data, unsigned int length, bool replacement)
{
    // The queue is replaced only while no receive thread runs, so the threads use it without the lock.
    CBufferQueue* queue = m_pQueue.get();
    if (queue == nullptr)
        return false;
    if (length > m_nBufferSize)
    {
        Log("CopyPayload: %u bytes do not fit a buffer of %zu bytes; dropped\n", length, m_nBufferSize);
        return false;
    }
    const bool live = m_bLive;
    CVarBuffer* buffer = m_bStaged ? TakeEmpty(*queue) : queue->GetEmptyBuffer();
    if (buffer == nullptr && live)
    {
        // A live view prefers the newest image, so an untaken older one is given up for it.
        buffer = queue->GetFilledBuffer();
        if (buffer == nullptr)
        {
            Log("Unexpected empty FilledBufferQueue\n");
            return false;
        }
        Log("CopyPayload: Using Old Buffer!\n");
        buffer->Clear();
    }
    if (buffer == nullptr)
    {
        // Grows only by whole steps within the bound: with a step of 10 and a bound of 100, a
        // queue of 90 grows but one of 91 does not.
        if (queue->GetCount() + kGrowStep <= m_nMaxBuffers)
        {
            OutputDebugStringA("Raw fifo grows...\n");
            try
            {
                queue->GrowBufferQueue(m_nBufferSize, kGrowStep);
            }
            catch (CApiException& e)
            {
                Log("Error %s\n", e.what());
            }
            buffer = m_bStaged ? TakeEmpty(*queue) : queue->GetEmptyBuffer();
        }
        else
            DebugOut("UDP stream: the queue holds its bound of %d buffers; the consumer is too slow\n",
                     queue->GetCount());
        if (buffer == nullptr)
        {
            OutputDebugStringA("Raw fifo grows...Did not receive an empty buffer from queue!\n");
            return false;
        }
    }
    if (buffer->Mem() == nullptr)
    {
        Log("UDP [CopyPayload Memory] allocation failed\n");
        // The buffer goes back to the queue, as it would otherwise be missing from every later
        // reset.
        queue->PutEmpty(buffer);
        return false;
    }
    buffer->Append(data, length);
    buffer->SetDataValid(replacement);
    m_nRxDataCount += buffer->GetCurrentSize();
    if (!m_bStaged)
    {
        queue->PutFilled(buffer);
        if (m_pLink != nullptr)
        {
            if (live)
                m_pLink->LiveImageAvailable();
            else
                m_pLink->OnNewIsochrRawBuffer();
        }
        return true;
    }
    // Staged buffers are collected so that the queue is entered once per batch. A full batch goes
    // out at once, which keeps m_nPending from passing kCount; the receive loop hands over smaller
    // remainders.
    m_aPending[m_nPending++] = buffer;
    if (m_nPending == scunet::CDatagramBatch::kCount)
        HandOverFilled();
    return true;
}

// Returns a bound socket, or -1 with the descriptor closed. The same port number serves both ends:
// a base port of 50000 with offset 4 gives 50004 locally and at the SCU.
int CUDPScanStream::OpenSocket(int offset, bool connectToScu, const char* what)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0)
    {
        DebugOut("ERROR creating socket: %d\n", errno);
        return -1;
    }
    in_addr scu{};
    if (!scunet::ParseAddress(m_szScuAddress, scu) ||
        !netrova::LoopbackGuardAllows(m_szScuAddress, "the image stream's socket", "the link's SCU address"))
    {
        DebugOut("ERROR connecting socket: %d\n", EINVAL);
        ::close(fd);
        return -1;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    scunet::LocalAddressToward(scu, local.sin_addr);
    local.sin_port = htons(static_cast<uint16_t>(m_nBasePort + offset));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
    {
        DebugOut("ERROR doing BIND(UDP Streamer): %d\n", errno);
        ::close(fd);
        return -1;
    }
    DebugOut("Successfully executed bind%s\n", what);
    // Limited to half of INT_MAX, so that the doubled value the system reports still fits an int.
    const int asked = static_cast<int>(std::min<uint64_t>(m_nMaxRcvBufSize, INT_MAX / 2));
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &asked, sizeof asked) != 0)
        OutputDebugStringA("Could not increase receive buffer\n");
    int granted = 0;
    socklen_t length = sizeof granted;
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &length);
    m_nGrantedRcvBuf = granted;
    DebugOut("Receive buffer size set: %d\n", granted);
    // The system reports twice what it keeps for the data (the rest is its bookkeeping).
    if (static_cast<int64_t>(granted) < 2 * static_cast<int64_t>(asked))
        Log("UDP stream: a receive buffer of %d bytes was asked for, the system granted %d\n", asked, granted / 2);
    // A connected UDP socket receives only from that address and port. The box socket stays
    // unconnected, so RunBox compares each sender itself.
    if (connectToScu)
    {
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_addr = scu;
        peer.sin_port = htons(static_cast<uint16_t>(m_nBasePort + offset));
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0)
        {
            DebugOut("ERROR connecting socket: %d\n", errno);
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

// Gives the number of datagrams read, 0 when there was nothing to read, and -1 only for a real
// socket error. The poll limits the wait, so the calling loop sees a stop request soon.
int CUDPScanStream::ReceiveBatch(int fd, scunet::CDatagramBatch& batch)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) == 0)
        return 0;
    const int n = batch.Receive(fd);
    if (n >= 0 || IsWouldBlock(errno))
        return n < 0 ? 0 : n;
    Log("Winsock error code: %d\n", errno);
    Log("Server disconnected!\n");
    return -1;
}

// Receives, orders and queues on one thread. Payloads come back through CopyPayload into the
// pending array, so each round ends with HandOverFilled, and the thread ends with ReturnStash.
void CUDPScanStream::RunDirect()
{
    OutputDebugStringA("Entering UDP loop\n");
    std::unique_ptr<scunet::CDatagramBatch> batch(new (std::nothrow) scunet::CDatagramBatch);
    if (!batch)
    {
        m_Status.nState = RCV_STOPPED;
        OutputDebugStringA("Error allocating receive buffer\n");
        return;
    }
    int fd = OpenSocket(4, true, "");
    if (fd < 0)
    {
        m_Status.nState = RCV_STOPPED;
        return;
    }
    CDirectScanReceiver::SLimits limits{m_wMaxConsecutive, m_wMaxTotal, m_nExpectedBytes, m_nBufferSize};
    CDirectScanReceiver receiver(*this, m_Status, limits);
    m_Status.nState = RCV_READY;

    bool run = true;
    int quiet = 0;
    while (run && !m_bStopRequest)
    {
        const int n = ReceiveBatch(fd, *batch);
        if (n < 0)
        {
            m_Status.nState = RCV_STOPPED;
            break;
        }
        if (n == 0)
        {
            // Counts successive empty polls while only the scan stop is awaited. Ten polls of 10
            // ms flush the transfer after about 100 ms; a single datagram starts the count again.
            quiet = receiver.AwaitsStop() ? quiet + 1 : 0;
            if (m_bFlushRequest.exchange(false) || quiet >= kQuietPolls)
                run = receiver.Flush();
            HandOverFilled();
            continue;
        }
        quiet = 0;
        for (int i = 0; i < n && run; ++i)
        {
            if (batch->Truncated(i))
            {
                ++m_Status.nOversized;
                continue;
            }
            run = receiver.OnDatagram(batch->Data(i), batch->Length(i));
        }
        HandOverFilled();
    }
    ReturnStash();
    CloseFd(fd);
    int state = m_Status.nState;
    // Only the two working states become RCV_STOPPED. An end state such as RCV_CONSEC_LIMIT stays
    // readable after the thread has gone, and the exchange leaves a state alone that changed since
    // it was read.
    if (state == RCV_READY || state == RCV_RECEIVING)
        m_Status.nState.compare_exchange_strong(state, RCV_STOPPED);
    OutputDebugStringA("UDP Stream thread has ended!\n");
}

// Reads camera and box on one thread and lets the receiver arrange the packets in the image and
// table; RunCopy does the queueing. Each early exit also sets m_bCopyStop, or the copy thread
// would run on without a receiver.
void CUDPScanStream::RunBox()
{
    OutputDebugStringA("Entering UDP loop(External Buffer)\n");
    std::unique_ptr<scunet::CDatagramBatch> batch(new (std::nothrow) scunet::CDatagramBatch);
    if (!batch)
    {
        m_Status.nState = RCV_STOPPED;
        m_bCopyStop = true;
        OutputDebugStringA("Error allocating receive buffer\n");
        return;
    }
    int camera = OpenSocket(4, true, " to camera");
    int box = camera >= 0 ? OpenSocket(6, false, " to external buffer") : -1;
    in_addr boxAddress{};
    if (camera < 0 || box < 0 || !scunet::ParseAddress(m_szBoxAddress, boxAddress))
    {
        OutputDebugStringA("Could not open a socket for the external buffer\n");
        CloseFd(camera);
        CloseFd(box);
        m_Status.nState = RCV_STOPPED;
        m_bCopyStop = true;
        return;
    }
    CBoxLink boxLink(m_nBoxPort, m_szBoxAddress, m_pszBoxOrigin);
    CBoxScanReceiver::SLimits limits{m_wMaxConsecutive, m_wMaxTotal, m_nExpectedBytes};
    CBoxScanReceiver receiver(*this, m_Status, m_Table, boxLink, limits);
    receiver.SetImage(m_pImage.get(), m_nImageCapacity);
    m_Status.nState = RCV_READY;

    bool run = true;
    int quiet = 0;
    while (run && !m_bStopRequest)
    {
        // Every position filled and settled: the transfer ends when the copy thread has handed all of them on.
        if (receiver.Draining() && (m_Table.NextToProcess() >= m_Table.Count() || m_bCopyStop))
        {
            receiver.FinishTransfer();
            continue;
        }
        pollfd p[2] = {{camera, POLLIN, 0}, {box, POLLIN, 0}};
        // While draining, the end depends on the copy thread and not on a datagram, so the poll
        // waits only 1 ms before looking again.
        if (::poll(p, 2, receiver.Draining() && !receiver.AwaitsStop() ? 1 : kPollMs) == 0)
        {
            quiet = receiver.AwaitsStop() ? quiet + 1 : 0;
            if (m_bFlushRequest.exchange(false) || quiet >= kQuietPolls)
                run = receiver.Flush();
            if (run)
                run = receiver.OnIdle();
            continue;
        }
        quiet = 0;
        // Both sockets share one batch, so the camera's datagrams must be processed before the
        // box's are read into it. A negative result simply skips the loop.
        const int n = batch->Receive(camera);
        for (int i = 0; i < n && run; ++i)
        {
            if (batch->Truncated(i))
                ++m_Status.nOversized;
            else
                run = receiver.OnDatagram(CBoxScanReceiver::ESource::Camera, batch->Data(i), batch->Length(i));
        }
        const int m = run ? batch->Receive(box) : 0;
        for (int i = 0; i < m && run; ++i)
        {
            if (batch->From(i).sin_addr.s_addr != boxAddress.s_addr)
                ++m_Status.nStray;
            else if (batch->Truncated(i))
                ++m_Status.nOversized;
            else
                run = receiver.OnDatagram(CBoxScanReceiver::ESource::Box, batch->Data(i), batch->Length(i));
        }
    }
    CloseFd(camera);
    CloseFd(box);
    if (!m_bStopRequest)
        m_bCopyStop = true; // a failed box receiver ends its copy thread too
    int state = m_Status.nState;
    if (state == RCV_READY || state == RCV_RECEIVING)
        m_Status.nState.compare_exchange_strong(state, RCV_STOPPED);
    OutputDebugStringA("UDP Stream thread has ended!\n");
}

// Moves settled packets from the image into the queue in position order. A packet is marked as
// processed only after CopyPayload succeeded, so a full queue delays it but does not lose it.
void CUDPScanStream::RunCopy()
{
    OutputDebugStringA("--------- copyImageDataThread is starting");
    m_nCopyState = 0;
    while (!m_bCopyStop)
    {
        bool handed = false;
        {
            // The table stays locked while packets are copied, so that the receiver cannot change
            // an entry meanwhile. The limit of 256 packets releases the lock regularly and lets
            // the receive thread in.
            std::lock_guard<std::mutex> lock(m_Table.Lock());
            for (int k = 0; k < 256; ++k)
            {
                const uint32_t i = m_Table.NextToProcess();
                if (i >= m_Table.Settled())
                    break; // not yet settled: a copy with other bytes may still take it back
                const uint16_t size = m_Table.ReceivedSize(i);
                if (size == 0 || size == CPacketTable::kHandedOn)
                    break;
                const bool replacement = m_Table.IsReplacement(i);
                // Position 3 with packets of 1468 bytes starts at byte 4404. The 64-bit product
                // keeps offsets beyond 4 GB correct. A replacement passes null, which stands for
                // zeros.
                const BYTE* data =
                    replacement ? nullptr : m_pImage.get() + static_cast<uint64_t>(m_Table.PacketSize()) * i;
                if (!CopyPayload(data, size, replacement))
                    break; // the consumer is behind: try again shortly
                m_Table.Processed(i);
                handed = true;
            }
        }
        if (!handed)
            Sleep(1);
    }
    OutputDebugStringA("--------- copyImageDataThread is ending");
    m_nCopyState = 1;
}

// Runs until a stop request or a socket error, without the flush and quiet handling of the scan
// loops. Truncated datagrams are skipped without being counted, and the final state is RCV_STOPPED
// in every case.
void CUDPScanStream::RunLive()
{
    std::unique_ptr<scunet::CDatagramBatch> batch(new (std::nothrow) scunet::CDatagramBatch);
    int fd = batch ? OpenSocket(4, true, "") : -1;
    if (fd < 0)
    {
        m_Status.nState = RCV_STOPPED;
        return;
    }
    CLiveReceiver receiver(*this, m_Status, m_nBufferSize);
    m_Status.nState = RCV_READY;
    while (!m_bStopRequest)
    {
        const int n = ReceiveBatch(fd, *batch);
        if (n < 0)
            break;
        for (int i = 0; i < n; ++i)
            if (!batch->Truncated(i))
                receiver.OnDatagram(batch->Data(i), batch->Length(i));
    }
    CloseFd(fd);
    m_Status.nState = RCV_STOPPED;
    OutputDebugStringA("UDP Stream Live thread has ended!\n");
}
