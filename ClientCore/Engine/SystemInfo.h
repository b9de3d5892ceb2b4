#pragma once
// The client's questions about the machine: processors, memory, system, display, a SOCKS proxy and the
// folders of the cache and the configuration. The answers are the fixed texts of the handset this client
// was made for (the log and the options page show them); the folders derive from the kernel's base path,
// which the client engine sets from the host's data folder. Stateless; main thread.

#include "EngineCore/LowLevel/Core/String.h"

#include <cstdint>

namespace ClientCore {

class SystemInfo {
public:
    /// Always 1.
    static uint32_t GetProcessorCount();
    /// "ARM1176JZF" for every index.
    static EngineCore::String GetProcessorType(uint32_t index);
    /// "620MHz" for every index.
    static EngineCore::String GetProcessorSpeed(uint32_t index);
    /// "64 Mo".
    static EngineCore::String GetMemorySize();
    /// "iPhone OS".
    static EngineCore::String GetOSVersion();
    /// "320 x 480".
    static EngineCore::String GetDisplaySettings();
    /// No proxy: false, and neither output is written.
    static bool GetSocksProxy(EngineCore::String& host, uint16_t& port);
    /// The kernel's base path followed by "/" (the base path already ends with one: the slash doubles).
    static EngineCore::String GetCacheDirectory();
    /// The same folder as the cache directory.
    static EngineCore::String GetConfigDirectory();
};

}  // namespace ClientCore
