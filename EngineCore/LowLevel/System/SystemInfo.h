#pragma once
// What the `system` script package tells about the machine: folders, language, OS version and device
// identity. Each answer comes from the nearest thing Linux has (environment, locale variables, uname, the
// machine identifier, the host name); what Linux lacks answers empty or 0. Device strings and folders are
// read once and cached in fixed buffers (a longer text is cut to the buffer less one). Main thread only.

#include <cstdint>

namespace EngineCore {

class String;

namespace SystemInfo {

/// The environment variable "HOME" (empty when unset). True.
bool GetHomeDirectory(String& out);
/// The user's documents folder ("$HOME/Documents"), cached once found. True.
bool GetDocumentsDirectory(String& out);
/// The pictures folder: always empty here. True.
bool GetPicturesDirectory(String& out);
/// The language constant of the current locale (LC_ALL, else LC_MESSAGES, else LANG); 0 when there is
/// no locale or its language is not in the table.
uint8_t GetOSLanguage();
/// The language constant of a language code, compared without regard to case; 0 when unknown.
uint8_t GetLanguageFromCode(const char* code);
/// The OS version numbers read from the system's version text by ParseOSVersion. True.
bool GetOSVersion(int32_t& major, int32_t& minor, int32_t& revision);
/// A version text of exactly 3 characters reads as "%d.%d", of exactly 5 as "%d.%d.%d"; any other length
/// or a part that does not parse leaves the numbers at 0.
void ParseOSVersion(const char* text, int32_t& major, int32_t& minor, int32_t& revision);
/// The fixed name of the OS family that games expect.
const char* GetOSVersionString();
/// A stable identifier of this machine for this application (hex digest of the system's machine
/// identifier, never the identifier itself); empty when the machine has none. Cached.
const char* GetDeviceUniqueIdentifier();
/// The machine's hardware name (uname's machine field). Cached.
const char* GetDeviceModel();
/// The machine's host name. Cached.
const char* GetDeviceName();

/// Empties every cache, so that the next calls read the system again.
void ForgetCaches();

}  // namespace SystemInfo
}  // namespace EngineCore
