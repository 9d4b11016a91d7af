// Shared enumerations of the control-unit (SCU) links.
#pragma once

#include <winshim/types.h>

#include <cstddef>

// Bytes of a link's standard reply buffer; a whole reply frame always fits it.
constexpr size_t SCU_STD_RESPONSE_SIZE = 8192;

// The little-endian 16-bit word at a byte offset of a frame or record (read bytewise: any alignment).
inline WORD ScuWordAt(const BYTE* p, size_t byte)
{
    return WORD(p[byte] | p[byte + 1] << 8);
}

// The motor controller(s) an operation addresses.
enum MOTOR_ACCESS_MODE
{
    SCAN_MOTOR = 0,  // controller SMC0
    FOCUS_MOTOR = 1, // controller SMC1
    BOTH_MOTORS = 2,
};

// 0 grey (one channel); any other value colour (three channels).
enum SCAN_CHANNEL_MODE
{
    SCAN_CHANNEL_GREY = 0,
    SCAN_CHANNEL_COLOUR = 1,
};

// Type word of the SCU's asynchronous event datagrams.
enum SCU_EVENT_TYPE
{
    SCU_EVENT_ERROR = 1,     // the SCU's error code and text
    SCU_EVENT_SMC1_STOP = 2, // motor controller SMC0 stopped
    SCU_EVENT_SMC2_STOP = 3, // motor controller SMC1 stopped
    SCU_EVENT_SCAN_START = 4,
    SCU_EVENT_SCAN_STOP = 5,
    SCU_EVENT_WCNTR_READY = 6, // white balance finished
};

// Device selector of a connection by chip id.
typedef DWORD SCU_DEVICE_SELECTOR;
