#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/machine/current.h"
#include "platform/standin/registry_internal.h"
#include "platform/win32.h"
#include "tests/fixtures/machine.h"

namespace {

const std::string kDisplayKeyPath =
    fixtures::kClassKeyRoot + fixtures::DriverKey(fixtures::setup_class::kDisplay, 0);
const char* const kDisplayKey = kDisplayKeyPath.c_str();

sim::Machine RegistryMachine() {
    sim::Machine m;
    m.registry[kDisplayKey] = {
        {"DriverDesc", sim::RegistryValue::String("Intel(R) HD Graphics 4000")},
        {"DriverVersion", sim::RegistryValue::String("9.17.10.4229")},
        {"InstallPath", sim::RegistryValue::String("%SystemRoot%\\inf", REG_EXPAND_SZ)},
        {"Features", sim::RegistryValue::Dword(2600)},
        {"HardwareIds", sim::RegistryValue::MultiString({"PCI\\VEN_8086", "PCI\\CC_0300"})},
        {"Signature", sim::RegistryValue::Binary({0x00, 0xff, 0x10})},
    };
    m.registry["HKCU\\Software\\Vendor\\Client"] = {
        {"", sim::RegistryValue::String("default text")},
        {"Path", sim::RegistryValue::String("C:\\Program Files\\Client\\client.exe")},
    };
    m.registry["HKLM\\Software\\Classes\\VORORO.Thing\\CLSID"] = {};
    return m;
}

// Owns a key for one test, so failed assertions never leak handles.
class Key {
public:
    Key() = default;
    ~Key() {
        if (key_) RegCloseKey(key_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY* out() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

std::vector<BYTE> Bytes(const std::string& text) {
    std::vector<BYTE> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

TEST(Registry, KeysOpenCaseInsensitivelyAndThroughIntermediateLevels) {
    sim::ScopedMachine scope(RegistryMachine());
    struct Case {
        HKEY root;
        const char* subKey;
        LONG expected;
    };
    const Case cases[] = {
        {HKEY_LOCAL_MACHINE, kDisplayKey + 5, ERROR_SUCCESS},
        {HKEY_LOCAL_MACHINE,
         "system\\currentcontrolset\\control\\class\\{4d36e968-e325-11ce-bfc1-08002be10318}\\0000",
         ERROR_SUCCESS},
        {HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control", ERROR_SUCCESS},  // unlisted
        {HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Contr", ERROR_FILE_NOT_FOUND},
        {HKEY_LOCAL_MACHINE, "SYSTEM\\Missing", ERROR_FILE_NOT_FOUND},
        {HKEY_LOCAL_MACHINE, "Software\\Vendor", ERROR_FILE_NOT_FOUND},  // lives under HKCU
        {HKEY_CURRENT_USER, "Software\\Vendor\\Client\\", ERROR_SUCCESS},
        {HKEY_CLASSES_ROOT, "vororo.thing\\clsid", ERROR_SUCCESS},
        {HKEY_LOCAL_MACHINE, "", ERROR_SUCCESS},
        {HKEY_CURRENT_USER, nullptr, ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
        Key key;
        EXPECT_EQ(RegOpenKeyExA(c.root, c.subKey, 0, KEY_READ, key.out()), c.expected)
            << (c.subKey ? c.subKey : "(null)");
        EXPECT_EQ(key.get() != nullptr, c.expected == ERROR_SUCCESS);
    }

    // A subkey opens relative to an opened key as well.
    Key control, classKey;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control", 0, KEY_READ,
                            control.out()),
              ERROR_SUCCESS);
    EXPECT_EQ(
        RegOpenKeyExA(control.get(),
                      ("CLASS\\" + fixtures::DriverKey(fixtures::setup_class::kDisplay, 0)).c_str(),
                      0, KEY_READ, classKey.out()),
        ERROR_SUCCESS);
}

TEST(Registry, QueryNegotiatesTheDataSize) {
    sim::ScopedMachine scope(RegistryMachine());
    Key key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDisplayKey + 5, 0, KEY_READ, key.out()),
              ERROR_SUCCESS);
    const std::string text = "Intel(R) HD Graphics 4000";
    const DWORD needed = static_cast<DWORD>(text.size() + 1);
    SetLastError(77);  // registry calls answer by return value and leave the last error alone

    DWORD type = 0, size = 0;
    EXPECT_EQ(RegQueryValueExA(key.get(), "DriverDesc", nullptr, &type, nullptr, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(size, needed);

    char small[8] = {};
    size = sizeof(small);
    EXPECT_EQ(RegQueryValueExA(key.get(), "driverdesc", nullptr, nullptr,
                               reinterpret_cast<LPBYTE>(small), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, needed);

    std::vector<char> exact(needed);
    size = needed;
    EXPECT_EQ(RegQueryValueExA(key.get(), "DriverDesc", nullptr, nullptr,
                               reinterpret_cast<LPBYTE>(exact.data()), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, needed);
    EXPECT_STREQ(exact.data(), text.c_str());

    size = 0;
    EXPECT_EQ(RegQueryValueExA(key.get(), "Missing", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetLastError(), 77u);

    // A null value name reads the key's default value.
    Key client;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vendor\\Client", 0, KEY_QUERY_VALUE,
                            client.out()),
              ERROR_SUCCESS);
    char buffer[64] = {};
    size = sizeof(buffer);
    EXPECT_EQ(RegQueryValueExA(client.get(), nullptr, nullptr, nullptr,
                               reinterpret_cast<LPBYTE>(buffer), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(buffer, "default text");

    // A key that exists only through its subkeys has no values.
    Key control;
    ASSERT_EQ(
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet", 0, KEY_READ, control.out()),
        ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(control.get(), "DriverDesc", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
}

TEST(Registry, ValuesKeepTheirTypesAndBytes) {
    sim::ScopedMachine scope(RegistryMachine());
    Key key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDisplayKey + 5, 0, KEY_READ, key.out()),
              ERROR_SUCCESS);
    struct Case {
        const char* name;
        DWORD type;
        std::vector<BYTE> bytes;
    };
    const Case cases[] = {
        {"DriverVersion", REG_SZ, Bytes("9.17.10.4229")},
        {"InstallPath", REG_EXPAND_SZ, Bytes("%SystemRoot%\\inf")},
        {"Features", REG_DWORD, {0x28, 0x0a, 0x00, 0x00}},
        {"HardwareIds", REG_MULTI_SZ,
         [] {
             auto b = Bytes("PCI\\VEN_8086");
             auto c = Bytes("PCI\\CC_0300");
             b.insert(b.end(), c.begin(), c.end());
             b.push_back(0);
             return b;
         }()},
        {"Signature", REG_BINARY, {0x00, 0xff, 0x10}},
    };
    for (const Case& c : cases) {
        DWORD type = 0;
        std::vector<BYTE> data(64);
        DWORD size = static_cast<DWORD>(data.size());
        ASSERT_EQ(RegQueryValueExA(key.get(), c.name, nullptr, &type, data.data(), &size),
                  ERROR_SUCCESS)
            << c.name;
        data.resize(size);
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(data, c.bytes) << c.name;
    }
}

TEST(Registry, CreateSetAndDeleteChangeTheMachine) {
    sim::ScopedMachine scope(RegistryMachine());
    Key created, again;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{1234}\\InprocServer32", 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, created.out(),
                              &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "software\\classes\\clsid\\{1234}", 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, again.out(), &disposition),
        ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));

    const std::string server = "C:\\vororo.ocx";
    ASSERT_EQ(RegSetValueExA(created.get(), nullptr, 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(server.c_str()),
                             static_cast<DWORD>(server.size() + 1)),
              ERROR_SUCCESS);
    const std::string model = "Apartment";
    ASSERT_EQ(RegSetValueExA(created.get(), "ThreadingModel", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(model.c_str()),
                             static_cast<DWORD>(model.size() + 1)),
              ERROR_SUCCESS);

    sim::Machine after = scope.Snapshot();
    const auto& values =
        after.registry.at("HKLM\\Software\\Classes\\CLSID\\{1234}\\InprocServer32");
    EXPECT_EQ(values.at(""), sim::RegistryValue::String(server));
    EXPECT_EQ(values.at("threadingmodel"), sim::RegistryValue::String(model));

    EXPECT_EQ(RegDeleteValueA(created.get(), "ThreadingModel"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(created.get(), "ThreadingModel"), ERROR_FILE_NOT_FOUND);

    // A key with subkeys is refused; deleted bottom-up it goes, and absent keys are reported.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\{1234}"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\{1234}\\InprocServer32"), ERROR_SUCCESS);
    Key parent;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{1234}", 0, KEY_READ, parent.out()),
              ERROR_SUCCESS);  // the parent outlives its only child
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\{1234}"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\{1234}"), ERROR_FILE_NOT_FOUND);

    // Handles to a deleted key answer that it is gone.
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(parent.get(), nullptr, nullptr, nullptr, nullptr, &size),
              ERROR_KEY_DELETED);
}

TEST(Registry, HandlesAreCheckedForValidityAndAccess) {
    sim::ScopedMachine scope(RegistryMachine());
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(std::uintptr_t{0x1234})), ERROR_INVALID_HANDLE);

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vendor\\Client", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    const BYTE one[] = {'1', 0};
    EXPECT_EQ(RegSetValueExA(key, "Path", 0, REG_SZ, one, sizeof(one)), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueA(key, "Path"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "Path", nullptr, nullptr, nullptr, &size),
              ERROR_INVALID_HANDLE);
}

TEST(Registry, OpenKeyByPathOpensExistingKeysOnly) {
    sim::ScopedMachine scope(RegistryMachine());
    HKEY key = nullptr;
    ASSERT_EQ(standin::OpenKeyByPath("hklm\\system\\currentcontrolset\\control\\class\\"
                                     "{4d36e968-e325-11ce-bfc1-08002be10318}\\0000",
                                     KEY_READ, &key),
              ERROR_SUCCESS);
    char text[32] = {};
    DWORD size = sizeof(text);
    EXPECT_EQ(RegQueryValueExA(key, "DriverVersion", nullptr, nullptr,
                               reinterpret_cast<LPBYTE>(text), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(text, "9.17.10.4229");
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(standin::OpenKeyByPath("HKLM\\SYSTEM\\Nothing", KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
}

TEST(Registry, EnumKeyListsDirectSubkeysInOrder) {
    sim::Machine m;
    m.registry["HKLM\\Software\\Root\\beta\\deep"] = {};
    m.registry["HKLM\\Software\\Root\\Alpha"] = {};
    m.registry["HKLM\\Software\\Root\\BETA"] = {};
    m.registry["HKLM\\Software\\Root\\gamma delta"] = {};
    sim::ScopedMachine scope(m);
    Key root;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Root", 0, KEY_READ, root.out()),
              ERROR_SUCCESS);
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        char name[64];
        DWORD length = sizeof(name);
        LONG status =
            RegEnumKeyExA(root.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(status, ERROR_SUCCESS);
        EXPECT_EQ(length, std::string(name).size());
        names.push_back(name);
    }
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "Alpha");
    EXPECT_TRUE(names[1] == "beta" || names[1] == "BETA");
    EXPECT_EQ(names[2], "gamma delta");

    char tiny[4];
    DWORD length = sizeof(tiny);
    EXPECT_EQ(RegEnumKeyExA(root.get(), 2, tiny, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
}

}  // namespace
