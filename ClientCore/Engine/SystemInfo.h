#pragma once
// The client's questions about the machine: processors, memory, system, display, a SOCKS proxy and the
// folders of the cache and the configuration. Processors, memory and system are read from the machine
// (/proc/cpuinfo, the processor frequency in /sys, sysinfo, /etc/os-release and uname); the display is the
// player's 320 x 480 view; the folders derive from the kernel's base path, which the client engine sets
// from the host's data folder. Stateless; main thread.

#include "EngineCore/LowLevel/Core/String.h"

#include <cstdint>

namespace ClientCore {

class SystemInfo {
public:
    /// The processors online, at least 1.
    static uint32_t GetProcessorCount();
    /// The processor's model name ("model name" or the ARM "Processor"/"Hardware" line of /proc/cpuinfo,
    /// else the machine name of uname); an index beyond the list gives the first processor's.
    static EngineCore::String GetProcessorType(uint32_t index);
    /// The processor's top frequency ("2400MHz") from cpufreq, else its current one from /proc/cpuinfo,
    /// else "unknown".
    static EngineCore::String GetProcessorSpeed(uint32_t index);
    /// The machine's memory in megabytes: "15998 Mo".
    static EngineCore::String GetMemorySize();
    /// The distribution's name (PRETTY_NAME of /etc/os-release) and the kernel: "Debian GNU/Linux 12
    /// (bookworm), Linux 6.1.0"; the kernel alone without os-release.
    static EngineCore::String GetOSVersion();
    /// "320 x 480".
    static EngineCore::String GetDisplaySettings();
    /// No proxy: false, and neither output is written.
    static bool GetSocksProxy(EngineCore::String& host, uint16_t& port);
    /// The kernel's base path followed by "/" (the base path already ends with one: the slash doubles).
    static EngineCore::String GetCacheDirectory();
    /// The same folder as the cache directory.
    static EngineCore::String GetConfigDirectory();

    /// The value of the index-th line named key in a "key : value" text such as /proc/cpuinfo (or
    /// "key=value" with '=' as separator; spaces and tabs around both trimmed); "" when there are fewer
    /// such lines.
    static EngineCore::String FindValue(const char* text, const char* key, uint32_t index, char separator = ':');
};

}  // namespace ClientCore
