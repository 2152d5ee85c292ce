#include <arpa/inet.h>
#include <strings.h>
#include <sys/time.h>

#include <cstring>
#include <string>

#include "platform/machine/current.h"
#include "platform/net.h"

namespace net {

namespace {

std::optional<std::array<std::uint8_t, 4>> ParseDotted(const std::string& text) {
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
    std::array<std::uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &address.s_addr, 4);
    return bytes;
}

std::optional<std::string> MachineHost(const char* name) {
    return sim::WithMachine([&](sim::Machine& machine) -> std::optional<std::string> {
        const auto found = machine.hosts.find(name);
        if (found == machine.hosts.end()) return std::nullopt;
        return found->second;
    });
}

bool EqualsAsciiNoCase(const char* a, const char* b) {
    return strcasecmp(a, b) == 0;
}

}  // namespace

bool Startup() {
    return true;
}
void Cleanup() {}

int CloseSocket(SOCKET socket) {
    return close(socket) == 0 ? 0 : SOCKET_ERROR;
}

bool SetReceiveTimeout(SOCKET socket, std::uint32_t milliseconds) {
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(milliseconds / 1000);
    timeout.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    return setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0;
}

std::optional<std::array<std::uint8_t, 4>> LookupIPv4(const char* name) {
    if (!name || !*name) return std::nullopt;
    if (const auto mapped = MachineHost(name)) return ParseDotted(*mapped);
    // Past the machine's table only what needs no name server: dotted text and "localhost".
    // Asking the system resolver would send a query to whatever name server this host has, and
    // nothing run against the stand-in may put a datagram outside the loopback range.
    if (EqualsAsciiNoCase(name, "localhost")) return ParseDotted("127.0.0.1");
    return ParseDotted(name);
}

}  // namespace net
