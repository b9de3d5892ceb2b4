#include "ClientCore/Engine/SystemInfo.h"

#include "EngineCore/Kernel/Kernel.h"

using EngineCore::String;

namespace ClientCore {

uint32_t SystemInfo::GetProcessorCount() { return 1; }

String SystemInfo::GetProcessorType(uint32_t) { return String("ARM1176JZF"); }

String SystemInfo::GetProcessorSpeed(uint32_t) { return String("620MHz"); }

String SystemInfo::GetMemorySize() { return String("64 Mo"); }

String SystemInfo::GetOSVersion() { return String("iPhone OS"); }

String SystemInfo::GetDisplaySettings() { return String("320 x 480"); }

bool SystemInfo::GetSocksProxy(String&, uint16_t&) { return false; }

String SystemInfo::GetCacheDirectory() {
    // The last character is not looked at: a base path that ends with "/" gives "//", read as one.
    return EngineCore::Kernel::GetInstance()->GetBasePath() + "/";
}

String SystemInfo::GetConfigDirectory() { return GetCacheDirectory(); }

}  // namespace ClientCore
