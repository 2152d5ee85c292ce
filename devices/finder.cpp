#include "devices/finder.h"

#include "devices/enumeration.h"
#include "devices/selection.h"

namespace {

constexpr int kHighestNumberedCategory = 13;

}  // namespace

bool CPCDevInfoWinGetter::EnumerateDevices(DeviceList& list) const {
    return ::EnumerateDevices(list);
}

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
    if (!set) set = SelectCategory(category, devices_, usb_.get());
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
