#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = nlohmann::ordered_json;

const std::string kHost = std::string(VORORO_BINARY_DIR) + "/host/vororo";
const std::string kSample = std::string(VORORO_SOURCE_DIR) + "/machines/sample-pc.json";

struct HostRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("vororo-host-" + std::to_string(::getpid()) + "-" + name))
        .string();
}

HostRun RunHost(const std::string& arguments) {
    const std::string out = TempPath("stdout");
    const std::string err = TempPath("stderr");
    const std::string command = kHost + " " + arguments + " >" + out + " 2>" + err + " </dev/null";
    HostRun run;
    const int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = Slurp(out);
    run.err = Slurp(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return run;
}

std::vector<std::string> Keys(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

TEST(HostTest, CensusOfTheSampleWithoutServicePrintsTheRecordsAsJson) {
    const HostRun run = RunHost("census --machine " + kSample + " --service none --format json");
    ASSERT_EQ(run.status, 0) << run.err;
    const Json out = Json::parse(run.out);
    EXPECT_THAT(Keys(out), ElementsAre("state", "devices"));
    EXPECT_EQ(out["state"], 4);
    const Json& devices = out["devices"];
    ASSERT_FALSE(devices.empty());
    long lastType = 0;
    for (size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(i);
        const Json& d = devices[i];
        EXPECT_THAT(Keys(d), ElementsAre("index", "type", "description", "status", "localVersion",
                                         "localDate", "queryVersion", "queryDate", "querySize"));
        EXPECT_EQ(d["index"], i);
        // Categories come in census order: display, network, sound, system, monitor.
        const long type = d["type"];
        EXPECT_THAT(type, ::testing::AnyOf(0, 1, 2, 3, 8));
        EXPECT_GE(type, lastType);
        lastType = type;
        EXPECT_THAT(d["localVersion"].get<std::string>(),
                    ::testing::MatchesRegex(R"([0-9]+(\.[0-9]+){3})"));
        // No service: no offers, and the size getter's "none" is all bits set.
        EXPECT_EQ(d["queryVersion"], "");
        EXPECT_EQ(d["queryDate"], "");
        EXPECT_EQ(d["querySize"].get<unsigned long long>(), 18446744073709551615ull);
    }
}

TEST(HostTest, BadMachinesAndBadUsageExitWithStatusTwoAndAMessage) {
    const std::string malformed = TempPath("malformed.json");
    std::ofstream(malformed) << R"({"devices": [{"instanceId": 7}]})";
    struct Case {
        std::string arguments;
        std::string message;
    };
    const Case cases[] = {
        {"census --machine /nonexistent/machine.json --service none", "/nonexistent/machine.json"},
        {"census --machine " + malformed + " --service none", "devices[0].instanceId"},
        {"inventory --machine /nonexistent/machine.json", "/nonexistent/machine.json"},
        {"usb --machine " + malformed, "devices[0].instanceId"},
        {"census --service 300.1.2.3", "--service"},
        {"census --format xml", "--format"},
        {"", "subcommand"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const HostRun run = RunHost(c.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_THAT(run.err, HasSubstr(c.message));
        EXPECT_EQ(run.out.find('{'), std::string::npos);
    }
    std::filesystem::remove(malformed);
}

TEST(HostTest, CensusWithTheEmbeddedServiceShowsOfferedDrivers) {
    const HostRun run = RunHost("census --machine " + kSample + " --format json");
    ASSERT_EQ(run.status, 0) << run.err;
    const Json out = Json::parse(run.out);
    int offered = 0;
    int unknown = 0;
    for (const Json& d : out["devices"]) {
        if (d["querySize"].get<unsigned long long>() == 18446744073709551615ull) {
            EXPECT_EQ(d["queryVersion"], "");
            ++unknown;
        } else {
            EXPECT_THAT(d["queryVersion"].get<std::string>(),
                        ::testing::MatchesRegex(R"([0-9]+(\.[0-9]+){3})"));
            EXPECT_THAT(d["queryDate"].get<std::string>(),
                        ::testing::MatchesRegex(R"([0-9]+-[0-9]+-[0-9]+)"));
            ++offered;
        }
    }
    EXPECT_GT(offered, 0);
}

TEST(HostTest, InventoryListsEveryCategoryInRequestOrder) {
    const HostRun run = RunHost("inventory --machine " + kSample + " --format json");
    ASSERT_EQ(run.status, 0) << run.err;
    const Json out = Json::parse(run.out);
    std::vector<int> order;
    for (const Json& c : out["categories"]) {
        order.push_back(c["category"]);
        for (const Json& d : c["devices"]) {
            EXPECT_THAT(Keys(d),
                        ElementsAre("instanceId", "description", "ids", "identity", "driver"));
            if (!d["identity"].is_null()) {
                EXPECT_THAT(Keys(d["identity"]), ElementsAre("vendor", "device", "subsystemVendor",
                                                             "subsystem", "classCode", "revision"));
            }
        }
    }
    EXPECT_THAT(order, ElementsAre(0, 1, 2, 3, 8, 4, 5, 6, 7, 9, 10, 11, 12, 13, 254));
}

TEST(HostTest, UsbListsEveryNodeWithADescriptorWhereTheSourceHasOne) {
    const HostRun run = RunHost("usb --machine " + kSample + " --format json");
    ASSERT_EQ(run.status, 0) << run.err;
    const Json out = Json::parse(run.out);
    ASSERT_FALSE(out["nodes"].empty());
    std::vector<int> products;
    for (size_t i = 0; i < out["nodes"].size(); ++i) {
        const Json& node = out["nodes"][i];
        EXPECT_EQ(node["index"], i);
        if (node["descriptor"].is_null()) continue;
        EXPECT_THAT(Keys(node["descriptor"]),
                    ElementsAre("bDeviceClass", "bDeviceSubClass", "bDeviceProtocol", "idVendor",
                                "idProduct"));
        products.push_back(node["descriptor"]["idProduct"]);
    }
    // The sample's mouse, keyboard and camera, in node order; hubs and empty ports have none.
    EXPECT_THAT(products, ElementsAre(0xC077, 0xC31C, 0x0825));
}

}  // namespace
