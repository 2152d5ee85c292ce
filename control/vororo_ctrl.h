// The control object: the census of the machine's devices and the scripting methods that start
// it and read its records. The COM dispatch layer calls these methods by the same names.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "control/device_record.h"
#include "devices/finder.h"
#include "link/driver_query.h"
#include "platform/win32.h"
#include "support/ordered_pool.h"
#include "sysfacts/system_disk.h"

// Census states reported by WQelIsReady.
enum CensusState : LONG {
    kCensusCreated = 1,
    kCensusStarting = 2,
    kCensusRunning = 3,
    kCensusFinished = 4,
    kCensusFailed = 5,
};

// Service exchanges a census or a query refresh keeps in flight at once: each waits at most one
// deadline, so a machine with up to this many devices waits for an absent service only once.
inline constexpr std::size_t kMaxExchangesInFlight = 64;

struct FoundDevice;

class CvororoCtrl {
public:
    CvororoCtrl();
    ~CvororoCtrl();
    CvororoCtrl(const CvororoCtrl&) = delete;
    CvororoCtrl& operator=(const CvororoCtrl&) = delete;

    // Start a census; true when one is running after the call.
    bool InitVorOro(LONG lOSID);
    // Tear the finder down and start a new census; true when one is running after the call.
    bool RefreshVorOro(LONG lOSID);
    LONG WQelIsReady();

    ULONG WQelGetDeviceCount();
    std::string WQeLGetDeviceDesc(ULONG devIndex);
    std::string WQelGetLocalDrvVersion(ULONG devIndex);
    std::string WQelGetLocalDrvDate(ULONG devIndex);
    std::string WQelGetQueryDrvDate(ULONG devIndex);
    std::string WQelGetQueryDrvVersion(ULONG devIndex);
    ULONGLONG WQelGetQueryDrvSize(ULONG devIndex);
    LONG WQelGetLocalDrvStatus(ULONG devIndex);
    LONG WQelGetDeviceType(ULONG devIndex);
    bool WQelRefreshQueryDrv(LONG nOSID);
    LONG WQelEvaluteDriver(ULONG nIndex, LONG nOSID);

    // Machine facts; HDIndex is not used.
    ULONG WQelGetMemorySize();
    ULONG WQelGetHardDiskSize(LONG HDIndex);
    std::string WQelGetDirectxVersion();
    ULONG WQelGetLogicalDriverSize(const std::string& szDriver);
    ULONG WQelGetCpuArchitecture();
    ULONG WQelGetCPUMHZ();
    std::string WQelGetCPUDesc();
    ULONG WQelGetCPUCoreCount();

    // The desktop client; Arg is not used, the client starts without arguments.
    bool WQelIsSetupQel();
    bool WQelRunQel(const std::string& Arg);

    // The system disk's identification block as the last census read it.
    SystemDiskBlock SystemDisk() const;

private:
    bool StartWorker();
    void JoinWorker();
    // Waits for the worker, then releases the finder and the link's shared socket.
    void TearDownCensus();
    void RunCensus();
    // Reads the category's devices in order and hands each one's service work to `pool`; the
    // record joins the list, and its log lines the log, in device order.
    void CollectCategory(int category, support::OrderedPool& pool);
    std::shared_ptr<FoundDevice> ReadRecord(CPCDeviceClassSet& set, int index, int category,
                                            char* buffer);
    void QueryService(FoundDevice& device);
    void AppendRecord(FoundDevice& device);
    void ClearDevices();
    // The record at a scripting index, or null; call with listLock_ held.
    DeviceRecord* RecordAt(ULONG index);

    // Census members, in their documented order.
    DeviceRecordList devices_;
    std::atomic<LONG> state_{kCensusCreated};
    std::atomic<bool> finderReady_{false};
    CPCDeviceInterface deviceInterface_;
    SystemDiskBlock systemDisk_{};
    ServiceLink link_;
    std::atomic<LONG> osId_{0};

    // The page may read the list and the records while the worker appends to it.
    mutable std::mutex listLock_;
    std::thread worker_;
    // Set by the destructor so that a running census stops at the next device.
    std::atomic<bool> stopping_{false};
};
