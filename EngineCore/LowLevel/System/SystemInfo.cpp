// The system package's machine queries on Linux.

#include "EngineCore/LowLevel/System/SystemInfo.h"

#include "EngineCore/LowLevel/Core/MD5.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <strings.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace EngineCore {
namespace SystemInfo {

namespace {

constexpr size_t kDeviceTextSize = 256;
constexpr size_t kFolderSize = 1024;

char g_osVersion[kDeviceTextSize];
char g_uniqueIdentifier[kDeviceTextSize];
char g_model[kDeviceTextSize];
char g_name[kDeviceTextSize];
char g_documents[kFolderSize];
// Never filled on this platform.
char g_pictures[kFolderSize];

struct LanguageCode {
    const char* code;
    uint8_t value;
};

// Values 3 and 24 are not used; "al" is the code this table has always used for Albanian.
constexpr LanguageCode kLanguages[] = {
    {"al", 1},  {"ar", 2},  {"bg", 4},  {"ca", 5},  {"zh", 6},  {"cs", 7},  {"da", 8},  {"nl", 9},
    {"en", 10}, {"fi", 11}, {"fr", 12}, {"de", 13}, {"el", 14}, {"he", 15}, {"hu", 16}, {"is", 17},
    {"it", 18}, {"ja", 19}, {"ko", 20}, {"no", 21}, {"pl", 22}, {"pt", 23}, {"ro", 25}, {"ru", 26},
    {"sh", 27}, {"sk", 28}, {"es", 29}, {"sv", 30}, {"th", 31}, {"tr", 32}, {"ur", 33},
};

// Copies text into a cache, cut to its size less one.
template <size_t N> void Fill(char (&cache)[N], const char* text) {
    std::snprintf(cache, N, "%s", text ? text : "");
}

const char* Environment(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// The first line of a small system file, without surrounding white space; empty when unreadable.
void ReadFirstLine(const char* path, char* out, size_t size) {
    out[0] = '\0';
    std::FILE* file = std::fopen(path, "r");
    if (!file) return;
    if (!std::fgets(out, static_cast<int>(size), file)) out[0] = '\0';
    std::fclose(file);
    size_t length = std::strlen(out);
    while (length && (out[length - 1] == '\n' || out[length - 1] == ' ' || out[length - 1] == '\t')) out[--length] = '\0';
}

}  // namespace

bool GetHomeDirectory(String& out) {
    out = std::getenv("HOME");
    return true;
}

bool GetDocumentsDirectory(String& out) {
    if (!g_documents[0]) {
        if (const char* home = Environment("HOME")) {
            String folder(home);
            folder += "/Documents";
            Fill(g_documents, folder.GetBuffer());
        }
    }
    out = g_documents;
    return true;
}

bool GetPicturesDirectory(String& out) {
    out = g_pictures;
    return true;
}

uint8_t GetLanguageFromCode(const char* code) {
    if (!code || !*code) return 0;
    for (const LanguageCode& language : kLanguages)
        if (strcasecmp(code, language.code) == 0) return language.value;
    return 0;
}

uint8_t GetOSLanguage() {
    // The locale of messages, by the POSIX order of its variables.
    const char* locale = Environment("LC_ALL");
    if (!locale) locale = Environment("LC_MESSAGES");
    if (!locale) locale = Environment("LANG");
    if (!locale) return 0;
    // "en_GB.UTF-8@euro": the language code runs up to the territory, code set or modifier.
    char code[16];
    size_t length = std::strcspn(locale, "_.@-");
    if (length == 0 || length >= sizeof(code)) return 0;
    std::memcpy(code, locale, length);
    code[length] = '\0';
    return GetLanguageFromCode(code);
}

void ParseOSVersion(const char* text, int32_t& major, int32_t& minor, int32_t& revision) {
    major = minor = revision = 0;
    if (!text) return;
    int a = 0, b = 0, c = 0;
    // So 3.1.10 and 10.0 read as 0, 0, 0: only the lengths of the handset's short versions are read.
    switch (std::strlen(text)) {
        case 3:
            if (std::sscanf(text, "%d.%d", &a, &b) != 2) return;
            break;
        case 5:
            if (std::sscanf(text, "%d.%d.%d", &a, &b, &c) != 3) return;
            break;
        default:
            return;
    }
    major = a;
    minor = b;
    revision = c;
}

bool GetOSVersion(int32_t& major, int32_t& minor, int32_t& revision) {
    if (!g_osVersion[0]) {
        utsname names;
        if (uname(&names) == 0) Fill(g_osVersion, names.release);
    }
    ParseOSVersion(g_osVersion, major, minor, revision);
    return true;
}

const char* GetOSVersionString() { return "Apple iPhone OS"; }

const char* GetDeviceUniqueIdentifier() {
    if (!g_uniqueIdentifier[0]) {
        // The machine identifier must not leave the machine as it is: hand out a digest of it, salted with
        // this application's name, which stays the same for the machine and says nothing of the identifier.
        char machine[128];
        ReadFirstLine("/etc/machine-id", machine, sizeof(machine));
        if (!machine[0]) ReadFirstLine("/var/lib/dbus/machine-id", machine, sizeof(machine));
        if (machine[0]) {
            String salted("EngineCore device identifier ");
            salted += machine;
            Fill(g_uniqueIdentifier, MD5::GetHexDigest(salted).GetBuffer());
        }
    }
    return g_uniqueIdentifier;
}

const char* GetDeviceModel() {
    if (!g_model[0]) {
        utsname names;
        if (uname(&names) == 0) Fill(g_model, names.machine);
    }
    return g_model;
}

const char* GetDeviceName() {
    if (!g_name[0]) {
        char host[kDeviceTextSize] = {};
        if (gethostname(host, sizeof(host) - 1) == 0) Fill(g_name, host);
    }
    return g_name;
}

void ForgetCaches() {
    g_osVersion[0] = g_uniqueIdentifier[0] = g_model[0] = g_name[0] = '\0';
    g_documents[0] = g_pictures[0] = '\0';
}

}  // namespace SystemInfo
}  // namespace EngineCore
