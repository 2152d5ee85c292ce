// resources/vororo.idl and the control's dispatch table must agree on every name, DISPID,
// parameter, type and help string. The file is in code page 936, as the library's help strings
// are read on a Chinese system.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "com/registration.h"
#include "control/vororo_dispatch.h"
#include "platform/machine/current.h"

namespace {

std::string ReadIdl() {
    std::ifstream in(std::string(VORORO_SOURCE_DIR) + "/resources/vororo.idl", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::u16string FromChinese(const std::string& bytes) {
    sim::Machine chinese;
    chinese.os.ansiCodePage = 936;
    sim::ScopedMachine scoped(chinese);
    return com::WideFromAnsi(bytes);
}

VARTYPE IdlType(const std::string& type) {
    if (type == "void") return VT_EMPTY;
    if (type == "VARIANT_BOOL") return VT_BOOL;
    if (type == "LONG" || type == "long") return VT_I4;
    if (type == "ULONG") return VT_UI4;
    if (type == "ULONGLONG") return VT_UI8;
    if (type == "BSTR") return VT_BSTR;
    ADD_FAILURE() << "unknown IDL type " << type;
    return VT_ERROR;
}

struct IdlMember {
    com::MemberInfo info;
    std::string help;  // code page 936 bytes
};

// The members of one dispinterface, in the order the file lists them.
std::vector<IdlMember> Members(const std::string& idl, const std::string& interfaceName) {
    const std::size_t start = idl.find("dispinterface " + interfaceName + "\n");
    EXPECT_NE(start, std::string::npos) << interfaceName;
    const std::string body = idl.substr(start, idl.find("};", start) - start);
    static const std::regex member(
        R"re(\[id\((-?\d+)\)(?:, helpstring\("([^"]*)"\))?\] (\w+) (\w+)\(([^)]*)\);)re");
    static const std::regex param(R"((\w+) (\w+))");
    std::vector<IdlMember> members;
    for (std::sregex_iterator it(body.begin(), body.end(), member), end; it != end; ++it) {
        IdlMember m;
        m.info.id = std::stoi((*it)[1]);
        m.help = (*it)[2];
        m.info.result = IdlType((*it)[3]);
        static std::deque<std::string> names;  // keeps the names the infos point to
        names.push_back((*it)[4]);
        m.info.name = names.back().c_str();
        const std::string params = (*it)[5];
        for (std::sregex_iterator p(params.begin(), params.end(), param); p != end; ++p) {
            names.push_back((*p)[2]);
            m.info.params[m.info.paramCount++] = {names.back().c_str(), IdlType((*p)[1])};
        }
        members.push_back(m);
    }
    return members;
}

void ExpectSame(const com::MemberInfo& idl, const com::MemberInfo& table) {
    EXPECT_EQ(idl.id, table.id) << table.name;
    EXPECT_STREQ(idl.name, table.name);
    EXPECT_EQ(idl.result, table.result) << table.name;
    ASSERT_EQ(idl.paramCount, table.paramCount) << table.name;
    for (std::size_t i = 0; i < table.paramCount; ++i) {
        EXPECT_STREQ(idl.params[i].name, table.params[i].name) << table.name;
        EXPECT_EQ(idl.params[i].type, table.params[i].type) << table.name;
    }
}

std::string Quoted(const std::string& idl, const std::string& before) {
    const std::size_t at = idl.find(before);
    EXPECT_NE(at, std::string::npos) << before;
    const std::size_t open = idl.find("helpstring(\"", at) + 12;
    return idl.substr(open, idl.find('"', open) - open);
}

TEST(IdlTest, TypeLibraryDescriptionMatchesTheDispatchTable) {
    const std::string idl = ReadIdl();
    ASSERT_FALSE(idl.empty());

    const auto methods = Members(idl, vororo::kDispatchName);
    ASSERT_EQ(methods.size(), std::size(vororo::kMethods));
    for (std::size_t i = 0; i < methods.size(); ++i) {
        ExpectSame(methods[i].info, vororo::kMethods[i].info);
        EXPECT_EQ(FromChinese(methods[i].help), com::MethodHelp(vororo::kMethods[i].info.name));
    }
    const auto events = Members(idl, vororo::kEventsName);
    ASSERT_EQ(events.size(), std::size(vororo::kEvents));
    for (std::size_t i = 0; i < events.size(); ++i) ExpectSame(events[i].info, vororo::kEvents[i]);

    EXPECT_NE(idl.find("library " + std::string(vororo::kLibraryName) + "\n"), std::string::npos);
    EXPECT_NE(idl.find("coclass " + std::string(vororo::kClassName) + "\n"), std::string::npos);
    EXPECT_NE(idl.find("helpfile(\"" + std::string(vororo::kHelpFile) + "\")"), std::string::npos);
    // Each help string stands in the attribute block right before its declaration.
    EXPECT_EQ(FromChinese(Quoted(idl, "[ uuid(6B1F3C52")), vororo::kLibraryHelp);
    EXPECT_EQ(FromChinese(Quoted(idl, "[ uuid(A3D5E817")), vororo::kDispatchHelp);
    EXPECT_EQ(FromChinese(Quoted(idl, "[ uuid(A3D5E818")), vororo::kEventsHelp);
    EXPECT_EQ(FromChinese(Quoted(idl, "[ uuid(F2C8A41D")), vororo::kClassHelp);
    for (const auto& [uuid, guid] :
         {std::pair{"6B1F3C52-8E4A-4D27-9C61-2A5E7B90D413", &LIBID_vororoLib},
          std::pair{"A3D5E817-2C49-4F6B-B08E-5D17C3F2A946", &DIID_Dvororo},
          std::pair{"A3D5E818-2C49-4F6B-B08E-5D17C3F2A946", &DIID_DvororoEvents},
          std::pair{"F2C8A41D-7B3E-4A95-8D62-1E9B0C57F3A8", &CLSID_vororo}}) {
        EXPECT_NE(idl.find(std::string("uuid(") + uuid + ")"), std::string::npos);
        EXPECT_EQ(com::GuidString(*guid), std::string("{") + uuid + "}");
    }
}

}  // namespace
