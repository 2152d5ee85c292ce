// Answers per second of the driver service against a minimal UDP echo server with as many
// threads, both fed the same offer queries by the same load: one client thread per core, each
// keeping a window of requests in flight over several sockets (clients) on loopback. The
// steering cases show how evenly each rule spreads those clients over the service's workers.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "link/protocol.h"
#include "service/server.h"

namespace {

constexpr const char* kServiceHost = "127.0.14.120";
constexpr const char* kEchoHost = "127.0.14.121";
constexpr int kClientsPerThread = 4;  // sockets, each a client with its own address and port
constexpr int kWindow = 8;            // requests in flight per client
constexpr int kBatch = 4000;          // answers per client thread and benchmark iteration
constexpr int kReceiveWaitMs = 200;   // a window unanswered this long counts as lost

unsigned Cores() {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1u;
}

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

// The least a UDP server can do: threads that send every datagram back where it came from.
class EchoServer {
public:
    EchoServer(const char* host, unsigned threads)
        : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in local = Endpoint(host, kOfferPort);
        ok_ = bind(fd_.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        timeval wait{0, 100000};
        setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        for (unsigned i = 0; ok_ && i < threads; ++i) loops_.emplace_back([this] { Run(); });
    }
    ~EchoServer() {
        stop_ = true;
        for (auto& loop : loops_) loop.join();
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
    std::vector<std::thread> loops_;
};

struct Load {
    std::int64_t answers = 0;
    std::int64_t lost = 0;
};

// One client thread: kClientsPerThread sockets, each keeping kWindow offer queries in flight,
// until `count` answers have come back.
Load DriveClients(const char* host, int count) {
    const sockaddr_in to = Endpoint(host, kOfferPort);
    OfferQuery query;
    query.serviceId = 1001;
    query.osCode = 1024;
    query.language = 9;
    auto request = BuildOfferQuery(query);
    std::array<std::uint8_t, kMaxDatagram> scratch;
    std::array<std::uint8_t, kMaxDatagram> answer;
    std::uint32_t sequence = 0;
    std::vector<OwnedFd> clients;
    std::vector<pollfd> ready;
    for (int i = 0; i < kClientsPerThread; ++i) {
        clients.emplace_back(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        ready.push_back({clients.back().get(), POLLIN, 0});
    }
    auto send = [&](int fd) {
        request->SetSequence(++sequence);
        auto wire = WireBytes(*request, scratch);
        sendto(fd, wire.data(), wire.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    };
    std::vector<int> inFlight(clients.size(), 0);
    Load load;
    auto refill = [&] {
        for (std::size_t c = 0; c < clients.size(); ++c)
            while (inFlight[c] < kWindow) {
                send(clients[c].get());
                ++inFlight[c];
            }
    };
    refill();
    while (load.answers < count) {
        if (poll(ready.data(), ready.size(), kReceiveWaitMs) <= 0) {
            for (int& n : inFlight) load.lost += std::exchange(n, 0);
        } else {
            for (std::size_t c = 0; c < clients.size(); ++c) {
                if (!(ready[c].revents & POLLIN)) continue;
                while (recv(clients[c].get(), answer.data(), answer.size(), MSG_DONTWAIT) > 0) {
                    ++load.answers;
                    --inFlight[c];
                }
            }
        }
        refill();
    }
    // What is still in flight is answered into sockets about to close; it is not counted.
    return load;
}

Load Drive(const char* host, unsigned threads, int perThread) {
    std::vector<Load> loads(threads);
    std::vector<std::thread> clients;
    for (unsigned t = 0; t < threads; ++t)
        clients.emplace_back([&, t] { loads[t] = DriveClients(host, perThread); });
    Load total;
    for (unsigned t = 0; t < threads; ++t) {
        clients[t].join();
        total.answers += loads[t].answers;
        total.lost += loads[t].lost;
    }
    return total;
}

void DriveAndReport(benchmark::State& state, const char* host) {
    Load total;
    for (auto _ : state) {
        Load load = Drive(host, Cores(), kBatch);
        total.answers += load.answers;
        total.lost += load.lost;
    }
    state.counters["answers_per_s"] =
        benchmark::Counter(static_cast<double>(total.answers), benchmark::Counter::kIsRate);
    state.counters["lost"] = static_cast<double>(total.lost);
}

void BM_EchoServerAnswers(benchmark::State& state) {
    EchoServer echo(kEchoHost, Cores());
    if (!echo.ok()) {
        state.SkipWithError("cannot bind the echo server");
        return;
    }
    DriveAndReport(state, kEchoHost);
    state.counters["threads"] = Cores();
}
BENCHMARK(BM_EchoServerAnswers)->UseRealTime();

// Arguments: sealed answers (0 or 1), steering rule (index into kSteering).
constexpr Steering kSteering[] = {Steering::kFlowHash, Steering::kCpu, Steering::kRandom,
                                  Steering::kKernel};

void BM_DriverServiceAnswers(benchmark::State& state) {
    ServiceOptions options;
    options.seal = state.range(0) != 0;
    options.steering = kSteering[state.range(1)];
    std::string error;
    auto service = DriverService::Start(kServiceHost, BenchCatalog(), options, &error);
    if (!service) {
        state.SkipWithError(error.c_str());
        return;
    }
    DriveAndReport(state, kServiceHost);
    // The least loaded worker's share of the busiest one's answers: 1 is an even spread.
    const auto perWorker = service->AnsweredPerWorker();
    const auto [least, most] = std::minmax_element(perWorker.begin(), perWorker.end());
    state.counters["spread"] = *most ? static_cast<double>(*least) / static_cast<double>(*most) : 0;
    state.counters["threads"] = service->Workers();
}
BENCHMARK(BM_DriverServiceAnswers)
    ->ArgNames({"sealed", "steering"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({0, 3})
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
