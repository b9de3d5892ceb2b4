// Calls that may wait for ever, made with a bound: the call waits on a pipe of the test's, which answers only
// when the test writes to it (a peer that stopped answering). A call that ends in time is the caller's; one
// that does not, or that a stop question ends, is let go, and its helper undoes what it made once it ends;
// no more than BoundedCall::kMaxLeftBehind are left behind at once.

#include "EngineCore/LowLevel/Core/BoundedCall.h"
#include "support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <vector>

using EngineCore::BoundedCall;
using TestSupport::PumpUntil;

namespace {

std::atomic<int> g_runs{0};
std::atomic<int> g_abandoned{0};

// Reads one byte of a pipe, waiting for it as long as it takes.
class PipeRead {
public:
    explicit PipeRead(int fd) : mFd(fd) {}
    void Run() {
        ++g_runs;
        char byte;
        got = read(mFd, &byte, 1);
    }
    void Abandoned() { ++g_abandoned; }
    ssize_t got = -2;

private:
    int mFd;
};

// A pipe that the test answers through, closed with the object.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe() {
        for (const int fd : fds)
            if (fd >= 0) close(fd);
    }
    // Lets n calls that wait on the pipe end.
    void Answer(int n = 1) {
        for (int i = 0; i < n; ++i) EXPECT_EQ(write(fds[1], "x", 1), 1);
    }
};

bool Yes() { return true; }

// Every helper that an earlier case left behind has ended.
bool NoneLeftBehind() { return PumpUntil([] { return BoundedCall::GetHelpersLeftBehind() == 0; }, [] {}); }

TEST(BoundedCall, ACallThatEndsInTimeIsTheCallers) {
    Pipe pipe;
    pipe.Answer();
    auto work = std::make_unique<PipeRead>(pipe.fds[0]);
    EXPECT_EQ(BoundedCall::Run(work, 60.0), BoundedCall::Outcome::kDone);
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(work->got, 1);
    EXPECT_EQ(BoundedCall::GetHelpersLeftBehind(), 0u);
}

// A call whose peer does not answer before the deadline, or before the stop question (the caller's, or the
// one the host set for every call) says so, is let go: the work is the helper's, which undoes it once the
// peer answers and then ends.
TEST(BoundedCall, ACallThatDoesNotEndInTimeOrThatAStopEndsIsLetGoAndUndoneWhenItEnds) {
    ASSERT_TRUE(NoneLeftBehind());
    struct Case {
        const char* name;
        double seconds;
        bool (*stop)();
        bool (*hostsStop)();
        BoundedCall::Outcome outcome;
    } cases[] = {
        {"the deadline", 0.05, nullptr, nullptr, BoundedCall::Outcome::kLate},
        {"the caller's stop", 60.0, &Yes, nullptr, BoundedCall::Outcome::kStopped},
        {"the host's stop", 60.0, nullptr, &Yes, BoundedCall::Outcome::kStopped},
        {"a call that the host's stop does not end", 0.05, &BoundedCall::NeverStop, &Yes, BoundedCall::Outcome::kLate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe pipe;
        const int abandoned = g_abandoned.load();
        BoundedCall::SetStopQuestion(c.hostsStop);
        auto work = std::make_unique<PipeRead>(pipe.fds[0]);
        EXPECT_EQ(BoundedCall::Run(work, c.seconds, c.stop), c.outcome);
        BoundedCall::SetStopQuestion(nullptr);
        EXPECT_EQ(work, nullptr);
        EXPECT_EQ(BoundedCall::GetHelpersLeftBehind(), 1u);
        EXPECT_EQ(g_abandoned.load(), abandoned);
        pipe.Answer();
        EXPECT_TRUE(NoneLeftBehind());
        EXPECT_EQ(g_abandoned.load(), abandoned + 1);
    }
}

// Calls that never end pile up no helpers past the limit: the next call is not made at all.
TEST(BoundedCall, NoMoreThanTheLimitAreLeftBehind) {
    ASSERT_TRUE(NoneLeftBehind());
    Pipe pipe;
    for (uint32_t i = 0; i < BoundedCall::kMaxLeftBehind; ++i) {
        auto work = std::make_unique<PipeRead>(pipe.fds[0]);
        ASSERT_EQ(BoundedCall::Run(work, 0.01), BoundedCall::Outcome::kLate);
    }
    EXPECT_EQ(BoundedCall::GetHelpersLeftBehind(), BoundedCall::kMaxLeftBehind);
    const int runs = g_runs.load();
    auto refused = std::make_unique<PipeRead>(pipe.fds[0]);
    EXPECT_EQ(BoundedCall::Run(refused, 60.0), BoundedCall::Outcome::kNoHelper);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->got, -2);
    EXPECT_EQ(g_runs.load(), runs);
    pipe.Answer(static_cast<int>(BoundedCall::kMaxLeftBehind));
    EXPECT_TRUE(NoneLeftBehind());
    // Room again.
    pipe.Answer();
    auto work = std::make_unique<PipeRead>(pipe.fds[0]);
    EXPECT_EQ(BoundedCall::Run(work, 60.0), BoundedCall::Outcome::kDone);
}

// A call that runs until asked to end, made in two steps: Start returns at once with the call under way (the
// work still the caller's), and Finish waits for its end with a bound. One that ends in time is the caller's
// again; one that does not is let go and counted with those left behind, its work undone by its helper once
// it ends; past the limit of those, Start makes no call.
TEST(BoundedCall, ACallStartedToRunUntilAskedToEndIsWaitedForWithABound) {
    ASSERT_TRUE(NoneLeftBehind());
    for (const bool endsInTime : {true, false}) {
        SCOPED_TRACE(endsInTime ? "it ends in time" : "it does not");
        Pipe pipe;
        const int abandoned = g_abandoned.load();
        auto work = std::make_unique<PipeRead>(pipe.fds[0]);
        BoundedCall::Shared* started = BoundedCall::Start(work);
        ASSERT_NE(started, nullptr);
        ASSERT_NE(work, nullptr);
        if (endsInTime) pipe.Answer();
        EXPECT_EQ(BoundedCall::Finish(started, work, endsInTime ? 60.0 : 0.05),
                  endsInTime ? BoundedCall::Outcome::kDone : BoundedCall::Outcome::kLate);
        if (endsInTime) {
            ASSERT_NE(work, nullptr);
            EXPECT_EQ(work->got, 1);
            EXPECT_EQ(BoundedCall::GetHelpersLeftBehind(), 0u);
            continue;
        }
        EXPECT_EQ(work, nullptr);
        EXPECT_EQ(BoundedCall::GetHelpersLeftBehind(), 1u);
        pipe.Answer();
        EXPECT_TRUE(NoneLeftBehind());
        EXPECT_EQ(g_abandoned.load(), abandoned + 1);
    }
    Pipe pipe;
    for (uint32_t i = 0; i < BoundedCall::kMaxLeftBehind; ++i) {
        auto work = std::make_unique<PipeRead>(pipe.fds[0]);
        ASSERT_EQ(BoundedCall::Run(work, 0.01), BoundedCall::Outcome::kLate);
    }
    auto refused = std::make_unique<PipeRead>(pipe.fds[0]);
    EXPECT_EQ(BoundedCall::Start(refused), nullptr);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->got, -2);
    pipe.Answer(static_cast<int>(BoundedCall::kMaxLeftBehind));
    EXPECT_TRUE(NoneLeftBehind());
}

}  // namespace
