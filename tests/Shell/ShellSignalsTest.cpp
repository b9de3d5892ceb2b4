// The stop signals and the stop's watchdog across threads (run under ThreadSanitizer by scripts/test-threads).

#include "EngineCore/HighLevel/AI/AIScriptWatchdog.h"
#include "Shell/ShellSignals.h"

#include "support/ThreadRefusals.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// The kernel may run a stop signal's handler on any thread that does not block it: the frame loop on the
// main thread still sees the stop, and the watchdog, woken by it, follows the steps of the way out.
TEST(ShellSignalsTest, AStopSignalTakenOnAnotherThreadReachesTheMainThreadAndTheWatchdogFollowsTheSteps) {
    Shell::StopSignals signals;
    Shell::StopWatchdog watchdog;
    ASSERT_FALSE(Shell::StopSignalCame());
    std::thread worker([] { pthread_kill(pthread_self(), SIGTERM); });
    // The main thread learns of the stop only from the flag, as the frame loop does.
    for (int i = 0; i < 10000 && !Shell::StopSignalCame(); ++i) usleep(1000);
    EXPECT_TRUE(Shell::StopSignalCame());
    EXPECT_EQ(Shell::StopSignalNumber(), SIGTERM);
    watchdog.Note(Shell::StopWatchdog::kShuttingDown);
    watchdog.SetSavedByShutdown("the test's data");
    watchdog.Note(Shell::StopWatchdog::kSaved);
    worker.join();
    EXPECT_TRUE(EngineCore::AIScriptWatchdog::IsStopRequested());
    EngineCore::AIScriptWatchdog::ClearStop();
}

// One stop that the process takes as copies at once (the kernel keeps them apart once the first was delivered)
// is that stop: a SIGINT or SIGTERM raised again at once changes nothing, while one raised once the copies'
// moment has passed is the user's second signal and ends the process as its default action does. Before, the
// copy ended the process at once.
TEST(ShellSignalsDeathTest, ACopyOfAStopAtOnceChangesNothingAndASecondSignalLaterEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        EXPECT_EXIT(
            {
                Shell::StopSignals signals;
                // A raised signal's handler has run when raise returns.
                raise(signal);
                raise(signal);
                std::fprintf(stderr, "one stop by %d\n", Shell::StopSignalNumber());
                std::this_thread::sleep_for(std::chrono::milliseconds(Shell::kStopCopiesMilliseconds + 100));
                raise(signal);
                std::fprintf(stderr, "went on\n");
                std::exit(0);
            },
            ::testing::KilledBySignal(signal), "^one stop by " + std::to_string(signal) + "\n$");
    }
}

// A stop's watchdog that the system refuses a thread (no room for its stack, under a limit of the address space
// just above what the player's libraries take) ends the run as memory that runs out does: the program's one
// line, status 1. Before, its std::thread threw std::system_error, which nothing caught: std::terminate, SIGABRT.
TEST(ShellSignalsDeathTest, AWatchdogWhoseThreadTheSystemRefusesEndsTheRunWithOneLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string line = std::string(program_invocation_short_name) + ": Cannot allocate memory\n";
    EXPECT_EXIT(
        {
            const TestSupport::ThreadsRefused refused;
            Shell::StopWatchdog watchdog;
            std::fprintf(stderr, "went on\n");
        },
        ::testing::ExitedWithCode(1), "^" + line + "$");
}

}  // namespace
