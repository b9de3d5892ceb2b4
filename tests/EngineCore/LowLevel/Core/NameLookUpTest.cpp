// Host names looked up without holding their owner, against the system's look-up and a name server that
// never answers (support/SilentNameServer.c): an address found, a look-up let go while the name server is
// silent, and the helpers that such look-ups leave behind, never more than NameLookUp::kMaxHelpers at once.

#include "EngineCore/LowLevel/Core/NameLookUp.h"
#include "support/SilentNameServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

using EngineCore::NameLookUp;
using TestSupport::PumpUntil;

namespace {

// Helpers of earlier tests in the process have ended.
bool NoHelperRuns() {
    return PumpUntil([] { return NameLookUp::GetRunningHelpers() == 0; }, [] {});
}

// Looks until the look-up is no longer waiting; its state then.
NameLookUp::State Answer(NameLookUp& lookUp) {
    PumpUntil([&] { return lookUp.Look() != NameLookUp::State::kWaiting; }, [] {});
    return lookUp.Look();
}

TEST(NameLookUp, AnAddressIsFoundWithItsPort) {
    ASSERT_TRUE(NoHelperRuns());
    NameLookUp lookUp;
    EXPECT_EQ(lookUp.Look(), NameLookUp::State::kNone);
    EXPECT_EQ(lookUp.GetAddresses(), nullptr);
    ASSERT_TRUE(lookUp.Begin("127.0.0.1", 5354, AF_INET));
    ASSERT_EQ(Answer(lookUp), NameLookUp::State::kFound);
    const addrinfo* found = lookUp.GetAddresses();
    ASSERT_NE(found, nullptr);
    ASSERT_EQ(found->ai_family, AF_INET);
    const sockaddr_in* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    EXPECT_EQ(ntohs(address->sin_port), 5354);
    EXPECT_EQ(ntohl(address->sin_addr.s_addr), INADDR_LOOPBACK);
    lookUp.Abandon();
    EXPECT_EQ(lookUp.Look(), NameLookUp::State::kNone);
    EXPECT_TRUE(NoHelperRuns());
}

// The owner lets go of a look-up that the name server never answers, at once; its helper runs on until the
// name server answers, and then ends by itself (freeing what it used: the leak check of the test's end).
TEST(NameLookUp, ALookUpThatNeverEndsIsLetGoAtOnce) {
    ASSERT_TRUE(NoHelperRuns());
    TestSupport::SilentNames silent;
    {
        NameLookUp lookUp;
        ASSERT_TRUE(lookUp.Begin("game.silent", 80, AF_INET));
        ASSERT_TRUE(silent.WaitUntilHeld());
        EXPECT_EQ(lookUp.Look(), NameLookUp::State::kWaiting);
        EXPECT_EQ(lookUp.GetAddresses(), nullptr);
    }
    EXPECT_EQ(NameLookUp::GetRunningHelpers(), 1u);
    EXPECT_EQ(silent.Held(), 1);
    silent.Release();
    EXPECT_TRUE(NoHelperRuns());

    // One that is kept hears the name server's failure.
    NameLookUp kept;
    ASSERT_TRUE(kept.Begin("other.silent", 0, AF_UNSPEC));
    ASSERT_TRUE(silent.WaitUntilHeld());
    silent.Release();
    EXPECT_EQ(Answer(kept), NameLookUp::State::kFailed);
    EXPECT_STREQ(kept.DescribeFailure(), gai_strerror(EAI_AGAIN));
}

// Owners that begin look-ups of silent names and drop them (a game that sets server after server) leave at
// most kMaxHelpers helpers behind: a look-up begun beyond them waits, without a helper, until one has ended.
TEST(NameLookUp, DroppedLookUpsLeaveAtMostTheMostHelpers) {
    ASSERT_TRUE(NoHelperRuns());
    TestSupport::SilentNames silent;
    const int most = static_cast<int>(NameLookUp::kMaxHelpers);
    const long asked = SilentNamesAsked();
    for (int i = 0; i < most; ++i) {
        NameLookUp dropped;
        ASSERT_TRUE(dropped.Begin(("server" + std::to_string(i) + ".silent").c_str(), 5354, AF_INET));
    }
    ASSERT_TRUE(silent.WaitUntilHeld(most));
    NameLookUp next;
    ASSERT_TRUE(next.Begin("next.silent", 5354, AF_INET));
    EXPECT_EQ(next.Look(), NameLookUp::State::kWaiting);
    EXPECT_EQ(NameLookUp::GetRunningHelpers(), NameLookUp::kMaxHelpers);
    EXPECT_EQ(SilentNamesAsked() - asked, most);

    // The name server answers the dropped ones: the waiting look-up gets its helper (and is held in its turn).
    silent.Release();
    ASSERT_TRUE(PumpUntil(
        [&] { return next.Look() == NameLookUp::State::kWaiting && SilentNamesAsked() - asked == most + 1; }, [] {}));
    ASSERT_TRUE(PumpUntil([&] { return silent.Held() == 1; }, [] {}));
    silent.Release();
    EXPECT_EQ(Answer(next), NameLookUp::State::kFailed);
    EXPECT_TRUE(NoHelperRuns());
}

}  // namespace
