// Faults that change from scan to scan (--chaos SEED[,RATE]): before each scan the emulator draws, from the seed
// and the scan's number, a set among the faults it has, each with probability RATE: isolated losses, bursts of
// losses, duplicates, packets sent after their successor (now and then the last packet first), cut and lengthened
// datagrams, late packets, the whole stream withheld, the command connection dropped after some further commands,
// a stalled event channel, and in box mode re-sends the box loses or sends late. Every packet fault is drawn as
// packet numbers, so the set written to the transcript names each packet it touched:
//   CHAOS scan 7 packets 4810 connections 2: drop 12,3001 burst 200-207 duplicate 9 reorder 4000 last-first
//   truncate 77 oversize 78 delay 900@35ms withheld commands-drop-after 14 events-late 800ms box-loss 0.25
//   box-late 20ms
// ("... none" when nothing was drawn; connections: command connections accepted since the start). The same seed
// draws the same sets.
#pragma once

#include "scuemu/Stream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace scuemu
{
struct ChaosDraw
{
    FaultPlan stream;                                  // packet faults (withhold: the stream withheld)
    std::vector<uint32_t> lost;                        // of the drops, those drawn as isolated losses
    std::vector<std::pair<uint32_t, uint32_t>> bursts; // first and last packet of each burst (also in stream.drop)
    int dropCommandsAfter = -1; // the command connection closes after this many further commands (-1: not)
    int eventsLateMs = 0;       // every event this much late
    double boxLoss = 0.0;       // box mode: share of re-sends lost
    int boxLateMs = 0;          // box mode: every re-send this much late

    // The set as the transcript shows it (after "CHAOS scan N packets P connections C: ").
    std::string Text() const;
};

// Scan number scan's (from 1) set for a scan of packets data packets; box: the packet-buffer box is there.
ChaosDraw DrawChaos(const ChaosOptions& chaos, uint32_t scan, uint32_t packets, bool box);
} // namespace scuemu
