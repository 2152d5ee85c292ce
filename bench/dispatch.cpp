// The scripting surface's cost per call: a getter called directly on the control, through
// IDispatch::Invoke with a DISPID already known, and by name (GetIDsOfNames, then Invoke) as the
// host and the page-script engine call it; a number and a string result each. Read the cases as
// ratios to the direct call of the same run.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "control/module.h"
#include "control/vororo_ctrl.h"
#include "platform/machine/current.h"

namespace {

const OLECHAR* W(const char16_t* text) {
    return reinterpret_cast<const OLECHAR*>(text);
}

// One device and a finished census, on a registered module.
class Surface {
public:
    Surface() : machine_(OneDevice()) {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        DllRegisterServer();
        CLSID clsid{};
        CLSIDFromProgID(W(u"VORORO.vororoCtrl.1"), &clsid);
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                         reinterpret_cast<void**>(&dispatch_));
        control_ = static_cast<CvororoCtrl*>(static_cast<DvororoDispatch*>(dispatch_));
        control_->InitVorOro(0);
        while (control_->WQelIsReady() < kCensusFinished) Sleep(5);
    }
    ~Surface() {
        dispatch_->Release();
        CoUninitialize();
    }

    IDispatch* Dispatch() { return dispatch_; }
    CvororoCtrl& Control() { return *control_; }

private:
    static sim::Machine OneDevice() {
        sim::Machine m;
        sim::Device device;
        device.instanceId = "PCI\\VEN_8086&DEV_0162&SUBSYS_00000000&REV_01\\3&1&0&1";
        device.classGuid = "{4D36E968-E325-11CE-BFC1-08002BE10318}";
        device.className = "Display";
        device.description = "Intel(R) HD Graphics 4000";
        device.hardwareIds = std::vector<std::string>{"PCI\\VEN_8086&DEV_0162"};
        device.compatibleIds = std::vector<std::string>{};
        m.devices.push_back(device);
        return m;
    }

    sim::ScopedMachine machine_;
    IDispatch* dispatch_ = nullptr;
    CvororoCtrl* control_ = nullptr;
};

Surface& TheSurface() {
    static Surface surface;
    return surface;
}

void Invoke(IDispatch* dispatch, DISPID id, benchmark::State& state) {
    VARIANT index;
    VariantInit(&index);
    index.vt = VT_I4;
    index.lVal = 0;
    DISPPARAMS params{&index, nullptr, 1, 0};
    for (auto _ : state) {
        VARIANT result;
        VariantInit(&result);
        dispatch->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
        benchmark::DoNotOptimize(result.lVal);
        VariantClear(&result);
    }
}

void InvokeByName(IDispatch* dispatch, const char16_t* name, benchmark::State& state) {
    VARIANT index;
    VariantInit(&index);
    index.vt = VT_I4;
    index.lVal = 0;
    DISPPARAMS params{&index, nullptr, 1, 0};
    LPOLESTR names[] = {const_cast<LPOLESTR>(W(name))};
    for (auto _ : state) {
        DISPID id = 0;
        dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
        VARIANT result;
        VariantInit(&result);
        dispatch->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
        benchmark::DoNotOptimize(result.lVal);
        VariantClear(&result);
    }
}

void NumberDirect(benchmark::State& state) {
    CvororoCtrl& control = TheSurface().Control();
    for (auto _ : state) benchmark::DoNotOptimize(control.WQelGetDeviceType(0));
}
BENCHMARK(NumberDirect);

void NumberByDispid(benchmark::State& state) {
    Invoke(TheSurface().Dispatch(), 12, state);
}
BENCHMARK(NumberByDispid);

void NumberByName(benchmark::State& state) {
    InvokeByName(TheSurface().Dispatch(), u"WQelGetDeviceType", state);
}
BENCHMARK(NumberByName);

void TextDirect(benchmark::State& state) {
    CvororoCtrl& control = TheSurface().Control();
    for (auto _ : state) benchmark::DoNotOptimize(control.WQelGetLocalDrvVersion(0));
}
BENCHMARK(TextDirect);

void TextByDispid(benchmark::State& state) {
    Invoke(TheSurface().Dispatch(), 5, state);
}
BENCHMARK(TextByDispid);

void TextByName(benchmark::State& state) {
    InvokeByName(TheSurface().Dispatch(), u"WQelGetLocalDrvVersion", state);
}
BENCHMARK(TextByName);

}  // namespace

BENCHMARK_MAIN();
