// The model of what reaches the scan receivers (support/StreamProbe.h) played for a fixed set of seeds against both:
// random transfers (tiny payloads, counts around and beyond the 16-bit wraps) with random faults (losses alone and in
// bursts, the stream stopped short, duplicates, reordering, long delays across the 16-bit range, cut and lengthened
// datagrams, cut and conflicting copies, the last packet and a few others sent first). Every byte either receiver
// hands on is held against the transfer: a transfer reported complete is exact but for zero-filled replacements of
// lost packets, which its warning names. One that a box holding every packet can repair completes without a
// replacement, and so does, without a box, one whose every packet came (in another order, or twice), but for a last
// packet sent first that cannot be told from its namesake among the first datagrams, or a packet sent first away
// from the start that cannot be told from another of its number: both are then replaced, or the scan fails.
//
// For a long run: KORVA_STREAM_PROBE_TRANSFERS sets the number of transfers and KORVA_STREAM_PROBE_SEED the first
// seed.
#include "support/StreamProbe.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

using namespace stream_probe;

namespace
{
constexpr uint64_t kSeed = 20260301;
constexpr int kTransfers = 1500;
constexpr uint32_t kWrapEvery = 60; // about one transfer in 60 around or beyond a 16-bit wrap

uint64_t FromEnvironment(const char* name, uint64_t otherwise)
{
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : otherwise;
}

TEST(StreamProbe, EveryByteHandedOnIsTheTransfersOwn)
{
    const uint64_t transfers = FromEnvironment("KORVA_STREAM_PROBE_TRANSFERS", kTransfers);
    const uint64_t seed = FromEnvironment("KORVA_STREAM_PROBE_SEED", kSeed);
    uint64_t complete[2] = {0, 0}, replaced[2] = {0, 0}, wraps = 0, failures = 0;
    for (uint64_t n = 0; n < transfers && failures < 20; ++n)
    {
        CSeededChoices choices(seed + n);
        const STransfer t = DrawTransfer(choices, kWrapEvery);
        const Bytes content = Content(t);
        int alike = 0;
        const std::vector<SDatagram> arrivals = Arrivals(t, choices, &alike);
        wraps += t.nPackets > 65530 ? 1 : 0;

        const SOutcome direct = RunDirect(t, content, arrivals);
        const bool directSound = direct.Sound(t.Announced(), alike);
        const bool directWhole = !t.Whole() || (direct.bComplete ? direct.nReplaced <= Untold(t) : Untold(t) != 0);
        EXPECT_TRUE(directSound) << "seed " << seed + n << ": " << t.Describe() << "\n  direct: " << direct.Describe();
        EXPECT_TRUE(directWhole) << "seed " << seed + n << " came whole: " << t.Describe()
                                 << "\n  direct: " << direct.Describe();

        CProbeBox probe(t, content, choices);
        const SOutcome boxed = RunBox(t, content, arrivals, choices);
        const bool boxSound = boxed.Sound(t.Announced(), alike);
        const bool boxRepaired = !probe.HasAll() || alike >= kAlikeBeyondTelling ||
                                 SentFirstInPlaceOfOneLost(t, arrivals) || (boxed.bComplete && boxed.nReplaced == 0);
        EXPECT_TRUE(boxSound) << "seed " << seed + n << ": " << t.Describe() << "\n  box: " << boxed.Describe();
        EXPECT_TRUE(boxRepaired) << "seed " << seed + n << " can be repaired: " << t.Describe()
                                 << "\n  box: " << boxed.Describe();
        failures += directSound && directWhole && boxSound && boxRepaired ? 0 : 1;

        complete[0] += direct.bComplete ? 1 : 0;
        complete[1] += boxed.bComplete ? 1 : 0;
        replaced[0] += direct.nReplaced > 0 ? 1 : 0;
        replaced[1] += boxed.nReplaced > 0 ? 1 : 0;
    }
    std::printf("%llu transfers from seed %llu (%llu across a wrap): direct %llu complete (%llu with replacements), "
                "box %llu complete (%llu with replacements)\n",
                static_cast<unsigned long long>(transfers), static_cast<unsigned long long>(seed),
                static_cast<unsigned long long>(wraps), static_cast<unsigned long long>(complete[0]),
                static_cast<unsigned long long>(replaced[0]), static_cast<unsigned long long>(complete[1]),
                static_cast<unsigned long long>(replaced[1]));
}
} // namespace
