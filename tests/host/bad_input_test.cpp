// Every way a file or an argument given to the two programs can be wrong ends in one line on
// stderr and the documented exit status: 2 for bad usage or a bad input file, 1 when the program
// cannot do its work (a service address that cannot be bound, output that cannot be written).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using ::testing::HasSubstr;

const std::string kHost = std::string(VORORO_BINARY_DIR) + "/host/vororo";
const std::string kService = std::string(VORORO_BINARY_DIR) + "/service/vororo-service";
const std::string kSample = std::string(VORORO_SOURCE_DIR) + "/machines/sample-pc.json";
const std::string kCatalog = std::string(VORORO_SOURCE_DIR) + "/service/catalog/sample.json";
const std::string kPage = std::string(VORORO_SOURCE_DIR) + "/tests/pages/arguments.js";

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class BadInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("vororo-bad-input-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        Write("empty.json", "");
        Write("array.json", "[1, 2]");
        Write("key.json", R"({"devices": [{"instanceId": 7}]})");
        Write("catalog-key.json", R"({"devices": [{"serviceId": "one"}]})");
        Write("huge-number.json", R"({"os": {"major": 1e400}})");
        Write("bad-utf8.json", "{\"devices\": [{\"instanceId\": \"\xff\xfe\"}]}");
        // Bytes that are not JSON, with line breaks and other control bytes the parser may quote.
        Write("garbage.json", std::string("\x01\n\x02\r\n{\x7f", 7));
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(Path(name), std::ios::binary) << text;
    }

    struct Run {
        int status = -1;
        std::string out;
        std::string err;
    };
    // Runs a program with a time limit, stdout to `stdoutPath` (a file of the test by default).
    Run Start(const std::string& program, const std::string& arguments,
              std::string stdoutPath = "") const {
        const std::string out = Path("stdout");
        const std::string err = Path("stderr");
        if (stdoutPath.empty()) stdoutPath = out;
        std::filesystem::remove(out);
        const std::string command = "timeout 60 " + program + " " + arguments + " >" + stdoutPath +
                                    " 2>" + err + " </dev/null";
        const int raw = std::system(command.c_str());
        Run run;
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        run.out = Slurp(out);
        run.err = Slurp(err);
        return run;
    }

    std::filesystem::path dir_;
};

TEST_F(BadInputTest, EachBadFileOrArgumentIsOneLineWithItsExitStatus) {
    struct Case {
        const std::string& program;
        std::string arguments;
        int status;
        std::string message;
        std::string stdoutPath = "";
    };
    const std::string dir = dir_.string();
    const Case cases[] = {
        // Machine descriptions, through every command that loads one.
        {kHost, "census --service none --machine /nonexistent/machine.json", 2,
         "/nonexistent/machine.json: cannot open the file"},
        {kHost, "census --service none --machine " + dir, 2, "is a directory"},
        {kHost, "inventory --machine " + dir, 2, "is a directory"},
        {kHost, "usb --machine " + dir, 2, "is a directory"},
        {kHost, "facts --machine " + dir, 2, "is a directory"},
        {kHost, "census --service none --machine " + Path("empty.json"), 2, "not valid JSON"},
        {kHost, "usb --machine " + Path("garbage.json"), 2, "not valid JSON"},
        {kHost, "inventory --machine " + Path("array.json"), 2, "expected an object"},
        {kHost, "usb --machine " + Path("key.json"), 2, "devices[0].instanceId"},
        {kHost, "facts --machine " + Path("key.json"), 2, "devices[0].instanceId"},
        {kHost, "facts --machine " + Path("huge-number.json"), 2, "number overflow"},
        {kHost, "census --service none --machine " + Path("bad-utf8.json"), 2, "UTF-8"},
        {kHost, "page " + kPage + " --service none --machine " + dir, 2, "is a directory"},
        // Arguments.
        {kHost, "", 2, "subcommand"},
        {kHost, "survey", 2, "subcommand"},
        {kHost, "census --bogus", 2, "--bogus"},
        {kHost, "census extra", 2, "extra"},
        {kHost, "census --machine", 2, "--machine"},
        {kHost, "census --service 300.1.2.3", 2, "--service"},
        {kHost, "census --service ''", 2, "--service"},
        {kHost, "census --format xml", 2, "--format"},
        {kHost, "facts --format csv", 2, "--format"},
        {kHost, "census --os 4294967296", 2, "--os"},
        {kHost, "census --os abc", 2, "--os"},
        {kHost, "census --census-timeout -1", 2, "--census-timeout"},
        {kHost, "facts --census-timeout soon", 2, "--census-timeout"},
        {kHost, "census --service none --log " + dir, 2, "cannot open the log"},
        {kHost, "census --service none --log /nonexistent/dir/log.txt", 2, "cannot open the log"},
        {kHost, "page", 2, "script"},
        {kHost, "page /nonexistent/page.js", 2, "cannot read the script"},
        {kHost, "page " + dir, 2, "cannot read the script"},
        {kHost, "page " + kPage + " --service 300.1.2.3", 2, "--service"},
        // Output that cannot be written is no success.
        {kHost, "usb --machine " + kSample, 1, "cannot write the output", "/dev/full"},
        // The service's catalog and arguments.
        {kService, "--address 127.0.0.2 --catalog /nonexistent/catalog.json", 2,
         "/nonexistent/catalog.json: cannot open the file"},
        {kService, "--address 127.0.0.2 --catalog " + dir, 2, "is a directory"},
        {kService, "--address 127.0.0.2 --catalog " + Path("empty.json"), 2, "not valid JSON"},
        {kService, "--address 127.0.0.2 --catalog " + Path("garbage.json"), 2, "not valid JSON"},
        {kService, "--address 127.0.0.2 --catalog " + Path("catalog-key.json"), 2,
         "devices[0].serviceId"},
        {kService, "--catalog " + kCatalog, 2, "--address"},
        {kService, "--address 127.0.0.2", 2, "--catalog"},
        {kService, "--address 300.0.0.1 --catalog " + kCatalog, 2, "--address"},
        {kService, "--address drivers.internal --catalog " + kCatalog, 2, "--address"},
        {kService, "--address 127.0.0.2 --catalog " + kCatalog + " --workers 0", 2, "--workers"},
        {kService, "--address 127.0.0.2 --catalog " + kCatalog + " extra", 2, "extra"},
        {kService, "--address 127.0.0.2 --catalog " + kCatalog + " --log " + dir, 2,
         "cannot open the log"},
        // An address of no local interface cannot be bound; nothing is sent anywhere.
        {kService, "--address 192.0.2.1 --catalog " + kCatalog, 1, "192.0.2.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + " " + c.arguments);
        const Run run = Start(c.program, c.arguments, c.stdoutPath);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_THAT(run.err, HasSubstr(c.message));
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
