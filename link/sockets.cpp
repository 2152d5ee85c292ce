#include "link/sockets.h"

#include <cstdio>
#include <cstring>

#include "platform/net.h"

namespace {

bool ParseDotted(const char* host, std::uint8_t out[4]) {
    if (!host || !*host) return false;
    // inet_addr cannot tell 255.255.255.255 from failure; nothing here sends to broadcast.
    const unsigned long address = inet_addr(host);
    if (address == INADDR_NONE) return false;
    const auto value = static_cast<std::uint32_t>(address);
    std::memcpy(out, &value, 4);
    return true;
}

bool ToSocketAddress(const char* host, std::uint16_t port, sockaddr_in* out) {
    std::uint8_t address[4];
    if (!ParseDotted(host, address)) return false;
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    std::memcpy(&out->sin_addr.s_addr, address, 4);
    return true;
}

std::uint16_t NetworkPort(const std::uint8_t bytes[2]) {
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

}  // namespace

std::string DottedText(const std::uint8_t bytes[4]) {
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

std::size_t FrameRelayDatagram(const char* host, std::uint16_t port,
                               std::span<const std::uint8_t> payload, std::span<std::uint8_t> out) {
    std::uint8_t address[4];
    const std::size_t total = kRelayHeaderSize + payload.size();
    if (payload.size() > kMaxRelayPayload || out.size() < total || !ParseDotted(host, address))
        return 0;
    out[0] = 0;  // reserved
    out[1] = 0;
    out[2] = 0;  // fragment
    out[3] = 1;  // IPv4
    std::memcpy(out.data() + 4, address, 4);
    out[8] = static_cast<std::uint8_t>(port >> 8);
    out[9] = static_cast<std::uint8_t>(port);
    if (!payload.empty())
        std::memcpy(out.data() + kRelayHeaderSize, payload.data(), payload.size());
    return total;
}

int UnframeRelayDatagram(std::span<const std::uint8_t> datagram, std::span<std::uint8_t> out,
                         std::string* sourceHost, std::uint16_t* sourcePort) {
    if (datagram.size() < 8) return -1;
    std::size_t start = 0;
    switch (datagram[3]) {
        case 1:
            start = 10;
            break;
        case 3:
            start = 7 + std::size_t{datagram[4]};
            break;
        case 4:
            start = 22;
            break;
        default:
            return -1;
    }
    if (start > datagram.size()) return -1;
    const std::size_t length = datagram.size() - start;
    if (length > out.size()) return -1;
    if (datagram[3] == 1) {
        if (sourceHost) *sourceHost = DottedText(datagram.data() + 4);
        if (sourcePort) *sourcePort = NetworkPort(datagram.data() + 8);
    }
    if (length) std::memcpy(out.data(), datagram.data() + start, length);
    return static_cast<int>(length);
}

bool base_sock::Open() {
    Close();
    socket_ = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (socket_ == INVALID_SOCKET) return false;
    if (!net::SetReceiveTimeout(socket_, kReceiveTimeoutMs)) {
        Close();
        return false;
    }
    return true;
}

bool base_sock::SetReceiveTimeout(std::uint32_t milliseconds) {
    return socket_ != INVALID_SOCKET && net::SetReceiveTimeout(socket_, milliseconds);
}

int base_sock::Close() {
    if (socket_ == INVALID_SOCKET) return -1;
    shutdown(socket_, SD_SEND);
    const int result = net::CloseSocket(socket_);
    socket_ = INVALID_SOCKET;
    return result;
}

bool base_sock::ConnectTo(const char* host, std::uint16_t port) {
    sockaddr_in peer{};
    if (socket_ == INVALID_SOCKET || !ToSocketAddress(host, port, &peer)) return false;
    return connect(socket_, reinterpret_cast<const sockaddr*>(&peer),
                   static_cast<int>(sizeof peer)) == 0;
}

int base_sock::SendConnected(const void* data, std::size_t count) {
    return static_cast<int>(
        send(socket_, static_cast<const char*>(data), static_cast<int>(count), 0));
}

int base_sock::LastError() {
    return WSAGetLastError();
}

int base_sock::SendTo(const char* host, std::uint16_t port, const void* data, std::size_t count) {
    sockaddr_in destination{};
    if (!ToSocketAddress(host, port, &destination)) return SOCKET_ERROR;
    return static_cast<int>(sendto(socket_, static_cast<const char*>(data), static_cast<int>(count),
                                   0, reinterpret_cast<const sockaddr*>(&destination),
                                   static_cast<int>(sizeof destination)));
}

int base_sock::ReceiveFrom(std::uint8_t* buffer, std::size_t capacity, std::string* sourceHost,
                           std::uint16_t* sourcePort) {
    sockaddr_in source{};
    socklen_t sourceLength = sizeof source;
    const int received = static_cast<int>(
        recvfrom(socket_, reinterpret_cast<char*>(buffer), static_cast<int>(capacity), 0,
                 reinterpret_cast<sockaddr*>(&source), &sourceLength));
    if (received <= 0) return received;
    if (sourceHost) {
        std::uint8_t address[4];
        std::memcpy(address, &source.sin_addr.s_addr, 4);
        *sourceHost = DottedText(address);
    }
    if (sourcePort) *sourcePort = ntohs(source.sin_port);
    return received;
}

void CEventSocket::Notify(int code) {
    if (callback_) callback_(this, code, user_);
}

void CEventSocket::CloseAndNotify() {
    Close();
    state_ = kStateClosed;
    connected_ = false;
    Notify(kStateClosed);
}

void CEventSocket::OnConnect(bool error) {
    if (error) return CloseAndNotify();
    connected_ = true;
    Notify(1);
}

void CEventSocket::OnAccept(bool error) {
    if (error) return CloseAndNotify();
    Notify(2);
}

void CEventSocket::OnReadable(bool error) {
    if (!error) Notify(4);
}

void CEventSocket::OnClose() {
    CloseAndNotify();
}

void CEventSocket::OnTimer(bool flag) {
    state_ = flag ? 7 : 6;
    Notify(state_);
}

void CEventSocket::OnWritable(bool error) {
    if (error) return CloseAndNotify();
    Notify(3);
}

int CUDPProxySocket::Send(const char* host, std::uint16_t port, const void* data,
                          std::size_t count) {
    if (!RelayOn()) return SendTo(host, port, data, count);
    std::uint8_t framed[kRelayHeaderSize + kMaxRelayPayload];
    const std::size_t size =
        FrameRelayDatagram(host, port, {static_cast<const std::uint8_t*>(data), count}, framed);
    if (!size) return SOCKET_ERROR;
    return SendTo(relayHost_.c_str(), relayPort_, framed, size);
}

int CUDPProxySocket::Receive(std::uint8_t* buffer, std::size_t capacity, std::string* sourceHost,
                             std::uint16_t* sourcePort) {
    if (!RelayOn()) return ReceiveFrom(buffer, capacity, sourceHost, sourcePort);
    std::uint8_t datagram[1500];
    const int received = ReceiveFrom(datagram, sizeof datagram, nullptr, nullptr);
    // An empty datagram is a runt like any other shorter than the relay header.
    if (received < 0) return received;
    return UnframeRelayDatagram({datagram, static_cast<std::size_t>(received)}, {buffer, capacity},
                                sourceHost, sourcePort);
}

bool CUdpEventSocket::StartNetwork() {
    networkStarted_ = net::Startup();
    return networkStarted_;
}

void CUdpEventSocket::StopNetwork() {
    if (networkStarted_) net::Cleanup();
    networkStarted_ = false;
}
