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
