// Socket names of the compatibility layer over POSIX sockets. A SOCKET is a file descriptor; the error of the
// last failed socket call (WSAGetLastError) is errno of the calling thread, so EAGAIN reads as 11 as the code
// of the stack expects. Only the names the code calls are given.
#pragma once
#include "winshim/types.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>

typedef int SOCKET;
#define INVALID_SOCKET ((SOCKET)-1)
#define SOCKET_ERROR (-1)

typedef struct sockaddr SOCKADDR;
typedef struct sockaddr* PSOCKADDR;
typedef struct sockaddr* LPSOCKADDR;
typedef struct sockaddr_in SOCKADDR_IN;
typedef struct sockaddr_in* PSOCKADDR_IN;
typedef struct sockaddr_in* LPSOCKADDR_IN;
typedef struct in_addr IN_ADDR;
typedef struct hostent HOSTENT;
typedef int WSAsocklen_t;

// shutdown() directions.
#define SD_RECEIVE SHUT_RD
#define SD_SEND SHUT_WR
#define SD_BOTH SHUT_RDWR

// Errors as WSAGetLastError reports them (the errno values of the platform).
#define WSAEWOULDBLOCK EWOULDBLOCK
#define WSAEINPROGRESS EINPROGRESS
#define WSAEALREADY EALREADY
#define WSAEISCONN EISCONN
#define WSAECONNREFUSED ECONNREFUSED
#define WSAECONNRESET ECONNRESET
#define WSAECONNABORTED ECONNABORTED
#define WSAENOTCONN ENOTCONN
#define WSAETIMEDOUT ETIMEDOUT
#define WSAENOTSOCK ENOTSOCK
#define WSAEINVAL EINVAL
#define WSAEINTR EINTR
#define WSAEADDRINUSE EADDRINUSE
#define WSAEHOSTUNREACH EHOSTUNREACH
#define WSAENETUNREACH ENETUNREACH

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128

typedef struct WSAData
{
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
} WSADATA, *LPWSADATA;

// Nothing to start on POSIX: fills data (when given) with the version asked for and returns 0. Calls may be
// nested; WSACleanup balances one WSAStartup and returns 0 (SOCKET_ERROR without a matching start).
WINSHIM_API int WSAStartup(WORD versionRequested, LPWSADATA data);
WINSHIM_API int WSACleanup();

// close(); 0 or SOCKET_ERROR.
WINSHIM_API int closesocket(SOCKET s);
// FIONBIO: *argp nonzero switches the socket to non-blocking mode, 0 back to blocking. FIONREAD: the number
// of bytes that can be read at once into *argp. 0 or SOCKET_ERROR (errno EINVAL for another command or a
// missing argument).
WINSHIM_API int ioctlsocket(SOCKET s, long cmd, unsigned long* argp);
WINSHIM_API int WSAGetLastError();
WINSHIM_API void WSASetLastError(int error);
