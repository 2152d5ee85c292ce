// The command-line host: plays the page on the simulated machine.
#pragma once

#include <memory>
#include <string>

#include "platform/win32.h"

namespace host {

class DispatchObject;

enum ExitStatus : int {
    kExitFinished = 0,
    kExitOther = 1,
    kExitUsage = 2,
    kExitCensusFailed = 3,
};

enum class Format { kTable, kJson };

struct CensusOptions {
    std::string machine;
    std::string service;  // "none", "embedded" or a dotted IPv4 address
    long os = 0;
    std::string log;
    Format format = Format::kTable;
};

struct FactsOptions {
    std::string machine;
    std::string drive;  // empty: the current drive
    Format format = Format::kTable;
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

}  // namespace host
