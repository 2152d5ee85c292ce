// Operator counters: the service's counters in the Prometheus text format, and a small HTTP
// endpoint that hands them to a scraper.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "service/server.h"

// The exposition text of the service's counters and its catalog's figures.
std::string PrometheusText(const ServiceCounters& counters, const CatalogFigures& catalog);

// Answers every HTTP GET of "/metrics" (or "/") on one TCP address with what `render` returns,
// one connection at a time, on its own thread.
class MetricsEndpoint {
public:
    using Render = std::function<std::string()>;

    // `address` is "A.B.C.D:PORT"; port 0 takes a free one. Null with `error` set when the
    // address is not of that form or cannot be bound.
    static std::unique_ptr<MetricsEndpoint> Start(const std::string& address, Render render,
                                                  std::string* error);
    ~MetricsEndpoint();
    MetricsEndpoint(const MetricsEndpoint&) = delete;
    MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

    void Stop();
    std::uint16_t Port() const { return port_; }

private:
    MetricsEndpoint(OwnedFd listener, OwnedFd wakeRead, OwnedFd wakeWrite, std::uint16_t port,
                    Render render);
    void Run();
    void Serve(int connection) const;

    OwnedFd listener_;
    OwnedFd wakeRead_;
    OwnedFd wakeWrite_;
    std::uint16_t port_;
    Render render_;
    std::thread thread_;
    bool stopped_ = false;
};
