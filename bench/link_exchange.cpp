// One driver-query exchange through the link (a lookup on a fresh socket, waited for with the
// link's one-shot exchange) against the least a C program can do for the same round trip: a
// fresh socket, sendto, poll, recvfrom, close. Both ask the same loopback driver service.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/driver_query.h"
#include "link/protocol.h"
#include "platform/machine/current.h"
#include "service/server.h"

namespace {

constexpr const char* kServiceHost = "127.0.8.30";
constexpr const char* kHardwareId = "PCI\\VEN_8086&DEV_0162";

std::unique_ptr<DriverService> StartService(std::string* error) {
    auto catalog = Catalog::FromJson(R"({"devices": [
      {"serviceId": 1001, "name": "Intel HD Graphics 4000",
       "hardwareIds": ["PCI\\VEN_8086&DEV_0162"],
       "offers": [{"os": "*", "version": "9.17.10.4229", "date": "2015-08-07", "size": 123456}]}
    ]})",
                                     error);
    if (!catalog) return nullptr;
    return DriverService::Start(kServiceHost, std::move(*catalog), false, error);
}

// Both service host names lead to the benchmark's service.
sim::Machine MachineWithService() {
    sim::Machine machine;
    machine.hosts["lookup.drivers.internal"] = kServiceHost;
    machine.hosts["offers.drivers.internal"] = kServiceHost;
    return machine;
}

void BM_LinkLookupExchange(benchmark::State& state) {
    std::string error;
    auto service = StartService(&error);
    if (!service) {
        state.SkipWithError(error.c_str());
        return;
    }
    sim::ScopedMachine machine(MachineWithService());
    ServiceLink link;
    std::unique_ptr<DriverQuery> slot;
    DriverQuery* query = DriverQuery::Create(slot, {}, &link);
    std::int64_t failures = 0;
    for (auto _ : state) {
        std::uint32_t identifier = 0;
        std::string name;
        if (query->LookupOne(kHardwareId, &identifier, &name) != DriverQuery::Outcome::kFound)
            ++failures;
        benchmark::DoNotOptimize(identifier);
    }
    state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_LinkLookupExchange)->UseRealTime();

// The same lookup datagram, sent and answered with bare system calls on a fresh socket.
bool RawRoundTrip(const sockaddr_in& to, const std::vector<std::uint8_t>& request,
                  std::array<std::uint8_t, 1500>& answer) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    bool answered = false;
    if (sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to) == static_cast<ssize_t>(request.size())) {
        pollfd ready{fd, POLLIN, 0};
        answered = poll(&ready, 1, 3000) == 1 && recv(fd, answer.data(), answer.size(), 0) > 0;
    }
    close(fd);
    return answered;
}

void BM_RawLookupRoundTrip(benchmark::State& state) {
    std::string error;
    auto service = StartService(&error);
    if (!service) {
        state.SkipWithError(error.c_str());
        return;
    }
    auto package = BuildIdentifierLookup(kHardwareId);
    package->SetSequence(1);
    std::array<std::uint8_t, kMaxDatagram> scratch;
    auto wire = WireBytes(*package, scratch);
    const std::vector<std::uint8_t> request(wire.begin(), wire.end());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kLookupPort);
    inet_pton(AF_INET, kServiceHost, &to.sin_addr);
    std::array<std::uint8_t, 1500> answer;
    std::int64_t failures = 0;
    for (auto _ : state) {
        if (!RawRoundTrip(to, request, answer)) ++failures;
    }
    state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_RawLookupRoundTrip)->UseRealTime();

// The same with the link's socket calls: connected to the service, a blocking receive with a
// time-out instead of poll.
bool ConnectedRoundTrip(const sockaddr_in& to, const std::vector<std::uint8_t>& request,
                        std::array<std::uint8_t, 1500>& answer) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    timeval wait{3, 0};
    bool answered = false;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0 &&
        connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
        send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size()))
        answered = recv(fd, answer.data(), answer.size(), 0) > 0;
    close(fd);
    return answered;
}

void BM_RawConnectedRoundTrip(benchmark::State& state) {
    std::string error;
    auto service = StartService(&error);
    if (!service) {
        state.SkipWithError(error.c_str());
        return;
    }
    auto package = BuildIdentifierLookup(kHardwareId);
    package->SetSequence(1);
    std::array<std::uint8_t, kMaxDatagram> scratch;
    auto wire = WireBytes(*package, scratch);
    const std::vector<std::uint8_t> request(wire.begin(), wire.end());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kLookupPort);
    inet_pton(AF_INET, kServiceHost, &to.sin_addr);
    std::array<std::uint8_t, 1500> answer;
    std::int64_t failures = 0;
    for (auto _ : state) {
        if (!ConnectedRoundTrip(to, request, answer)) ++failures;
    }
    state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_RawConnectedRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
