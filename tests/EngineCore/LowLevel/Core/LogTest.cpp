#include "EngineCore/LowLevel/Core/Log.h"

#include "support/FakeClock.h"
#include "support/FileReports.h"
#include "support/WriteFaults.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace EngineCore;
using TestSupport::FakeClock;

namespace {

struct Delivery {
    std::string level;
    int category;
    std::string text;
    std::string fileAtCallback;  // what the log file held when the callback ran
};

std::vector<Delivery>* g_deliveries = nullptr;
std::FILE* g_readBack = nullptr;

std::string ReadAll(std::FILE* file) {
    std::string text;
    std::rewind(file);
    char chunk[512];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) text.append(chunk, got);
    return text;
}

void Record(const char* level, int category, const char* text) {
    if (g_deliveries) g_deliveries->push_back({level, category, text, g_readBack ? ReadAll(g_readBack) : ""});
}
void OnError(int category, const char* text) { Record("error", category, text); }
void OnMessage(int category, const char* text) { Record("message", category, text); }
void OnWarning(int category, const char* text) { Record("warning", category, text); }

// A log file at a real path, with a second stream on it that sees only what the log has flushed.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        char path[] = "/tmp/logtestXXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        m_path = path;
        m_file = std::fopen(path, "w");
        m_readBack = std::fopen(path, "r");
        ASSERT_NE(m_file, nullptr);
        ASSERT_NE(m_readBack, nullptr);
        g_deliveries = &m_deliveries;
    }
    void TearDown() override {
        Log::SetFile(nullptr);
        Log::SetFileCap(Log::kDefaultFileCap);
        Log::SetErrorCallback(nullptr);
        Log::SetMessageCallback(nullptr);
        Log::SetWarningCallback(nullptr);
        g_deliveries = nullptr;
        g_readBack = nullptr;
        if (m_file) std::fclose(m_file);
        if (m_readBack) std::fclose(m_readBack);
        std::remove(m_path.c_str());
    }
    void SetAllCallbacks() {
        Log::SetErrorCallback(OnError);
        Log::SetMessageCallback(OnMessage);
        Log::SetWarningCallback(OnWarning);
    }
    // What reached the file so far, seen through the second stream.
    std::string Flushed() { return ReadAll(m_readBack); }

    std::string m_path;
    std::FILE* m_file = nullptr;
    std::FILE* m_readBack = nullptr;
    std::vector<Delivery> m_deliveries;
};

}  // namespace

TEST_F(LogTest, LineFormatPerLevelWithTheMonthCountedFromZero) {
    struct Case {
        int month, day, hour, minute, second;  // month counted from 1
        void (*write)(int, const char*);
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {1, 5, 7, 8, 9, Log::Message, "hello", "[00/05 07:08:09] ... hello\n"},
        {5, 23, 9, 5, 7, Log::Error, "broken", "[04/23 09:05:07] !!! broken\n"},
        {12, 31, 23, 59, 58, Log::Warning, "late", "[11/31 23:59:58] XXX late\n"},
        {10, 1, 0, 0, 0, Log::Message, "", "[09/01 00:00:00] ... \n"},
    };
    FakeClock clock;
    Log::SetFile(m_file);
    std::string expected;
    for (const Case& c : cases) {
        clock.SetWallTime(FakeClock::LocalTime(2026, c.month, c.day, c.hour, c.minute, c.second));
        c.write(3, c.text);
        expected += c.expected;
        // Every line is in the file at once, without anyone flushing the log's stream.
        EXPECT_EQ(Flushed(), expected) << c.expected;
    }
}

TEST_F(LogTest, CallbackOfTheLevelGetsTheBareTextBeforeTheFileLine) {
    FakeClock clock(FakeClock::LocalTime(2026, 1, 5, 7, 8, 9));
    g_readBack = m_readBack;
    Log::SetFile(m_file);
    SetAllCallbacks();
    Log::Error(5, "first");
    Log::Message(116, "second");
    Log::Warning(102, "third");
    ASSERT_EQ(m_deliveries.size(), 3u);
    const char* levels[] = {"error", "message", "warning"};
    const int categories[] = {5, 116, 102};
    const char* texts[] = {"first", "second", "third"};
    const char* fileBefore[] = {"", "[00/05 07:08:09] !!! first\n",
                                "[00/05 07:08:09] !!! first\n[00/05 07:08:09] ... second\n"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(m_deliveries[i].level, levels[i]);
        EXPECT_EQ(m_deliveries[i].category, categories[i]);
        EXPECT_EQ(m_deliveries[i].text, texts[i]);
        EXPECT_EQ(m_deliveries[i].fileAtCallback, fileBefore[i]);
    }
}

TEST_F(LogTest, WithoutAFileNoTimeIsRead) {
    FakeClock clock(FakeClock::LocalTime(2026, 1, 5, 7, 8, 9));
    Log::Message(0, "dropped");  // neither file nor callback: nothing at all
    EXPECT_TRUE(m_deliveries.empty());
    SetAllCallbacks();
    Log::Warning(1, "callback only");
    ASSERT_EQ(m_deliveries.size(), 1u);
    EXPECT_EQ(m_deliveries[0].text, "callback only");
    EXPECT_EQ(clock.WallTimeReads(), 0u);
    EXPECT_EQ(Flushed(), "");
}

TEST_F(LogTest, SettingTheFileToNullStopsFileOutput) {
    FakeClock clock(FakeClock::LocalTime(2026, 2, 1, 0, 0, 0));
    Log::SetFile(m_file);
    Log::Message(0, "kept");
    Log::SetFile(nullptr);
    Log::Message(0, "not kept");
    EXPECT_EQ(Flushed(), "[01/01 00:00:00] ... kept\n");
}

TEST_F(LogTest, FormattedFormsDeliverWhatThePlainFormsWould) {
    FakeClock clock(FakeClock::LocalTime(2026, 3, 4, 5, 6, 7));
    Log::SetFile(m_file);
    SetAllCallbacks();
    Log::ErrorF(1, "Created player %d", 42);
    Log::MessageF(2, "%s=%.2f", "ratio", 0.5);
    Log::WarningF(3, "%x", 255u);
    ASSERT_EQ(m_deliveries.size(), 3u);
    EXPECT_EQ(m_deliveries[0].text, "Created player 42");
    EXPECT_EQ(m_deliveries[1].text, "ratio=0.50");
    EXPECT_EQ(m_deliveries[2].text, "ff");
    EXPECT_EQ(Flushed(),
              "[02/04 05:06:07] !!! Created player 42\n"
              "[02/04 05:06:07] ... ratio=0.50\n"
              "[02/04 05:06:07] XXX ff\n");
}

TEST_F(LogTest, FormattedTextLongerThanTheBufferIsCutToFit) {
    SetAllCallbacks();
    const std::string longText(5000, 'x');
    Log::MessageF(0, "%s", longText.c_str());
    ASSERT_EQ(m_deliveries.size(), 1u);
    EXPECT_EQ(m_deliveries[0].text, std::string(Log::kFormatBufferSize - 1, 'x'));
}

TEST_F(LogTest, TimeThatLocalTimeCannotExpressStampsZeros) {
    FakeClock clock(std::numeric_limits<int64_t>::max());
    Log::SetFile(m_file);
    Log::Error(0, "still written");
    EXPECT_EQ(Flushed(), "[00/00 00:00:00] !!! still written\n");
}

TEST_F(LogTest, LinesFromSeveralThreadsStayWhole) {
    FakeClock clock(FakeClock::LocalTime(2026, 1, 1, 0, 0, 0));
    Log::SetFile(m_file);
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) Log::MessageF(1, "thread %d line %d", t, i);
        });
    for (std::thread& thread : threads) thread.join();
    const std::string all = Flushed();
    size_t lines = 0;
    size_t start = 0;
    for (size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1, ++lines)
        ASSERT_EQ(all.compare(start, 21, "[00/01 00:00:00] ... "), 0) << all.substr(start, end - start);
    EXPECT_EQ(start, all.size());
    EXPECT_EQ(lines, size_t{kThreads * kLines});
}

TEST(LogCategories, ResetRegisterAndClear) {
    Log::ResetCategories();
    EXPECT_STREQ(Log::GetCategoryName(0), "None");
    for (uint32_t i = 1; i < 256; ++i) ASSERT_EQ(Log::GetCategoryName(i), nullptr) << i;

    Log::RegisterCategory(116, "Network");
    Log::RegisterCategory(116, "Other");  // the first registration wins
    Log::RegisterCategory(0, "Zero");
    Log::RegisterCategory(256, "Outside");  // beyond the table: ignored
    EXPECT_STREQ(Log::GetCategoryName(116), "Network");
    EXPECT_STREQ(Log::GetCategoryName(0), "None");
    EXPECT_EQ(Log::GetCategoryName(256), nullptr);

    Log::ClearCategories();
    for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(Log::GetCategoryName(i), nullptr) << i;
    Log::RegisterCategory(116, "Network again");
    EXPECT_STREQ(Log::GetCategoryName(116), "Network again");
    Log::ClearCategories();
}

TEST_F(LogTest, TheFileStopsAtItsCapWithALastLineSayingWhereItWasCut) {
    FakeClock clock(FakeClock::LocalTime(2026, 3, 4, 5, 6, 7));
    SetAllCallbacks();
    Log::SetFileCap(2048);
    Log::SetFile(m_file);
    // Lines of 60 bytes: "[02/04 05:06:07] " (17), the level mark and a space (4), 38 characters, the end of line.
    const std::string text(38, 'x');
    for (int i = 0; i < 100; ++i) Log::Error(1, text.c_str());
    const std::string all = Flushed();
    EXPECT_LE(all.size(), 2048u);
    // As many whole lines as leave room for the closing line (200 bytes), then the closing line, last.
    const size_t kept = (2048 - 200) / 60;
    const std::string closing = "[02/04 05:06:07] XXX The log file is cut here, at byte " + std::to_string(kept * 60) +
                                ": it reached its cap of 2048 bytes, and later lines are not written to it\n";
    ASSERT_EQ(all.size(), kept * 60 + closing.size());
    for (size_t i = 0; i < kept; ++i) EXPECT_EQ(all.substr(i * 60, 60), "[02/04 05:06:07] !!! " + text + "\n");
    EXPECT_EQ(all.substr(kept * 60), closing);
    // The console still gets every line, and hears of the cut once.
    size_t errors = 0, warnings = 0;
    for (const Delivery& d : m_deliveries) {
        errors += d.level == "error";
        warnings += d.level == "warning" && d.text == closing.substr(21, closing.size() - 22);
    }
    EXPECT_EQ(errors, 100u);
    EXPECT_EQ(warnings, 1u);
    // A new file starts again from nothing.
    Log::SetFile(nullptr);
    std::fclose(m_file);
    m_file = std::fopen(m_path.c_str(), "w");
    Log::SetFile(m_file);
    Log::Message(1, "again");
    EXPECT_EQ(Flushed(), "[02/04 05:06:07] ... again\n");
}

// A file that refuses a line (a full disk, a write that stops halfway) is told to the host once, with its
// path, where it stopped and the system's reason; it takes no later line, and the callbacks get every one.
TEST_F(LogTest, AFileThatRefusesALineIsToldOnce) {
    FakeClock clock(FakeClock::LocalTime(2026, 3, 4, 5, 6, 7));
    struct Case {
        const char* name;
        std::string path;
        size_t fileSize;  // where a write stops (0: none)
        std::string problem;
    };
    // Lines of 60 bytes, as above: a write that stops at byte 1000 stops inside the 17th line.
    const std::vector<Case> cases = {
        {"a full disk", "/dev/full", 0, "the log file cannot be written past byte 0: No space left on device"},
        {"a write failing halfway", "", 1000, "the log file cannot be written past byte 960: File too large"},
    };
    const std::string text(38, 'x');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_deliveries.clear();
        const std::string path = c.path.empty() ? m_path : c.path;
        std::FILE* file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        TestSupport::FileReports reports;
        SetAllCallbacks();
        std::unique_ptr<TestSupport::WriteFault> fault;
        if (c.fileSize) {
            fault = std::make_unique<TestSupport::WriteFault>(TestSupport::WriteFault::kFailHalfway, "", c.fileSize);
            if (!fault->Active()) GTEST_SKIP() << "no file size limit here";
        }
        Log::SetFile(file, "/home/ann/.local/share/oru-player/OruLog.txt");
        for (int i = 0; i < 100; ++i) Log::Error(1, text.c_str());
        Log::SetFile(nullptr);
        std::fclose(file);
        fault.reset();
        EXPECT_EQ(reports.All(), (std::vector<TestSupport::FileReports::Report>{
                                     {"/home/ann/.local/share/oru-player/OruLog.txt", c.problem, false}}));
        EXPECT_EQ(m_deliveries.size(), 100u);
        if (c.fileSize) {
            EXPECT_EQ(Flushed().size(), c.fileSize) << "the lines before the failure stay";
        }
    }
}
