// A seeded table of random transfers with random faults (loss, duplicates, swaps, delays, cut and lengthened
// datagrams, the last packet first, sizes across the 16-bit wraps) played against both scan receivers: every byte
// either hands on is held against the transfer. A transfer reported complete is exact but for zero-filled
// replacements of lost packets; one that a box holding every packet can repair completes, and so does, without a
// box, one whose datagrams only came in another order or twice (where a last packet sent first cannot be told from
// its namesake 1 or 2 by where it came, the two are replaced).
#include "support/StreamProbe.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace stream_probe;

namespace
{
constexpr uint64_t kSeed = 20260301;
constexpr int kTransfers = 600;
constexpr uint32_t kWrapEvery = 40; // about one transfer in 40 around or beyond a 16-bit wrap

TEST(StreamProbe, EveryByteHandedOnIsTheTransfersOwn)
{
    int complete[2] = {0, 0}, replaced[2] = {0, 0}, wraps = 0;
    for (int n = 0; n < kTransfers; ++n)
    {
        CSeededChoices choices(kSeed + uint64_t(n));
        const STransfer t = DrawTransfer(choices, kWrapEvery);
        const Bytes content = Content(t);
        int alike = 0;
        const std::vector<SDatagram> arrivals = Arrivals(t, choices, &alike);
        wraps += t.nPackets > 65530 ? 1 : 0;

        const SOutcome direct = RunDirect(t, content, arrivals);
        EXPECT_TRUE(direct.Sound(t.Announced(), alike))
            << "transfer " << n << ": " << t.Describe() << "\n  direct: " << direct.Describe();
        if (!t.Lossy())
        {
            const uint32_t namesake = scustream::Namesake(t.nPackets, t.nSize, t.nLastBytes);
            const uint32_t untold = t.bLastFirst && namesake != 0 && namesake <= 2 ? 2 : 0;
            EXPECT_TRUE(direct.bComplete && direct.nReplaced <= untold)
                << "transfer " << n << " came whole: " << t.Describe() << "\n  direct: " << direct.Describe();
        }

        const SOutcome boxed = RunBox(t, content, arrivals, choices);
        EXPECT_TRUE(boxed.Sound(t.Announced(), alike))
            << "transfer " << n << ": " << t.Describe() << "\n  box: " << boxed.Describe();
        if (t.sBoxMissing.empty() && t.nBoxLossRate == 0 && alike < kAlikeBeyondTelling)
        {
            EXPECT_TRUE(boxed.bComplete && boxed.nReplaced == 0)
                << "transfer " << n << " can be repaired: " << t.Describe() << "\n  box: " << boxed.Describe();
        }

        complete[0] += direct.bComplete ? 1 : 0;
        complete[1] += boxed.bComplete ? 1 : 0;
        replaced[0] += direct.nReplaced > 0 ? 1 : 0;
        replaced[1] += boxed.nReplaced > 0 ? 1 : 0;
    }
    std::printf("%d transfers (%d across a wrap): direct %d complete (%d with replacements), box %d complete (%d "
                "with replacements)\n",
                kTransfers, wraps, complete[0], replaced[0], complete[1], replaced[1]);
}
} // namespace
