#include "EngineCore/LowLevel/Core/Log.h"

#include "support/FakeClock.h"
#include "support/FileReports.h"
#include "support/RefusalsInTurn.h"
#include "support/WriteFaults.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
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
        Log::ForgetRepeats();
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
    // Every output anew, for one case of a table: the callbacks set, no deliveries, an empty file, and
    // no repeated lines remembered.
    void RestartOutputs() {
        Log::ForgetRepeats();
        m_deliveries.clear();
        SetAllCallbacks();
        std::fclose(m_file);
        m_file = std::fopen(m_path.c_str(), "w");
        Log::SetFile(m_file);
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

// The log takes no block of the engine's heap: with every block refused (the heap run out), each line, its
// count of repeats and its file's closing line reach the file and the callbacks whole, and the log asks for
// nothing (so a line that says memory ran out is never lost to it).
TEST_F(LogTest, LinesAskForNoMemoryAndStayWholeWhenNoneIsLeft) {
    FakeClock clock(FakeClock::LocalTime(2026, 3, 4, 5, 6, 7));
    Log::SetFileCap(1024);
    Log::SetFile(m_file);
    SetAllCallbacks();
    const uint32_t asked = TestSupport::WithHeapRefusal(1, true, [] {
        Log::ErrorF(1, "Not enough memory to allocate buffer (%u bytes requested)", 4096u);
        for (int i = 0; i < 12; ++i) Log::Warning(2, "the same warning");
        Log::WriteRepeatCounts();
        for (int i = 0; i < 40; ++i) Log::MessageF(3, "line %d of a log that reaches its cap", i);
    });
    EXPECT_EQ(asked, 0u);
    const std::string text = Flushed();
    EXPECT_EQ(text.rfind("[02/04 05:06:07] !!! Not enough memory to allocate buffer (4096 bytes requested)\n", 0), 0u);
    EXPECT_NE(text.find("XXX Repeated 9 more times, not shown: the same warning\n"), std::string::npos) << text;
    EXPECT_NE(text.find("XXX The log file is cut here"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(m_deliveries.size(), 1u + 3u + 1u + 40u + 1u);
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
    // Each line differs from the others, so that none is held back as a repeat.
    auto text = [](size_t i) {
        std::string line = "line " + std::to_string(i);
        return line + std::string(38 - line.size(), 'x');
    };
    for (int i = 0; i < 100; ++i) Log::Error(1, text(i).c_str());
    const std::string all = Flushed();
    EXPECT_LE(all.size(), 2048u);
    // As many whole lines as leave room for the closing line (200 bytes), then the closing line, last.
    const size_t kept = (2048 - 200) / 60;
    const std::string closing = "[02/04 05:06:07] XXX The log file is cut here, at byte " + std::to_string(kept * 60) +
                                ": it reached its cap of 2048 bytes, and later lines are not written to it\n";
    ASSERT_EQ(all.size(), kept * 60 + closing.size());
    for (size_t i = 0; i < kept; ++i) EXPECT_EQ(all.substr(i * 60, 60), "[02/04 05:06:07] !!! " + text(i) + "\n");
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
// The file keeps no part of the line it refused: it ends on a whole line, at the byte the report names.
// (A part stayed, and the report named where the whole lines ended: "past byte 960" for a 1,000-byte file.)
TEST_F(LogTest, AFileThatRefusesALineIsToldOnce) {
    FakeClock clock(FakeClock::LocalTime(2026, 3, 4, 5, 6, 7));
    struct Case {
        const char* name;
        std::string path;
        size_t fileSize;    // where a write stops (0: none)
        size_t lineLength;  // stamp, mark and line end included
        std::string problem;
    };
    // Lines of 60 bytes: a write that stops at byte 1000 stops inside the 17th line. Lines of 6,000 bytes,
    // longer than the C library's buffer: one that stops at byte 10,000 stops inside the second.
    const std::vector<Case> cases = {
        {"a full disk", "/dev/full", 0, 60, "the log file cannot be written past byte 0: No space left on device"},
        {"a write failing halfway", "", 1000, 60, "the log file cannot be written past byte 960: File too large"},
        {"a long line failing halfway", "", 10000, 6000,
         "the log file cannot be written past byte 6000: File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lines that differ, so that none is held back as a repeat.
        auto text = [&c](int i) { return std::string(c.lineLength - 25, 'x') + std::to_string(100 + i).substr(0, 3); };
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
        for (int i = 0; i < 100; ++i) Log::Error(1, text(i).c_str());
        Log::SetFile(nullptr);
        std::fclose(file);
        fault.reset();
        EXPECT_EQ(reports.All(), (std::vector<TestSupport::FileReports::Report>{
                                     {"/home/ann/.local/share/oru-player/OruLog.txt", c.problem, false}}));
        EXPECT_EQ(m_deliveries.size(), 100u);
        if (c.fileSize) {
            // The whole lines before the failure stay, and nothing after them.
            const std::string all = Flushed();
            const size_t kept = c.fileSize / c.lineLength * c.lineLength;
            ASSERT_EQ(all.size(), kept);
            for (size_t i = 0; i < kept / c.lineLength; ++i)
                EXPECT_EQ(all.substr(i * c.lineLength, c.lineLength),
                          "[02/04 05:06:07] !!! " + text(static_cast<int>(i)) + "\n");
        }
    }
}

// A pipe in the log file's place (a FIFO that a reader follows), written without waiting as the player opens
// it, that has no room for the whole of a long line refuses it: it takes no part of it, so what its reader
// gets ends on a whole line, and the report names the bytes the pipe took. (It took the part that fitted,
// and the report named where the whole lines ended.)
TEST_F(LogTest, APipeWithoutRoomForAWholeLineTakesNoPartOfIt) {
    FakeClock clock(FakeClock::LocalTime(2026, 3, 4, 5, 6, 7));
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_EQ(fcntl(ends[1], F_GETPIPE_SZ), 65536);
    std::FILE* file = fdopen(ends[1], "wb");
    ASSERT_NE(file, nullptr);
    TestSupport::FileReports reports;
    SetAllCallbacks();
    Log::SetFile(file, "/home/ann/.local/share/oru-player/OruLog.txt");
    // 56 lines of 1,000 bytes, then one of 10,000 bytes: the pipe has room for 9,536 bytes.
    auto text = [](int i, size_t length) { return std::string(length - 25, 'x') + std::to_string(100 + i); };
    for (int i = 0; i < 56; ++i) Log::Error(1, text(i, 1000).c_str());
    Log::Error(1, text(56, 10000).c_str());
    Log::Error(1, text(57, 1000).c_str());
    Log::SetFile(nullptr);
    std::fclose(file);
    EXPECT_EQ(reports.All(),
              (std::vector<TestSupport::FileReports::Report>{
                  {"/home/ann/.local/share/oru-player/OruLog.txt",
                   "the log file cannot be written past byte 56000: Resource temporarily unavailable", false}}));
    EXPECT_EQ(m_deliveries.size(), 58u);
    std::string all;
    char buffer[65536];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<size_t>(n));
    close(ends[0]);
    ASSERT_EQ(all.size(), 56000u);
    EXPECT_EQ(all.substr(55000), "[02/04 05:06:07] !!! " + text(55, 1000) + "\n");
}

namespace {

// The texts of a log file's lines, without their stamp; the level mark stays ("!!! text").
std::vector<std::string> FileTexts(const std::string& all) {
    std::vector<std::string> texts;
    size_t start = 0;
    for (size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
        texts.push_back(all.substr(start + 17, end - start - 17));
    return texts;
}

std::vector<std::string> Texts(const std::vector<Delivery>& deliveries) {
    std::vector<std::string> texts;
    for (const Delivery& d : deliveries) texts.push_back(d.level + ": " + d.text);
    return texts;
}

}  // namespace

// A flood of one error: three lines a second reach each output; the next line of its kind after the second
// first says how many were held back, in its level and category, on every output.
TEST_F(LogTest, AnErrorOrWarningRepeatedWithinASecondIsShownThreeTimesThenCounted) {
    struct Case {
        const char* what;
        void (*write)(int, const char*);
        const char* level;
        const char* mark;
    };
    const Case cases[] = {
        {"error", Log::Error, "error", "!!!"},
        {"warning", Log::Warning, "warning", "XXX"},
    };
    const std::string text = "Malformed AI message record dropped";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock(FakeClock::LocalTime(2026, 3, 4, 5, 6, 7));
        RestartOutputs();
        for (int i = 0; i < 100000; ++i) c.write(116, text.c_str());
        const std::string line = std::string(c.level) + ": " + text;
        EXPECT_EQ(Texts(m_deliveries), std::vector<std::string>(3, line));
        const std::string fileLine = std::string(c.mark) + " " + text;
        EXPECT_EQ(FileTexts(Flushed()), std::vector<std::string>(3, fileLine));

        // Still within the second: counted. A second after the window opened: the count, then the line.
        clock.AdvanceNanoseconds(999999999ull);
        c.write(116, text.c_str());
        EXPECT_EQ(m_deliveries.size(), 3u);
        clock.AdvanceNanoseconds(1);
        c.write(116, text.c_str());
        const std::string count = "Repeated 99998 more times, not shown: " + text;
        std::vector<std::string> expected(3, line);
        expected.push_back(std::string(c.level) + ": " + count);
        expected.push_back(line);
        EXPECT_EQ(Texts(m_deliveries), expected);
        ASSERT_EQ(m_deliveries.size(), 5u);
        EXPECT_EQ(m_deliveries[3].category, 116);
        std::vector<std::string> expectedFile(3, fileLine);
        expectedFile.push_back(std::string(c.mark) + " " + count);
        expectedFile.push_back(fileLine);
        EXPECT_EQ(FileTexts(Flushed()), expectedFile);
        Log::SetFile(nullptr);
    }
}

// Only identical lines are held back: another text, category or level is another kind, and messages are
// written as they come.
TEST_F(LogTest, LinesThatDifferAreNeverHeldBackAsRepeats) {
    FakeClock clock(FakeClock::LocalTime(2026, 3, 4, 5, 6, 7));
    SetAllCallbacks();
    for (int i = 0; i < 500; ++i) Log::ErrorF(5, "Cannot open file %d", i);
    for (int i = 0; i < 3; ++i) {
        Log::Error(1, "same");
        Log::Error(2, "same");
        Log::Warning(1, "same");
    }
    for (int i = 0; i < 50; ++i) Log::Message(1, "same");
    size_t errors = 0, warnings = 0, messages = 0;
    for (const Delivery& d : m_deliveries) {
        errors += d.level == "error";
        warnings += d.level == "warning";
        messages += d.level == "message";
        EXPECT_EQ(d.text.find("Repeated"), std::string::npos) << d.text;
    }
    EXPECT_EQ(errors, 506u);
    EXPECT_EQ(warnings, 3u);
    EXPECT_EQ(messages, 50u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(m_deliveries[i].text, "Cannot open file " + std::to_string(i));
}

// A count is told without waiting for its own kind: by the next line of any kind once the second is over,
// and before an output changes (the run's end sets the file to null), on the outputs it was counted for.
TEST_F(LogTest, CountsAreToldByTheNextLineOfAnyKindAndBeforeAnOutputChanges) {
    FakeClock clock(FakeClock::LocalTime(2026, 3, 4, 5, 6, 7));
    SetAllCallbacks();
    Log::SetFile(m_file);
    for (int i = 0; i < 10; ++i) Log::Warning(7, "flood");
    clock.AdvanceNanoseconds(1500000000ull);
    Log::Message(1, "later");
    Log::Error(1, "other");
    EXPECT_EQ(Texts(m_deliveries), (std::vector<std::string>{"warning: flood", "warning: flood", "warning: flood",
                                                             "warning: Repeated 7 more times, not shown: flood",
                                                             "message: later", "error: other"}));
    m_deliveries.clear();
    for (int i = 0; i < 5; ++i) Log::Error(3, "again");
    Log::SetFile(nullptr);
    EXPECT_EQ(Texts(m_deliveries), (std::vector<std::string>{"error: again", "error: again", "error: again",
                                                             "error: Repeated 2 more times, not shown: again"}));
    EXPECT_EQ(FileTexts(Flushed()).back(), "!!! Repeated 2 more times, not shown: again");
    // Told once: nothing is left to tell.
    Log::WriteRepeatCounts();
    EXPECT_EQ(m_deliveries.size(), 4u);
}

// Worker threads log too: a flood from several of them stays within three lines and one count.
TEST_F(LogTest, AFloodFromSeveralThreadsIsCountedWhole) {
    FakeClock clock(FakeClock::LocalTime(2026, 1, 1, 0, 0, 0));
    Log::SetFile(m_file);
    constexpr int kThreads = 4;
    constexpr int kLines = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < kLines; ++i) Log::Error(116, "Binary output queue full");
        });
    for (std::thread& thread : threads) thread.join();
    Log::WriteRepeatCounts();
    EXPECT_EQ(FileTexts(Flushed()),
              (std::vector<std::string>{"!!! Binary output queue full", "!!! Binary output queue full",
                                        "!!! Binary output queue full",
                                        "!!! Repeated 19997 more times, not shown: Binary output queue full"}));
}

// Numbered lines: a flood of one kind with ever-new numbers writes its first line, counts the rest of the
// second whatever their numbers, and tells the count in the kind's own words, in its level and category,
// on every output. Another kind, or a line whose text is the format, is counted apart.
TEST_F(LogTest, NumberedLinesAreCountedByKindWhateverTheirNumbers) {
    struct Case {
        const char* what;
        void (*write)(int, const char*, const char*, ...);
        const char* level;
        const char* mark;
    };
    const Case cases[] = {
        {"error", Log::NumberedErrorF, "error", "!!!"},
        {"message", Log::NumberedMessageF, "message", "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock(FakeClock::LocalTime(2026, 3, 4, 5, 6, 7));
        RestartOutputs();
        for (int i = 0; i < 1000; ++i) c.write(116, "Skipped %u more frames", "Frame of %d bytes skipped", i);
        c.write(117, "%u more in 117", "Frame of %d bytes skipped", 5);
        Log::Error(116, "Frame of %d bytes skipped");
        clock.AdvanceNanoseconds(999999999ull);
        c.write(116, "Skipped %u more frames", "Frame of %d bytes skipped", 1000);
        clock.AdvanceNanoseconds(1);
        c.write(116, "Skipped %u more frames", "Frame of %d bytes skipped", 1001);
        const std::string level = std::string(c.level) + ": ";
        EXPECT_EQ(Texts(m_deliveries),
                  (std::vector<std::string>{level + "Frame of 0 bytes skipped", level + "Frame of 5 bytes skipped",
                                            "error: Frame of %d bytes skipped", level + "Skipped 1000 more frames",
                                            level + "Frame of 1001 bytes skipped"}));
        ASSERT_EQ(m_deliveries.size(), 5u);
        EXPECT_EQ(m_deliveries[3].category, 116);
        const std::string mark = std::string(c.mark) + " ";
        EXPECT_EQ(FileTexts(Flushed()),
                  (std::vector<std::string>{mark + "Frame of 0 bytes skipped", mark + "Frame of 5 bytes skipped",
                                            "!!! Frame of %d bytes skipped", mark + "Skipped 1000 more frames",
                                            mark + "Frame of 1001 bytes skipped"}));
        Log::SetFile(nullptr);
    }
}
