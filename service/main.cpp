// vororo-service: the driver service in the foreground until SIGINT or SIGTERM.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "service/server.h"

namespace {

std::string Timestamp() {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

// Blocks the stop signals in every thread started after it, so that only sigwait sees them.
sigset_t BlockStopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Driver service: answers lookups, offers and evaluations from a catalog"};
    std::string address;
    std::string catalogPath;
    std::string logPath;
    bool seal = false;
    app.add_option("--address", address, "IPv4 address to serve on (ports 4000 and 5000)")
        ->required();
    app.add_option("--catalog", catalogPath, "catalog of devices, offers and verdicts (JSON)")
        ->required();
    app.add_flag("--seal", seal, "mask answer bodies and set their checksum");
    app.add_option("--log", logPath, "append a line per drop, start and stop to this file");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }

    std::string error;
    auto catalog = Catalog::Load(catalogPath, &error);
    if (!catalog) {
        std::cerr << "vororo-service: " << error << "\n";
        return 2;
    }

    std::ofstream logFile;
    std::mutex logLock;
    ServiceLog log;
    if (!logPath.empty()) {
        logFile.open(logPath, std::ios::app);
        if (!logFile) {
            std::cerr << "vororo-service: cannot open the log " << logPath << "\n";
            return 2;
        }
        log = [&logFile, &logLock](const std::string& line) {
            std::lock_guard<std::mutex> hold(logLock);
            logFile << Timestamp() << " " << line << "\n" << std::flush;
        };
    }

    sigset_t stopSignals = BlockStopSignals();
    auto service = DriverService::Start(address, std::move(*catalog), seal, &error, log);
    if (!service) {
        std::cerr << "vororo-service: " << error << "\n";
        return 1;
    }
    std::cout << "vororo-service: serving " << address << " (lookup 4000, offers 5000"
              << (seal ? ", sealed" : "") << ")" << std::endl;

    int received = 0;
    sigwait(&stopSignals, &received);
    service->Stop();
    ServiceCounters counters = service->Counters();
    std::cout << "vororo-service: stopped; answered " << counters.answered << ", dropped "
              << counters.dropped << std::endl;
    return 0;
}
