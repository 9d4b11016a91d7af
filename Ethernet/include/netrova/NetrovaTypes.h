// Records and callbacks shared by the network transport, the camera port library and their callers.
#pragma once

#include "netrova/netrova_export.h"

#include <cstdint>

// The private control-unit address a port falls back to when none is given. Tests never use it.
#define NETROVA_DEFAULT_SCU_ADDRESS "192.168.100.100"
#define NETROVA_DEFAULT_BASE_PORT 7500

// Transport results.
constexpr int NETROVA_OK = 0;
constexpr int NETROVA_DETECT_FAILED = -1;
constexpr int NETROVA_NO_OUT_POINTER = -90;
constexpr int NETROVA_TIMEOUT = -91;
constexpr int NETROVA_SEND_FAILED = -92;
constexpr int NETROVA_NO_CONNECTION = -96;

// A callback object: progress (percent, text), completion (result, null), trace.
class NETROVA_API cCallback
{
public:
    virtual void ExecuteCallback(int value, void* context) const = 0;
    virtual ~cCallback() = default; // after the operation, so ExecuteCallback keeps slot 0
};

// One SCU found by the discovery. The address is the IPv4 address as the platform's conversion returns it
// (network order in memory: the first octet in the low byte).
struct NETROVA_API cameraInformation
{
    cameraInformation(unsigned long address = 0, unsigned short port = NETROVA_DEFAULT_BASE_PORT,
                      unsigned int param0 = 0xFFFFFFFFu, unsigned int param1 = 0xFFFFFFFFu, unsigned int param2 = 0)
        : ullAddress(address), usPort(port), uiParam0(param0), uiParam1(param1), uiParam2(param2)
    {
    }

    uint64_t ullAddress;
    uint16_t usPort;   // the port the SCU reported (bytes 4-5 of its answer)
    uint32_t uiParam0; // bytes 8-11 of its answer
    uint32_t uiParam1;
    uint32_t uiParam2;
};
