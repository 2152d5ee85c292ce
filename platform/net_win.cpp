#include <cstring>

#include "platform/net.h"

namespace net {

bool Startup() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void Cleanup() {
    WSACleanup();
}

int CloseSocket(SOCKET socket) {
    return closesocket(socket);
}

bool SetReceiveTimeout(SOCKET socket, std::uint32_t milliseconds) {
    const DWORD timeout = milliseconds;
    return setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                      static_cast<int>(sizeof timeout)) == 0;
}

std::optional<std::array<std::uint8_t, 4>> LookupIPv4(const char* name) {
    if (!name || !*name) return std::nullopt;
    const hostent* host = gethostbyname(name);
    if (!host || host->h_addrtype != AF_INET || host->h_length != 4 || !host->h_addr_list ||
        !host->h_addr_list[0])
        return std::nullopt;
    std::array<std::uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), host->h_addr_list[0], 4);
    return bytes;
}

}  // namespace net
