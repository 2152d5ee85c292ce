/*
 * Builds one category's class set by moving entries out of the shared enumerated list, so that an
 * entry taken by one category can no longer be found by another. Unclassified entries can be taken
 * by sound, by the USB-matched categories and by the keyboard pass, so whichever of these sets is
 * built first gets them. Each category's hardware IDs are logged between a start line and an end
 * line. PCI-style categories keep only entries whose instance IDs parse, USB-matched ones attach a
 * descriptor from the USB source, and the rest keep their entries without identity numbers.
 */
#include "devices/selection.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "devices/identity.h"
#include "support/log.h"
#include "support/text.h"

namespace {

// Searched for only among unclassified entries, to find HD-audio functions without a setup class.
constexpr const char* kHdaudioToken = "HDAUDIO";
// What may follow a token inside an instance ID for the token to stand there as a whole part.
// Unlike the enumeration's hardware-ID set (kHardwareIdPartEnds) it holds '/'; each lookup keeps
// the set its answers are known by.
constexpr std::string_view kInstanceIdTokenEnds = "&-#_/\\";

// The lines written before and after a category's hardware IDs.
struct CategoryLines {
    int category;
    // UTF-16, turned into the ANSI code page when written.
    const char16_t* start;
    const char16_t* end;
};

// A category missing from this table gets no set at all. The two unknown categories share the same
// lines.
constexpr CategoryLines kCategoryLines[] = {
    {kCategoryDisplay, u"\u663E\u5361\u8BBE\u5907\u5F00\u59CB\uFF1A\n",
     u"\u663E\u5361\u8BBE\u5907\u7ED3\u675F\n\n"},
    {kCategoryNetwork, u"\u7F51\u7EDC\u9002\u914D\u5668\u8BBE\u5907\u5F00\u59CB:\n",
     u"\u7F51\u7EDC\u9002\u914D\u5668\u8BBE\u5907\u7ED3\u675F\n\n"},
    {kCategorySound, u"\u58F0\u5361\u8BBE\u5907\u5F00\u59CB:\n",
     u"\u58F0\u5361\u8BBE\u5907\u7ED3\u675F\n\n"},
    {kCategorySystem, u"\u7CFB\u7EDF\u8BBE\u5907\u5F00\u59CB:\n",
     u"\u7CFB\u7EDF\u8BBE\u5907\u7ED3\u675F\n\n"},
    {kCategoryHdc, u"IDE SCSI\u8BBE\u5907\u5F00\u59CB:\n", u"IDE SCSI\u8BBE\u5907\u7ED3\u675F\n\n"},
    {kCategoryUsb, u"USB\u8BBE\u5907\u5F00\u59CB:\n", u"USB\u8BBE\u5907\u7ED3\u675F\n\n"},
    {kCategoryPrinter, u"\u6253\u5370\u8BBE\u5907\u5F00\u59CB:\n",
     u"\u6253\u5370\u8BBE\u5907\u7ED3\u675F\n\n"},
    {kCategoryModem, u"\u8C03\u89E3\u5668\u8BBE\u5907\u5F00\u59CB:\n",
     u"\u8C03\u89E3\u5668\u8BBE\u5907\u7ED3\u675F\n\n"},
    {kCategoryMonitor, u"\u76D1\u89C6\u5668\u8BBE\u5907\u5F00\u59CB:\n",
     u"\u76D1\u89C6\u5668\u8BBE\u5907\u7ED3\u675F\n\n"},
    {kCategoryImaging, u"\u56FE\u8C61\u5904\u7406\u8BBE\u5907\u5F00\u59CB:\n",
     u"\u56FE\u8C61\u5904\u7406\u8BBE\u5907\u7ED3\u675F\n\n"},
    {kCategoryBluetooth, u"\u84DD\u7259\u8BBE\u5907\u5F00\u59CB:\n",
     u"\u84DD\u7259\u8BBE\u5907\u7ED3\u675F\n\n"},
    {kCategoryFingerprint, u"\u6307\u7EB9\u8BC6\u522B\u8BBE\u5907\u5F00\u59CB:\n",
     u"\u6307\u7EB9\u8BC6\u522B\u8BBE\u5907\u7ED3\u675F\n\n"},
    {kCategorySoftNetBus, u"\u8F6F\u7F51\u5361\u603B\u7EBF\u5F00\u59CB:\n",
     u"\u8F6F\u7F51\u5361\u603B\u7EBF\u7ED3\u675F\n\n"},
    {kCategoryKeyboardUnknown, u"\u672A\u77E5\u8BBE\u5907\u5F00\u59CB:\n",
     u"\u672A\u77E5\u8BBE\u5907\u7ED3\u675F\n\n"},
    {kCategoryUnknown, u"\u672A\u77E5\u8BBE\u5907\u5F00\u59CB:\n",
     u"\u672A\u77E5\u8BBE\u5907\u7ED3\u675F\n\n"},
};

// Linear search; SelectCategory treats a null answer as "not a category".
const CategoryLines* LinesOf(int category) {
    for (const auto& lines : kCategoryLines)
        if (lines.category == category) return &lines;
    return nullptr;
}

void LogText(const char16_t* text) {
    // The text is passed as an argument to "%s", so a '%' in it is never read as a format.
    CBaseLog::Instance()->Print("%s", support::AnsiText(text).c_str());
}

// Only the first hardware ID is logged, and nothing is logged for an entry without IDs.
void LogHardwareId(const DeviceEntry& entry) {
    if (!entry.idList.empty())
        CBaseLog::Instance()->Print(support::AnsiText(u"\u786C\u4EF6ID\uFF1A%s\n").c_str(),
                                    entry.idList[0].c_str());
}

void LogHardwareIdWithClass(const DeviceEntry& entry, BYTE deviceClass) {
    if (!entry.idList.empty())
        CBaseLog::Instance()->Print(
            support::AnsiText(u"\u786C\u4EF6ID\uFF1A%s class:%d %s\n").c_str(),
            entry.idList[0].c_str(), static_cast<int>(deviceClass), entry.description.c_str());
}

bool IsTokenDelimiter(char c) {
    return kInstanceIdTokenEnds.find(c) != std::string_view::npos;
}

// The token stands in the instance ID as a whole part: equal ignoring case, and followed by
// the end or a delimiter (so VID_046D&PID_C52B is not found in ...&PID_C52B1).
bool HoldsToken(const std::string& instanceId, const std::string& token) {
    // An empty token, or one longer than the ID, can never stand as a whole part.
    if (token.empty() || token.size() > instanceId.size()) return false;
    // Only the character after the match is checked, so "USB\VID_1234&PID_5678\X" holds
    // "VID_1234&PID_5678" because '\' follows it.
    for (std::size_t at = 0; at + token.size() <= instanceId.size(); ++at) {
        if (!support::EqualsNoCase(std::string_view(instanceId).substr(at, token.size()), token))
            continue;
        std::size_t after = at + token.size();
        if (after == instanceId.size() || IsTokenDelimiter(instanceId[after])) return true;
    }
    return false;
}

using ClassSet = std::unique_ptr<CPCDeviceClassSet>;

// Takes every entry stamped `stamp` whose instance ID parses as a PCI ID; the others are dropped.
void SelectPciParsed(BYTE stamp, const char* defaultDescription, DeviceList& list,
                     CPCDeviceClassSet& set) {
    // The entry is removed from the list before parsing, so one that fails is destroyed at the end
    // of the iteration and is not put back.
    while (auto entry = TakeDevice(nullptr, stamp, list)) {
        PciIdentity identity;
        if (!ParsePciInstanceId(entry->instanceId, identity)) continue;
        LogHardwareId(*entry);
        entry->identityKind = kIdentityPci;
        entry->pci = identity;
        // A description the platform already gave is kept.
        if (entry->description.empty()) entry->description = defaultDescription;
        set.AddDevice(std::move(entry));
    }
}

// Sound devices, then HD-audio functions the platform left without a setup class. Once an entry
// fails to parse, only devices stamped as sound are looked at any more.
void SelectSound(DeviceList& list, CPCDeviceClassSet& set) {
    auto entry = TakeDevice(nullptr, kCategorySound, list);
    if (!entry) entry = TakeDevice(kHdaudioToken, kCategoryUnknown, list);
    while (entry) {
        PciIdentity identity;
        if (!ParseHdaudioInstanceId(entry->instanceId, identity) &&
            !ParsePciInstanceId(entry->instanceId, identity)) {
            // A failed entry is dropped and the next one comes from the sound stamp alone; if none
            // is left, the loop ends even when unclassified HD-audio entries remain.
            entry = TakeDevice(nullptr, kCategorySound, list);
            continue;
        }
        LogHardwareId(*entry);
        entry->identityKind = kIdentityPci;
        entry->pci = identity;
        if (entry->description.empty()) entry->description = "HDAUDIO Device";
        set.AddDevice(std::move(entry));
        // After a success, both sources are tried again, sound first.
        entry = TakeDevice(nullptr, kCategorySound, list);
        if (!entry) entry = TakeDevice(kHdaudioToken, kCategoryUnknown, list);
    }
}

void KeepUnchanged(std::unique_ptr<DeviceEntry> entry, CPCDeviceClassSet& set) {
    LogHardwareId(*entry);
    // Any identity is cleared, so the identity block read reports false for these entries.
    entry->identityKind = kIdentityNone;
    entry->pci.reset();
    entry->usbDescriptor.reset();
    set.AddDevice(std::move(entry));
}

void SelectUnchanged(BYTE stamp, DeviceList& list, CPCDeviceClassSet& set) {
    while (auto entry = TakeDevice(nullptr, stamp, list)) KeepUnchanged(std::move(entry), set);
}

// Keyboards open the way for the devices without a setup class: with no keyboard, nothing.
void SelectKeyboardAndUnknown(DeviceList& list, CPCDeviceClassSet& set) {
    BYTE stamp = kCategoryKeyboardUnknown;
    // Only the first keyboard-stamped entry is taken; every later pass takes unclassified entries,
    // so further keyboards stay in the list.
    while (auto entry = TakeDevice(nullptr, stamp, list)) {
        KeepUnchanged(std::move(entry), set);
        stamp = kCategoryUnknown;
    }
}

// The description a USB device class gives an entry that has none; null when such an entry
// leaves the inventory.
const char* UsbClassDescription(BYTE deviceClass, bool keepUnlisted) {
    // Classes 0x00, 0x04, 0xEF, 0xFE and 0xFF always give null; an unlisted class such as 0x11
    // gives "unknown device" only when keepUnlisted is set, which is true for every category
    // except plain USB.
    switch (deviceClass) {
        case 0x01:
            return "Audio";
        case 0x02:
            return "Communications and CDC Control";
        case 0x03:
            return "Human Interface Device";
        case 0x05:
            return "Physical";
        case 0x06:
            return "Image";
        case 0x07:
            return "Printer";
        case 0x08:
            return "Mass Storage";
        case 0x09:
            return "Hub";
        case 0x0A:
            return "CDC-Data";
        case 0x0B:
            return "Smart Card";
        case 0x0C:
            return "unkown";
        case 0x0D:
            return "Content Security";
        case 0x0E:
            return "Video";
        case 0x0F:
            return "Personal Healthcare";
        case 0xDC:
            return "Diagnostic Device";
        case 0xE0:
            return "Wireless Controller";
        case 0x00:
        case 0x04:
        case 0xEF:
        case 0xFE:
        case 0xFF:
            return nullptr;
        default:
            return keepUnlisted ? "unknown device" : nullptr;
    }
}

// For each device the USB source reports, the first entry stamped `stamp` (else unclassified)
// whose instance ID holds the device's vendor and product token.
void SelectUsbMatched(BYTE stamp, CUSBHDEnumerater* source, DeviceList& list,
                      CPCDeviceClassSet& set) {
    // With no USB source the set stays empty and nothing is taken from the list.
    if (source == nullptr) return;
    const bool plainUsb = stamp == kCategoryUsb;
    const int count = source->GetNodeCount();
    for (int i = 0; i < count; ++i) {
        BYTE bytes[sizeof(USB_DEVICE_DESCRIPTOR)] = {};
        if (!source->GetDeviceDescriptor(i, bytes)) continue;
        USB_DEVICE_DESCRIPTOR descriptor;
        std::memcpy(&descriptor, bytes, sizeof(descriptor));
        // The plain USB category skips mass-storage devices (class 0x08); imaging, Bluetooth and
        // fingerprint keep them.
        if (plainUsb && descriptor.bDeviceClass == 0x08) continue;

        char token[32];
        // Vendor 0x1234 and product 0xAB give "VID_1234&PID_00AB"; the 17 characters and
        // terminator fit the 32-byte buffer.
        std::snprintf(token, sizeof(token), "VID_%.4X&PID_%.4X",
                      static_cast<unsigned>(descriptor.idVendor),
                      static_cast<unsigned>(descriptor.idProduct));
        // An entry with the category's own stamp is preferred, and an unclassified one is taken
        // only when there is none.
        auto entry = TakeDevice(token, stamp, list);
        if (!entry) entry = TakeDevice(token, kCategoryUnknown, list);
        if (!entry) continue;

        if (plainUsb)
            LogHardwareId(*entry);
        else
            LogHardwareIdWithClass(*entry, descriptor.bDeviceClass);
        entry->identityKind = kIdentityUsb;
        entry->pci.reset();
        UsbDeviceDescriptorBytes copy;
        // The raw bytes are stored so that ReadIdentityBlock can rebuild the descriptor later.
        std::memcpy(copy.data(), bytes, copy.size());
        entry->usbDescriptor = copy;

        if (entry->description.empty()) {
            const char* name = UsbClassDescription(descriptor.bDeviceClass, !plainUsb);
            // The entry is already out of the list here, so dropping it removes it from every
            // category.
            if (name == nullptr) continue;  // the entry leaves the inventory
            entry->description = name;
        }
        set.AddDevice(std::move(entry));
    }
}

void RunSelection(int category, DeviceList& list, CUSBHDEnumerater* usb, CPCDeviceClassSet& set) {
    switch (category) {
        case kCategoryDisplay:
            return SelectPciParsed(kCategoryDisplay, "VGA Display Device", list, set);
        case kCategoryNetwork:
            return SelectPciParsed(kCategoryNetwork, "Network Controller", list, set);
        case kCategorySound:
            return SelectSound(list, set);
        case kCategorySystem:
            return SelectPciParsed(kCategorySystem, "System Device", list, set);
        case kCategoryHdc:
            return SelectPciParsed(kCategoryHdc, "HDC Device", list, set);
        case kCategoryUsb:
        case kCategoryImaging:
        case kCategoryBluetooth:
        case kCategoryFingerprint:
            return SelectUsbMatched(static_cast<BYTE>(category), usb, list, set);
        case kCategoryKeyboardUnknown:
            return SelectKeyboardAndUnknown(list, set);
        default:
            // Printer, modem, monitor, soft-net bus and unknown categories have no routine of
            // their own and keep their stamped entries as they are.
            return SelectUnchanged(static_cast<BYTE>(category), list, set);
    }
}

}  // namespace

// Null only for a category without lines; otherwise a set, which may be empty.
std::unique_ptr<CPCDeviceClassSet> SelectCategory(int category, DeviceList& list,
                                                  CUSBHDEnumerater* usb) {
    const CategoryLines* lines = LinesOf(category);
    if (lines == nullptr) return nullptr;
    LogText(lines->start);
    auto set = std::make_unique<CPCDeviceClassSet>();
    RunSelection(category, list, usb, *set);
    LogText(lines->end);
    return set;
}

// Takes the first entry in list order with the stamp, and with the token when one is given; a null
// token accepts any instance ID. Null slots are skipped, and the iterator is not used after the
// erase because the function returns at once.
std::unique_ptr<DeviceEntry> TakeDevice(const char* token, BYTE category, DeviceList& list) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (!*it || (*it)->category != category) continue;
        if (token != nullptr && !HoldsToken((*it)->instanceId, token)) continue;
        std::unique_ptr<DeviceEntry> entry = std::move(*it);
        list.erase(it);
        return entry;
    }
    return nullptr;
}
