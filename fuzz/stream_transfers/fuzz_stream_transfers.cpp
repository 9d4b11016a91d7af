// A transfer drawn from the input (the model of support/StreamProbe.h: losses and bursts, the stream stopped short,
// duplicates, reordering, long delays across the 16-bit range, cut and lengthened datagrams, cut and conflicting
// copies, packets sent first), played against the direct and the box scan receiver: a transfer either reports
// complete must hold the transfer's own bytes but where a zero-filled replacement stands and the warning says so
// (unless damaged datagrams alike could outvote the whole ones), and nothing handed on may lie beyond it or exceed a
// buffer. Input: bytes 0-7 the seed of the faults on the way (each at its rate, a few per cent at most: the input
// does not damage every datagram alike; bytes 0xFF 0x5A first ask for a transfer around or beyond a 16-bit wrap,
// slow to play, else it has up to 64 packets), then the choices of the transfer.
#include "support/StreamProbe.h"

#include <cstdint>

using namespace stream_probe;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8)
        return 0;
    uint64_t seed = 0;
    for (size_t k = 0; k < 8; ++k)
        seed = (seed << 8) | data[k];
    CByteChoices shape(data + 8, size - 8);
    const STransfer t = DrawTransfer(shape, data[0] == 0xFF && data[1] == 0x5A ? 1u : 0u, 64);
    const Bytes content = Content(t);
    CSeededChoices faults(seed);
    int alike = 0;
    const std::vector<SDatagram> arrivals = Arrivals(t, faults, &alike);
    if (!RunDirect(t, content, arrivals).Sound(t.Announced(), alike))
        __builtin_trap();
    if (!RunBox(t, content, arrivals, faults).Sound(t.Announced(), alike))
        __builtin_trap();
    return 0;
}
