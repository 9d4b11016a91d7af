#include "scuemu/Emulator.h"

#include "scuemu/BookModel.h"

#include "Clock.h"
#include "CommandChannel.h"
#include "CommandTable.h"
#include "DiscoveryResponder.h"
#include "EventSender.h"
#include "ImageSource.h"
#include "ImageStream.h"
#include "MotorTicker.h"
#include "PacketBox.h"
#include "PageScan.h"
#include "ScanRun.h"
#include "ScuModel.h"
#include "Socket.h"
#include "StopSignal.h"
#include "Transcript.h"
#include "scuemu/CameraHead.h"
#include "scuemu/Chaos.h"
#include "scuemu/CorvaleGeoRef.h"
#include "scuemu/ErrorReply.h"
#include "scuemu/WhiteRefStrip.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <vector>

namespace scuemu
{

namespace
{
// Offsets from the base port of the ports the emulator holds.
constexpr uint16_t kCommandOffset = 1;   // TCP command channel
constexpr uint16_t kEventOffset = 3;     // UDP, the SCU's event port (sender side)
constexpr uint16_t kImageOffset = 4;     // UDP, the SCU's image-packet port (sender side)
constexpr uint16_t kBoxResendOffset = 6; // UDP, the host's port for packets the box sends again
constexpr uint16_t kHighestOffset = kImageOffset;

// The free-port search: bases from this range, whole blocks of kBaseBlock ports (the emulator's ports and the host's
// up to base + 6), so that two emulators on free bases never share a port; and only blocks outside the ports the
// system hands out to sockets bound without one (ip_local_port_range), so that no other socket takes one of the
// host's ports before the host binds it.
constexpr uint16_t kFreeBaseLow = 20000;
constexpr uint16_t kFreeBaseHigh = 60000;
constexpr uint16_t kBaseBlock = 8;
constexpr uint16_t kHostOffsets[] = {kEventOffset, kImageOffset, kBoxResendOffset}; // the host's UDP ports

// The bases a free-port search takes, each the start of a block.
std::vector<uint16_t> FreeBaseCandidates()
{
    unsigned low = 32768, high = 60999; // the system's default
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r"))
    {
        unsigned a = 0, b = 0;
        if (std::fscanf(f, "%u %u", &a, &b) == 2 && a <= b && b <= 0xFFFF)
        {
            low = a;
            high = b;
        }
        std::fclose(f);
    }
    std::vector<uint16_t> bases;
    const auto add = [&](unsigned from, unsigned to) { // blocks wholly inside [from, to]
        for (unsigned base = (from + kBaseBlock - 1) / kBaseBlock * kBaseBlock; base + kBaseBlock - 1 <= to;
             base += kBaseBlock)
            bases.push_back(static_cast<uint16_t>(base));
    };
    if (low > kFreeBaseLow)
        add(kFreeBaseLow, low - 1);
    if (high < 0xFFFF)
        add(std::max<unsigned>(high + 1, kFreeBaseLow), 0xFFFF);
    if (bases.empty()) // the system hands out nearly every port: blocks all the same
        add(kFreeBaseLow, kFreeBaseHigh);
    return bases;
}

// The host binds base + 3, + 4 and + 6 on its own address: none of them held on any address now.
bool HostPortsFree(uint16_t base)
{
    for (uint16_t offset : kHostOffsets)
    {
        in_addr any{};
        any.s_addr = htonl(INADDR_ANY);
        if (!CSocket::UdpBound(any, static_cast<uint16_t>(base + offset), nullptr).Valid())
            return false;
    }
    return true;
}

constexpr uint16_t kChecksumErrorCode = 1;
constexpr uint16_t kEventSmc0Stop = 2;
constexpr uint16_t kEventSmc1Stop = 3;
constexpr uint16_t kEventWhiteCounter = 6;
} // namespace

struct Emulator::Impl
{
    explicit Impl(Options options)
        : options(std::move(options)),
          model(std::make_unique<CScuModel>(this->options.model, MotorHooks(), this->options.variableMotorCurrents))
    {
        model->State().camera.whiteBalanceMs = this->options.whiteBalanceMs;
        model->Register(table);
    }

    struct SPorts
    {
        uint16_t base = 0;
        CSocket command;
        CSocket discovery;
        CSocket events;
        CSocket images;
    };

    // What the motor controllers take from the emulator: their mechanics, the clock, the stop events (type 2 for
    // SMC0, 3 for SMC1) and the transcript. Clock and events exist while the emulator runs; the hooks run under
    // the state lock.
    SMotorHooks MotorHooks()
    {
        SMotorHooks hooks;
        hooks.axes = options.motors;
        hooks.clock = [this] { return clock ? clock->Now() : 0.0; };
        hooks.onStop = [this](int controller) {
            if (events)
                events->Send(controller == 0 ? kEventSmc0Stop : kEventSmc1Stop);
        };
        hooks.onNote = [this](const std::string& line) { transcript.Note(line); };
        return hooks;
    }
    bool Bind(uint16_t base, SPorts& ports, std::string* error) const;
    SReplyPlan OnFrame(const CFrame& frame);
    // What to do with a frame by the fault switches; false when the switches leave it to the SCU model.
    bool PlanBySwitches(const CFrame& frame, SReplyPlan& plan);
    std::vector<std::vector<uint8_t>> DiscoveryAnswers();
    bool Host(in_addr& host) const;
    // One step of the SCU's own time under the state lock; true while something runs.
    bool Tick()
    {
        bool running = false;
        if (model->Tick(clock ? clock->Now() : 0.0, running) && events)
            events->Send(kEventWhiteCounter);
        if (scanRun && scanRun->Tick(model->State(), model->Controllers().Motors(), model->Settings()))
            running = true;
        return running;
    }
    bool StartStream(CSocket events, CSocket images, std::string* error);
    // A built-in page as the next scan's base source, drawn for the window the host set (and dumped when asked).
    bool DrawPage(std::string* error);
    // The next scan's source: the Corvale's white-reference strip over the lines of the scan the host started
    // that fall on it.
    std::shared_ptr<const CImageSource> ScanSource();
    void Vanish();
    // --chaos: the next scan's faults, drawn and set, the stream's returned.
    FaultPlan ChaosScan(uint32_t packets);

    Options options;
    uint32_t chaosScans = 0;
    in_addr address{};
    uint16_t basePort = 0;
    uint16_t discoveryPort = 0;
    bool running = false;

    CStopSignal stop;
    std::unique_ptr<CCommandChannel> channel;
    std::unique_ptr<CDiscoveryResponder> discovery;
    CTranscript transcript;

    // Events, image stream and box, on the one clock.
    std::unique_ptr<CEmuClock> clock;
    std::unique_ptr<CEventSender> events;
    std::unique_ptr<CImageStream> stream;
    std::unique_ptr<CPacketBox> box;
    std::shared_ptr<const CPage> page;              // --page
    std::shared_ptr<const CPage> flatPage;          // the book of --page book lying flat (--flat-dump)
    std::shared_ptr<const CImageSource> baseSource; // --image, the pattern or the page drawn for the scan
    std::shared_ptr<const CWhiteRefStrip> strip;    // the Corvale's, with --mark-shift
    std::unique_ptr<CScanRun> scanRun;              // the scans the host starts with "BS"

    // The SCU's state: every command and every access from outside under this one lock.
    mutable std::mutex stateMutex;
    std::unique_ptr<CScuModel> model;
    std::unique_ptr<CMotorTicker> motorTicker; // moves the motors on between commands while running
    CCommandTable table;
    std::map<std::string, CommandHandler> customHandlers;

    // Fault switches.
    mutable std::mutex switchMutex;
    std::map<std::string, std::vector<HistoryRecord>> errorReplies;
    std::map<std::string, std::vector<uint8_t>> rawReplies;
    size_t segmentSize = 0;
    std::vector<size_t> pieces;
    int piecePauseMs = 5;
    int delayMs = 0;
    int delayedReplies = 0; // -1: every reply
    bool withhold = false;
    int disconnectAfter = -1;
    std::vector<std::vector<uint8_t>> discoveryAnswers;
};

bool Emulator::Impl::Bind(uint16_t base, SPorts& ports, std::string* error) const
{
    if (static_cast<uint32_t>(base) + kHighestOffset > 0xFFFF)
    {
        if (error)
            *error = "base port " + std::to_string(base) + " too high (ports up to base + 4 are used)";
        return false;
    }
    ports.base = base;
    ports.command = CSocket::TcpListener(address, static_cast<uint16_t>(base + kCommandOffset), error);
    if (!ports.command.Valid())
        return false;
    const uint16_t discoveryPort =
        options.discoveryPort < 0 ? base : static_cast<uint16_t>(options.discoveryPort & 0xFFFF);
    ports.discovery = CSocket::UdpBound(address, discoveryPort, error);
    if (!ports.discovery.Valid())
        return false;
    ports.events = CSocket::UdpBound(address, static_cast<uint16_t>(base + kEventOffset), error);
    if (!ports.events.Valid())
        return false;
    ports.images = CSocket::UdpBound(address, static_cast<uint16_t>(base + kImageOffset), error);
    return ports.images.Valid();
}

bool Emulator::Impl::PlanBySwitches(const CFrame& frame, SReplyPlan& plan)
{
    const std::string& letters = frame.Letters();
    std::lock_guard<std::mutex> lock(switchMutex);
    plan.segmentSize = segmentSize;
    plan.pieces = pieces;
    plan.piecePauseMs = piecePauseMs;
    if (delayedReplies != 0)
    {
        plan.delayMs = delayMs;
        if (delayedReplies > 0)
            --delayedReplies;
    }
    if (disconnectAfter == 0)
    {
        disconnectAfter = -1;
        plan.answer = false;
        plan.closeAfter = true;
        return true;
    }
    if (disconnectAfter > 0 && --disconnectAfter == 0)
    {
        disconnectAfter = -1;
        plan.closeAfter = true;
    }
    if (withhold)
    {
        plan.answer = false;
        return true;
    }
    if (const auto raw = rawReplies.find(letters); raw != rawReplies.end())
    {
        plan.bytes = raw->second;
        plan.answer = !plan.bytes.empty();
        return true;
    }
    if (const auto err = errorReplies.find(letters); err != errorReplies.end())
    {
        plan.bytes = BuildErrorReply(err->second);
        return true;
    }
    return false;
}

SReplyPlan Emulator::Impl::OnFrame(const CFrame& frame)
{
    SReplyPlan plan;
    bool unknown = false;
    if (!PlanBySwitches(frame, plan))
    {
        if (!frame.ChecksumOk())
            plan.bytes = BuildErrorReply({{kChecksumErrorCode, "Checksum error in command " + frame.Letters()}});
        else
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            const auto custom = customHandlers.find(frame.Letters());
            plan.bytes = custom != customHandlers.end() ? custom->second(frame) : table.Execute(frame, &unknown);
            plan.closeAfter = plan.closeAfter || model->Firmware().TakeReset(); // a reset SCU drops the connection
            // A scan started or broken off by this command is armed or stopped before the next command moves the
            // carriage, as the SCU does at once: the lines it sees must not depend on when the ticker comes.
            if (scanRun)
                scanRun->Tick(model->State(), model->Controllers().Motors(), model->Settings());
        }
    }
    // Recorded before the reply goes out, so a host that has its reply finds the frame in the transcript.
    transcript.Add(frame, unknown);
    return plan;
}

std::vector<std::vector<uint8_t>> Emulator::Impl::DiscoveryAnswers()
{
    {
        std::lock_guard<std::mutex> lock(switchMutex);
        if (!discoveryAnswers.empty())
            return discoveryAnswers;
    }
    // u16 answer id, u16 payload length, then the payload: u16 base port, u16 0, u32 device type.
    uint32_t type;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        type = model->State().identity.deviceType;
    }
    return {{static_cast<uint8_t>(CDiscoveryResponder::kAnswerId), 0, 8, 0, static_cast<uint8_t>(basePort & 0xFF),
             static_cast<uint8_t>(basePort >> 8), 0, 0, static_cast<uint8_t>(type & 0xFF),
             static_cast<uint8_t>((type >> 8) & 0xFF), static_cast<uint8_t>((type >> 16) & 0xFF),
             static_cast<uint8_t>(type >> 24)}};
}

bool Emulator::Impl::Host(in_addr& host) const
{
    const uint32_t peer = channel ? channel->PeerAddress() : 0;
    host.s_addr = peer;
    return peer != 0;
}

bool Emulator::Impl::StartStream(CSocket eventSocket, CSocket imageSocket, std::string* error)
{
    const StreamOptions& so = options.stream;
    EPage kind{};
    if (!so.page.empty() && (!so.imagePath.empty() || !CPage::Parse(so.page, kind)))
    {
        if (error)
            *error = so.imagePath.empty() ? "no built-in page \"" + so.page + "\""
                                          : "an image and a page exclude each other";
        return false;
    }
    if ((!so.book.empty() || !so.flatDumpPath.empty()) && (so.page.empty() || kind != EPage::book))
    {
        if (error)
            *error = "--book and --flat-dump need --page book";
        return false;
    }
    if (!so.page.empty() && kind == EPage::book)
    {
        SBookShape shape;
        if (!SBookShape::Parse(so.book, shape, error))
            return false;
        const auto book = std::make_shared<const CBookModel>(shape, so.referenceDrawing);
        // The printed words beside the flat book: the truth a reader of the corrected page is held against.
        if (!so.flatDumpPath.empty() && !book->WriteWords(so.flatDumpPath, error))
            return false;
        page = std::make_shared<const CPage>(book, false);
        flatPage = std::make_shared<const CPage>(book, true);
    }
    else if (!so.page.empty())
        page = std::make_shared<const CPage>(kind);
    std::shared_ptr<const CImageSource> source =
        page                   ? CImageSource::FromPage(page, PageWindowOf(SScanWindow{}, model->Settings()))
        : so.imagePath.empty() ? CImageSource::Pattern(so.patternSeed)
                               : CImageSource::FromPnm(so.imagePath, error);
    if (!source)
        return false;
    CSocket boxSocket;
    if (!so.boxAddress.empty())
    {
        in_addr boxAddress{};
        if (!CSocket::ParseLoopback(so.boxAddress, boxAddress, error))
            return false;
        boxSocket = CSocket::UdpBound(boxAddress, so.boxPort, error);
        if (!boxSocket.Valid())
            return false;
    }
    const auto host = [this](in_addr& a) { return Host(a); };
    clock = std::make_unique<CEmuClock>(so.timeFactor);
    events =
        std::make_unique<CEventSender>(std::move(eventSocket), host, static_cast<uint16_t>(basePort + kEventOffset));
    stream = std::make_unique<CImageStream>(std::move(imageSocket), *clock, *events, host,
                                            static_cast<uint16_t>(basePort + kImageOffset));
    stream->SetOptions(so, source);
    baseSource = source;
    if (options.model == corvale::kDeviceType)
        strip = std::make_shared<const CWhiteRefStrip>(so.markShiftMm);
    SScanScene scene;
    scene.image = page ? nullptr : source;
    scene.page = page;
    scene.strip = strip;
    scene.pageDumpPath = so.pageDumpPath;
    scene.note = [this](const std::string& line) { transcript.Line(line); };
    scene.flatPage = flatPage;
    scene.flatDumpPath = so.flatDumpPath;
    scene.optics = so.optics;
    scanRun = std::make_unique<CScanRun>(*stream, std::move(scene), so.sensor, [this] { Vanish(); });
    if (boxSocket.Valid())
        box = std::make_unique<CPacketBox>(std::move(boxSocket), *stream, host,
                                           static_cast<uint16_t>(basePort + kBoxResendOffset),
                                           std::set<uint32_t>(so.boxMissing.begin(), so.boxMissing.end()));
    if (so.chaos.on)
    {
        stream->SetPlanHook([this](uint32_t packets, const FaultPlan&) { return ChaosScan(packets); });
        // A scan's late events end with it (those already queued keep their time).
        stream->SetEndHook([this] {
            if (events)
                events->SetFaults({}, 0);
        });
    }
    return true;
}

FaultPlan Emulator::Impl::ChaosScan(uint32_t packets)
{
    const uint32_t scan = ++chaosScans;
    const ChaosDraw draw = DrawChaos(options.stream.chaos, scan, packets, box != nullptr);
    {
        std::lock_guard<std::mutex> lock(switchMutex);
        disconnectAfter = draw.dropCommandsAfter;
    }
    if (events)
        events->SetFaults({}, draw.eventsLateMs);
    if (box)
        box->SetResendFaults(draw.boxLoss, draw.boxLateMs, options.stream.chaos.seed * 31 + scan);
    transcript.Line("CHAOS scan " + std::to_string(scan) + " packets " + std::to_string(packets) + " connections " +
                    std::to_string(channel ? channel->ConnectionCount() : 0) + ": " + draw.Text());
    return draw.stream;
}

bool Emulator::Impl::DrawPage(std::string* error)
{
    SPageWindow window;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        window = PageWindowOf(model->State().scan, model->Settings());
    }
    if (!options.stream.pageDumpPath.empty() && !page->Dump(window, options.stream.pageDumpPath, error))
        return false;
    if (flatPage && !options.stream.flatDumpPath.empty() && !flatPage->Dump(window, options.stream.flatDumpPath, error))
        return false;
    std::shared_ptr<const CImageSource> drawn = CImageSource::FromPage(page, window);
    std::lock_guard<std::mutex> lock(stateMutex);
    baseSource = std::move(drawn);
    return true;
}

std::shared_ptr<const CImageSource> Emulator::Impl::ScanSource()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    const SScanWindow& scan = model->State().scan;
    if (!strip || !scan.windowSet || scan.starts == 0)
        return baseSource;
    return CImageSource::WithStrip(baseSource, strip,
                                   TableViewOf(scan, model->Controllers().Motors(), model->Settings()));
}

void Emulator::Impl::Vanish()
{
    if (stream)
        stream->Abort();
    if (events)
        events->Silence(true);
    if (channel)
        channel->DropConnections();
}

Emulator::Emulator(Options options) : m_pImpl(std::make_unique<Impl>(std::move(options)))
{
}

Emulator::~Emulator()
{
    Stop();
}

bool Emulator::Start(std::string* error)
{
    Impl& d = *m_pImpl;
    if (d.running)
    {
        if (error)
            *error = "already running";
        return false;
    }
    if (!d.stop.Valid())
    {
        if (error)
            *error = "cannot create the stop pipe";
        return false;
    }
    if (!CSocket::ParseLoopback(d.options.address, d.address, error))
        return false;
    if (d.options.discoveryPort > 0xFFFF)
    {
        if (error)
            *error = "discovery port " + std::to_string(d.options.discoveryPort) + " out of range";
        return false;
    }

    Impl::SPorts ports;
    if (d.options.basePort != 0)
    {
        if (!d.Bind(d.options.basePort, ports, error))
            return false;
    }
    else
    {
        // From a block drawn at random, block after block until one is free for the emulator and its host.
        const std::vector<uint16_t> bases = FreeBaseCandidates();
        std::mt19937 random(std::random_device{}());
        const size_t first = std::uniform_int_distribution<size_t>(0, bases.size() - 1)(random);
        std::string lastError = "every base's host ports are held";
        bool bound = false;
        for (size_t n = 0; n < bases.size() && !bound; ++n)
        {
            const uint16_t base = bases[(first + n) % bases.size()];
            ports = Impl::SPorts{};
            bound = HostPortsFree(base) && d.Bind(base, ports, &lastError);
        }
        if (!bound)
        {
            if (error)
                *error = "no free base port found (last: " + lastError + ")";
            return false;
        }
    }
    if (!d.transcript.OpenFile(d.options.transcriptPath, error))
        return false;

    d.basePort = ports.base;
    d.discoveryPort = ports.discovery.LocalPort();
    {
        std::lock_guard<std::mutex> lock(d.stateMutex);
        if (!d.model->Flash().Open(d.options.flashPath, error))
            return false;
        CFlash& flash = d.model->Flash();
        const bool none = d.options.georefPath == kNoGeoRef;
        if (none && !flash.Erase(CFlash::Spaces()[2]))
        {
            if (error)
                *error = "flash space 2 cannot be emptied";
            return false;
        }
        if (!none && !d.options.georefPath.empty() && !flash.LoadGeoRef(d.options.georefPath, error))
            return false;
        // A Corvale comes with the geometric reference of its calibration: the one its optics give, unless one was
        // given (or none) or its flash (file) holds one already.
        if (d.options.georefPath.empty() && d.options.model == corvale::kDeviceType &&
            !flash.Holds(CFlash::Spaces()[2]) &&
            !flash.StoreBlock(2, GeoReference(d.options.stream.optics, d.options.stream.sensor)))
        {
            if (error)
                *error = "the built-in geometric reference does not fit flash space 2";
            return false;
        }
    }
    if (!d.StartStream(std::move(ports.events), std::move(ports.images), error))
        return false;
    d.motorTicker = std::make_unique<CMotorTicker>(d.stateMutex, [&d] { return d.Tick(); });
    d.stop.Reset();
    d.channel = std::make_unique<CCommandChannel>(std::move(ports.command), d.stop,
                                                  [&d](const CFrame& frame) { return d.OnFrame(frame); });
    d.discovery = std::make_unique<CDiscoveryResponder>(std::move(ports.discovery), d.stop,
                                                        [&d] { return d.DiscoveryAnswers(); });
    d.channel->Start();
    d.discovery->Start();
    d.running = true;
    return true;
}

void Emulator::Stop()
{
    Impl& d = *m_pImpl;
    if (!d.running)
        return;
    d.motorTicker.reset();
    {
        // A command still being served looks at the scan run under the state lock.
        std::lock_guard<std::mutex> lock(d.stateMutex);
        d.scanRun.reset();
    }
    d.box.reset();
    d.stream.reset();
    {
        // A command still being served may end a motor run and send its event.
        std::lock_guard<std::mutex> lock(d.stateMutex);
        d.events.reset();
    }
    d.stop.Raise();
    d.channel->Join();
    d.discovery->Join();
    d.channel.reset();
    d.discovery.reset();
    d.clock.reset();
    d.transcript.CloseFile();
    d.running = false;
}

std::string Emulator::Address() const
{
    return m_pImpl->options.address;
}

uint16_t Emulator::BasePort() const
{
    return m_pImpl->basePort;
}

uint16_t Emulator::CommandPort() const
{
    return m_pImpl->basePort ? static_cast<uint16_t>(m_pImpl->basePort + kCommandOffset) : 0;
}

uint16_t Emulator::DiscoveryPort() const
{
    return m_pImpl->discoveryPort;
}

std::vector<TranscriptEntry> Emulator::Transcript() const
{
    return m_pImpl->transcript.Entries();
}

void Emulator::ClearTranscript()
{
    m_pImpl->transcript.Clear();
}

void Emulator::SetErrorReply(const std::string& letters, uint32_t scuErrorCode, std::vector<HistoryRecord> history)
{
    const uint16_t code = static_cast<uint16_t>(scuErrorCode & 0xFFFF);
    std::vector<HistoryRecord> records;
    records.push_back({code, "SCU error " + std::to_string(code)});
    records.insert(records.end(), history.begin(), history.end());
    SetErrorReplyRecords(letters, std::move(records));
}

void Emulator::SetErrorReplyRecords(const std::string& letters, std::vector<HistoryRecord> records)
{
    std::lock_guard<std::mutex> lock(m_pImpl->switchMutex);
    m_pImpl->errorReplies[letters.substr(0, 2)] = std::move(records);
}

void Emulator::ClearErrorReplies()
{
    std::lock_guard<std::mutex> lock(m_pImpl->switchMutex);
    m_pImpl->errorReplies.clear();
}

void Emulator::SetReplySegmentSize(size_t bytes)
{
    std::lock_guard<std::mutex> lock(m_pImpl->switchMutex);
    m_pImpl->segmentSize = bytes;
}

void Emulator::SetReplySplits(std::vector<size_t> pieces, int pauseMs)
{
    std::lock_guard<std::mutex> lock(m_pImpl->switchMutex);
    m_pImpl->pieces = std::move(pieces);
    m_pImpl->piecePauseMs = pauseMs < 0 ? 0 : pauseMs;
}

void Emulator::SetReplyDelay(int ms, int replies)
{
    std::lock_guard<std::mutex> lock(m_pImpl->switchMutex);
    m_pImpl->delayMs = ms < 0 ? 0 : ms;
    m_pImpl->delayedReplies = m_pImpl->delayMs == 0 ? 0 : replies < 0 ? -1 : replies;
}

void Emulator::SetWithholdReplies(bool withhold)
{
    std::lock_guard<std::mutex> lock(m_pImpl->switchMutex);
    m_pImpl->withhold = withhold;
}

void Emulator::SetDisconnectAfterFrames(int n)
{
    std::lock_guard<std::mutex> lock(m_pImpl->switchMutex);
    m_pImpl->disconnectAfter = n < 0 ? -1 : n;
}

void Emulator::SetRawReply(const std::string& letters, std::vector<uint8_t> bytes)
{
    std::lock_guard<std::mutex> lock(m_pImpl->switchMutex);
    m_pImpl->rawReplies[letters.substr(0, 2)] = std::move(bytes);
}

void Emulator::ClearRawReplies()
{
    std::lock_guard<std::mutex> lock(m_pImpl->switchMutex);
    m_pImpl->rawReplies.clear();
}

void Emulator::SetCommandHandler(const std::string& letters, CommandHandler handler)
{
    std::lock_guard<std::mutex> lock(m_pImpl->stateMutex);
    if (handler)
        m_pImpl->customHandlers[letters.substr(0, 2)] = std::move(handler);
    else
        m_pImpl->customHandlers.erase(letters.substr(0, 2));
}

bool Emulator::WaitForFrames(size_t count, int timeoutMs) const
{
    return m_pImpl->transcript.WaitFor(count, timeoutMs);
}

int Emulator::ConnectionCount() const
{
    return m_pImpl->channel ? m_pImpl->channel->ConnectionCount() : 0;
}

int Emulator::DiscoveryRequestCount() const
{
    return m_pImpl->discovery ? m_pImpl->discovery->RequestCount() : 0;
}

void Emulator::SetDiscoveryAnswers(std::vector<std::vector<uint8_t>> datagrams)
{
    std::lock_guard<std::mutex> lock(m_pImpl->switchMutex);
    m_pImpl->discoveryAnswers = std::move(datagrams);
}

void Emulator::WithState(const std::function<void(SState& state)>& access)
{
    std::lock_guard<std::mutex> lock(m_pImpl->stateMutex);
    access(m_pImpl->model->State());
}

std::vector<std::string> Emulator::MotorNotes() const
{
    return m_pImpl->transcript.Notes();
}

void Emulator::WithMotors(const std::function<void(CMotorModel& motors)>& access)
{
    std::lock_guard<std::mutex> lock(m_pImpl->stateMutex);
    access(m_pImpl->model->Controllers().Motors());
}

bool Emulator::ReadFlash(uint32_t sector, uint32_t offset, size_t count, std::vector<uint8_t>& bytes) const
{
    std::lock_guard<std::mutex> lock(m_pImpl->stateMutex);
    return m_pImpl->model->Flash().Read(sector, offset, count, bytes);
}

bool Emulator::WriteFlash(uint32_t sector, uint32_t offset, const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lock(m_pImpl->stateMutex);
    return m_pImpl->model->Flash().Write(sector, offset, bytes);
}

} // namespace scuemu

namespace scuemu
{

std::string Emulator::HostAddress() const
{
    in_addr host{};
    if (!m_pImpl->Host(host))
        return {};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &host, text, sizeof(text));
    return text;
}

bool Emulator::StartScan(uint64_t bytes, std::string* error)
{
    Impl& d = *m_pImpl;
    if (!d.stream)
    {
        if (error)
            *error = "not running";
        return false;
    }
    if (bytes > 0xFFFFFFFFull)
    {
        if (error)
            *error = "a start packet announces at most 4294967295 bytes";
        return false;
    }
    if (d.page && !d.DrawPage(error))
        return false;
    d.stream->SetSource(d.ScanSource());
    d.events->Silence(false);
    d.stream->SetSilent(false);
    return d.stream->StartScan(
        bytes, [&d] { d.Vanish(); }, error);
}

bool Emulator::WaitScan(int timeoutMs, ScanResult* result)
{
    return m_pImpl->stream && m_pImpl->stream->Wait(timeoutMs, result);
}

void Emulator::SetFaultPlan(const FaultPlan& faults)
{
    if (m_pImpl->stream)
        m_pImpl->stream->SetFaults(faults);
}

void Emulator::SendEvent(uint16_t type, uint16_t code, const std::string& text)
{
    if (m_pImpl->events)
        m_pImpl->events->Send(type, code, text);
}

void Emulator::SendRawEvent(const std::vector<uint8_t>& datagram)
{
    if (m_pImpl->events)
        m_pImpl->events->SendRaw(datagram);
}

bool Emulator::SendRawImage(const std::vector<uint8_t>& datagram)
{
    return m_pImpl->stream && m_pImpl->stream->SendRaw(datagram);
}

void Emulator::SetEventFaults(const std::vector<uint16_t>& withheldTypes, int delayMs)
{
    if (m_pImpl->events)
        m_pImpl->events->SetFaults(std::set<uint16_t>(withheldTypes.begin(), withheldTypes.end()), delayMs);
}

uint32_t Emulator::EventsSent() const
{
    return m_pImpl->events ? m_pImpl->events->Sent() : 0;
}

void Emulator::Disconnect()
{
    m_pImpl->Vanish();
}

void Emulator::FallSilent()
{
    Impl& d = *m_pImpl;
    SetWithholdReplies(true);
    if (d.stream)
    {
        d.stream->SetSilent(true); // also a scan whose carriage has not reached its trigger yet
        d.stream->Abort();
    }
    if (d.events)
        d.events->Silence(true);
    if (d.box)
        d.box->SetWithholdReplies(true);
}

uint16_t Emulator::BoxPort() const
{
    return m_pImpl->box ? m_pImpl->box->Port() : 0;
}

int Emulator::BoxRequestCount() const
{
    return m_pImpl->box ? m_pImpl->box->RequestCount() : 0;
}

int Emulator::BoxPacketRequestCount() const
{
    return m_pImpl->box ? m_pImpl->box->PacketRequestCount() : 0;
}

void Emulator::SetBoxReplyOverride(const std::string& text)
{
    if (m_pImpl->box)
        m_pImpl->box->SetReplyOverride(text);
}

void Emulator::SetBoxWithholdReplies(bool withhold)
{
    if (m_pImpl->box)
        m_pImpl->box->SetWithholdReplies(withhold);
}

void Emulator::SetBoxMissing(const std::vector<uint32_t>& packets)
{
    if (m_pImpl->box)
        m_pImpl->box->SetMissing(std::set<uint32_t>(packets.begin(), packets.end()));
}

} // namespace scuemu
