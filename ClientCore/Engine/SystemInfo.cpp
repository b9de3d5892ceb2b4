/*
 * Describes the machine as text by reading Linux's /proc, /sys and /etc files and asking sysconf,
 * sysinfo and uname. File contents are read whole into a String, and FindValue then picks one
 * value out of the "name separator value" lines. The processor and system queries try their
 * sources in order of preference and end in a fallback, so a source that is absent shows up as an
 * empty String rather than an error. Nothing is cached, so repeated calls read the files again.
 */
#include "ClientCore/Engine/SystemInfo.h"

#include "EngineCore/Kernel/Kernel.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

using EngineCore::String;

namespace ClientCore {

namespace {

// A small text file of the system (/proc and /sys files report no size): up to the buffer's size.
String ReadSystemFile(const char* path) {
    String text;
    std::FILE* file = std::fopen(path, "r");
    if (!file) return text;
    char buffer[4096];
    size_t read = 0;
    // One byte of the buffer is kept back for the terminator that the append needs. The limit is
    // tested after each append, so the text can pass 1 MiB by up to one chunk.
    while ((read = std::fread(buffer, 1, sizeof buffer - 1, file)) > 0) {
        buffer[read] = '\0';
        text += buffer;
        if (text.GetLength() > 1024 * 1024) break;
    }
    std::fclose(file);
    return text;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The first processor's value of the first key that has one.
String FirstValue(const String& text, uint32_t index, const char* const keys[], uint32_t count) {
    // Key order is preference order, and record 0 of a key is tried before the next key. With
    // index 3 and a single "Hardware" line, that line still answers for processor 3.
    for (uint32_t k = 0; k < count; ++k) {
        String value = SystemInfo::FindValue(text.GetBuffer(), keys[k], index);
        if (value.IsEmpty() && index > 0) value = SystemInfo::FindValue(text.GetBuffer(), keys[k], 0);
        if (!value.IsEmpty()) return value;
    }
    return String();
}

}  // namespace

// Returns the value of the index-th line whose whole name equals key; "cpu" does not match "cpu
// MHz". A matching line without a value also gives an empty String.
String SystemInfo::FindValue(const char* text, const char* key, uint32_t index, char separator) {
    if (!text || !key) return String();
    const size_t keyLength = std::strlen(key);
    uint32_t seen = 0;
    for (const char* line = text; *line;) {
        const char* end = std::strchr(line, '\n');
        if (!end) end = line + std::strlen(line);
        // The search stops at the line's end, and the first separator splits, so a value may
        // itself contain more of them.
        const char* colon = static_cast<const char*>(std::memchr(line, separator, static_cast<size_t>(end - line)));
        if (colon) {
            const char* nameEnd = colon;
            while (nameEnd > line && IsBlank(nameEnd[-1])) --nameEnd;
            // The counter stands last so that only lines with a matching name advance it.
            if (static_cast<size_t>(nameEnd - line) == keyLength && std::strncmp(line, key, keyLength) == 0 &&
                seen++ == index) {
                const char* value = colon + 1;
                const char* valueEnd = end;
                while (value < valueEnd && IsBlank(*value)) ++value;
                while (valueEnd > value && (IsBlank(valueEnd[-1]) || valueEnd[-1] == '\r')) --valueEnd;
                String result;
                result.AppendCharacters(static_cast<uint32_t>(valueEnd - value), value);
                return result;
            }
        }
        // A last line without a newline leaves end on the terminator, which ends the loop.
        line = *end ? end + 1 : end;
    }
    return String();
}

uint32_t SystemInfo::GetProcessorCount() {
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<uint32_t>(count) : 1;
}

String SystemInfo::GetProcessorType(uint32_t index) {
    static const char* const kKeys[] = {"model name", "Processor", "Hardware", "cpu model"};
    String type = FirstValue(ReadSystemFile("/proc/cpuinfo"), index, kKeys, 4);
    if (!type.IsEmpty()) return type;
    struct utsname names;
    return uname(&names) == 0 ? String(names.machine) : String("unknown");
}

String SystemInfo::GetProcessorSpeed(uint32_t index) {
    char path[96];
    std::snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%u/cpufreq/cpuinfo_max_freq", index);
    String text = ReadSystemFile(path);
    if (text.IsEmpty()) text = ReadSystemFile("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
    // The file holds kHz: 3600000 becomes 3600.0 and prints as "3600MHz". Text that is no number
    // gives 0 and leads to /proc/cpuinfo.
    const long kiloHertz = text.IsEmpty() ? 0 : std::strtol(text.GetBuffer(), nullptr, 10);
    double megaHertz = kiloHertz > 0 ? kiloHertz / 1000.0 : 0.0;
    if (megaHertz <= 0.0) {
        static const char* const kKeys[] = {"cpu MHz"};
        const String value = FirstValue(ReadSystemFile("/proc/cpuinfo"), index, kKeys, 1);
        if (!value.IsEmpty()) megaHertz = std::strtod(value.GetBuffer(), nullptr);
    }
    // Written as a negation so that a NaN from strtod is refused too.
    if (!(megaHertz > 0.0 && megaHertz < 1.0e6)) return String("unknown");
    String speed;
    speed.Format("%.0fMHz", megaHertz);
    return speed;
}

String SystemInfo::GetMemorySize() {
    struct sysinfo info;
    if (sysinfo(&info) != 0) return String("unknown");
    // totalram counts units of mem_unit bytes; widening before the product keeps it from
    // overflowing where long has 32 bits.
    const unsigned long long bytes = static_cast<unsigned long long>(info.totalram) * info.mem_unit;
    String size;
    size.Format("%llu Mo", bytes / (1024ull * 1024ull));
    return size;
}

String SystemInfo::GetOSVersion() {
    String version = FindValue(ReadSystemFile("/etc/os-release").GetBuffer(), "PRETTY_NAME", 0, '=');
    // The value is usually quoted.
    const uint32_t length = version.GetLength();
    // The minimum of two keeps a lone quote from serving as both ends, which would wrap length -
    // 2.
    if (length >= 2 && version.GetBuffer()[0] == '"' && version.GetBuffer()[length - 1] == '"') {
        String unquoted;
        unquoted.AppendCharacters(length - 2, version.GetBuffer() + 1);
        version = unquoted;
    }
    struct utsname names;
    if (uname(&names) == 0) {
        if (!version.IsEmpty()) version += ", ";
        version += names.sysname;
        version += ' ';
        version += names.release;
    }
    return version.IsEmpty() ? String("unknown") : version;
}

String SystemInfo::GetDisplaySettings() { return String("320 x 480"); }

bool SystemInfo::GetSocksProxy(String&, uint16_t&) { return false; }

String SystemInfo::GetCacheDirectory() {
    // The last character is not looked at: a base path that ends with "/" gives "//", read as one.
    return EngineCore::Kernel::GetInstance()->GetBasePath() + "/";
}

// Shares the cache directory, so a change there moves both.
String SystemInfo::GetConfigDirectory() { return GetCacheDirectory(); }

}  // namespace ClientCore
