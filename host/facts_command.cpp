#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "control/vororo_ctrl.h"
#include "host/host.h"
#include "host/table.h"

namespace host {
namespace {

// Each value exactly as the control's method returned it, in the order the output lists them.
nlohmann::ordered_json ReadFacts(CvororoCtrl& control, const std::string& drive) {
    nlohmann::ordered_json facts;
    facts["memory"] = control.WQelGetMemorySize();
    facts["hardDisk"] = control.WQelGetHardDiskSize(0);
    facts["directX"] = control.WQelGetDirectxVersion();
    facts["logicalDrive"] = control.WQelGetLogicalDriverSize(drive);
    facts["cpuArchitecture"] = control.WQelGetCpuArchitecture();
    facts["cpuMHz"] = control.WQelGetCPUMHZ();
    facts["cpuDescription"] = control.WQelGetCPUDesc();
    facts["cpuCount"] = control.WQelGetCPUCoreCount();
    facts["clientInstalled"] = control.WQelIsSetupQel();
    return facts;
}

void PrintTable(const nlohmann::ordered_json& facts) {
    Table table({"fact", "value"});
    for (const auto& [name, value] : facts.items())
        table.AddRow({name, value.is_string() ? value.get<std::string>() : value.dump()});
    table.Print(std::cout);
}

}  // namespace

int RunFacts(const FactsOptions& options) {
    if (!InstallMachineFile(options.machine)) return kExitUsage;
    // No service: the census is only there to read the system disk.
    MapServiceHosts("");
    LONG state = kCensusFailed;
    nlohmann::ordered_json facts;
    {
        CvororoCtrl control;
        if (control.InitVorOro(0)) state = WaitForCensus(control);
        facts = ReadFacts(control, options.drive);
    }
    if (options.format == Format::kJson)
        std::cout << facts.dump(2) << "\n";
    else
        PrintTable(facts);
    return state == kCensusFinished ? kExitFinished : kExitCensusFailed;
}

}  // namespace host
