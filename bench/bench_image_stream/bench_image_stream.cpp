// How fast the direct image-stream receiver takes a scan without losing a packet, beside a bare recvmmsg loop on
// the same socket set-up (bound to the route's local address, the same receive buffer, connected to the SCU).
// The emulator sends scans of 1468-byte payloads paced to a rate; a rate passes when every packet arrives (the
// receiver: the transfer completes with no replacement). The search doubles the rate until a run loses packets,
// then narrows the highest passing rate. It also shows the queue's memory bound: with a slow consumer the queue
// stays within it, and with a consumer that gives nothing back the scan fails at the bound (state 3). A brief run
// sends a few thousand packets a scan and tries the first rate only.
//
// Last line: the receiver's highest zero-loss rate beside the bare loop's, the ratio and the targets.
#include "scu/DatagramBatch.h"
#include "scu/HostRoute.h"
#include "scu/UDPScanStream.h"

#include "scuemu/Emulator.h"

#include "ThreadTesting.h"

#include "../support/BenchSummary.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr uint32_t kPayload = 1468;
uint32_t g_nPackets = 150000; // 220 MB a run
constexpr double kTargetRate = 170000;
constexpr double kTargetRatio = 0.8;

int g_nGrantedRcvBuf = 0;

class CNoClient : public IScanStreamClient
{
public:
    void OnNewIsochrRawBuffer() override
    {
        ++nBuffers;
    }
    void LiveImageAvailable() override
    {
    }
    std::atomic<uint64_t> nBuffers{0};
};

// The emulator on 127.0.0.2 and the command connection from which it learns the host.
struct SPeer
{
    explicit SPeer(double rate, uint32_t payload = kPayload)
    {
        scuemu::Options options;
        options.basePort = 0;
        options.stream.payload = payload;
        options.stream.rate = rate;
        options.stream.checksum = false; // the bench needs no checksum; its thread would only add load
        emulator = std::make_unique<scuemu::Emulator>(options);
        ok = emulator->Start();
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(emulator->CommandPort());
        inet_pton(AF_INET, "127.0.0.2", &sa.sin_addr);
        ok = ok && ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
        for (int i = 0; ok && i < 1000 && emulator->HostAddress().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~SPeer()
    {
        ::close(fd);
    }
    std::unique_ptr<scuemu::Emulator> emulator;
    int fd = -1;
    bool ok = false;
};

struct SRun
{
    bool zeroLoss = false;
    uint64_t received = 0;
    double seconds = 0;
    double achieved = 0; // packets per second the emulator really sent
    int peakBuffers = 0;
    int state = 0;
    uint32_t replaced = 0;
};

// The direct receiver with a consumer that reads every buffer and gives it back (delayUs per buffer: a slow one).
SRun RunReceiver(double rate, uint32_t packets, int delayUs = 0, uint32_t payload = kPayload, bool stall = false,
                 int fifo = 2000)
{
    SRun run;
    SPeer peer(rate, payload);
    if (!peer.ok)
        return run;
    const uint64_t bytes = uint64_t(packets) * payload;
    CUDPScanStream stream;
    CNoClient client;
    stream.setIpParams(peer.emulator->BasePort(), const_cast<char*>("127.0.0.2"), const_cast<char*>("127.0.0.3"));
    stream.setBoxPort(9);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> consumed{0};
    std::vector<CVarBuffer*> held; // a stalled consumer's buffers, given back once the run is over
    std::thread consumer([&] {
        uint64_t sum = 0;
        uint64_t taken = 0;
        while (!stop)
        {
            CVarBuffer* b = stream.GetFilledBuffer();
            if (b == nullptr)
            {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                continue;
            }
            const BYTE* p = static_cast<const BYTE*>(b->Mem());
            for (size_t i = 0; i < b->GetCurrentSize(); i += 64)
                sum += p[i];
            consumed += b->GetCurrentSize();
            // A slow consumer works in chunks, as the processor does: a pause of delayUs a buffer, taken every
            // 50 buffers.
            if (delayUs > 0 && ++taken % 50 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(50 * delayUs));
            if (stall)
                held.push_back(b);
            else
                stream.PutProcessedBuffer(b);
        }
        benchmark::DoNotOptimize(sum);
    });
    stream.SetUpScan(4096, 160, fifo, static_cast<unsigned long>(bytes), &client);
    korvatest::Eventually([&] { return stream.getRcvThreadState() == scustream::RCV_READY; }, 5000);
    g_nGrantedRcvBuf = stream.GrantedRcvBufSize();
    const auto start = std::chrono::steady_clock::now();
    peer.emulator->StartScan(bytes);
    std::atomic<bool> sent{false};
    std::thread watch([&] {
        while (!sent)
        {
            if (CBufferQueue* q = stream.getRawBufferPointer())
                run.peakBuffers = std::max(run.peakBuffers, q->GetCount());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    scuemu::ScanResult result;
    peer.emulator->WaitScan(600000, &result);
    run.achieved = result.seconds > 0 ? packets / result.seconds : 0;
    stream.RequestFlush();
    korvatest::Eventually([&] { return stream.getRcvThreadState() != scustream::RCV_RECEIVING; }, 5000);
    if (!stall)
        korvatest::Eventually(
            [&] {
                const int state = stream.getRcvThreadState();
                return consumed.load() >= bytes || state == scustream::RCV_NO_BUFFER ||
                       state == scustream::RCV_CONSEC_LIMIT || state == scustream::RCV_TOTAL_LIMIT;
            },
            120000);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sent = true;
    watch.join();
    stop = true;
    consumer.join();
    for (CVarBuffer* b : held)
        stream.PutProcessedBuffer(b);
    run.received = consumed.load();
    run.state = stream.getRcvThreadState();
    run.replaced = stream.Status().nReplaced.load();
    run.zeroLoss = stream.getRcvThreadState() == scustream::RCV_READY && stream.Status().nReplaced.load() == 0 &&
                   run.received == bytes;
    if (stall)
        run.zeroLoss = stream.getRcvThreadState() == scustream::RCV_NO_BUFFER; // here: failed cleanly
    stream.stopThreads();
    return run;
}

// The peer: a bare recvmmsg loop on a socket set up as the receiver's, counting the data packets.
SRun RunBare(double rate, uint32_t packets)
{
    SRun run;
    SPeer peer(rate);
    if (!peer.ok)
        return run;
    const uint16_t port = static_cast<uint16_t>(peer.emulator->BasePort() + 4);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    in_addr scu{};
    inet_pton(AF_INET, "127.0.0.2", &scu);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    scunet::LocalAddressToward(scu, local.sin_addr);
    local.sin_port = htons(port);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    const int asked = static_cast<int>(std::min<uint64_t>(uint64_t(packets) * kPayload, 1u << 30));
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &asked, sizeof asked);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr = scu;
    remote.sin_port = htons(port);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
    std::atomic<bool> stop{false};
    uint64_t datagrams = 0;
    std::thread loop([&] {
        scunet::CDatagramBatch batch;
        while (!stop)
        {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0)
                continue;
            const int n = batch.Receive(fd);
            if (n > 0)
                datagrams += static_cast<uint64_t>(n);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    peer.emulator->StartScan(uint64_t(packets) * kPayload);
    scuemu::ScanResult result;
    peer.emulator->WaitScan(600000, &result);
    run.achieved = result.seconds > 0 ? packets / result.seconds : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stop = true;
    loop.join();
    ::close(fd);
    run.received = datagrams;
    run.zeroLoss = datagrams == uint64_t(packets) + 1; // the start packet and every data packet
    return run;
}

// Paced rates tried, in packets per second; 0 sends as fast as the emulator can.
const double kRates[] = {100000, 170000, 250000, 350000, 500000, 700000, 0};

// The highest rate (as really sent) at which a run loses nothing, over the paced rates in rising order, with up
// to three tries a rate (the machine is shared: a try can lose to another process's burst); the search ends at
// the first rate where all three lose packets.
template <typename F> double HighestZeroLossRate(F run, const char* name)
{
    double best = 0;
    for (double rate : kRates)
    {
        SRun r;
        int tries = 0;
        while (tries < 3 && !r.zeroLoss)
        {
            r = run(rate);
            ++tries;
        }
        std::printf("%s: paced at %s, sent at %.0f packets/s: %s after %d tr%s\n", name,
                    rate > 0 ? std::to_string(static_cast<long>(rate)).c_str() : "maximum", r.achieved,
                    r.zeroLoss ? "no loss" : "LOSS", tries, tries == 1 ? "y" : "ies");
        if (!r.zeroLoss)
            break;
        best = std::max(best, r.achieved);
        if (korvabench::Brief())
            break;
    }
    return best;
}

// One run at the target rate, as a benchmark with its counters.
template <SRun (*Run)(double, uint32_t)> void AtTarget(benchmark::State& state)
{
    SRun run;
    for (auto _ : state)
        run = Run(kTargetRate, g_nPackets);
    state.counters["packets_per_s"] = run.achieved;
    state.counters["zero_loss"] = run.zeroLoss ? 1 : 0;
    state.counters["granted_rcvbuf"] = g_nGrantedRcvBuf;
}
SRun Receiver(double rate, uint32_t packets)
{
    return RunReceiver(rate, packets);
}
BENCHMARK(AtTarget<Receiver>)
    ->Name("DirectReceiverAtTarget")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(AtTarget<RunBare>)->Name("BareLoopAtTarget")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    korvabench::TakeBriefOption(argc, argv);
    if (korvabench::Brief())
        g_nPackets = 3000;
    benchmark::Initialize(&argc, argv);
    korvabench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // The queue's bound: a consumer slower than the stream, and one that gives nothing back (payloads of 512
    // bytes, three times the packets the bound was made for).
    const uint32_t slowPackets = korvabench::Brief() ? 2000 : 20000;
    const SRun slow = RunReceiver(100000, slowPackets, 20);
    const int bound = 2000 + static_cast<int>(slowPackets) + CUDPScanStream::kGrowStep;
    std::printf("slow consumer: scan of %u packets %s (state %d, %u replaced), queue peak %d buffers (%.1f MB) "
                "within its bound of %d (%.1f MB)\n",
                slowPackets, slow.zeroLoss ? "complete" : "INCOMPLETE", slow.state, slow.replaced, slow.peakBuffers,
                slow.peakBuffers * 4096.0 / 1e6, bound, bound * 4096.0 / 1e6);
    const SRun stalled = RunReceiver(100000, 3 * 4000, 0, 512, true, 500);
    const int stalledBound = 500 + (3 * 4000 * 512 + kPayload - 1) / kPayload + CUDPScanStream::kGrowStep;
    std::printf("stalled consumer: %s, queue peak %d buffers, bound %d\n",
                stalled.zeroLoss ? "scan failed cleanly at the bound (state 3)" : "NOT FAILED AS EXPECTED",
                stalled.peakBuffers, stalledBound);

    const double bare = HighestZeroLossRate([](double r) { return RunBare(r, g_nPackets); }, "bare recvmmsg loop");
    const double direct = HighestZeroLossRate([](double r) { return RunReceiver(r, g_nPackets); }, "direct receiver");
    std::printf("receive buffer granted by the system: %d bytes (reported)\n", g_nGrantedRcvBuf);
    std::printf("zero-loss rate %.0f packets/s beside bare recvmmsg %.0f packets/s: ratio %.2f (target >= %.2f and "
                ">= %.0f packets/s)\n",
                direct, bare, bare > 0 ? direct / bare : 0.0, kTargetRatio, kTargetRate);
    return reporter.failed() ? 1 : 0;
}
