// The command-line host: plays the page on the simulated machine.
#pragma once

#include <string>

namespace host {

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

int RunCensus(const CensusOptions& options);
int RunInventory(const ViewOptions& options);
int RunUsb(const ViewOptions& options);

}  // namespace host
