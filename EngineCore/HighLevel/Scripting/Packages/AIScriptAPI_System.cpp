/*
 * Answers script questions about the platform with small Lua C functions, each of which reads its
 * arguments from the stack, pushes its results and returns how many it pushed. The answers come
 * from SystemInfo, SystemClock, FileUtils and the Kernel, which also gives access to the graphics
 * and location devices and to the pack calls. Folder listings go another way: ListInto fills an AI
 * table the script passes by handle, and only a boolean comes back. Scripts reach the functions
 * through s_functions and s_constants, which the constructor hands to ScriptPackage. Apart from
 * the single package instance, nothing is stored here between calls.
 */
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_System.h"

#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/SystemClock.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/System/LocationDevice.h"
#include "EngineCore/LowLevel/System/SystemInfo.h"

#include <lua5.1/lua.h>

#include <cerrno>
#include <ctime>

namespace EngineCore {

namespace {

// What games expect to run on: the handset's OS type.
constexpr uint32_t kOSTypeIPhone = 7;

// Wraps a string argument for the Kernel calls, which take their URIs and targets in this form.
ConstString ReadText(lua_State* L, int index) { return ConstString(ScriptArguments::ReadString(L, index)); }

// Reports the same type on every device: the constant is pushed without asking SystemInfo.
int GetOSType(lua_State* L) {
    lua_pushnumber(L, kOSTypeIPhone);
    return 1;
}

// The three parts start at 0, so a part that SystemInfo leaves alone reads as 0. They pass through
// an unsigned type, so a negative part would reach the script as a large positive number.
int GetOSVersion(lua_State* L) {
    int32_t major = 0, minor = 0, revision = 0;
    SystemInfo::GetOSVersion(major, minor, revision);
    lua_pushnumber(L, static_cast<uint32_t>(major));
    lua_pushnumber(L, static_cast<uint32_t>(minor));
    lua_pushnumber(L, static_cast<uint32_t>(revision));
    return 3;
}

// Lua makes its own copy of the text, here and in the device functions below, so the pointer need
// only be valid during the push. A null pointer would give the script nil.
int GetOSVersionString(lua_State* L) {
    lua_pushstring(L, SystemInfo::GetOSVersionString());
    return 1;
}

// Pushes SystemInfo's number untranslated, so that numbering has to agree with the kLanguage
// constants below. The function is registered twice, as getOSLanguage and as getLanguage.
int GetOSLanguage(lua_State* L) {
    lua_pushnumber(L, SystemInfo::GetOSLanguage());
    return 1;
}

// The capability flags combined per kind of effect; the device has no depth-blur restriction here.
int GetGPUCapability(lua_State* L) {
    // Without a graphics device the argument is not even read and the answer is false.
    const GFXDevice* device = Kernel::GetInstance()->GetGraphicDevice();
    bool supported = false;
    if (device) {
        const GFXDevice::Caps& caps = device->GetCaps();
        const bool pixelShaders = caps.FragmentProgramSupport != 0;
        const bool renderToTexture = caps.RenderToTextureSupport != 0;
        // The case numbers are the values of the kGPUCapability constants in s_constants, so both
        // must change together. For example, 6 (motion blur) needs render-to-texture and pixel
        // shaders, while 5 (dynamic shadows) needs render-to-texture alone. A number above 8
        // leaves the answer false.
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
    // The pushed values match the kClientType constants: 0 standalone, 1 embedded, 2 editor. A
    // mode other than 0 or 1 keeps the initial 0 and so reads as standalone.
    if (kernel->GetMode() == 1) type = kernel->GetClientType() == Kernel::kClientTypeEmbedded ? 1 : 0;
    else if (kernel->GetMode() == 0) type = 2;
    lua_pushnumber(L, type);
    return 1;
}

// One field of the local time, read afresh on each call; 0 when the time cannot be converted.
template <int (*field)(const std::tm&)> int PushLocalTime(lua_State* L) {
    std::tm now{};
    // The field function runs only after a successful conversion, so a failure gives a year of 0
    // and not the 1900 that a zeroed tm would produce. As each call reads the clock itself, a date
    // put together from several calls can mix two days around midnight.
    lua_pushnumber(L, SystemClock::GetLocalTime(now) ? field(now) : 0);
    return 1;
}

// The C library counts tm_year from 1900, so 124 becomes 2024.
int Year(const std::tm& t) { return t.tm_year + 1900; }
// Counted from 0: January is 0.
int Month(const std::tm& t) { return t.tm_mon; }
// Counted from 1, unlike the month.
int DayOfMonth(const std::tm& t) { return t.tm_mday; }
// Counted from 0, with Sunday as 0 and Saturday as 6.
int DayOfWeek(const std::tm& t) { return t.tm_wday; }
// Seconds since local midnight: 13:30:15 gives 46800 + 1800 + 15 = 48615. The largest value, about
// 86400, is small enough for a float to hold exactly, so passing through float loses nothing.
int TimeOfDay(const std::tm& t) {
    return static_cast<int>(static_cast<float>(t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec));
}

// A read-only view for the queries. It may be null, so each caller tests it before use.
const LocationDevice* GetLocation() { return Kernel::GetInstance()->GetLocationDevice(); }

int AreLocationUpdatesSupported(lua_State* L) {
    lua_pushboolean(L, GetLocation() && GetLocation()->IsSupported());
    return 1;
}

int AreLocationUpdatesEnabled(lua_State* L) {
    lua_pushboolean(L, GetLocation() && GetLocation()->IsEnabled());
    return 1;
}

// Fetches the device from the Kernel itself because GetLocation gives only a const pointer. The
// argument switches updates on or off, and the result is the device's own answer, or false without
// a device.
int EnableLocationUpdates(lua_State* L) {
    LocationDevice* device = Kernel::GetInstance()->GetLocationDevice();
    lua_pushboolean(L, device && device->EnableUpdates(ScriptArguments::ReadBoolean(L, 1)));
    return 1;
}

int GetLastKnownLocation(lua_State* L) {
    const LocationDevice* device = GetLocation();
    // Position is read only while updates are enabled. Otherwise three zeros are pushed, which
    // also name a real place, so a script has to ask areLocationUpdatesEnabled to tell the two
    // apart.
    const bool known = device && device->IsEnabled();
    lua_pushnumber(L, known ? device->GetLatitude() : 0.0f);
    lua_pushnumber(L, known ? device->GetLongitude() : 0.0f);
    lua_pushnumber(L, known ? device->GetAltitude() : 0.0f);
    return 3;
}

// The host opens the URL (its hook); nothing here reaches a shell.
int OpenURL(lua_State* L) {
    // C++ may evaluate the two reads in either order; each uses its own stack index, so the order
    // does not matter.
    Kernel::GetInstance()->OpenURL(ReadText(L, 1), ReadText(L, 2));
    return 0;
}

// A folder of the platform with '/' separators.
template <bool (*get)(String&)> int PushFolder(lua_State* L) {
    // The lambda can use get without capturing it because get is a template argument, fixed at
    // compile time.
    ScriptPackage::PushMadeString(L, [] {
        String path;
        get(path);
        // Scripts can then join folder names with '/' on any platform, as FindFiles does.
        path.Replace('\\', '/');
        return path;
    });
    return 1;
}

// Appends every name to the script table as a string element.
void AppendNames(AIVariableArray& table, const Array<String, 0>& names) {
    // Elements already in the table stay and the names go after them, so a script that reuses a
    // table gets both lists.
    for (uint32_t i = 0; i < names.GetCount(); ++i) {
        const uint32_t index = table.AddEmpty(1, true);
        // When the table cannot grow, the listing stops here and the names added so far remain.
        if (index == AIVariableArray::kInvalidIndex) return;
        table[index].SetType(AIVariable::kTypeString);
        table[index].SetStringValue(names[i]);
    }
}

// Lists into the table of argument 1 what list finds at path (normalised); without a table nothing is
// listed. Pushes the folder result. A folder that is there and cannot be listed is said, not taken for an
// empty one.
int ListInto(lua_State* L, String path, bool (*list)(const String&, Array<String, 0>&)) {
    // Null when argument 1 is not a table handle; the && below then skips the listing and the
    // script gets false.
    AIVariableArray* table = static_cast<AIVariableArray*>(ScriptPackage::ReadHandle(L, 1, Handle::kAITable));
    FileUtils::NormalizeFolderPath(path);
    Array<String, 0> names;
    const bool found = table && list(path, names);
    // Saved at once, since later calls may change errno. The value counts only when a listing was
    // tried and failed.
    const int error = errno;
    if (table && !found && error != 0 && !FileUtils::IsMissing(error))
        Log::ErrorF(3, "'%s' cannot be listed: %s", path.GetBuffer(), FileUtils::Reason(error));
    // Names are gathered in a local array first, so a failed listing leaves the script's table as
    // it was.
    if (found) AppendNames(*table, names);
    lua_pushboolean(L, found);
    return 1;
}

int FindFiles(lua_State* L) {
    // Both read before a String holds anything: reading a number may raise Lua's memory error.
    const char* folder = ScriptArguments::ReadString(L, 2);
    const char* pattern = ScriptArguments::ReadString(L, 3);
    String path(folder);
    path += "/";
    path += pattern ? pattern : "";
    return ListInto(L, path, FileUtils::EnumerateFiles);
}

// Argument 2 is the whole path here, with no filter. The argument is read before the String is
// built, which keeps the order FindFiles relies on.
int FindDirectories(lua_State* L) { return ListInto(L, String(ScriptArguments::ReadString(L, 2)), FileUtils::ListDirectories); }

// Gives the script no result; isInstalled and getInstallationStatus, called with the same URI,
// tell how the pack stands.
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

// Argument 1 names the pack and argument 2 the configuration; the boolean is the Kernel's answer.
int Launch(lua_State* L) {
    lua_pushboolean(L, Kernel::GetInstance()->LaunchPack(ReadText(L, 1), ReadText(L, 2)));
    return 1;
}


// Names for the numbers the functions above take and return; the values are part of what scripts
// see. The language numbers have gaps (3, 6 and 24 are not used), so they cannot be derived from a
// row's position. The null row marks the end.
const ScriptAPIPackage::Constant s_constants[] = {
    SCRIPT_NUMBER_CONSTANT("kOSTypeLinux", 4),
    SCRIPT_NUMBER_CONSTANT("kOSTypeMac", 3),
    SCRIPT_NUMBER_CONSTANT("kOSTypeSymbian", 6),
    SCRIPT_NUMBER_CONSTANT("kOSTypeWindows", 1),
    SCRIPT_NUMBER_CONSTANT("kOSTypeWindowsCE", 2),
    SCRIPT_NUMBER_CONSTANT("kOSTypeIPhone", 7),
    SCRIPT_NUMBER_CONSTANT("kOSTypeWii", 8),
    SCRIPT_NUMBER_CONSTANT("kClientTypeStandalone", 0),
    SCRIPT_NUMBER_CONSTANT("kClientTypeEmbedded", 1),
    SCRIPT_NUMBER_CONSTANT("kClientTypeEditor", 2),
    SCRIPT_NUMBER_CONSTANT("kLanguageUnknown", 0),
    SCRIPT_NUMBER_CONSTANT("kLanguageAlbanian", 1),
    SCRIPT_NUMBER_CONSTANT("kLanguageArabic", 2),
    SCRIPT_NUMBER_CONSTANT("kLanguageBulgarian", 4),
    SCRIPT_NUMBER_CONSTANT("kLanguageCatalan", 5),
    SCRIPT_NUMBER_CONSTANT("kLanguageCzech", 7),
    SCRIPT_NUMBER_CONSTANT("kLanguageDanish", 8),
    SCRIPT_NUMBER_CONSTANT("kLanguageDutch", 9),
    SCRIPT_NUMBER_CONSTANT("kLanguageEnglish", 10),
    SCRIPT_NUMBER_CONSTANT("kLanguageFinnish", 11),
    SCRIPT_NUMBER_CONSTANT("kLanguageFrench", 12),
    SCRIPT_NUMBER_CONSTANT("kLanguageGerman", 13),
    SCRIPT_NUMBER_CONSTANT("kLanguageGreek", 14),
    SCRIPT_NUMBER_CONSTANT("kLanguageHebrew", 15),
    SCRIPT_NUMBER_CONSTANT("kLanguageHungarian", 16),
    SCRIPT_NUMBER_CONSTANT("kLanguageIcelandic", 17),
    SCRIPT_NUMBER_CONSTANT("kLanguageItalian", 18),
    SCRIPT_NUMBER_CONSTANT("kLanguageJapanese", 19),
    SCRIPT_NUMBER_CONSTANT("kLanguageKorean", 20),
    SCRIPT_NUMBER_CONSTANT("kLanguageNorwegian", 21),
    SCRIPT_NUMBER_CONSTANT("kLanguagePolish", 22),
    SCRIPT_NUMBER_CONSTANT("kLanguagePortuguese", 23),
    SCRIPT_NUMBER_CONSTANT("kLanguageRomanian", 25),
    SCRIPT_NUMBER_CONSTANT("kLanguageRussian", 26),
    SCRIPT_NUMBER_CONSTANT("kLanguageSerboCroatian", 27),
    SCRIPT_NUMBER_CONSTANT("kLanguageSlovak", 28),
    SCRIPT_NUMBER_CONSTANT("kLanguageSpanish", 29),
    SCRIPT_NUMBER_CONSTANT("kLanguageSwedish", 30),
    SCRIPT_NUMBER_CONSTANT("kLanguageThai", 31),
    SCRIPT_NUMBER_CONSTANT("kLanguageTurkish", 32),
    SCRIPT_NUMBER_CONSTANT("kLanguageUrdu", 33),
    SCRIPT_NUMBER_CONSTANT("kGPUCapabilityHardwareRenderingSupport", 0),
    SCRIPT_NUMBER_CONSTANT("kGPUCapabilityVertexShaderSupport", 1),
    SCRIPT_NUMBER_CONSTANT("kGPUCapabilityPixelShaderSupport", 2),
    SCRIPT_NUMBER_CONSTANT("kGPUCapabilityBloomFilterSupport", 3),
    SCRIPT_NUMBER_CONSTANT("kGPUCapabilityMonochromeFilterSupport", 4),
    SCRIPT_NUMBER_CONSTANT("kGPUCapabilityDynamicShadowsSupport", 5),
    SCRIPT_NUMBER_CONSTANT("kGPUCapabilityMotionBlurFilterSupport", 6),
    SCRIPT_NUMBER_CONSTANT("kGPUCapabilityDepthBlurFilterSupport", 7),
    SCRIPT_NUMBER_CONSTANT("kGPUCapabilityDistortionFilterSupport", 8),
    {nullptr, 0, 0, nullptr},
};

// Each row gives the script name, the function, its results and its arguments. The two rows
// written out by hand name ScriptPackage::Guarded themselves. The template rows, such as
// PushLocalTime<Year>, register a separate function for each field or folder.
const ScriptAPIPackage::Function s_functions[] = {
    SCRIPT_ENTRY("getOSType", GetOSType, "kType", ""),
    SCRIPT_ENTRY("getOSVersion", GetOSVersion, "nMajor, nMinor, nBugfix", ""),
    SCRIPT_ENTRY("getOSVersionString", GetOSVersionString, "sVersion", ""),
    SCRIPT_ENTRY("getOSLanguage", GetOSLanguage, "kLanguage", ""),
    SCRIPT_ENTRY("getGPUCapability", GetGPUCapability, "bSupport", "kCapability"),
    SCRIPT_ENTRY("getDeviceUniqueIdentifier", GetDeviceUniqueIdentifier, "sIdentifier", ""),
    SCRIPT_ENTRY("getDeviceModel", GetDeviceModel, "sModel", ""),
    SCRIPT_ENTRY("getDeviceName", GetDeviceName, "sName", ""),
    SCRIPT_ENTRY("getClientType", GetClientType, "kType", ""),
    SCRIPT_ENTRY("getYear", PushLocalTime<Year>, "nYear", ""),
    SCRIPT_ENTRY("getMonth", PushLocalTime<Month>, "nMonth", ""),
    SCRIPT_ENTRY("getDayOfMonth", PushLocalTime<DayOfMonth>, "nDayOfMonth", ""),
    SCRIPT_ENTRY("getDayOfWeek", PushLocalTime<DayOfWeek>, "nDayOfWeek", ""),
    SCRIPT_ENTRY("getTimeOfDay", PushLocalTime<TimeOfDay>, "nTimeOfDay", ""),
    SCRIPT_ENTRY("areLocationUpdatesSupported", AreLocationUpdatesSupported, "bYes", ""),
    SCRIPT_ENTRY("areLocationUpdatesEnabled", AreLocationUpdatesEnabled, "bYes", ""),
    SCRIPT_ENTRY("enableLocationUpdates", EnableLocationUpdates, "bOK", "bEnable"),
    SCRIPT_ENTRY("getLastKnownLocation", GetLastKnownLocation, "nLatitude, nLongitude, nAltitude", ""),
    {"openURL", ScriptPackage::Guarded<OpenURL>, "", "sURL, sTarget", "Call this function to open an URL.", 0},
    SCRIPT_ENTRY("getHomeDirectory", PushFolder<SystemInfo::GetHomeDirectory>, "sPath", ""),
    SCRIPT_ENTRY("getDocumentsDirectory", PushFolder<SystemInfo::GetDocumentsDirectory>, "sPath", ""),
    SCRIPT_ENTRY("getPicturesDirectory", PushFolder<SystemInfo::GetPicturesDirectory>, "sPath", ""),
    SCRIPT_ENTRY("findFiles", FindFiles, "bFound", "tResult, sDirectory, sFilter"),
    SCRIPT_ENTRY("findDirectories", FindDirectories, "bFound", "tResult, sDirectory"),
    SCRIPT_ENTRY("install", Install, "", "sPackURI"),
    SCRIPT_ENTRY("isInstalled", IsInstalled, "", "sPackURI"),
    SCRIPT_ENTRY("getInstallationStatus", GetInstallationStatus, "nStatus", "sPackURI"),
    SCRIPT_ENTRY("launch", Launch, "bOK", "sPackURI, sConfURI"),
    {"getLanguage", ScriptPackage::Guarded<GetOSLanguage>, "kLanguage", "", "", 1},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};


}  // namespace

// The counts 29 and 50 leave out the closing null rows and must follow any row added to or removed
// from the tables.
AIScriptAPI_System::AIScriptAPI_System() : ScriptPackage("system", s_functions, 29, s_constants, 50) {}

// The instance is built on the first call and then reused.
AIScriptAPI_System& AIScriptAPI_System::GetInstance() {
    static AIScriptAPI_System instance;
    return instance;
}

}  // namespace EngineCore
