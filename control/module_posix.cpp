// The module on Linux is linked into the program. The first use makes it loadable, as
// "vororo.dll", through the stand-in's loader: its entry points, its string table and its
// embedded type library, which is built from the dispatch table.
#include <memory>
#include <mutex>

#include "com/text.h"
#include "control/module.h"
#include "control/vororo_dispatch.h"
#include "platform/standin/kernel_module.h"

namespace {

constexpr const char* kModulePath = "C:\\Program Files\\vororo\\vororo.dll";

std::u16string Widened(const char* ascii) {
    return std::u16string(ascii, ascii + std::char_traits<char>::length(ascii));
}

std::shared_ptr<const standin::TypeLibData> EmbeddedTypeLib() {
    auto library = std::make_shared<standin::TypeLibData>();
    library->libid = LIBID_vororoLib;
    library->major = kTypeLibMajor;
    library->minor = kTypeLibMinor;
    library->name = Widened(vororo::kLibraryName);
    library->help = vororo::kLibraryHelp;
    library->helpFile = Widened(vororo::kHelpFile);

    standin::TypeInfoData dispatch{
        DIID_Dvororo, Widened(vororo::kDispatchName), vororo::kDispatchHelp, true, {}};
    for (const auto& method : vororo::kMethods)
        dispatch.members.push_back(
            {Widened(method.info.name), method.info.id, com::MethodHelp(method.info.name)});
    standin::TypeInfoData events{
        DIID_DvororoEvents, Widened(vororo::kEventsName), vororo::kEventsHelp, true, {}};
    for (const auto& event : vororo::kEvents)
        events.members.push_back({Widened(event.name), event.id, u""});
    standin::TypeInfoData control{
        CLSID_vororo, Widened(vororo::kClassName), vororo::kClassHelp, false, {}};
    library->types = {dispatch, events, control};
    return library;
}

template <class F>
FARPROC Export(F* function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

}  // namespace

void EnsureModuleLoaded() {
    static std::once_flag linked;
    std::call_once(linked, [] {
        HMODULE module =
            standin::LinkModule(kModulePath,
                                {{"DllCanUnloadNow", Export(&DllCanUnloadNow)},
                                 {"DllGetClassObject", Export(&DllGetClassObject)},
                                 {"DllRegisterServer", Export(&DllRegisterServer)},
                                 {"DllUnregisterServer", Export(&DllUnregisterServer)}},
                                EmbeddedTypeLib());
        // The string table of resources/vororo.rc.
        standin::LinkModuleStrings(
            module, {{1, u"vororo Control"}, {2, u"vororo Property Page"}, {200, u"\u5E38\u89C4"}});
        com::ControlModule::SetInstance(module);
        TheApp().InitInstance();
    });
}
