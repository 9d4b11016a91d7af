// Socket names of the compatibility layer over POSIX sockets.
#include "winshim/sockets.h"

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// Number of WSAStartup calls not yet matched by WSACleanup.
std::atomic<int> g_nStartups{0};
}

int WSAStartup(WORD versionRequested, LPWSADATA data)
{
    if (data != nullptr)
    {
        std::memset(data, 0, sizeof(*data));
        // Whatever version is asked for is confirmed, and the call cannot fail.
        data->wVersion = versionRequested;
        data->wHighVersion = MAKEWORD(2, 2);
        std::strcpy(data->szDescription, "POSIX sockets");
        std::strcpy(data->szSystemStatus, "Running");
        data->iMaxSockets = 0xFFFF;
        data->iMaxUdpDg = 0xFFFF;
    }
    ++g_nStartups;
    return 0;
}

int WSACleanup()
{
    int n = g_nStartups.load();
    while (n > 0)
    {
        // On failure n is reloaded and tested again, so threads racing for the last startup cannot
        // push the count below zero.
        if (g_nStartups.compare_exchange_weak(n, n - 1))
            return 0;
    }
    errno = EINVAL;
    return SOCKET_ERROR;
}

int closesocket(SOCKET s)
{
    return ::close(s) == 0 ? 0 : SOCKET_ERROR;
}

int ioctlsocket(SOCKET s, long cmd, unsigned long* argp)
{
    if (argp == nullptr)
    {
        errno = EINVAL;
        return SOCKET_ERROR;
    }
    if (cmd == long(FIONBIO))
    {
        int flags = ::fcntl(s, F_GETFL, 0);
        if (flags < 0)
            return SOCKET_ERROR;
        // Changes one bit and keeps the other status flags read above.
        flags = *argp != 0 ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
        return ::fcntl(s, F_SETFL, flags) == 0 ? 0 : SOCKET_ERROR;
    }
    if (cmd == long(FIONREAD))
    {
        // The system call writes an int, while argp points to an unsigned long that may be wider,
        // so the count goes through a local variable.
        int n = 0;
        if (::ioctl(s, FIONREAD, &n) != 0)
            return SOCKET_ERROR;
        *argp = n < 0 ? 0 : (unsigned long)n;
        return 0;
    }
    errno = EINVAL;
    return SOCKET_ERROR;
}

int WSAGetLastError()
{
    // Errors are POSIX errno codes, kept per thread, so read them before another call changes
    // them.
    return errno;
}

void WSASetLastError(int error)
{
    errno = error;
}
