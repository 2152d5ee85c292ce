// Fuzzes IDispatch::Invoke of the control with arbitrary DISPIDs, flags and argument arrays, as a
// page's script host might send them. Invoke answers S_OK or a failure code; an argument error
// names an argument that exists; a result is a whole VARIANT; the caller's arguments come back
// untouched; nothing leaks (LeakSanitizer watches).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "control/module.h"
#include "control/vororo_dispatch.h"
#include "platform/machine/current.h"
#include "tests/fixtures/machine.h"
#include "tests/fuzz/check.h"

namespace {

// One display adapter with its driver facts, nothing that answers for the service.
sim::Machine SmallMachine() {
    sim::Machine m;
    m.devices.push_back(fixtures::DisplayAdapter(1));
    return m;
}

// The control, created once as a page creates it.
IDispatch* Control() {
    static IDispatch* const control = [] {
        static sim::ScopedMachine machine(SmallMachine());
        CHECK(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) == S_OK);
        CHECK(DllRegisterServer() == S_OK);
        CLSID clsid{};
        CHECK(CLSIDFromProgID(reinterpret_cast<const OLECHAR*>(u"VORORO.vororoCtrl.1"), &clsid) ==
              S_OK);
        IDispatch* created = nullptr;
        CHECK(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&created)) == S_OK);
        return created;
    }();
    return control;
}

// Polls WQelIsReady until no census is starting or running.
void WaitForCensusEnd(IDispatch* control) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    for (;;) {
        VARIANT state;
        VariantInit(&state);
        CHECK(control->Invoke(11, IID_NULL, 0, DISPATCH_METHOD, &none, &state, nullptr, nullptr) ==
              S_OK);
        if (state.lVal != 2 && state.lVal != 3) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint64_t Bytes8() {
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) value = value << 8 | Byte();
        return value;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

DISPID PickDispid(std::uint8_t b) {
    const std::size_t methods = std::size(vororo::kMethods);
    if (b < 200) return vororo::kMethods[b % methods].info.id;
    static constexpr DISPID kOthers[] = {0, 25, -1, -4, DISPID_PROPERTYPUT, 0x7FFFFFFF};
    return kOthers[b % std::size(kOthers)];
}

// Storage that BYREF arguments point into; the callee may write through them.
struct ByrefTargets {
    LONG l = 0;
    double d = 0;
    BSTR s = nullptr;
    VARIANT v{};
};

VARIANT MakeArgument(Input& in, ByrefTargets& targets) {
    static constexpr VARTYPE kTypes[] = {
        VT_EMPTY, VT_NULL,  VT_I2,   VT_I4,       VT_R4,      VT_R8,     VT_CY,  VT_DATE,
        VT_BSTR,  VT_ERROR, VT_BOOL, VT_I1,       VT_UI1,     VT_UI2,    VT_UI4, VT_I8,
        VT_UI8,   VT_INT,   VT_UINT, VT_DISPATCH, VT_UNKNOWN, VT_VARIANT};
    VARIANT v;
    VariantInit(&v);
    const std::uint8_t kind = in.Byte();
    const std::uint64_t bits = in.Bytes8();
    if (kind >= 240) {  // by reference
        switch (kind % 4) {
            case 0:
                v.vt = VT_I4 | VT_BYREF;
                targets.l = static_cast<LONG>(bits);
                v.plVal = &targets.l;
                break;
            case 1:
                v.vt = VT_R8 | VT_BYREF;
                std::memcpy(&targets.d, &bits, 8);
                v.pdblVal = &targets.d;
                break;
            case 2:
                v.vt = VT_BSTR | VT_BYREF;
                v.pbstrVal = &targets.s;
                break;
            default:
                v.vt = VT_VARIANT | VT_BYREF;
                v.pvarVal = &targets.v;
                break;
        }
        return v;
    }
    v.vt = kTypes[kind % std::size(kTypes)];
    if (v.vt == VT_BSTR) {
        const std::size_t length = bits % 16;
        std::vector<OLECHAR> text(length);
        for (auto& c : text) c = static_cast<OLECHAR>(in.Byte() | in.Byte() << 8);
        v.bstrVal = (bits >> 8) % 4 == 0
                        ? nullptr
                        : SysAllocStringLen(text.data(), static_cast<UINT>(length));
    } else if (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN || v.vt == VT_VARIANT) {
        v.vt = v.vt == VT_VARIANT ? VT_EMPTY : v.vt;
        v.punkVal = nullptr;
    } else {
        std::memcpy(&v.llVal, &bits, 8);
    }
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    IDispatch* control = Control();
    Input in(data, size);
    const DISPID id = PickDispid(in.Byte());
    const WORD flags = static_cast<WORD>(in.Byte() % 16);
    const UINT count = in.Byte() % 5;
    const UINT namedCount = count > 0 ? in.Byte() % 2 : 0;

    ByrefTargets targets;
    VariantInit(&targets.v);
    std::vector<VARIANT> args;
    for (UINT i = 0; i < count; ++i) args.push_back(MakeArgument(in, targets));
    std::vector<VARIANT> before = args;  // bitwise: the callee must leave the array as it was
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{args.empty() ? nullptr : args.data(), namedCount ? &named : nullptr, count,
                      namedCount};
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO exception{};
    UINT argError = 0xFFFFFFFF;
    const bool wantResult = in.Byte() % 4 != 0;
    const HRESULT hr = control->Invoke(id, IID_NULL, 0, flags, &params,
                                       wantResult ? &result : nullptr, &exception, &argError);

    CHECK(hr == S_OK || FAILED(hr));
    if (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND) CHECK(argError < count);
    // A census started by this input ends within it, so that no worker runs into the next one.
    WaitForCensusEnd(control);
    if (!args.empty())
        CHECK(std::memcmp(args.data(), before.data(), args.size() * sizeof(VARIANT)) == 0);
    if (hr == S_OK && result.vt == VT_BSTR) CHECK(result.bstrVal != nullptr);
    if (hr != S_OK) CHECK(result.vt == VT_EMPTY);

    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    CHECK(VariantClear(&result) == S_OK);
    for (VARIANT& v : args) VariantClear(&v);
    SysFreeString(targets.s);
    VariantClear(&targets.v);
    // Starting the desktop client records the process in the machine; keep that record short.
    sim::WithMachine([](sim::Machine& m) { m.launchedProcesses.clear(); });
    return 0;
}
