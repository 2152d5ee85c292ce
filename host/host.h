// The command-line host: plays the page on the simulated machine.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/table.h"
#include "platform/win32.h"
#include "service/server.h"

namespace host {

class DispatchObject;

enum ExitStatus : int {
    kExitFinished = 0,
    kExitOther = 1,
    kExitUsage = 2,
    kExitCensusFailed = 3,
};

struct CensusOptions {
    std::string machine;
    std::string service;  // "none", "embedded" or a dotted IPv4 address
    long os = 0;
    std::string log;
    Format format = Format::kTable;
    bool updatesOnly = false;  // only the devices with a newer driver on offer
};

struct FactsOptions {
    std::string machine;
    std::string drive;  // empty: the current drive
    Format format = Format::kTable;
};

struct PageOptions {
    std::string script;
    std::string machine;
    std::string service;  // "none", "embedded" or a dotted IPv4 address
    std::string log;
    std::vector<std::string> arguments;
};

struct ViewOptions {
    std::string machine;
    Format format = Format::kTable;
};

// A file shipped in the source tree (machines/..., service/catalog/...): found below the source
// directory the host was built from, else below the current directory.
std::string ShippedFile(const std::string& relative);

// Loads the machine description and makes it the process's machine; false with a message on
// stderr when the file is missing or malformed.
bool InstallMachineFile(const std::string& path);

// The service a command talks to, kept running for as long as the command needs it.
struct ServiceSetup {
    std::unique_ptr<DriverService> embedded;
    bool ok = false;
};

bool IsDottedIpv4(const std::string& text);
// "none", "embedded" (the sample catalog on a free loopback address) or a dotted address; a
// message on stderr when the embedded service cannot start.
ServiceSetup SetUpService(const std::string& choice);

// Points both service host names at `address`, or leaves them unresolved when it is empty.
void MapServiceHosts(const std::string& address);

// Polls the control until its census has finished or failed; the final state.
LONG WaitForCensus(DispatchObject& control);

// Registers the control module and creates the control by its program identifier; null with a
// message on stderr when that fails.
std::unique_ptr<DispatchObject> CreateControl();

int RunCensus(const CensusOptions& options);
int RunFacts(const FactsOptions& options);
int RunInventory(const ViewOptions& options);
int RunUsb(const ViewOptions& options);
// Runs a page script: its WScript.Quit code, 1 for an uncaught error, 2 for one that does not
// parse or a bad machine file.
int RunPage(const PageOptions& options);

}  // namespace host
