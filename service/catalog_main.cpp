// vororo-catalog: builds the driver service's catalog from the system's PCI and USB ID databases.
#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "service/catalog_import.h"

namespace {

bool ReadWhole(const std::string& path, std::string* text) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::ostringstream bytes;
    bytes << file.rdbuf();
    *text = bytes.str();
    return true;
}

bool ImportDatabase(const std::string& path, IdDatabase kind, std::vector<ImportedDevice>* devices,
                    std::vector<ImportNote>* notes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::cerr << "vororo-catalog: cannot open " << path << "\n";
        return false;
    }
    auto read = ReadIdDatabase(file, kind, path, notes);
    std::cerr << "vororo-catalog: " << path << ": " << read.size() << " devices\n";
    devices->insert(devices->end(), std::make_move_iterator(read.begin()),
                    std::make_move_iterator(read.end()));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Driver service catalogs"};
    app.require_subcommand(1);
    CLI::App* import = app.add_subcommand(
        "import", "write a catalog (JSON, on standard output) of every device the databases list");
    std::string pciPath, usbPath, offersPath;
    import->add_option("--pci", pciPath, "PCI ID database, e.g. /usr/share/misc/pci.ids");
    import->add_option("--usb", usbPath, "USB ID database, e.g. /usr/share/misc/usb.ids");
    import->add_option("--offers", offersPath,
                       "offers and verdicts by hardware ID: "
                       "{\"offers\": [{\"hardwareId\", \"offers\", \"verdicts\"}]}");
    try {
        app.parse(argc, argv);
        if (pciPath.empty() && usbPath.empty())
            throw CLI::ValidationError("import", "give --pci, --usb or both");
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }

    std::vector<ImportedDevice> devices;
    std::vector<ImportNote> notes;
    if (!pciPath.empty() && !ImportDatabase(pciPath, IdDatabase::kPci, &devices, &notes)) return 2;
    if (!usbPath.empty() && !ImportDatabase(usbPath, IdDatabase::kUsb, &devices, &notes)) return 2;
    std::optional<std::string> offers;
    if (!offersPath.empty()) {
        offers.emplace();
        if (!ReadWhole(offersPath, &*offers)) {
            std::cerr << "vororo-catalog: cannot open " << offersPath << "\n";
            return 2;
        }
    }
    std::string error;
    auto catalog = WriteImportedCatalog(std::move(devices), offers, offersPath, &notes, &error);
    for (const ImportNote& note : notes) std::cerr << FormatNote(note) << "\n";
    if (!catalog) {
        std::cerr << "vororo-catalog: " << error << "\n";
        return 2;
    }
    std::cout << *catalog << std::flush;
    if (!std::cout) {
        std::cerr << "vororo-catalog: cannot write the catalog\n";
        return 1;
    }
    std::cerr << "vororo-catalog: " << notes.size() << " lines or offers skipped\n";
    return 0;
}
