// What the emulated SCU sends on UDP besides command replies: its events (from base + 3) and, for a scan, the
// image stream (from base + 4): a start packet with the byte count, then data packets numbered from 1 (wrapping
// at 16 bits to 0) with payloads of a set size, paced to a set rate on the emulator's clock. Both go to the
// host's address as learnt from its command connection, at the same port numbers. A per-packet fault plan
// drops, duplicates, reorders, cuts, lengthens or delays chosen packets; events can be withheld or delayed;
// the SCU can vanish mid-scan. In box mode a packet-buffer box on its own loopback address answers the box's
// text protocol and re-sends requested packets to the host's base + 6.
#pragma once

#include "scuemu/CameraHead.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace scuemu
{

// Packet numbers count from 1 within a scan.
struct FaultPlan
{
    std::vector<uint32_t> drop; // never sent
    double dropRate = 0.0;      // each further packet lost with this probability (0..1), drawn from seed
    uint64_t seed = 1;
    std::vector<uint32_t> duplicate; // sent twice, one right after the other (a packet sent first too)
    std::vector<uint32_t> reorder;   // sent after the packet that follows it
    std::vector<uint32_t> truncate;  // sent with half its payload
    std::vector<uint32_t> oversize;  // sent with 100 bytes more than its payload
    std::vector<uint32_t> delay;     // sent delayMs later than due, the others keep their pace
    std::vector<uint32_t> first;     // sent right after the start packet, before packet 1 (and not again)
    bool lastFirst = false;          // the scan's last packet goes first, as if it were in first
    std::vector<uint32_t> conflict;  // a copy with other bytes (each payload byte inverted) goes right before it
    std::vector<uint32_t> copy;      // a copy of copyBytes payload bytes goes right after it
    uint32_t copyBytes = 0;          // its own bytes cut to this, or lengthened with 0xEE; 0: the last packet's
                                     // length (half the payload when that is whole)
    uint32_t delayPackets = 0;       // > 0: a delayed packet goes this many packets later instead of delayMs
    int delayMs = 50;
    uint32_t disconnectAfter = 0; // 0: off; n: after packet n the SCU vanishes (stream, events, commands)
    bool withhold = false;        // nothing of the stream is sent (no start packet, no data; the events still are)
};

// --chaos: before each scan a fault set drawn from the seed (scuemu/Chaos.h), each fault with probability rate.
struct ChaosOptions
{
    bool on = false;
    uint64_t seed = 0;
    double rate = 0.3;
};

// The line-scan sensor behind the raw lines of a scan window ("PA", started by "BS"). A colour sensor has three
// colour rows, lineShift scan lines apart, and on each row the odd and the even pixels lie oeShift lines apart;
// a row that lags by k lines delivers, in raw line r, the document line the first row saw in raw line r - k. In
// a colour line each pixel is three bytes, blue, green, red (red, green, blue when the host's settings set
// RB_EXCHANGE); the row of the first byte leads unless redStart. The pixels of the row that leads are the even
// ones unless evenStart. When the host's settings ask the SCU to shift the colour lines itself
// (NUMBER_OF_LINESHIFTS not 0) the colour rows are delivered aligned. The defaults are the Corvale's sensor at
// 300 dpi: RGB_SHIFT_ON_CCD 56 um over a pixel pitch of 7 um, no odd/even offset. Over a built-in page the rows
// lie lineShift lines of 300 dpi apart on the carriage (scuemu/CameraHead.h): lineShift * D / 300 lines at D dpi
// along the scan, the other way round in raw lines when the scan runs backward.
struct SensorLayout
{
    int lineShift = 8;
    int oeShift = 0;
    bool evenStart = false;
    bool redStart = false;
};

struct StreamOptions
{
    std::string imagePath;    // binary PGM or PPM; empty: a built-in page or pseudo-random pattern
    std::string page;         // "chart" or "book": that built-in page (scuemu/Page.h); empty: none
    std::string pageDumpPath; // non-empty: every scan's page, as drawn for its window, to this PPM/PGM file
    std::string book;         // --book K=V,...: the shape of the built-in book (scuemu/BookModel.h)
    std::string flatDumpPath; // non-empty: every scan's book as it would lie flat, for its window, to this file
    uint64_t patternSeed = 1; // of the built-in pattern
    uint32_t payload = 1468;  // payload bytes per data packet
    double rate = 0.0;        // packets per emulated second; 0 as fast as possible
    double timeFactor = 1.0;  // emulated time runs this much faster than real time (shared with the motors)
    FaultPlan faults;
    std::string boxAddress;             // non-empty: packet-buffer box mode on this loopback address
    uint16_t boxPort = 7505;            // the box's UDP port (0: any free one)
    std::vector<uint32_t> boxMissing;   // packets the box does not have
    std::string dumpPrefix;             // non-empty: every scan's payload as sent (before faults) to PREFIX.N, N from 1
    bool checksum = true;               // take the SHA-256 of every scan's payload (on a thread of its own)
    double markShiftMm = 0.0;           // the Corvale's white-reference mark lies this much nearer the travel's start
    SensorLayout sensor;                // how the raw lines of a started scan window are laid out
    SOptics optics = optics::Default(); // how the camera head's rows see a built-in page (--optics)
    ChaosOptions chaos;                 // faults drawn afresh for every scan
    // Tests: the plain way of drawing, the reference the faster one is held against: no lines drawn ahead (the
    // sender and the checksum each draw what they read) and a book's every sample from its model on its own.
    bool referenceDrawing = false;
};

struct ScanResult
{
    uint64_t bytes = 0;
    uint32_t packets = 0;             // data packets of the scan (before faults)
    uint32_t sent = 0;                // datagrams sent (start packet and faults included)
    std::array<uint8_t, 32> sha256{}; // of the payload as sent, before faults
    bool complete = false;            // false when the scan was broken off (disconnect, stop)
    double seconds = 0;               // real time from the start packet to the last data packet
    std::string Sha256Hex() const;
};

// Parses one stream option of the program ("--payload" and the others below); value may be null. Returns 1
// when it took the option and its value, 0 when the option is not a stream option, -1 with a text in error
// when the value is bad.
int ParseStreamOption(const std::string& option, const char* value, StreamOptions& options, std::string* error);
// The lines of the program's usage text for them.
const char* StreamOptionsUsage();

} // namespace scuemu
