// Socket names over POSIX sockets: blocking switch, readable byte count, error codes, start/cleanup balance.
#include "winsock2.h"

#include <gtest/gtest.h>

#include <fcntl.h>

namespace
{
// A connected pair needs no network. Both ends stay INVALID_SOCKET if it cannot be made, which is
// why tests assert on p.a first and the destructor checks before closing.
struct SocketPair
{
    SOCKET a = INVALID_SOCKET;
    SOCKET b = INVALID_SOCKET;
    SocketPair()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0)
        {
            a = fds[0];
            b = fds[1];
        }
    }
    ~SocketPair()
    {
        if (a != INVALID_SOCKET)
            closesocket(a);
        if (b != INVALID_SOCKET)
            closesocket(b);
    }
};
} // namespace

TEST(Sockets, NonBlockingReadOfEmptySocketReportsWouldBlockAsEleven)
{
    SocketPair p;
    ASSERT_NE(p.a, INVALID_SOCKET);
    unsigned long on = 1;
    ASSERT_EQ(ioctlsocket(p.a, FIONBIO, &on), 0);
    EXPECT_NE(::fcntl(p.a, F_GETFL, 0) & O_NONBLOCK, 0);
    char c;
    // The other end is open but has sent nothing, so a blocking socket would wait here forever.
    EXPECT_EQ(::recv(p.a, &c, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    EXPECT_EQ(WSAEWOULDBLOCK, 11);

    // The same call with 0 restores blocking mode; fcntl confirms it on the descriptor itself.
    unsigned long off = 0;
    ASSERT_EQ(ioctlsocket(p.a, FIONBIO, &off), 0);
    EXPECT_EQ(::fcntl(p.a, F_GETFL, 0) & O_NONBLOCK, 0);
}

TEST(Sockets, FionreadCountsPendingBytes)
{
    SocketPair p;
    ASSERT_NE(p.a, INVALID_SOCKET);
    // Starts at 99 so that the 0 must come from the call.
    unsigned long n = 99;
    ASSERT_EQ(ioctlsocket(p.a, FIONREAD, &n), 0);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(::send(p.b, "hello", 5, 0), 5);
    ASSERT_EQ(ioctlsocket(p.a, FIONREAD, &n), 0);
    EXPECT_EQ(n, 5u);
}

TEST(Sockets, BadCallsFailWithSocketError)
{
    unsigned long v = 1;
    EXPECT_EQ(ioctlsocket(INVALID_SOCKET, FIONBIO, &v), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), EBADF);
    SocketPair p;
    // The socket is valid here, so the error comes from the command and not from the descriptor.
    EXPECT_EQ(ioctlsocket(p.a, 0x1234, &v), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    EXPECT_EQ(ioctlsocket(p.a, FIONBIO, nullptr), SOCKET_ERROR);
    EXPECT_EQ(closesocket(INVALID_SOCKET), SOCKET_ERROR);
    WSASetLastError(WSAECONNRESET);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
}

TEST(Sockets, StartupAndCleanupBalance)
{
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
    // Starts are counted and the data pointer may be null. Two starts take two cleanups; the third
    // has nothing to end and fails.
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), nullptr), 0);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
}
