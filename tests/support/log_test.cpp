#include "support/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using support::FormatLogMessage;
using support::LogArg;

TEST(LogFormat, FollowsTheConversionRules) {
    const char* const nullText = nullptr;
    const std::string def = "def";
    struct Case {
        const char* format;
        std::vector<LogArg> args;
        std::string expected;
    };
    const Case cases[] = {
        {"IsReady %d\n", {LogArg::From(3)}, "IsReady 3\n"},
        {"%c%C", {LogArg::From('A'), LogArg::From(0x142)}, "AB"},  // the low byte only
        {"%d|%D", {LogArg::From(-5), LogArg::From(0xFFFFFFFFu)}, "-5|-1"},
        {"%x %X", {LogArg::From(0xBEEF), LogArg::From(0xBEEF)}, "beef BEEF"},
        {"%x", {LogArg::From(-1)}, "ffffffff"},
        {"%s/%S", {LogArg::From("abc"), LogArg::From(def)}, "abc/def"},
        {"[%s]", {LogArg::From(nullText)}, "[]"},
        {"%f", {LogArg::From(1.5)}, "1.500000"},
        {"%f", {LogArg::From(123456.789)}, "123456.78"},  // cut to its 10-byte buffer
        {"100%", {}, "100%"},                             // a lone '%' at the end
        {"%q%d", {LogArg::From(7)}, "%q7"},               // unknown letter takes no argument
        {"%%d", {LogArg::From(4)}, "%4"},                 // the second '%' converts
        {"%%%", {}, "%%%"},
        {"%d|%s", {}, "|"},  // missing arguments render as nothing
        {"", {}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatLogMessage(c.format, c.args), c.expected) << c.format;
}

void WINAPI FixedClock(LPSYSTEMTIME time) {
    *time = SYSTEMTIME{};
    time->wYear = 2024;
    time->wMonth = 5;
    time->wDay = 7;
    time->wDayOfWeek = 2;
    time->wHour = 9;
    time->wMinute = 3;
    time->wSecond = 0;
}

std::string Contents(FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, n);
    return text;
}

struct TempFile {
    FILE* file = std::tmpfile();
    ~TempFile() { std::fclose(file); }
};

TEST(Log, EntryIsTheTimeStampPrefixFollowedByTheMessage) {
    TempFile out;
    CBaseLog log;
    log.SetClock(&FixedClock);
    log.SetStream(out.file);
    EXPECT_EQ(log.Print("IsReady %d\n", 3), 10);
    log.Print("");
    log.Print("%s=%x\n", "flags", 0x1Fu);
    EXPECT_EQ(Contents(out.file),
              "[2024-5-7 9:3:0 6]IsReady 3\n[2024-5-7 9:3:0 6][2024-5-7 9:3:0 6]flags=1f\n");
}

TEST(Log, WritesNothingUnlessGivenAStream) {
    TempFile out;
    CBaseLog log;
    EXPECT_FALSE(log.IsEnabled());
    EXPECT_EQ(log.Print("IsReady %d\n", 3), 0);

    log.SetStream(out.file);
    log.Close();
    EXPECT_EQ(log.Print("after close\n"), 0);
    EXPECT_EQ(Contents(out.file), "");

    EXPECT_FALSE(CBaseLog::Instance()->IsEnabled());  // the process-wide log starts disabled
}

TEST(Log, InstanceIsOneObjectForEveryThread) {
    std::vector<CBaseLog*> seen(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = CBaseLog::Instance(); });
    for (auto& t : threads) t.join();
    for (CBaseLog* log : seen) EXPECT_EQ(log, CBaseLog::Instance());
}

TEST(Log, ConcurrentWritersProduceWholeEntries) {
    TempFile out;
    CBaseLog log;
    log.SetClock(&FixedClock);
    log.SetStream(out.file);
    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kLines; ++i)
                log.Print("worker %d line %d of a longer entry\n", t, i);
        });
    for (auto& t : threads) t.join();

    std::istringstream lines(Contents(out.file));
    const std::regex entry(R"(\[2024-5-7 9:3:0 6\]worker [0-3] line \d+ of a longer entry)");
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        EXPECT_TRUE(std::regex_match(line, entry)) << line;
    EXPECT_EQ(count, kThreads * kLines);
}

TEST(Log, OpenAppendsToAFile) {
    const std::string path = ::testing::TempDir() + "vororo_log_test.log";
    std::remove(path.c_str());
    CBaseLog log;
    log.SetClock(&FixedClock);
    ASSERT_TRUE(log.Open(path));
    log.Print("first\n");
    log.Close();
    ASSERT_TRUE(log.Open(path));
    log.Print("second\n");
    log.Close();
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "[2024-5-7 9:3:0 6]first\n[2024-5-7 9:3:0 6]second\n");
    std::remove(path.c_str());

    EXPECT_FALSE(log.Open(::testing::TempDir() + "no-such-dir/x.log"));
    EXPECT_FALSE(log.IsEnabled());
}

// Entries captured on one thread wait, stamped when written, until the owner writes them as one
// block; a disabled log captures nothing and an inner capture takes the entries from an outer.
TEST(Log, CaptureHoldsEntriesUntilWrittenAsOneBlock) {
    TempFile out;
    CBaseLog log;
    log.SetClock(&FixedClock);
    std::vector<std::string> held;
    {
        CBaseLog::Capture capture(&held);
        log.Print("while disabled\n");
    }
    EXPECT_TRUE(held.empty());

    log.SetStream(out.file);
    std::vector<std::string> inner;
    {
        CBaseLog::Capture capture(&held);
        EXPECT_EQ(log.Print("first %d\n", 1), 8);
        {
            CBaseLog::Capture nested(&inner);
            log.Print("inner\n");
        }
        std::thread([&log] { log.Print("other thread\n"); }).join();
        log.Print("second\n");
    }
    EXPECT_EQ(Contents(out.file), "[2024-5-7 9:3:0 6]other thread\n");
    log.WriteEntries(held);
    log.WriteEntries(inner);
    EXPECT_EQ(Contents(out.file),
              "[2024-5-7 9:3:0 6]other thread\n[2024-5-7 9:3:0 6]first 1\n"
              "[2024-5-7 9:3:0 6]second\n[2024-5-7 9:3:0 6]inner\n");
}

}  // namespace
