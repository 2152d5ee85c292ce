// A UDP peer on a loopback address for exchange tests: answers each datagram it receives with
// the replies a test scripts, optionally late or from a second port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testing_link {

using Bytes = std::vector<std::uint8_t>;

struct Reply {
    Bytes bytes;
    int delayMs = 0;
    bool fromOtherPort = false;
};

class FakePeer {
public:
    using Responder = std::function<std::vector<Reply>(const Bytes& request)>;

    FakePeer(const std::string& host, std::uint16_t port, Responder responder)
        : host_(host), responder_(std::move(responder)) {
        socket_ = Bind(host, port);
        other_ = Bind(host, 0);
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        getsockname(socket_, reinterpret_cast<sockaddr*>(&bound), &length);
        port_ = ntohs(bound.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~FakePeer() {
        stop_ = true;
        thread_.join();
        close(socket_);
        close(other_);
    }
    FakePeer(const FakePeer&) = delete;
    FakePeer& operator=(const FakePeer&) = delete;

    std::uint16_t Port() const { return port_; }
    std::vector<Bytes> Received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    static int Bind(const std::string& host, std::uint16_t port) {
        const int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        inet_pton(AF_INET, host.c_str(), &address.sin_addr);
        if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(s);
            throw std::runtime_error("cannot bind " + host + ":" + std::to_string(port));
        }
        return s;
    }

    void Run() {
        while (!stop_) {
            pollfd waiting{socket_, POLLIN, 0};
            if (poll(&waiting, 1, 20) <= 0) continue;
            Bytes buffer(2048);
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const auto n = recvfrom(socket_, buffer.data(), buffer.size(), 0,
                                    reinterpret_cast<sockaddr*>(&from), &length);
            if (n < 0) continue;
            buffer.resize(static_cast<std::size_t>(n));
            {
                std::lock_guard<std::mutex> lock(mutex_);
                received_.push_back(buffer);
            }
            for (const Reply& reply : responder_(buffer)) {
                if (reply.delayMs)
                    std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
                sendto(reply.fromOtherPort ? other_ : socket_, reply.bytes.data(),
                       reply.bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
            }
        }
    }

    std::string host_;
    Responder responder_;
    int socket_ = -1;
    int other_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Bytes> received_;
    std::thread thread_;
};

// Runs `bind` on loopback addresses of this process's own, 127.0.7.2 upwards and never the same
// one twice, until it succeeds: the address it took. Test programs running side by side draw the
// same addresses; the one that binds second moves on to the next. Throws when the range is spent.
template <class Bind>
std::string BindOnFreeLoopback(Bind&& bind) {
    static std::atomic<int> next{2};
    for (int last = next++; last < 255; last = next++) {
        std::string address = "127.0.7." + std::to_string(last);
        try {
            if (bind(address)) return address;
        } catch (const std::runtime_error&) {
            // taken: try the next one
        }
    }
    throw std::runtime_error("no free loopback address left in 127.0.7.0/24");
}

}  // namespace testing_link
