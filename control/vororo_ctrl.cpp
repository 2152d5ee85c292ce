#include "control/vororo_ctrl.h"

#include <cstring>
#include <system_error>
#include <vector>

#include "control/desktop_client.h"
#include "control/driver_text.h"
#include "link/runtime.h"
#include "support/log.h"
#include "support/text.h"
#include "sysfacts/facts.h"

namespace {

constexpr int kCensusCategories[] = {kCategoryDisplay, kCategoryNetwork, kCategorySound,
                                     kCategorySystem, kCategoryMonitor};
constexpr DWORD kTextBufferSize = 1024;
constexpr DWORD kValueSize = 8;

}  // namespace

CvororoCtrl::CvororoCtrl() = default;

CvororoCtrl::~CvororoCtrl() {
    // The worker uses every member below; it must be gone before any of them is torn down.
    stopping_ = true;
    TearDownCensus();
    // The service link and then the records go with the members, in reverse declaration order.
}

bool CvororoCtrl::InitVorOro(LONG lOSID) {
    const LONG state = state_;
    if (state == kCensusStarting || state == kCensusRunning) {
        CBaseLog::Instance()->Print("正在初始化 %d\n", state);
        return true;
    }
    state_ = kCensusStarting;
    CBaseLog::Instance()->Print("WQEL_INIT_BEGIN %d\n", kCensusStarting);
    JoinWorker();
    ClearDevices();
    osId_ = lOSID;
    if (!StartWorker()) {
        state_ = kCensusFailed;
        CBaseLog::Instance()->Print("WQEL_INIT_FAILED %d\n", kCensusFailed);
        return false;
    }
    return true;
}

bool CvororoCtrl::RefreshVorOro(LONG lOSID) {
    const LONG state = state_;
    if (state == kCensusStarting || state == kCensusRunning) return true;
    state_ = kCensusStarting;
    TearDownCensus();
    ClearDevices();
    osId_ = lOSID;
    if (!StartWorker()) {
        state_ = kCensusFailed;
        return false;
    }
    return true;
}

LONG CvororoCtrl::WQelIsReady() {
    const LONG state = state_;
    CBaseLog::Instance()->Print("IsReady %d\n", state);
    return state;
}

bool CvororoCtrl::StartWorker() {
    try {
        worker_ = std::thread([this] { RunCensus(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

// A finished worker has set its final state but may still be on its way out.
void CvororoCtrl::JoinWorker() {
    if (worker_.joinable()) worker_.join();
}

void CvororoCtrl::TearDownCensus() {
    JoinWorker();
    deviceInterface_.ReleaseFinder();
    finderReady_ = false;
    LinkRuntime::CloseSocket();
}

void CvororoCtrl::ClearDevices() {
    DeviceRecordList old;
    {
        std::lock_guard<std::mutex> guard(listLock_);
        old.swap(devices_);
    }
}

void CvororoCtrl::RunCensus() {
    state_ = kCensusRunning;
    CBaseLog::Instance()->Print("WQEL_INITING %d\n", kCensusRunning);
    finderReady_ = deviceInterface_.CreateFinder();

    SystemDiskBlock disk;
    {
        std::lock_guard<std::mutex> guard(listLock_);
        disk = systemDisk_;
    }
    if (ReadSystemDiskIdentify(disk)) {
        std::lock_guard<std::mutex> guard(listLock_);
        systemDisk_ = disk;
    }

    if (!finderReady_) {
        state_ = kCensusFailed;
        CBaseLog::Instance()->Print("WQEL_INIT_FAILED %d\n", kCensusFailed);
        return;
    }
    for (int category : kCensusCategories) {
        // A control being destroyed reports nothing more.
        if (stopping_) return;
        CollectCategory(category);
    }
    if (stopping_) return;
    state_ = kCensusFinished;
    CBaseLog::Instance()->Print("WQEL_INIT_SUCESSED %d\n", kCensusFinished);
}

void CvororoCtrl::CollectCategory(int category) {
    std::vector<char> buffer(kTextBufferSize, '\0');
    CPCDeviceFinder* finder = deviceInterface_.Finder();
    if (!finder) return;
    CPCDeviceClassSet* set = finder->GetClassSet(category);
    if (!set) return;
    for (int index = 0; !stopping_; ++index) {
        auto record = ReadRecord(*set, index, category, buffer.data());
        if (!record) return;
        std::lock_guard<std::mutex> guard(listLock_);
        devices_.push_back(std::move(record));
    }
}

// Reads one device's properties in the order 1, 2, 0, 8, 17, 16: the instance ID ends the
// category, and the driver query runs before the local values are read. Null ends the category.
std::unique_ptr<DeviceRecord> CvororoCtrl::ReadRecord(CPCDeviceClassSet& set, int index,
                                                      int category, char* buffer) {
    DWORD length = kTextBufferSize;
    if (!set.GetProperty(index, kPropInstanceId, buffer, &length, nullptr)) return nullptr;
    CBaseLog::Instance()->Print("INST:%s\n", buffer);

    auto record = std::make_unique<DeviceRecord>();
    record->category = static_cast<BYTE>(category);

    length = kTextBufferSize;
    if (set.GetProperty(index, kPropIdList, buffer, &length, nullptr)) {
        const auto ids = support::SplitMultiString(buffer, kTextBufferSize);
        if (DriverQuery* query = DriverQuery::Create(record->query, ids, &link_))
            query->QueryOffer(osId_);
    }

    length = kTextBufferSize;
    if (set.GetProperty(index, kPropDescription, buffer, &length, nullptr))
        record->description.assign(buffer, strnlen(buffer, kTextBufferSize));

    length = kTextBufferSize;
    if (set.GetProperty(index, kPropProblemCode, buffer, &length, nullptr))
        std::memcpy(&record->problemCode, buffer, sizeof record->problemCode);

    FILETIME date{};
    length = kValueSize;
    if (set.GetProperty(index, kPropDriverDate, &date, &length, nullptr))
        record->localDate = FormatDriverDate(date);

    ULONGLONG version = 0;
    length = kValueSize;
    if (set.GetProperty(index, kPropDriverVersion, &version, &length, nullptr))
        record->localVersion = FormatDriverVersion(version);
    return record;
}

DeviceRecord* CvororoCtrl::RecordAt(ULONG index) {
    // Pages pass the index as an unsigned number; anything of 2^31 and above counts as negative.
    const auto signedIndex = static_cast<std::int32_t>(index);
    if (signedIndex < 0 || static_cast<size_t>(signedIndex) >= devices_.size()) return nullptr;
    return devices_[static_cast<size_t>(signedIndex)].get();
}

ULONG CvororoCtrl::WQelGetDeviceCount() {
    std::lock_guard<std::mutex> guard(listLock_);
    return static_cast<ULONG>(devices_.size());
}

std::string CvororoCtrl::WQeLGetDeviceDesc(ULONG devIndex) {
    std::lock_guard<std::mutex> guard(listLock_);
    DeviceRecord* record = RecordAt(devIndex);
    if (!record) return {};
    if (record->query) {
        std::string name = record->query->ServiceName();
        if (!name.empty()) record->description = std::move(name);
    }
    return record->description;
}

std::string CvororoCtrl::WQelGetLocalDrvVersion(ULONG devIndex) {
    std::lock_guard<std::mutex> guard(listLock_);
    DeviceRecord* record = RecordAt(devIndex);
    return record ? record->localVersion : std::string();
}

std::string CvororoCtrl::WQelGetLocalDrvDate(ULONG devIndex) {
    std::lock_guard<std::mutex> guard(listLock_);
    DeviceRecord* record = RecordAt(devIndex);
    return record ? record->localDate : std::string();
}

std::string CvororoCtrl::WQelGetQueryDrvDate(ULONG devIndex) {
    std::lock_guard<std::mutex> guard(listLock_);
    DeviceRecord* record = RecordAt(devIndex);
    if (!record) return {};
    if (record->query) record->queryDate = record->query->OfferedDateText();
    return record->queryDate;
}

std::string CvororoCtrl::WQelGetQueryDrvVersion(ULONG devIndex) {
    std::lock_guard<std::mutex> guard(listLock_);
    DeviceRecord* record = RecordAt(devIndex);
    if (!record) return {};
    if (record->query) record->queryVersion = record->query->OfferedVersionText();
    return record->queryVersion;
}

ULONGLONG CvororoCtrl::WQelGetQueryDrvSize(ULONG devIndex) {
    std::lock_guard<std::mutex> guard(listLock_);
    DeviceRecord* record = RecordAt(devIndex);
    if (!record) return 0;
    if (record->query) record->querySize = record->query->OfferedSize();
    return static_cast<ULONGLONG>(record->querySize);
}

LONG CvororoCtrl::WQelGetLocalDrvStatus(ULONG devIndex) {
    std::lock_guard<std::mutex> guard(listLock_);
    DeviceRecord* record = RecordAt(devIndex);
    return record ? static_cast<LONG>(record->problemCode) : 0;
}

LONG CvororoCtrl::WQelGetDeviceType(ULONG devIndex) {
    std::lock_guard<std::mutex> guard(listLock_);
    DeviceRecord* record = RecordAt(devIndex);
    return record ? static_cast<LONG>(record->category) : 0;
}

// The exchanges run under the list lock: a census running meanwhile waits to append, but never
// sees a record change beneath it.
bool CvororoCtrl::WQelRefreshQueryDrv(LONG nOSID) {
    std::lock_guard<std::mutex> guard(listLock_);
    const size_t count = devices_.size();
    for (size_t i = 0; i < count; ++i) {
        if (devices_[i] && devices_[i]->query) devices_[i]->query->QueryOffer(nOSID);
    }
    return true;
}

LONG CvororoCtrl::WQelEvaluteDriver(ULONG nIndex, LONG nOSID) {
    std::lock_guard<std::mutex> guard(listLock_);
    DeviceRecord* record = RecordAt(nIndex);
    if (!record || !record->query) return 0;
    return record->query->Evaluate(nOSID);
}

ULONG CvororoCtrl::WQelGetMemorySize() {
    return MemorySizeMiB();
}

ULONG CvororoCtrl::WQelGetHardDiskSize(LONG /*HDIndex*/) {
    return HardDiskSizeMB(SystemDisk());
}

std::string CvororoCtrl::WQelGetDirectxVersion() {
    return DirectXVersion();
}

ULONG CvororoCtrl::WQelGetLogicalDriverSize(const std::string& szDriver) {
    return LogicalDriveSizeMiB(szDriver);
}

ULONG CvororoCtrl::WQelGetCpuArchitecture() {
    return CpuArchitecture();
}

ULONG CvororoCtrl::WQelGetCPUMHZ() {
    return CpuClockMHz();
}

std::string CvororoCtrl::WQelGetCPUDesc() {
    return CpuDescription();
}

ULONG CvororoCtrl::WQelGetCPUCoreCount() {
    return CpuCount();
}

bool CvororoCtrl::WQelIsSetupQel() {
    return IsDesktopClientInstalled();
}

bool CvororoCtrl::WQelRunQel(const std::string& /*Arg*/) {
    return StartDesktopClient();
}

SystemDiskBlock CvororoCtrl::SystemDisk() const {
    std::lock_guard<std::mutex> guard(listLock_);
    return systemDisk_;
}
