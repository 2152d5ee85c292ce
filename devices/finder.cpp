#include "devices/finder.h"

#include "devices/selection.h"

namespace {

constexpr int kHighestNumberedCategory = 13;

}  // namespace

CPCDeviceFinder::~CPCDeviceFinder() {
    if (usb_) usb_->ReleaseSnapshot();
}

bool CPCDeviceFinder::CreateSources() {
    usb_ = NewUsbEnumerator();
    return usb_ != nullptr;
}

void CPCDeviceFinder::LoadDevices() {
    for (auto& set : sets_) set.reset();
    // An enumeration that cannot open the device set leaves the list empty; the census then simply
    // finds no devices, so the result is not needed here.
    (void)getter_.EnumerateDevices(devices_);
}

CPCDeviceClassSet* CPCDeviceFinder::GetClassSet(int category) {
    const int slot = SlotOf(category);
    if (slot < 0) return nullptr;
    auto& set = sets_[static_cast<size_t>(slot)];
    if (!set) set = SelectCategory(category, *this);
    return set.get();
}

void CPCDeviceFinder::ReleaseContents() {
    devices_.clear();
    for (auto& set : sets_) {
        if (!set) continue;
        set->Clear();
        set.reset();
    }
}

int CPCDeviceFinder::SlotOf(int category) {
    if (category >= 0 && category <= kHighestNumberedCategory) return category;
    if (category == kCategoryUnknown) return kCacheSlots - 1;
    return -1;
}

CPCDeviceInterface::~CPCDeviceInterface() {
    // The watcher writes this object's flags; it must be gone before the object is.
    WaitForWatcher();
    ReleaseFinder();
}

bool CPCDeviceInterface::CreateFinder() {
    if (finder_) return false;
    RescanHardware();
    finder_ = std::make_unique<CPCDeviceFinder>();
    // A finder without its USB source stays in place, so the next CreateFinder refuses too.
    if (!finder_->CreateSources()) return false;
    finder_->LoadDevices();
    return true;
}

void CPCDeviceInterface::ReleaseFinder() {
    if (!finder_) return;
    finder_->ReleaseContents();
    finder_.reset();
}
