#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_System.h"

#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/SystemClock.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/System/LocationDevice.h"
#include "EngineCore/LowLevel/System/SystemInfo.h"

#include <lua5.1/lua.h>

#include <ctime>

namespace EngineCore {

namespace {

// What games expect to run on: the handset's OS type.
constexpr uint32_t kOSTypeIPhone = 7;

ConstString ReadText(lua_State* L, int index) { return ConstString(ScriptArguments::ReadString(L, index)); }

int GetOSType(lua_State* L) {
    lua_pushnumber(L, kOSTypeIPhone);
    return 1;
}

int GetOSVersion(lua_State* L) {
    int32_t major = 0, minor = 0, revision = 0;
    SystemInfo::GetOSVersion(major, minor, revision);
    lua_pushnumber(L, static_cast<uint32_t>(major));
    lua_pushnumber(L, static_cast<uint32_t>(minor));
    lua_pushnumber(L, static_cast<uint32_t>(revision));
    return 3;
}

int GetOSVersionString(lua_State* L) {
    lua_pushstring(L, SystemInfo::GetOSVersionString());
    return 1;
}

int GetOSLanguage(lua_State* L) {
    lua_pushnumber(L, SystemInfo::GetOSLanguage());
    return 1;
}

// The capability flags combined per kind of effect; the device has no depth-blur restriction here.
int GetGPUCapability(lua_State* L) {
    const GFXDevice* device = Kernel::GetInstance()->GetGraphicDevice();
    bool supported = false;
    if (device) {
        const GFXDevice::Caps& caps = device->GetCaps();
        const bool pixelShaders = caps.FragmentProgramSupport != 0;
        const bool renderToTexture = caps.RenderToTextureSupport != 0;
        switch (ScriptArguments::ReadU32(L, 1)) {
        case 0: supported = caps.HardwareRenderingSupport != 0; break;
        case 1: supported = caps.VertexProgramSupport != 0; break;
        case 2: supported = pixelShaders; break;
        case 3: case 4: case 6: case 7: case 8: supported = renderToTexture && pixelShaders; break;
        case 5: supported = renderToTexture; break;
        default: break;
        }
    }
    lua_pushboolean(L, supported);
    return 1;
}

int GetDeviceUniqueIdentifier(lua_State* L) {
    lua_pushstring(L, SystemInfo::GetDeviceUniqueIdentifier());
    return 1;
}

int GetDeviceModel(lua_State* L) {
    lua_pushstring(L, SystemInfo::GetDeviceModel());
    return 1;
}

int GetDeviceName(lua_State* L) {
    lua_pushstring(L, SystemInfo::GetDeviceName());
    return 1;
}

// Player mode: embedded or standalone by the host's client type; edition mode: the editor.
int GetClientType(lua_State* L) {
    const Kernel* kernel = Kernel::GetInstance();
    uint32_t type = 0;
    if (kernel->GetMode() == 1) type = kernel->GetClientType() == Kernel::kClientTypeEmbedded ? 1 : 0;
    else if (kernel->GetMode() == 0) type = 2;
    lua_pushnumber(L, type);
    return 1;
}

// One field of the local time, read afresh on each call; 0 when the time cannot be converted.
template <int (*field)(const std::tm&)> int PushLocalTime(lua_State* L) {
    std::tm now{};
    lua_pushnumber(L, SystemClock::GetLocalTime(now) ? field(now) : 0);
    return 1;
}

int Year(const std::tm& t) { return t.tm_year + 1900; }
// Counted from 0: January is 0.
int Month(const std::tm& t) { return t.tm_mon; }
int DayOfMonth(const std::tm& t) { return t.tm_mday; }
int DayOfWeek(const std::tm& t) { return t.tm_wday; }
int TimeOfDay(const std::tm& t) {
    return static_cast<int>(static_cast<float>(t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec));
}

const LocationDevice* GetLocation() { return Kernel::GetInstance()->GetLocationDevice(); }

int AreLocationUpdatesSupported(lua_State* L) {
    lua_pushboolean(L, GetLocation() && GetLocation()->IsSupported());
    return 1;
}

int AreLocationUpdatesEnabled(lua_State* L) {
    lua_pushboolean(L, GetLocation() && GetLocation()->IsEnabled());
    return 1;
}

int EnableLocationUpdates(lua_State* L) {
    LocationDevice* device = Kernel::GetInstance()->GetLocationDevice();
    lua_pushboolean(L, device && device->EnableUpdates(ScriptArguments::ReadBoolean(L, 1)));
    return 1;
}

int GetLastKnownLocation(lua_State* L) {
    const LocationDevice* device = GetLocation();
    const bool known = device && device->IsEnabled();
    lua_pushnumber(L, known ? device->GetLatitude() : 0.0f);
    lua_pushnumber(L, known ? device->GetLongitude() : 0.0f);
    lua_pushnumber(L, known ? device->GetAltitude() : 0.0f);
    return 3;
}

// The host opens the URL (its hook); nothing here reaches a shell.
int OpenURL(lua_State* L) {
    Kernel::GetInstance()->OpenURL(ReadText(L, 1), ReadText(L, 2));
    return 0;
}

// A folder of the platform with '/' separators.
template <bool (*get)(String&)> int PushFolder(lua_State* L) {
    String path;
    get(path);
    path.Replace('\\', '/');
    ScriptPackage::PushString(L, path);
    return 1;
}

// Appends every name to the script table as a string element.
void AppendNames(AIVariableArray& table, const Array<String, 0>& names) {
    for (uint32_t i = 0; i < names.GetCount(); ++i) {
        const uint32_t index = table.AddEmpty(1, true);
        if (index == AIVariableArray::kInvalidIndex) return;
        table[index].SetType(AIVariable::kTypeString);
        table[index].SetStringValue(names[i]);
    }
}

// Lists into the table of argument 1 what list finds at path (normalised); without a table nothing is
// listed. Pushes the folder result.
int ListInto(lua_State* L, String path, bool (*list)(const String&, Array<String, 0>&)) {
    AIVariableArray* table = static_cast<AIVariableArray*>(ScriptPackage::ReadHandle(L, 1, Handle::kAITable));
    FileUtils::NormalizeFolderPath(path);
    Array<String, 0> names;
    const bool found = table && list(path, names);
    if (found) AppendNames(*table, names);
    lua_pushboolean(L, found);
    return 1;
}

int FindFiles(lua_State* L) {
    String path(ScriptArguments::ReadString(L, 2));
    path += "/";
    path += ReadText(L, 3);
    return ListInto(L, path, FileUtils::EnumerateFiles);
}

int FindDirectories(lua_State* L) { return ListInto(L, String(ScriptArguments::ReadString(L, 2)), FileUtils::ListDirectories); }

int Install(lua_State* L) {
    Kernel::GetInstance()->InstallPack(ReadText(L, 1));
    return 0;
}

int IsInstalled(lua_State* L) {
    lua_pushboolean(L, Kernel::GetInstance()->IsPackInstalled(ReadText(L, 1)));
    return 1;
}

int GetInstallationStatus(lua_State* L) {
    lua_pushnumber(L, Kernel::GetInstance()->GetPackInstallationStatus(ReadText(L, 1)));
    return 1;
}

int Launch(lua_State* L) {
    lua_pushboolean(L, Kernel::GetInstance()->LaunchPack(ReadText(L, 1), ReadText(L, 2)));
    return 1;
}

#define SYSTEM_ENTRY(name, handler, returns, arguments) \
    { name, ScriptPackage::Guarded<handler>, returns, arguments, "", 0 }
#define SYSTEM_CONSTANT(name, value) \
    { name, ScriptAPIPackage::kConstantNumber, ScriptPackage::NumberBits(value), nullptr }

const ScriptAPIPackage::Constant s_constants[] = {
    SYSTEM_CONSTANT("kOSTypeLinux", 4),
    SYSTEM_CONSTANT("kOSTypeMac", 3),
    SYSTEM_CONSTANT("kOSTypeSymbian", 6),
    SYSTEM_CONSTANT("kOSTypeWindows", 1),
    SYSTEM_CONSTANT("kOSTypeWindowsCE", 2),
    SYSTEM_CONSTANT("kOSTypeIPhone", 7),
    SYSTEM_CONSTANT("kOSTypeWii", 8),
    SYSTEM_CONSTANT("kClientTypeStandalone", 0),
    SYSTEM_CONSTANT("kClientTypeEmbedded", 1),
    SYSTEM_CONSTANT("kClientTypeEditor", 2),
    SYSTEM_CONSTANT("kLanguageUnknown", 0),
    SYSTEM_CONSTANT("kLanguageAlbanian", 1),
    SYSTEM_CONSTANT("kLanguageArabic", 2),
    SYSTEM_CONSTANT("kLanguageBulgarian", 4),
    SYSTEM_CONSTANT("kLanguageCatalan", 5),
    SYSTEM_CONSTANT("kLanguageCzech", 7),
    SYSTEM_CONSTANT("kLanguageDanish", 8),
    SYSTEM_CONSTANT("kLanguageDutch", 9),
    SYSTEM_CONSTANT("kLanguageEnglish", 10),
    SYSTEM_CONSTANT("kLanguageFinnish", 11),
    SYSTEM_CONSTANT("kLanguageFrench", 12),
    SYSTEM_CONSTANT("kLanguageGerman", 13),
    SYSTEM_CONSTANT("kLanguageGreek", 14),
    SYSTEM_CONSTANT("kLanguageHebrew", 15),
    SYSTEM_CONSTANT("kLanguageHungarian", 16),
    SYSTEM_CONSTANT("kLanguageIcelandic", 17),
    SYSTEM_CONSTANT("kLanguageItalian", 18),
    SYSTEM_CONSTANT("kLanguageJapanese", 19),
    SYSTEM_CONSTANT("kLanguageKorean", 20),
    SYSTEM_CONSTANT("kLanguageNorwegian", 21),
    SYSTEM_CONSTANT("kLanguagePolish", 22),
    SYSTEM_CONSTANT("kLanguagePortuguese", 23),
    SYSTEM_CONSTANT("kLanguageRomanian", 25),
    SYSTEM_CONSTANT("kLanguageRussian", 26),
    SYSTEM_CONSTANT("kLanguageSerboCroatian", 27),
    SYSTEM_CONSTANT("kLanguageSlovak", 28),
    SYSTEM_CONSTANT("kLanguageSpanish", 29),
    SYSTEM_CONSTANT("kLanguageSwedish", 30),
    SYSTEM_CONSTANT("kLanguageThai", 31),
    SYSTEM_CONSTANT("kLanguageTurkish", 32),
    SYSTEM_CONSTANT("kLanguageUrdu", 33),
    SYSTEM_CONSTANT("kGPUCapabilityHardwareRenderingSupport", 0),
    SYSTEM_CONSTANT("kGPUCapabilityVertexShaderSupport", 1),
    SYSTEM_CONSTANT("kGPUCapabilityPixelShaderSupport", 2),
    SYSTEM_CONSTANT("kGPUCapabilityBloomFilterSupport", 3),
    SYSTEM_CONSTANT("kGPUCapabilityMonochromeFilterSupport", 4),
    SYSTEM_CONSTANT("kGPUCapabilityDynamicShadowsSupport", 5),
    SYSTEM_CONSTANT("kGPUCapabilityMotionBlurFilterSupport", 6),
    SYSTEM_CONSTANT("kGPUCapabilityDepthBlurFilterSupport", 7),
    SYSTEM_CONSTANT("kGPUCapabilityDistortionFilterSupport", 8),
    {nullptr, 0, 0, nullptr},
};

const ScriptAPIPackage::Function s_functions[] = {
    SYSTEM_ENTRY("getOSType", GetOSType, "kType", ""),
    SYSTEM_ENTRY("getOSVersion", GetOSVersion, "nMajor, nMinor, nBugfix", ""),
    SYSTEM_ENTRY("getOSVersionString", GetOSVersionString, "sVersion", ""),
    SYSTEM_ENTRY("getOSLanguage", GetOSLanguage, "kLanguage", ""),
    SYSTEM_ENTRY("getGPUCapability", GetGPUCapability, "bSupport", "kCapability"),
    SYSTEM_ENTRY("getDeviceUniqueIdentifier", GetDeviceUniqueIdentifier, "sIdentifier", ""),
    SYSTEM_ENTRY("getDeviceModel", GetDeviceModel, "sModel", ""),
    SYSTEM_ENTRY("getDeviceName", GetDeviceName, "sName", ""),
    SYSTEM_ENTRY("getClientType", GetClientType, "kType", ""),
    SYSTEM_ENTRY("getYear", PushLocalTime<Year>, "nYear", ""),
    SYSTEM_ENTRY("getMonth", PushLocalTime<Month>, "nMonth", ""),
    SYSTEM_ENTRY("getDayOfMonth", PushLocalTime<DayOfMonth>, "nDayOfMonth", ""),
    SYSTEM_ENTRY("getDayOfWeek", PushLocalTime<DayOfWeek>, "nDayOfWeek", ""),
    SYSTEM_ENTRY("getTimeOfDay", PushLocalTime<TimeOfDay>, "nTimeOfDay", ""),
    SYSTEM_ENTRY("areLocationUpdatesSupported", AreLocationUpdatesSupported, "bYes", ""),
    SYSTEM_ENTRY("areLocationUpdatesEnabled", AreLocationUpdatesEnabled, "bYes", ""),
    SYSTEM_ENTRY("enableLocationUpdates", EnableLocationUpdates, "bOK", "bEnable"),
    SYSTEM_ENTRY("getLastKnownLocation", GetLastKnownLocation, "nLatitude, nLongitude, nAltitude", ""),
    {"openURL", ScriptPackage::Guarded<OpenURL>, "", "sURL, sTarget", "Call this function to open an URL.", 0},
    SYSTEM_ENTRY("getHomeDirectory", PushFolder<SystemInfo::GetHomeDirectory>, "sPath", ""),
    SYSTEM_ENTRY("getDocumentsDirectory", PushFolder<SystemInfo::GetDocumentsDirectory>, "sPath", ""),
    SYSTEM_ENTRY("getPicturesDirectory", PushFolder<SystemInfo::GetPicturesDirectory>, "sPath", ""),
    SYSTEM_ENTRY("findFiles", FindFiles, "bFound", "tResult, sDirectory, sFilter"),
    SYSTEM_ENTRY("findDirectories", FindDirectories, "bFound", "tResult, sDirectory"),
    SYSTEM_ENTRY("install", Install, "", "sPackURI"),
    SYSTEM_ENTRY("isInstalled", IsInstalled, "", "sPackURI"),
    SYSTEM_ENTRY("getInstallationStatus", GetInstallationStatus, "nStatus", "sPackURI"),
    SYSTEM_ENTRY("launch", Launch, "bOK", "sPackURI, sConfURI"),
    {"getLanguage", ScriptPackage::Guarded<GetOSLanguage>, "kLanguage", "", "", 1},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

#undef SYSTEM_CONSTANT
#undef SYSTEM_ENTRY

}  // namespace

AIScriptAPI_System::AIScriptAPI_System() : ScriptPackage("system", s_functions, 29, s_constants, 50) {}

AIScriptAPI_System& AIScriptAPI_System::GetInstance() {
    static AIScriptAPI_System instance;
    return instance;
}

}  // namespace EngineCore
