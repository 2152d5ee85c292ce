#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/machine/current.h"
#include "platform/win32.h"

namespace {

const OLECHAR* W(const char16_t* text) {
    return reinterpret_cast<const OLECHAR*>(text);
}

// Owns a BSTR for one test.
struct Text {
    BSTR value = nullptr;
    explicit Text(const char16_t* text) : value(SysAllocString(W(text))) {}
    ~Text() { SysFreeString(value); }
};

VARIANT Real(double value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = value;
    return v;
}

VARIANT Long(LONG value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

TEST(OleStrings, BstrCarriesItsLengthAndEmbeddedNuls) {
    BSTR text = SysAllocStringLen(W(u"a\0b"), 3);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 3u);
    EXPECT_EQ(text[3], 0);
    EXPECT_EQ(reinterpret_cast<const std::uint32_t*>(text)[-1], 6u);  // the prefix counts bytes
    SysFreeString(text);
    EXPECT_EQ(SysStringLen(nullptr), 0u);

    standin::FailStringAllocations(1);
    EXPECT_EQ(SysAllocString(W(u"x")), nullptr);
    BSTR again = SysAllocString(W(u"x"));
    EXPECT_NE(again, nullptr);
    SysFreeString(again);
}

TEST(OleStrings, GuidTextsRoundTripAndRejectMalformedOnes) {
    const GUID guid = {
        0x6B1F3C52, 0x8E4A, 0x4D27, {0x9C, 0x61, 0x2A, 0x5E, 0x7B, 0x90, 0xD4, 0x13}};
    OLECHAR text[39];
    EXPECT_EQ(StringFromGUID2(guid, text, 38), 0);
    ASSERT_EQ(StringFromGUID2(guid, text, 39), 39);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(text)),
              u"{6B1F3C52-8E4A-4D27-9C61-2A5E7B90D413}");
    GUID back{};
    ASSERT_EQ(CLSIDFromString(W(u"{6b1f3c52-8e4a-4d27-9c61-2a5e7b90d413}"), &back), S_OK);
    EXPECT_TRUE(back == guid);
    for (const char16_t* bad : {u"6B1F3C52-8E4A-4D27-9C61-2A5E7B90D413",
                                u"{6B1F3C52-8E4A-4D27-9C61-2A5E7B90D41}", u"{6B1F3C52}", u""})
        EXPECT_EQ(CLSIDFromString(W(bad), &back), CO_E_CLASSSTRING);
}

struct Coercion {
    VARIANT source;
    VARTYPE type;
    HRESULT expected;
    long long value;  // the integer result, when the target is an integer type
};

TEST(OleVariant, ChangeTypeCoercesAsScriptEnginesNeed) {
    Text twelve(u" 12 ");
    Text word(u"twelve");
    LONG referenced = -7;
    VARIANT byReference;
    VariantInit(&byReference);
    byReference.vt = VT_I4 | VT_BYREF;
    byReference.plVal = &referenced;
    VARIANT text12;
    VariantInit(&text12);
    text12.vt = VT_BSTR;
    text12.bstrVal = twelve.value;
    VARIANT textWord = text12;
    textWord.bstrVal = word.value;
    VARIANT null;
    VariantInit(&null);
    null.vt = VT_NULL;
    VARIANT boolean;
    VariantInit(&boolean);
    boolean.vt = VT_BOOL;
    boolean.boolVal = VARIANT_TRUE;

    const Coercion rows[] = {
        {Real(4294967295.0), VT_UI4, S_OK, 4294967295LL},
        {Real(4294967295.0), VT_I4, DISP_E_OVERFLOW, 0},
        {Real(-1.0), VT_UI4, DISP_E_OVERFLOW, 0},
        {Real(2.5), VT_I4, S_OK, 2},  // halves round to even
        {Real(3.5), VT_I4, S_OK, 4},
        {Real(-2.5), VT_I4, S_OK, -2},
        {Long(-1), VT_UI4, DISP_E_OVERFLOW, 0},
        {Long(-1), VT_I4, S_OK, -1},
        {text12, VT_I4, S_OK, 12},
        {textWord, VT_I4, DISP_E_TYPEMISMATCH, 0},
        {byReference, VT_I4, S_OK, -7},
        {null, VT_I4, DISP_E_TYPEMISMATCH, 0},
        {boolean, VT_I4, S_OK, -1},
        {Long(5), VT_UI8, S_OK, 5},
    };
    for (const Coercion& row : rows) {
        VARIANT out;
        VariantInit(&out);
        const HRESULT hr = VariantChangeType(&out, &row.source, 0, row.type);
        EXPECT_EQ(hr, row.expected) << "row " << (&row - rows);
        if (hr != S_OK) continue;
        EXPECT_EQ(out.vt, row.type);
        const long long got = row.type == VT_UI4   ? static_cast<long long>(out.ulVal)
                              : row.type == VT_UI8 ? static_cast<long long>(out.ullVal)
                                                   : out.lVal;
        EXPECT_EQ(got, row.value) << "row " << (&row - rows);
    }
}

TEST(OleVariant, ChangeTypeMakesTextsOfNumbersAndBooleans) {
    struct Row {
        VARIANT source;
        USHORT flags;
        std::u16string text;
    };
    VARIANT boolean;
    VariantInit(&boolean);
    boolean.vt = VT_BOOL;
    boolean.boolVal = VARIANT_TRUE;
    const Row rows[] = {{Long(-42), 0, u"-42"},
                        {Real(1.5), 0, u"1.5"},
                        {boolean, 0, u"-1"},
                        {boolean, VARIANT_ALPHABOOL, u"True"}};
    for (const Row& row : rows) {
        VARIANT out;
        VariantInit(&out);
        ASSERT_EQ(VariantChangeType(&out, &row.source, row.flags, VT_BSTR), S_OK);
        EXPECT_EQ(
            std::u16string(reinterpret_cast<char16_t*>(out.bstrVal), SysStringLen(out.bstrVal)),
            row.text);
        VariantClear(&out);
    }
}

// The ANSI code page is the machine's: 1252 unless the description says otherwise.
TEST(OleCodePages, AnsiCodePageFollowsTheMachine) {
    struct Row {
        std::uint32_t codePage;
        std::string bytes;
        std::u16string text;
    };
    const Row rows[] = {
        {1252, "caf\xE9 \x80", u"caf\u00E9 \u20AC"},
        {936, "\xC9\xE8\xB1\xB8 ok", u"\u8BBE\u5907 ok"},
        {65001, "\xE8\xAE\xBE\xE5\xA4\x87 ok", u"\u8BBE\u5907 ok"},
    };
    for (const Row& row : rows) {
        sim::Machine machine;
        machine.os.ansiCodePage = row.codePage;
        sim::ScopedMachine scoped(machine);
        EXPECT_EQ(GetACP(), row.codePage);
        std::u16string wide(row.text.size(), u'\0');
        ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, row.bytes.data(),
                                      static_cast<int>(row.bytes.size()), nullptr, 0),
                  static_cast<int>(row.text.size()))
            << row.codePage;
        MultiByteToWideChar(CP_ACP, 0, row.bytes.data(), static_cast<int>(row.bytes.size()),
                            wide.data(), static_cast<int>(wide.size()));
        EXPECT_EQ(wide, row.text) << row.codePage;
        std::string back(row.bytes.size(), '\0');
        ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                      back.data(), static_cast<int>(back.size()), nullptr, nullptr),
                  static_cast<int>(row.bytes.size()));
        EXPECT_EQ(back, row.bytes) << row.codePage;
    }

    // Characters code page 1252 cannot hold become the default character, and the caller hears so.
    sim::ScopedMachine western{sim::Machine{}};
    char out[8] = {};
    BOOL defaulted = FALSE;
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, W(u"\u8BBEa"), 2, out, 8, nullptr, &defaulted), 2);
    EXPECT_STREQ(out, "?a");
    EXPECT_TRUE(defaulted);
}

TEST(OleRuntime, ClassesRootMergesTheUsersClassesOverTheMachines) {
    sim::Machine machine;
    machine.registry["HKLM\\Software\\Classes\\Thing.1\\CLSID"][""] =
        sim::RegistryValue::String("{00000000-0000-0000-0000-000000000001}");
    machine.registry["HKCU\\Software\\Classes\\Thing.1\\CLSID"][""] =
        sim::RegistryValue::String("{00000000-0000-0000-0000-000000000002}");
    machine.registry["HKLM\\Software\\Classes\\Other.1\\CLSID"][""] =
        sim::RegistryValue::String("{00000000-0000-0000-0000-000000000003}");
    sim::ScopedMachine scoped(machine);

    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(W(u"Thing.1"), &clsid), S_OK);
    EXPECT_EQ(clsid.Data1, 0u);
    EXPECT_EQ(clsid.Data4[7], 2);  // the user's registration wins
    ASSERT_EQ(CLSIDFromProgID(W(u"other.1"), &clsid), S_OK);
    EXPECT_EQ(clsid.Data4[7], 3);
    EXPECT_EQ(CLSIDFromProgID(W(u"Missing.1"), &clsid), CO_E_CLASSSTRING);

    // A new key goes among the machine's classes.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "New.1", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(scoped.Snapshot().registry.count("HKLM\\Software\\Classes\\New.1"), 1u);
}

TEST(OleRuntime, CreationNeedsAnApartmentAndARegisteredServer) {
    sim::ScopedMachine scoped{sim::Machine{}};
    const CLSID clsid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              CO_E_NOTINITIALIZED);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    CoUninitialize();
    CoUninitialize();
}

}  // namespace
