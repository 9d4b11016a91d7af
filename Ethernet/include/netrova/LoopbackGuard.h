// The loopback guard of test runs and tools. While the environment variable KORVA_LOOPBACK_ONLY is set (to
// anything but "" or "0"), a connection, socket or request toward a scanner network whose address lies outside
// 127.0.0.0/8 is refused before any socket is used, with a log line naming the address and the setting it came
// from. The test, benchmark and run scripts, CI and the tests' own support set it; a scanner's user never does,
// and without it nothing changes.
#pragma once

#include <korvabase/LogToFile.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

namespace netrova
{
constexpr const char* kLoopbackOnlyVariable = "KORVA_LOOPBACK_ONLY";

inline bool LoopbackOnly()
{
    const char* value = std::getenv(kLoopbackOnlyVariable);
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

// Dotted IPv4 text inside 127.0.0.0/8.
inline bool IsLoopbackAddress(const char* address)
{
    in_addr a{};
    return address != nullptr && ::inet_pton(AF_INET, address, &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

// False, with the reason logged, when the guard is on and the address is not a loopback address. what: the
// connection ("the SCU's command connection"); origin: the setting the address came from ("ScuIpAddress").
inline bool LoopbackGuardAllows(const char* address, const char* what, const char* origin)
{
    if (!LoopbackOnly() || IsLoopbackAddress(address))
        return true;
    Log("%s is set: %s to %s (from %s) is refused, only 127.0.0.0/8 may be used\n", kLoopbackOnlyVariable, what,
        address != nullptr && *address != '\0' ? address : "no address", origin);
    return false;
}
} // namespace netrova
