// Answers per second of the driver service against a minimal UDP echo server, both fed the
// same offer queries by the same client: a window of requests in flight on loopback.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "link/protocol.h"
#include "service/server.h"

namespace {

constexpr const char* kServiceHost = "127.0.8.20";
constexpr const char* kEchoHost = "127.0.8.21";
constexpr int kWindow = 32;          // requests in flight
constexpr int kBatch = 2000;         // answers per benchmark iteration
constexpr int kReceiveWaitMs = 200;  // a request unanswered this long counts as lost

sockaddr_in Endpoint(const char* host, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, host, &address.sin_addr);
    return address;
}

Catalog BenchCatalog() {
    auto catalog = Catalog::FromJson(R"({"devices": [
      {"serviceId": 1001, "name": "Intel HD Graphics 4000",
       "hardwareIds": ["PCI\\VEN_8086&DEV_0162"],
       "offers": [{"os": "*", "version": "9.17.10.4229", "date": "2015-08-07", "size": 123456,
                   "url": "https://drivers.example/hd4000.exe"}]}]})",
                                     nullptr);
    return catalog.value_or(Catalog{});
}

// The least a UDP server can do: send every datagram back where it came from.
class EchoServer {
public:
    explicit EchoServer(const char* host) : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in local = Endpoint(host, DriverService::kOfferPort);
        ok_ = bind(fd_.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        timeval wait{0, 100000};
        setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        if (ok_) loop_ = std::thread([this] { Run(); });
    }
    ~EchoServer() {
        stop_ = true;
        if (loop_.joinable()) loop_.join();
    }
    bool ok() const { return ok_; }

private:
    void Run() {
        std::array<std::uint8_t, 1500> datagram;
        while (!stop_) {
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            ssize_t n = recvfrom(fd_.get(), datagram.data(), datagram.size(), 0,
                                 reinterpret_cast<sockaddr*>(&peer), &length);
            if (n < 0) continue;
            sendto(fd_.get(), datagram.data(), static_cast<std::size_t>(n), 0,
                   reinterpret_cast<sockaddr*>(&peer), length);
        }
    }

    OwnedFd fd_;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread loop_;
};

// Keeps kWindow offer queries in flight to `host` until `count` answers have come back.
struct Load {
    std::int64_t answers = 0;
    std::int64_t lost = 0;
};

Load Drive(const char* host, int count) {
    OwnedFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_in to = Endpoint(host, DriverService::kOfferPort);
    OfferQuery query;
    query.serviceId = 1001;
    query.osCode = 1024;
    query.language = 9;
    auto request = BuildOfferQuery(query);
    std::array<std::uint8_t, kMaxDatagram> scratch;
    std::array<std::uint8_t, kMaxDatagram> answer;
    std::uint32_t sequence = 0;
    auto send = [&] {
        request->SetSequence(++sequence);
        auto wire = WireBytes(*request, scratch);
        sendto(fd.get(), wire.data(), wire.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to);
    };
    Load load;
    int inFlight = 0;
    for (; inFlight < kWindow && inFlight < count; ++inFlight) send();
    while (load.answers < count && inFlight > 0) {
        pollfd ready{fd.get(), POLLIN, 0};
        if (poll(&ready, 1, kReceiveWaitMs) <= 0) {
            load.lost += inFlight;
            inFlight = 0;
        } else if (recv(fd.get(), answer.data(), answer.size(), 0) > 0) {
            ++load.answers;
            --inFlight;
        }
        while (inFlight < kWindow && load.answers + inFlight < count) {
            send();
            ++inFlight;
        }
    }
    return load;
}

// Drives batches at `host` for as long as the benchmark asks and reports the answer rate.
void DriveAndReport(benchmark::State& state, const char* host) {
    Load total;
    for (auto _ : state) {
        Load load = Drive(host, kBatch);
        total.answers += load.answers;
        total.lost += load.lost;
    }
    state.counters["answers_per_s"] =
        benchmark::Counter(static_cast<double>(total.answers), benchmark::Counter::kIsRate);
    state.counters["lost"] = static_cast<double>(total.lost);
}

void BM_DriverServiceAnswers(benchmark::State& state) {
    std::string error;
    auto service = DriverService::Start(kServiceHost, BenchCatalog(), state.range(0) != 0, &error);
    if (!service) {
        state.SkipWithError(error.c_str());
        return;
    }
    DriveAndReport(state, kServiceHost);
}
BENCHMARK(BM_DriverServiceAnswers)->ArgName("sealed")->Arg(0)->Arg(1)->UseRealTime();

void BM_EchoServerAnswers(benchmark::State& state) {
    EchoServer echo(kEchoHost);
    if (!echo.ok()) {
        state.SkipWithError("cannot bind the echo server");
        return;
    }
    DriveAndReport(state, kEchoHost);
}
BENCHMARK(BM_EchoServerAnswers)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
