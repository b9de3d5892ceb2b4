// The system package: local date and time from the engine's wall clock, the OS language from the
// locale, client type, capabilities, location, folders listed into script tables, and the services that
// go through the client's hooks (URLs, packs).

#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/Kernel/Kernel.h"
#include "support/EnvironmentVariable.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/ScriptPackageFixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace EngineCore;

namespace {

// The tests call system functions from script and compare the answers with conditions they set up
// themselves: a fake clock, environment variables, a scratch folder, or callbacks installed on the
// kernel. The callbacks and the client type belong to the Kernel singleton rather than to the
// fixture, so a test that changes them must have them put back. TearDown clears the four
// callbacks, while the client type is restored by the test that changes it. Callback activity is
// recorded through s_client, which points at a local object of the running test.
class SystemPackage : public TestSupport::ScriptPackageFixture {
protected:
    void TearDown() override {
        Kernel::GetInstance()->SetOpenURLCallback(nullptr, nullptr);
        Kernel::GetInstance()->SetLaunchPackCallback(nullptr, nullptr);
        Kernel::GetInstance()->SetCacheAddFileCallback(nullptr, nullptr);
        Kernel::GetInstance()->SetCacheGetFileStatusCallback(nullptr, nullptr);
        TestSupport::ScriptPackageFixture::TearDown();
    }
};

TEST_F(SystemPackage, LocalDateAndTimeWithTheMonthCountedFromZero) {
    // Sunday 3 January 2027, 13:05:09 local time.
    TestSupport::FakeClock clock(TestSupport::FakeClock::LocalTime(2027, 1, 3, 13, 5, 9));
    EXPECT_EQ(Number("system.getYear()"), 2027);
    EXPECT_EQ(Number("system.getMonth()"), 0);
    EXPECT_EQ(Number("system.getDayOfMonth()"), 3);
    EXPECT_EQ(Number("system.getDayOfWeek()"), 0);
    // Seconds since local midnight: 46800 + 300 + 9 = 47109.
    EXPECT_EQ(Number("system.getTimeOfDay()"), 13 * 3600 + 5 * 60 + 9);
    clock.SetWallTime(TestSupport::FakeClock::LocalTime(2027, 12, 31, 23, 59, 59));
    EXPECT_EQ(Number("system.getMonth()"), 11);
    // Days count from Sunday as 0. The last day of 2027 is 362 days after Sunday 3 January, which
    // is 51 weeks and 5 days, hence Friday, 5.
    EXPECT_EQ(Number("system.getDayOfWeek()"), 5);
}

TEST_F(SystemPackage, TheLanguageOfTheLocale) {
    // Both are given null for the whole test, so that the machine's own locale cannot leak into
    // the answers and LC_ALL alone decides.
    TestSupport::EnvironmentVariable messages("LC_MESSAGES", nullptr), lang("LANG", nullptr);
    // The rows cover a code in swapped case with an encoding suffix, plain language and region
    // pairs, and a language without a region. The row for sq_AL expects 0, the same answer as with
    // no locale set at all.
    const std::vector<std::pair<const char*, double>> cases = {
        {"FR_fr.UTF-8", 12}, {"de_DE", 13}, {"zh_CN", 6}, {"sq_AL", 0}, {"en", 10}};
    for (const auto& c : cases) {
        TestSupport::EnvironmentVariable all("LC_ALL", c.first);
        EXPECT_EQ(Number("system.getOSLanguage()"), c.second) << c.first;
        EXPECT_EQ(Number("system.getLanguage()"), c.second) << c.first;
    }
    TestSupport::EnvironmentVariable none("LC_ALL", nullptr);
    EXPECT_EQ(Number("system.getOSLanguage()"), 0);
}

TEST_F(SystemPackage, PlatformAnswers) {
    EXPECT_EQ(Number("system.getOSType()"), 7);
    EXPECT_EQ(Text("system.getOSVersionString()"), "Apple iPhone OS");
    EXPECT_EQ(Call("system.getOSVersion()").size(), 3u);
    EXPECT_EQ(Text("system.getPicturesDirectory()"), "");
    {
        // The variable's value has single backslashes, and the script must get them back as
        // forward slashes. The inner block limits the changed HOME to this check.
        TestSupport::EnvironmentVariable home("HOME", "C:\\Users\\me");
        EXPECT_EQ(Text("system.getHomeDirectory()"), "C:/Users/me");
    }
    // Player mode: standalone unless the host says it embeds the engine.
    EXPECT_EQ(Number("system.getClientType()"), 0);
    Kernel::GetInstance()->SetClientType(Kernel::kClientTypeEmbedded);
    EXPECT_EQ(Number("system.getClientType()"), 1);
    // Put back by hand because TearDown does not reset the client type, and later tests in the
    // same process would see the embedded one.
    Kernel::GetInstance()->SetClientType(Kernel::kClientTypeStandalone);
    // The graphics device is not initialised here: no capability at all; unknown kinds answer false.
    for (int kind = -1; kind <= 9; ++kind)
        EXPECT_EQ(Value("system.getGPUCapability(" + std::to_string(kind) + ")").Describe(), "false") << kind;
}

TEST_F(SystemPackage, LocationWithoutAServiceIsUnsupported) {
    EXPECT_EQ(Value("system.areLocationUpdatesSupported()").Describe(), "false");
    EXPECT_EQ(Value("system.enableLocationUpdates(true)").Describe(), "false");
    EXPECT_EQ(Value("system.areLocationUpdatesEnabled()").Describe(), "false");
    // All three results are joined, each followed by a space, so a missing or extra value fails
    // the comparison as well as a wrong one.
    std::string got;
    for (const auto& v : Call("system.getLastKnownLocation()")) got += v.Describe() + " ";
    EXPECT_EQ(got, "0 0 0 ");
}

// Owns a folder with two .txt files, one .dat file and two subfolders, enough to show that a
// search honours its pattern and keeps files and folders apart. It exists from construction to
// destruction, so it must outlive the script calls that list it.
class ScratchFolder {
public:
    ScratchFolder() : path(::testing::TempDir() + "system_package_" + std::to_string(getpid())) {
        // Clears what an earlier run with the same process id may have left, which would otherwise
        // turn up in the listings.
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path + "/sub1");
        std::filesystem::create_directories(path + "/sub2");
        for (const char* name : {"a.txt", "b.txt", "c.dat"}) std::ofstream(path + "/" + name) << "x";
    }
    ~ScratchFolder() { std::filesystem::remove_all(path); }
    std::string path;
};

// The string elements of a script table.
std::vector<std::string> Names(const AIVariable& table) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < table.GetTableValue()->GetCount(); ++i)
        names.push_back((*table.GetTableValue())[i].GetStringValue().GetBuffer());
    // Directory listings come in no fixed order, so the found names are sorted, but the first
    // element stays put to prove that results go after what the table already held. Sorting
    // everything would move kept behind a.txt and b.txt. The table must therefore hold at least
    // one element.
    std::sort(names.begin() + 1, names.end());
    return names;
}

TEST_F(SystemPackage, FilesAndFoldersAreAppendedToTheTable) {
    ScratchFolder folder;
    AIVariable table;
    table.SetType(AIVariable::kTypeTable);
    // The handle refers to the table inside the local variable, so that variable has to keep its
    // table type until the last script call is done.
    SetHandle("t", Handle::kAITable, table.GetTableValue());
    ASSERT_TRUE(Run("table.add(t, 'kept')"));
    ASSERT_EQ(Value("system.findFiles(t, 'file://" + folder.path + "/', '*.txt')").Describe(), "true");
    EXPECT_EQ(Names(table), (std::vector<std::string>{"kept", "a.txt", "b.txt"}));
    AIVariable folders;
    folders.SetType(AIVariable::kTypeTable);
    SetHandle("f", Handle::kAITable, folders.GetTableValue());
    ASSERT_TRUE(Run("table.add(f, 'kept')"));
    ASSERT_EQ(Value("system.findDirectories(f, '" + folder.path + "')").Describe(), "true");
    EXPECT_EQ(Names(folders), (std::vector<std::string>{"kept", "sub1", "sub2"}));

    // A folder that does not exist, or no table: false and the table unchanged.
    EXPECT_EQ(Value("system.findFiles(t, '" + folder.path + "/none', '*')").Describe(), "false");
    EXPECT_EQ(Value("system.findDirectories(nil, '" + folder.path + "')").Describe(), "false");
    // Still kept, a.txt and b.txt: the failed search neither added to the table nor emptied it.
    EXPECT_EQ(table.GetTableValue()->GetCount(), 3u);
    table.SetType(AIVariable::kTypeNil);
    folders.SetType(AIVariable::kTypeNil);
}

struct Client {
    std::vector<std::string> calls;
};
// The callbacks are lambdas without captures and get null as user data, so they reach the
// recording object through this pointer. It must be set before a script call can trigger one of
// them.
Client* s_client = nullptr;

TEST_F(SystemPackage, URLsAndPacksGoThroughTheClientHooks) {
    {
        // With no callbacks installed, each call logs one error: one for openURL, and four for
        // install, isInstalled, getInstallationStatus and launch together.
        TestSupport::LogCapture log;
        ASSERT_TRUE(Run("system.openURL('http://x', '_blank') system.install('http://p.stk')"));
        EXPECT_EQ(Value("system.isInstalled('http://p.stk')").Describe(), "false");
        EXPECT_EQ(Number("system.getInstallationStatus('http://p.stk')"), 0);
        EXPECT_EQ(Value("system.launch('http://p.stk', 'c')").Describe(), "false");
        EXPECT_EQ(log.Count('E', "OpenURL system not available..."), 1u);
        EXPECT_EQ(log.Count('E', "Pack install system not available..."), 4u);
    }
    Client client;
    s_client = &client;
    Kernel* kernel = Kernel::GetInstance();
    kernel->SetOpenURLCallback(
        [](const String& url, const String& target, void*) {
            s_client->calls.push_back(std::string("open ") + url.GetBuffer() + " " + target.GetBuffer());
        },
        nullptr);
    kernel->SetLaunchPackCallback(
        [](const String& pack, const String& conf, void*) {
            s_client->calls.push_back(std::string("launch ") + pack.GetBuffer() + " " + conf.GetBuffer());
            // This result becomes the script's answer from system.launch.
            return true;
        },
        nullptr);
    kernel->SetCacheAddFileCallback(
        [](const String&, const String& uri, const String&, uint32_t, void*) {
            s_client->calls.push_back(std::string("fetch ") + uri.GetBuffer());
        },
        nullptr);
    // The status 1.0 is what makes isInstalled answer true and getInstallationStatus answer 1.
    // This callback records nothing, so those two queries leave no entry in calls.
    kernel->SetCacheGetFileStatusCallback([](const String&, void*) { return 1.0f; }, nullptr);
    ASSERT_TRUE(Run("system.openURL('http://x;rm -rf', nil) system.install('http://p.stk')"));
    EXPECT_EQ(Value("system.isInstalled('http://p.stk')").Describe(), "true");
    EXPECT_EQ(Number("system.getInstallationStatus('http://p.stk')"), 1);
    EXPECT_EQ(Value("system.launch('http://p.stk', 'c')").Describe(), "true");
    // The address reaches the callback unchanged, and the nil target arrives as an empty text,
    // which explains the space at the end of the first entry.
    EXPECT_EQ(client.calls,
              (std::vector<std::string>{"open http://x;rm -rf ", "fetch http://p.stk", "launch http://p.stk c"}));
    // The recording object is local to this test, so the pointer must not outlast it.
    s_client = nullptr;
}

}  // namespace
