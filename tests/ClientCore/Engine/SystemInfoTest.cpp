// The platform information describes this machine: the values the system itself reports, never the
// handset's fixed texts; the "key : value" reader on the shapes of /proc/cpuinfo and /etc/os-release.

#include "ClientCore/Engine/SystemInfo.h"

#include <gtest/gtest.h>

#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using ClientCore::SystemInfo;

// The key reader is first checked on fixed texts, then the machine's answers are compared with
// what the system calls and /proc/cpuinfo say at run time, so no expected value is tied to one
// computer. The second test uses the reader itself to find the expected processor name, and so
// depends on the first one holding.
TEST(SystemInfoTest, TheReaderFindsTheNthValueOfAKey) {
    const char* cpuinfo =
        "processor\t: 0\nmodel name\t: AMD Ryzen 7 5800X 8-Core Processor\ncpu MHz\t\t: 3800.000\n\n"
        "processor\t: 1\nmodel name\t: Second  \r\nmodel name extra : no\n";
    const char* arm = "Processor\t: ARMv7 Processor rev 4 (v7l)\nHardware\t: BCM2835\n";
    struct Case {
        const char* text;
        const char* key;
        uint32_t index;
        char separator;
        const char* value;
    };
    // The key must match whole: "model" finds nothing, and "model name extra" is not a third
    // "model name". Blanks and the carriage return around a value are dropped, but quotes stay. A
    // missing key, a missing separator and an empty value all give the same empty text.
    const std::vector<Case> cases = {
        {cpuinfo, "model name", 0, ':', "AMD Ryzen 7 5800X 8-Core Processor"},
        {cpuinfo, "model name", 1, ':', "Second"},
        {cpuinfo, "model name", 2, ':', ""},
        {cpuinfo, "cpu MHz", 0, ':', "3800.000"},
        {cpuinfo, "model", 0, ':', ""},
        {arm, "Processor", 0, ':', "ARMv7 Processor rev 4 (v7l)"},
        {arm, "Hardware", 0, ':', "BCM2835"},
        {"NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"", "PRETTY_NAME", 0, '=',
         "\"Debian GNU/Linux 12 (bookworm)\""},
        {"", "model name", 0, ':', ""},
        {"model name", "model name", 0, ':', ""},
        {"model name:", "model name", 0, ':', ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " #" + std::to_string(c.index));
        EXPECT_STREQ(SystemInfo::FindValue(c.text, c.key, c.index, c.separator).GetBuffer(), c.value);
    }
}

TEST(SystemInfoTest, TheAnswersDescribeThisMachine) {
    EXPECT_EQ(SystemInfo::GetProcessorCount(), static_cast<uint32_t>(sysconf(_SC_NPROCESSORS_ONLN)));

    std::ifstream cpuinfo("/proc/cpuinfo");
    std::stringstream text;
    text << cpuinfo.rdbuf();
    const std::string model = SystemInfo::FindValue(text.str().c_str(), "model name", 0).GetBuffer();
    const std::string type = SystemInfo::GetProcessorType(0).GetBuffer();
    // Some processors, ARM ones among them, list no "model name"; then only a non-empty type is
    // required.
    if (!model.empty()) {
        EXPECT_EQ(type, model);
    }
    EXPECT_FALSE(type.empty());
    EXPECT_EQ(std::string(SystemInfo::GetProcessorType(100000).GetBuffer()), type) << "beyond the list: the first";

    const std::string speed = SystemInfo::GetProcessorSpeed(0).GetBuffer();
    // The length test comes first because size() - 3 would wrap around on a shorter text.
    EXPECT_TRUE(speed == "unknown" || (speed.size() > 3 && speed.compare(speed.size() - 3, 3, "MHz") == 0)) << speed;
    EXPECT_NE(speed, "620MHz");

    struct utsname names;
    ASSERT_EQ(uname(&names), 0);
    const std::string os = SystemInfo::GetOSVersion().GetBuffer();
    const std::string kernel = std::string(names.sysname) + " " + names.release;
    // This must stop the test on a short text, or the subtraction below would wrap and substr
    // would throw. Text before the kernel's name and release is allowed.
    ASSERT_GE(os.size(), kernel.size());
    EXPECT_EQ(os.substr(os.size() - kernel.size()), kernel) << os;

    struct sysinfo info;
    ASSERT_EQ(sysinfo(&info), 0);
    // totalram counts blocks of mem_unit bytes. It is widened before the product, which could
    // overflow a 32-bit long. For example, 4194304 blocks of 4096 bytes give 16384.
    const unsigned long long megabytes = static_cast<unsigned long long>(info.totalram) * info.mem_unit / (1024 * 1024);
    EXPECT_EQ(std::string(SystemInfo::GetMemorySize().GetBuffer()), std::to_string(megabytes) + " Mo");
}
