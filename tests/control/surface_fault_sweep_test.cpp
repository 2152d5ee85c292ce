// Registration and creation of the control as a page does them (register the module, look up the
// program identifier, create the control, ask it once, release it, unregister), once for every
// stand-in call that a clean pass makes, with that one call failing: nothing crashes or leaks, a
// creation that reports success hands out a working control and one that fails hands out none,
// no object outlives the pass, a failed registration takes back what it wrote at once, and the
// registry ends as it began whenever the registration failed or the unregistration reported
// success. Only a failed
// unregistration may leave keys behind; those passes are counted.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "control/module.h"
#include "platform/machine/current.h"

namespace {

constexpr std::uint32_t kErrorGenFailure = 31;       // ERROR_GEN_FAILURE
constexpr std::uint32_t kEFail = 0x80004005;         // E_FAIL
constexpr std::uint32_t kEOutOfMemory = 0x8007000E;  // E_OUTOFMEMORY

struct Pass {
    HRESULT registered = E_FAIL;
    HRESULT created = E_FAIL;
    LONG ready = 0;
    HRESULT unregistered = E_FAIL;
    sim::Registry registryBefore;
    sim::Registry registryAfterRegistering;
    sim::Registry registryAfter;
    sim::CallTally calls;
};

sim::Machine PageMachine() {
    sim::Machine m;
    m.registry["HKLM\\Software\\Classes"];
    for (const char* key : {"CLSID", "Interface", "TypeLib"})
        m.registry[std::string("HKLM\\Software\\Classes\\") + key];
    return m;
}

// WQelIsReady through IDispatch; 0 when the call fails.
LONG AskReady(IDispatch* control) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(reinterpret_cast<const OLECHAR*>(u"WQelIsReady"))};
    DISPID id = 0;
    if (FAILED(control->GetIDsOfNames(IID_NULL, names, 1, 0, &id))) return 0;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    if (FAILED(control->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr)))
        return 0;
    const LONG state = result.vt == VT_I4 ? result.lVal : -1;
    VariantClear(&result);
    return state;
}

Pass RunPass(sim::Machine machine) {
    Pass pass;
    pass.registryBefore = machine.registry;
    sim::ScopedMachine scoped(std::move(machine));
    const HRESULT apartment = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    pass.registered = DllRegisterServer();
    pass.registryAfterRegistering = scoped.Snapshot().registry;
    CLSID clsid{};
    IDispatch* control = nullptr;
    pass.created =
        CLSIDFromProgID(reinterpret_cast<const OLECHAR*>(u"VORORO.vororoCtrl.1"), &clsid);
    if (SUCCEEDED(pass.created)) {
        pass.created = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                        reinterpret_cast<void**>(&control));
        EXPECT_EQ(SUCCEEDED(pass.created), control != nullptr);
    }
    if (control != nullptr) {
        pass.ready = AskReady(control);
        EXPECT_EQ(control->Release(), 0u);
    }
    pass.unregistered = DllUnregisterServer();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);  // no object of the module is left
    if (SUCCEEDED(apartment)) CoUninitialize();
    const sim::Machine after = scoped.Snapshot();
    pass.registryAfter = after.registry;
    pass.calls = after.calls;
    return pass;
}

std::uint32_t ErrorFor(const std::string& function) {
    if (function.rfind("CM_", 0) == 0) return 0x13;  // CR_FAILURE
    if (function.rfind("Sys", 0) == 0) return kEOutOfMemory;
    const bool hresult = function.rfind("Co", 0) == 0 || function.rfind("CLSID", 0) == 0 ||
                         function.find("TypeLib") != std::string::npos ||
                         function.rfind("Variant", 0) == 0;
    return hresult ? kEFail : kErrorGenFailure;
}

TEST(SurfaceFaultSweep, EachFailedCallFailsCleanly) {
    const Pass clean = RunPass(PageMachine());
    ASSERT_EQ(clean.registered, S_OK);
    ASSERT_EQ(clean.created, S_OK);
    ASSERT_EQ(clean.ready, 1);
    ASSERT_EQ(clean.unregistered, S_OK);
    ASSERT_EQ(clean.registryAfter, clean.registryBefore);

    int runs = 0, calls = 0, registrationFailed = 0, creationFailed = 0, asClean = 0, leftKeys = 0;
    for (const auto& [function, count] : clean.calls.counts) {
        calls += static_cast<int>(count);
        for (std::uint32_t call = 1; call <= count; ++call) {
            SCOPED_TRACE(function + " call " + std::to_string(call));
            sim::Machine machine = PageMachine();
            machine.faults = {{function, call, ErrorFor(function), std::nullopt}};
            const Pass pass = RunPass(std::move(machine));
            ++runs;
            if (SUCCEEDED(pass.created)) {
                EXPECT_EQ(pass.ready, 1);
            }
            if (FAILED(pass.registered)) {
                EXPECT_EQ(pass.registryAfterRegistering, pass.registryBefore);
            }
            if (FAILED(pass.registered) || SUCCEEDED(pass.unregistered)) {
                EXPECT_EQ(pass.registryAfter, pass.registryBefore);
            } else if (pass.registryAfter != pass.registryBefore) {
                ++leftKeys;
            }
            if (FAILED(pass.registered)) ++registrationFailed;
            if (FAILED(pass.created)) ++creationFailed;
            if (pass.registered == S_OK && pass.created == S_OK && pass.ready == 1 &&
                pass.unregistered == S_OK)
                ++asClean;
        }
    }
    std::printf(
        "surface sweep: %d calls of %zu functions, %d runs: %d as clean, %d with "
        "registration failed, %d with creation failed, %d with keys left after a failed "
        "unregistration\n",
        calls, clean.calls.counts.size(), runs, asClean, registrationFailed, creationFailed,
        leftKeys);
}

}  // namespace
