/*
 * Checks the system queries against the real machine and against an environment the test controls:
 * language codes, locale variables, version texts, folders and device strings. Some answers are
 * cached for the whole process, so a test that changes variables does it through a scoped helper,
 * which restores them and then drops the caches. Without that, a folder found in one test would be
 * answered in the next. Expected device strings are read from the system at run time, so no
 * machine's values are written here.
 */
#include "EngineCore/LowLevel/System/SystemInfo.h"

#include "EngineCore/LowLevel/Core/String.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace SystemInfo = EngineCore::SystemInfo;
using EngineCore::String;

namespace {

// Sets or unsets environment variables for one test and puts the old values back.
class ScopedEnvironment {
public:
    // A null value unsets the variable, which lets a case shut out whatever the machine itself has
    // set.
    void Set(const char* name, const char* value) {
        // Only the first change of a name is saved. HOME is set three times in one test below, and
        // a later save would put back a value of the test's own.
        if (!m_saved.count(name)) {
            const char* old = std::getenv(name);
            // The flag tells a variable that was unset from one that was set to an empty text.
            m_saved[name] = old ? std::make_pair(true, std::string(old)) : std::make_pair(false, std::string());
        }
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnvironment() {
        for (const auto& entry : m_saved) {
            if (entry.second.first) setenv(entry.first.c_str(), entry.second.second.c_str(), 1);
            else unsetenv(entry.first.c_str());
        }
        // Comes after the loop, so that anything cached from now on is read from the restored
        // variables.
        SystemInfo::ForgetCaches();
    }

private:
    std::map<std::string, std::pair<bool, std::string>> m_saved;
};

}  // namespace

TEST(SystemInfoTest, LanguageCodesMapToTheirConstants) {
    struct Case {
        const char* code;
        uint8_t value;
    };
    // Letter case does not matter, but the length does: "EN" gives 10 like "en", while "eng" and
    // "e" give 0, the answer for an unknown code. "al" has a constant and "sq" has none.
    const Case cases[] = {
        {"en", 10}, {"EN", 10}, {"zh", 6},  {"al", 1},   {"sq", 0}, {"ur", 33}, {"Ro", 25},
        {"xx", 0},  {"eng", 0}, {"e", 0},   {"", 0},     {"sh", 27}, {"ja", 19},
    };
    for (const Case& c : cases) EXPECT_EQ(SystemInfo::GetLanguageFromCode(c.code), c.value) << c.code;
    EXPECT_EQ(SystemInfo::GetLanguageFromCode(nullptr), 0u);
}

TEST(SystemInfoTest, OSLanguageComesFromTheLocaleVariablesInPosixOrder) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        uint8_t value;
    };
    // The first variable that is set and not empty decides: "EN_us" in LC_ALL beats the two after
    // it, while two empty texts are passed over for LANG. The language is what stands before the
    // territory, encoding or modifier, so "it.UTF-8@euro" reads as "it" and "_US" has none.
    const Case cases[] = {
        {nullptr, nullptr, "fr_FR.UTF-8", 12},
        {nullptr, "de_DE", "fr_FR.UTF-8", 13},
        {"EN_us", "de_DE", "fr_FR.UTF-8", 10},
        {"", "", "it.UTF-8@euro", 18},
        {nullptr, nullptr, "C.UTF-8", 0},
        {nullptr, nullptr, "POSIX", 0},
        {nullptr, nullptr, nullptr, 0},
        {nullptr, nullptr, "_US", 0},
        {nullptr, nullptr, "zh-Hans", 6},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so its destructor undoes the variables before the next case
        // sets its own.
        ScopedEnvironment environment;
        environment.Set("LC_ALL", c.lcAll);
        environment.Set("LC_MESSAGES", c.lcMessages);
        environment.Set("LANG", c.lang);
        EXPECT_EQ(SystemInfo::GetOSLanguage(), c.value) << (c.lang ? c.lang : "(no LANG)");
    }
}

TEST(SystemInfoTest, OSVersionTextsReadByTheirLength) {
    struct Case {
        const char* text;
        int32_t major, minor, revision;
    };
    // Three characters read as major and minor, five as all three numbers, one digit each. "3.10"
    // has four characters and "3.1.10" six, so both give zeros; in "3.x.2" one bad digit clears
    // all three.
    const Case cases[] = {
        {"3.1", 3, 1, 0},     {"3.1.2", 3, 1, 2},  {"3.1.10", 0, 0, 0}, {"10.0", 0, 0, 0},
        {"3.10", 0, 0, 0},    {"312345", 0, 0, 0}, {"a.b", 0, 0, 0},    {"3.x.2", 0, 0, 0},
        {"", 0, 0, 0},        {nullptr, 0, 0, 0},  {"6.18.44-fc", 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Starting from -1 shows that a refused text writes zeros and does not merely leave the
        // outputs alone.
        int32_t major = -1, minor = -1, revision = -1;
        SystemInfo::ParseOSVersion(c.text, major, minor, revision);
        EXPECT_EQ(major, c.major) << (c.text ? c.text : "(null)");
        EXPECT_EQ(minor, c.minor);
        EXPECT_EQ(revision, c.revision);
    }
    int32_t major = -1, minor = -1, revision = -1;
    EXPECT_TRUE(SystemInfo::GetOSVersion(major, minor, revision));
    EXPECT_GE(major, 0);
    EXPECT_STREQ(SystemInfo::GetOSVersionString(), "Apple iPhone OS");
}

TEST(SystemInfoTest, FoldersComeFromHomeAndDocumentsIsCachedOnceFound) {
    ScopedEnvironment environment;
    // The old text shows that an unset HOME empties the result and does not leave it as it was.
    String folder("stale");
    environment.Set("HOME", nullptr);
    EXPECT_TRUE(SystemInfo::GetHomeDirectory(folder));
    EXPECT_TRUE(folder.IsEmpty());
    // This empty answer must not be cached, or the documents folder below would stay empty once
    // HOME is set.
    EXPECT_TRUE(SystemInfo::GetDocumentsDirectory(folder));
    EXPECT_TRUE(folder.IsEmpty());

    environment.Set("HOME", "/home/player");
    EXPECT_TRUE(SystemInfo::GetHomeDirectory(folder));
    EXPECT_STREQ(folder.GetBuffer(), "/home/player");
    EXPECT_TRUE(SystemInfo::GetDocumentsDirectory(folder));
    EXPECT_STREQ(folder.GetBuffer(), "/home/player/Documents");

    // Home follows the variable; the documents folder keeps its first answer.
    environment.Set("HOME", "/elsewhere");
    EXPECT_TRUE(SystemInfo::GetHomeDirectory(folder));
    EXPECT_STREQ(folder.GetBuffer(), "/elsewhere");
    EXPECT_TRUE(SystemInfo::GetDocumentsDirectory(folder));
    EXPECT_STREQ(folder.GetBuffer(), "/home/player/Documents");

    EXPECT_TRUE(SystemInfo::GetPicturesDirectory(folder));
    EXPECT_TRUE(folder.IsEmpty());
}

TEST(SystemInfoTest, LongFolderIsCutToItsBuffer) {
    ScopedEnvironment environment;
    const std::string home(1500, 'h');
    environment.Set("HOME", ("/" + home).c_str());
    String folder;
    SystemInfo::GetDocumentsDirectory(folder);
    // The whole path would be 1 + 1500 + 10 = 1511 characters with "/Documents"; the cut keeps the
    // first 1023.
    EXPECT_EQ(folder.GetLength(), 1023u);
    EXPECT_EQ(folder.GetBuffer()[0], '/');
}

TEST(SystemInfoTest, DeviceStringsAreTheMachinesAndTheIdentifierRevealsNothing) {
    utsname names;
    ASSERT_EQ(uname(&names), 0);
    EXPECT_STREQ(SystemInfo::GetDeviceModel(), names.machine);
    // Zero-filled and passed one byte short, so the name is terminated even if gethostname cuts
    // it.
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
    EXPECT_STREQ(SystemInfo::GetDeviceName(), host);

    // Copied into a string of its own, so the comparison after ForgetCaches does not lean on the
    // cache.
    const std::string id = SystemInfo::GetDeviceUniqueIdentifier();
    if (access("/etc/machine-id", R_OK) == 0 || access("/var/lib/dbus/machine-id", R_OK) == 0) {
        ASSERT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
        char machine[128] = {};
        if (FILE* f = std::fopen("/etc/machine-id", "r")) {
            // The line end has to go: with it the text could never equal a 32-character
            // identifier, and the check below would pass even if the raw id were handed out.
            if (std::fgets(machine, sizeof(machine), f)) machine[std::strcspn(machine, "\n")] = '\0';
            std::fclose(f);
            EXPECT_NE(id, std::string(machine));
        }
    } else {
        EXPECT_TRUE(id.empty());
    }
    // Stable: the cache answers the same, and so does a fresh read.
    EXPECT_EQ(std::string(SystemInfo::GetDeviceUniqueIdentifier()), id);
    SystemInfo::ForgetCaches();
    EXPECT_EQ(std::string(SystemInfo::GetDeviceUniqueIdentifier()), id);
}
