#include "service/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "link/package.h"
#include "service/answer.h"

namespace {

// Datagrams the loop takes from one socket before it looks at the other again.
constexpr int kBurst = 64;

std::string ErrnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

OwnedFd BindUdp(const in_addr& host, std::uint16_t port, std::string* error) {
    OwnedFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        *error = ErrnoText("socket");
        return {};
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr = host;
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &host, text, sizeof text);
        *error = ErrnoText(std::string("bind ") + text + ":" + std::to_string(port));
        return {};
    }
    return fd;
}

std::string Endpoint(const sockaddr_in& peer) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
}

}  // namespace

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

OwnedFd::~OwnedFd() {
    if (fd_ >= 0) close(fd_);
}

std::optional<DriverService::Sockets> DriverService::Bind(const std::string& address,
                                                          std::string* error) {
    in_addr host{};
    if (inet_pton(AF_INET, address.c_str(), &host) != 1) {
        *error = "not a dotted IPv4 address: " + address;
        return std::nullopt;
    }
    Sockets sockets;
    sockets.lookup = BindUdp(host, kLookupPort, error);
    if (!sockets.lookup) return std::nullopt;
    sockets.offer = BindUdp(host, kOfferPort, error);
    if (!sockets.offer) return std::nullopt;
    return sockets;
}

std::unique_ptr<DriverService> DriverService::Launch(std::string address, Sockets sockets,
                                                     Catalog catalog, bool seal, std::string* error,
                                                     ServiceLog log) {
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = ErrnoText("pipe");
        return nullptr;
    }
    std::unique_ptr<DriverService> service(
        new DriverService(std::move(address), std::move(sockets), OwnedFd(wake[0]),
                          OwnedFd(wake[1]), std::move(catalog), seal, std::move(log)));
    service->loop_ = std::thread([raw = service.get()] { raw->Run(); });
    return service;
}

std::unique_ptr<DriverService> DriverService::Start(const std::string& address, Catalog catalog,
                                                    bool seal, std::string* error, ServiceLog log) {
    std::string ignored;
    if (!error) error = &ignored;
    auto sockets = Bind(address, error);
    if (!sockets) return nullptr;
    return Launch(address, std::move(*sockets), std::move(catalog), seal, error, std::move(log));
}

std::unique_ptr<DriverService> DriverService::StartOnFreeLoopback(Catalog catalog, bool seal,
                                                                  std::string* error,
                                                                  ServiceLog log,
                                                                  const std::string& subnet) {
    std::string ignored;
    if (!error) error = &ignored;
    if (subnet.rfind("127.", 0) != 0) {
        *error = "not a subnet of the loopback range: " + subnet;
        return nullptr;
    }
    for (int last = 2; last < 255; ++last) {
        std::string address = subnet + std::to_string(last);
        std::string bindError;
        auto sockets = Bind(address, &bindError);
        if (sockets) {
            return Launch(std::move(address), std::move(*sockets), std::move(catalog), seal, error,
                          std::move(log));
        }
    }
    *error = "no address from " + subnet + "2 to " + subnet + "254 has ports 4000 and 5000 free";
    return nullptr;
}

DriverService::DriverService(std::string address, Sockets sockets, OwnedFd wakeRead,
                             OwnedFd wakeWrite, Catalog catalog, bool seal, ServiceLog log)
    : address_(std::move(address)),
      sockets_(std::move(sockets)),
      wakeRead_(std::move(wakeRead)),
      wakeWrite_(std::move(wakeWrite)),
      catalog_(std::move(catalog)),
      seal_(seal),
      log_(std::move(log)) {}

DriverService::~DriverService() {
    Stop();
}

void DriverService::Stop() {
    if (!loop_.joinable()) return;
    const char byte = 1;
    // A full pipe already holds a wake-up, so a failed write loses nothing.
    [[maybe_unused]] auto written = write(wakeWrite_.get(), &byte, 1);
    loop_.join();
}

ServiceCounters DriverService::Counters() const {
    return {answered_.load(std::memory_order_relaxed), dropped_.load(std::memory_order_relaxed)};
}

void DriverService::Log(const std::string& line) const {
    if (log_) log_(line);
}

void DriverService::Run() {
    Log("serving " + address_ + " ports 4000 and 5000" + (seal_ ? " (sealed)" : ""));
    std::array<pollfd, 3> fds{{{wakeRead_.get(), POLLIN, 0},
                               {sockets_.lookup.get(), POLLIN, 0},
                               {sockets_.offer.get(), POLLIN, 0}}};
    for (;;) {
        int ready = poll(fds.data(), fds.size(), -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            Log(ErrnoText("poll"));
            break;
        }
        if (fds[0].revents != 0) break;
        if (fds[1].revents != 0) ServeBurst(sockets_.lookup.get(), kLookupPort);
        if (fds[2].revents != 0) ServeBurst(sockets_.offer.get(), kOfferPort);
    }
    Log("stopped");
}

void DriverService::ServeBurst(int fd, std::uint16_t port) {
    for (int i = 0; i < kBurst; ++i) {
        if (!ServeOne(fd, port)) return;
    }
}

bool DriverService::ServeOne(int fd, std::uint16_t port) {
    std::array<std::uint8_t, kMaxDatagram> datagram;
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    ssize_t received = recvfrom(fd, datagram.data(), datagram.size(), MSG_TRUNC,
                                reinterpret_cast<sockaddr*>(&peer), &peerLength);
    if (received < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            Log(ErrnoText("recvfrom"));
        }
        return errno == EINTR;
    }
    if (static_cast<std::size_t>(received) > datagram.size()) {
        Drop(peer, "longer than " + std::to_string(datagram.size()) + " bytes");
        return true;
    }
    char peerHost[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, peerHost, sizeof peerHost);

    std::string reason;
    auto reply = AnswerDatagram(datagram.data(), static_cast<std::size_t>(received), peerHost,
                                ntohs(peer.sin_port), port, catalog_, seal_, &reason);
    if (reply.empty()) {
        Drop(peer, reason);
        return true;
    }
    if (sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&peer),
               peerLength) < 0) {
        Drop(peer, ErrnoText("sendto"));
        return true;
    }
    answered_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void DriverService::Drop(const sockaddr_in& peer, const std::string& reason) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    if (log_) Log("dropped a datagram from " + Endpoint(peer) + ": " + reason);
}
