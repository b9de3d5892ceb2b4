// The stop signals and the stop's watchdog across threads (run under ThreadSanitizer by scripts/test-threads).

#include "EngineCore/HighLevel/AI/AIScriptWatchdog.h"
#include "Shell/ShellSignals.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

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

}  // namespace
