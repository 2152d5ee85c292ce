// The driver service: answers identifier lookups and evaluations on UDP port 4000 and offer
// queries on port 5000 of one IPv4 address, from a catalog.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "service/catalog.h"

struct sockaddr_in;

// Receives one line per dropped datagram (with the reason) and per start and stop; called on
// the service's thread.
using ServiceLog = std::function<void(const std::string& line)>;

struct ServiceCounters {
    std::uint64_t answered = 0;
    std::uint64_t dropped = 0;
};

// A file descriptor that closes itself.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept;
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd();
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

class DriverService {
public:
    static constexpr std::uint16_t kLookupPort = 4000;  // lookups (26) and evaluations (20)
    static constexpr std::uint16_t kOfferPort = 5000;   // offer queries (0)

    // Binds ADDRESS:4000 and ADDRESS:5000 and starts answering. Seal: answers go out masked
    // with their checksum set; otherwise plain. Null with `error` set when a port cannot be
    // bound or the address is not dotted IPv4.
    static std::unique_ptr<DriverService> Start(const std::string& address, Catalog catalog,
                                                bool seal, std::string* error, ServiceLog log = {});
    // Starts on the first loopback address from 127.0.0.2 upwards (or from .2 of another /24 of
    // the loopback range, `subnet` written "127.x.y.") whose two ports are free.
    static std::unique_ptr<DriverService> StartOnFreeLoopback(
        Catalog catalog, bool seal, std::string* error, ServiceLog log = {},
        const std::string& subnet = "127.0.0.");

    ~DriverService();
    DriverService(const DriverService&) = delete;
    DriverService& operator=(const DriverService&) = delete;

    // Wakes the receive loop and waits for it; idempotent.
    void Stop();

    const std::string& Address() const { return address_; }
    ServiceCounters Counters() const;

private:
    struct Sockets {
        OwnedFd lookup;
        OwnedFd offer;
    };
    static std::optional<Sockets> Bind(const std::string& address, std::string* error);
    static std::unique_ptr<DriverService> Launch(std::string address, Sockets sockets,
                                                 Catalog catalog, bool seal, std::string* error,
                                                 ServiceLog log);

    DriverService(std::string address, Sockets sockets, OwnedFd wakeRead, OwnedFd wakeWrite,
                  Catalog catalog, bool seal, ServiceLog log);

    void Run();
    void ServeBurst(int fd, std::uint16_t port);
    // False once the socket has nothing more to read.
    bool ServeOne(int fd, std::uint16_t port);
    void Drop(const sockaddr_in& peer, const std::string& reason);
    void Log(const std::string& line) const;

    std::string address_;
    Sockets sockets_;
    OwnedFd wakeRead_;
    OwnedFd wakeWrite_;
    const Catalog catalog_;
    const bool seal_;
    ServiceLog log_;
    std::atomic<std::uint64_t> answered_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::thread loop_;
};
