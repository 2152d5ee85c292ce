// Blocking UDP sockets over IPv4 for the service link, with the optional SOCKS5 UDP relay framing.
// Nothing in the system attaches a network-event worker or negotiates with a proxy, so the
// notification operations only report to the owner callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/win32.h"

// The size of the SOCKS5 UDP request header for an IPv4 destination.
inline constexpr std::size_t kRelayHeaderSize = 10;
inline constexpr std::size_t kMaxRelayPayload = 1490;

// Prefixes `payload` with the relay header for `host`:`port` into `out`. Returns the framed size,
// or 0 for a payload over 1490 bytes, an unparsable host or too small an `out`.
std::size_t FrameRelayDatagram(const char* host, std::uint16_t port,
                               std::span<const std::uint8_t> payload, std::span<std::uint8_t> out);

// Copies the payload of a relayed datagram into `out` and returns its length; for an IPv4 header
// also reports the sender. -1 for a datagram under 8 bytes, an unknown address type, a header
// longer than the datagram or a payload larger than `out`.
int UnframeRelayDatagram(std::span<const std::uint8_t> datagram, std::span<std::uint8_t> out,
                         std::string* sourceHost, std::uint16_t* sourcePort);

// "a.b.c.d" from four address bytes in network order.
std::string DottedText(const std::uint8_t bytes[4]);

class base_sock {
public:
    static constexpr std::uint32_t kReceiveTimeoutMs = 3000;

    base_sock() = default;
    base_sock(const base_sock&) = delete;
    base_sock& operator=(const base_sock&) = delete;
    virtual ~base_sock() { Close(); }

    // Notifications from a network-event worker; the base ignores them.
    virtual void OnConnect(bool /*error*/) {}
    virtual void OnAccept(bool /*error*/) {}
    virtual void OnReadable(bool /*error*/) {}
    virtual void OnClose() {}
    virtual void OnTimer(bool /*flag*/) {}
    virtual void OnWritable(bool /*error*/) {}

    // A fresh IPv4 UDP socket whose receives give up after 3000 ms.
    bool Open();
    // Shuts down the sending side and closes; -1 when there was no socket. Harmless twice.
    int Close();
    bool IsOpen() const { return socket_ != INVALID_SOCKET; }
    bool SetReceiveTimeout(std::uint32_t milliseconds);

    // Fixes the socket's peer to dotted `host`:`port`: it then receives only that peer's
    // datagrams, and a "port unreachable" answer from the peer fails the next receive at once
    // (WSAECONNRESET) instead of letting it wait out its time-out. False for a host that is not
    // dotted IPv4 or a refused connect.
    bool ConnectTo(const char* host, std::uint16_t port);
    // One datagram to the connected peer; the sent count or SOCKET_ERROR.
    int SendConnected(const void* data, std::size_t count);
    // One datagram to dotted `host`:`port`; the sent count or SOCKET_ERROR.
    int SendTo(const char* host, std::uint16_t port, const void* data, std::size_t count);
    // One datagram of at most `capacity` bytes. A time-out or error is returned as it is (0 or
    // less); otherwise the source is reported when asked for and the count returned.
    int ReceiveFrom(std::uint8_t* buffer, std::size_t capacity, std::string* sourceHost,
                    std::uint16_t* sourcePort);

    // The Windows Sockets error of this thread's last failed socket call.
    static int LastError();

protected:
    SOCKET socket_ = INVALID_SOCKET;
};

class CEventSocket : public base_sock {
public:
    static constexpr int kStateClosed = 8;
    using Callback = void (*)(CEventSocket* socket, int code, void* user);

    void SetCallback(Callback callback, void* user) {
        callback_ = callback;
        user_ = user;
    }
    int State() const { return state_; }
    void SetState(int state) { state_ = state; }
    bool Connected() const { return connected_; }
    void SetConnected(bool connected) { connected_ = connected; }

    void OnConnect(bool error) override;
    void OnAccept(bool error) override;
    void OnReadable(bool error) override;
    void OnClose() override;
    void OnTimer(bool flag) override;
    void OnWritable(bool error) override;

private:
    void Notify(int code);
    void CloseAndNotify();

    Callback callback_ = nullptr;
    int state_ = 0;
    void* user_ = nullptr;
    bool connected_ = false;
};

class CProxySocket : public CEventSocket {
public:
    // Relay mode is on only when both flags are set.
    void SetProxyFlags(bool first, bool second) {
        proxyFirst_ = first;
        proxySecond_ = second;
    }
    bool RelayOn() const { return proxyFirst_ && proxySecond_; }

private:
    bool proxyFirst_ = false;
    bool proxySecond_ = false;
};

class CUDPProxySocket : public CProxySocket {
public:
    ~CUDPProxySocket() override { control_.Close(); }

    void SetRelay(const char* host, std::uint16_t port) {
        relayHost_ = host ? host : "";
        relayPort_ = port;
    }

    // Directly, or framed for the relay when relay mode is on.
    int Send(const char* host, std::uint16_t port, const void* data, std::size_t count);
    // Directly, or unframed from the relay when relay mode is on.
    int Receive(std::uint8_t* buffer, std::size_t capacity, std::string* sourceHost,
                std::uint16_t* sourcePort);

private:
    std::string relayHost_;
    std::uint16_t relayPort_ = 0;
    CEventSocket control_;
};

class CUdpEventSocket : public CUDPProxySocket {
public:
    // Windows Sockets start-up; the flag tells tear-down to call the matching clean-up.
    bool StartNetwork();
    void StopNetwork();
    bool NetworkStarted() const { return networkStarted_; }

private:
    bool networkStarted_ = false;
};
