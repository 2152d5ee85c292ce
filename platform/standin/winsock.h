// Win32 stand-in family: Windows Sockets. On Linux the BSD socket calls are the real thing; this
// adds the Windows names for the socket handle and its error values. Start-up, closing, the
// receive time-out and host lookup differ in meaning and go through platform/net.h instead.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/standin/types.h"

using SOCKET = int;
#define INVALID_SOCKET (-1)
#define SOCKET_ERROR (-1)
#define SD_RECEIVE SHUT_RD
#define SD_SEND SHUT_WR
#define SD_BOTH SHUT_RDWR

// The Windows Sockets error codes the parts tell apart.
#define WSAEINTR 10004L
#define WSAEBADF 10009L
#define WSAEFAULT 10014L
#define WSAEINVAL 10022L
#define WSAEWOULDBLOCK 10035L
#define WSAENOTSOCK 10038L
#define WSAEMSGSIZE 10040L
#define WSAEAFNOSUPPORT 10047L
#define WSAEADDRINUSE 10048L
#define WSAEADDRNOTAVAIL 10049L
#define WSAENETUNREACH 10051L
#define WSAENOBUFS 10055L
#define WSAECONNRESET 10054L
#define WSAETIMEDOUT 10060L
#define WSAEHOSTUNREACH 10065L

// The error of the calling thread's last failed socket call, as Windows Sockets reports it: a
// receive that timed out is WSAETIMEDOUT, and a connected datagram socket whose peer answered
// "port unreachable" fails its next receive with WSAECONNRESET.
int WINAPI WSAGetLastError();
