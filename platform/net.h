// The few socket operations whose meaning differs between Windows Sockets and BSD sockets, one
// implementation per platform (net_win.cpp, net_posix.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/win32.h"

namespace net {

// Windows Sockets start-up (version 2.2) and its matching clean-up; nothing to do elsewhere.
bool Startup();
void Cleanup();

// Closes a socket handle; 0 on success, SOCKET_ERROR otherwise.
int CloseSocket(SOCKET socket);

// Blocking receives on `socket` give up after `milliseconds`.
bool SetReceiveTimeout(SOCKET socket, std::uint32_t milliseconds);

// The first IPv4 address of `name`, its four bytes in network order. On Linux the current
// simulated machine's hosts table answers, then dotted text and "localhost"; no name server is
// ever asked.
std::optional<std::array<std::uint8_t, 4>> LookupIPv4(const char* name);

}  // namespace net
