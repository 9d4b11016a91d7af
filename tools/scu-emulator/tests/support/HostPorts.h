// The emulator started for a test that plays its host with plain sockets on the ports the emulator sends to
// (base + 3 events, + 4 image packets, + 6 the box's re-sends). A free base keeps those ports clear of other
// emulators and of the ports the system hands out; when one is held all the same, by a socket of some other kind,
// the emulator is started again on another base, so the host's sockets are always its own.
#pragma once

#include "UdpPeer.h"
#include "scuemu/Emulator.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace scuemu_test
{
// The host's sockets at base + each offset, in that order; false, and none kept, when one is held elsewhere.
inline bool BindHostPorts(uint16_t base, std::initializer_list<uint16_t> offsets,
                          std::vector<std::unique_ptr<CUdpPeer>>& peers)
{
    peers.clear();
    for (uint16_t offset : offsets)
    {
        peers.push_back(std::make_unique<CUdpPeer>(static_cast<uint16_t>(base + offset)));
        if (!peers.back()->Bound())
        {
            peers.clear();
            return false;
        }
    }
    return true;
}

// An emulator with options on a free base whose host sockets at the offsets are bound into peers; null, with the
// reason in error, when none started so.
inline std::unique_ptr<scuemu::Emulator> StartWithHostPorts(scuemu::Options options,
                                                            std::initializer_list<uint16_t> offsets,
                                                            std::vector<std::unique_ptr<CUdpPeer>>& peers,
                                                            std::string* error)
{
    options.basePort = 0;
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        auto emulator = std::make_unique<scuemu::Emulator>(options);
        if (!emulator->Start(error))
            return nullptr;
        if (BindHostPorts(emulator->BasePort(), offsets, peers))
            return emulator;
    }
    if (error)
        *error = "no free base whose host ports bind";
    return nullptr;
}
} // namespace scuemu_test
