// A catalog of one million hardware identifiers against one of ten, and the one imported from
// the installed PCI and USB ID databases: start-up (reading and indexing the file), resident
// memory per identifier, and the time of one lookup answer.
#include "service/catalog.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "link/protocol.h"
#include "service/answer.h"
#include "service/catalog_import.h"

namespace {

constexpr int kIdsPerDevice = 4;

std::string HardwareId(int device, int n) {
    char text[96];
    std::snprintf(text, sizeof text, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%08X&REV_%02X",
                  0x8000 + device % 4096, device / 4096, device * 7 + n, n);
    return text;
}

// `ids` identifiers, four per device, each device with an offer and a verdict.
std::string CatalogText(int ids) {
    std::string text = R"({"devices": [)";
    const int devices = (ids + kIdsPerDevice - 1) / kIdsPerDevice;
    for (int d = 0; d < devices; ++d) {
        if (d) text += ',';
        text += R"({"serviceId": )" + std::to_string(d + 1) + R"(, "name": "Device )" +
                std::to_string(d) + R"(", "hardwareIds": [)";
        for (int n = 0; n < kIdsPerDevice && d * kIdsPerDevice + n < ids; ++n) {
            if (n) text += ',';
            std::string id = HardwareId(d, n);
            std::string escaped;
            for (char c : id) {
                if (c == '\\') escaped += '\\';
                escaped += c;
            }
            text += '"' + escaped + '"';
        }
        text += R"(], "offers": [{"os": "*", "version": "6.1.7600.16385", "date": "2014-05-06",)"
                R"( "size": 123456}], "verdicts": [{"os": 1024, "verdict": 1}]})";
    }
    return text + "]}";
}

std::string WriteCatalogFile(int ids) {
    const auto path =
        std::filesystem::temp_directory_path() /
        ("vororo-catalog-" + std::to_string(ids) + "-" + std::to_string(getpid()) + ".json");
    std::ofstream(path, std::ios::binary) << CatalogText(ids);
    return path.string();
}

long ResidentKiB() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Start-up: the file read, checked and indexed; the memory the loaded catalog keeps.
void BM_LoadCatalog(benchmark::State& state) {
    const int ids = static_cast<int>(state.range(0));
    const std::string path = WriteCatalogFile(ids);
    double keptKiB = 0;
    for (auto _ : state) {
        const long before = ResidentKiB();
        std::string error;
        auto catalog = Catalog::Load(path, &error);
        if (!catalog) {
            state.SkipWithError(error.c_str());
            break;
        }
        keptKiB = static_cast<double>(ResidentKiB() - before);
        benchmark::DoNotOptimize(catalog->Devices().data());
    }
    std::filesystem::remove(path);
    state.counters["ids"] = ids;
    state.counters["bytes_per_id"] = keptKiB * 1024.0 / ids;
}
BENCHMARK(BM_LoadCatalog)->Arg(10)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

// One lookup datagram answered, as the service's workers do it, against a catalog of `ids`.
void BM_AnswerLookup(benchmark::State& state) {
    const int ids = static_cast<int>(state.range(0));
    std::string error;
    auto catalog = Catalog::FromJson(CatalogText(ids), &error);
    if (!catalog) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::array<std::uint8_t, kMaxDatagram> scratch;
    std::array<std::uint8_t, kMaxDatagram> datagram;
    std::int64_t known = 0;
    int device = 0;
    for (auto _ : state) {
        // Identifiers spread over the whole catalog, in the case the control sends them.
        device = (device + 7919) % ((ids + kIdsPerDevice - 1) / kIdsPerDevice);
        auto request = BuildIdentifierLookup(HardwareId(device, 0));
        request->SetSequence(static_cast<std::uint32_t>(device));
        const auto wire = WireBytes(*request, scratch);
        std::copy(wire.begin(), wire.end(), datagram.begin());
        std::string reason;
        const auto answer = AnswerDatagram(datagram.data(), wire.size(), "127.0.0.1", 1000, 4000,
                                           *catalog, false, &reason);
        auto package = AcceptDatagram(const_cast<std::uint8_t*>(answer.data()), answer.size(),
                                      "127.0.0.1", 4000);
        if (!package) {
            state.SkipWithError(("no answer: " + reason).c_str());
            break;
        }
        known += ParseIdentifierAnswer(*package)->serviceId > 0;
    }
    state.counters["known"] = static_cast<double>(known) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AnswerLookup)->Arg(10)->Arg(1000000);

// The catalog imported from the installed PCI and USB ID databases, as `vororo-catalog import`
// writes it.
const std::string& ImportedCatalogText() {
    static const std::string text = [] {
        std::vector<ImportedDevice> devices;
        std::vector<ImportNote> notes;
        for (auto [path, kind] : {std::pair{"/usr/share/misc/pci.ids", IdDatabase::kPci},
                                  std::pair{"/usr/share/misc/usb.ids", IdDatabase::kUsb}}) {
            std::ifstream file(path);
            auto read = ReadIdDatabase(file, kind, path, &notes);
            devices.insert(devices.end(), read.begin(), read.end());
        }
        std::string error;
        return WriteImportedCatalog(std::move(devices), std::nullopt, "", &notes, &error)
            .value_or("");
    }();
    return text;
}

void BM_LoadImportedCatalog(benchmark::State& state) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("vororo-imported-" + std::to_string(getpid()) + ".json");
    std::ofstream(path, std::ios::binary) << ImportedCatalogText();
    double keptKiB = 0;
    std::size_t entries = 0;
    for (auto _ : state) {
        // What the benchmarks before this one freed must not count against the catalog.
        malloc_trim(0);
        const long before = ResidentKiB();
        std::string error;
        auto catalog = Catalog::Load(path.string(), &error);
        if (!catalog) {
            state.SkipWithError(error.c_str());
            break;
        }
        keptKiB = static_cast<double>(ResidentKiB() - before);
        entries = catalog->Devices().size();
        benchmark::DoNotOptimize(catalog->Devices().data());
    }
    std::filesystem::remove(path);
    state.counters["ids"] = static_cast<double>(entries);
    state.counters["bytes_per_id"] = entries ? keptKiB * 1024.0 / entries : 0;
}
BENCHMARK(BM_LoadImportedCatalog)->Unit(benchmark::kMillisecond)->Iterations(1);

// Lookups of the IDs a PC gives its devices (with subsystem and revision parts) against the
// imported catalog: most are answered by the device entry, after the longer IDs miss.
void BM_AnswerLookupImported(benchmark::State& state) {
    std::string error;
    auto catalog = Catalog::FromJson(ImportedCatalogText(), &error);
    if (!catalog || catalog->Devices().empty()) {
        state.SkipWithError(("no imported catalog: " + error).c_str());
        return;
    }
    std::vector<std::string> ids;
    for (const auto& device : catalog->Devices())
        ids.push_back(device.hardwareIds[0] + "&SUBSYS_12345678&REV_01");
    std::array<std::uint8_t, kMaxDatagram> scratch;
    std::array<std::uint8_t, kMaxDatagram> datagram;
    std::int64_t known = 0;
    std::size_t at = 0;
    for (auto _ : state) {
        at = (at + 7919) % ids.size();
        auto request = BuildIdentifierLookup(ids[at]);
        request->SetSequence(static_cast<std::uint32_t>(at));
        const auto wire = WireBytes(*request, scratch);
        std::copy(wire.begin(), wire.end(), datagram.begin());
        std::string reason;
        const auto answer = AnswerDatagram(datagram.data(), wire.size(), "127.0.0.1", 1000, 4000,
                                           *catalog, false, &reason);
        auto package = AcceptDatagram(const_cast<std::uint8_t*>(answer.data()), answer.size(),
                                      "127.0.0.1", 4000);
        if (!package) {
            state.SkipWithError(("no answer: " + reason).c_str());
            break;
        }
        known += ParseIdentifierAnswer(*package)->serviceId > 0;
    }
    state.counters["known"] = static_cast<double>(known) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AnswerLookupImported);

}  // namespace

BENCHMARK_MAIN();
