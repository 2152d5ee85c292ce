// Builds a catalog from the PCI and USB ID databases (the pci.ids and usb.ids text layout): every
// vendor/device pair, and every subsystem or interface listed under a device, becomes a device of
// the catalog named as the database names it, under the hardware ID a PC gives such a device.
// Offers and verdicts come from a separate file that names the hardware IDs they are for.
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class IdDatabase { kPci, kUsb };

struct ImportedDevice {
    std::string hardwareId;  // "PCI\VEN_8086&DEV_0162", "USB\VID_046D&PID_0825", ...
    std::string name;        // "<vendor> <device>", with " (<subsystem>)" for a subsystem
    std::size_t line = 0;    // where the database lists it
};

// A line the import skipped, or an offer it could not place. Never fatal.
struct ImportNote {
    std::string source;
    std::size_t line = 0;  // 0: the note is about the whole source
    std::string message;
};

std::string FormatNote(const ImportNote& note);

// Reads one database. Comment and blank lines are passed over, sections other than the vendors'
// (device classes, and usb.ids' language, HID and other tables) are skipped whole; a malformed
// line is noted and skipped together with the lines indented under it.
std::vector<ImportedDevice> ReadIdDatabase(std::istream& text, IdDatabase kind,
                                           const std::string& source,
                                           std::vector<ImportNote>* notes);

// Writes the catalog of `devices` (a hardware ID listed twice is noted and kept once), with the
// offers and verdicts of `offersJson` when given:
//   {"offers": [{"hardwareId": "PCI\\VEN_8086&DEV_0162", "offers": [...], "verdicts": [...]}]}
// where "offers" and "verdicts" are written as in a catalog. An offer for a hardware ID no
// database lists is noted and left out. Service identifiers are drawn from each hardware ID, so
// a catalog imported again from a newer database keeps the identifiers of the devices it had,
// and a client mid-census across a reload is not handed another device's offers.
// Empty, with `error` set, when the offers file is not valid.
std::optional<std::string> WriteImportedCatalog(std::vector<ImportedDevice> devices,
                                                const std::optional<std::string>& offersJson,
                                                const std::string& offersSource,
                                                std::vector<ImportNote>* notes, std::string* error);
