#pragma once
// The Lua text that a Lua host generates when it registers an AI model: one accessor per declared
// variable, seven services that forward to the `ai` script package and one state switch per state. Each
// line is compiled and run as its own chunk; scripts rely on these exact texts.
//
// Names come from model files. A name that is a valid Lua name appears as such; any other name (a folder
// "A/B", a variable "my speed") is written in the bracket form with a quoted, escaped string, so the
// line still compiles and no name can change the code around it. A line longer than kMaxLineLength
// characters is refused.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <cstdint>

namespace EngineCore {

class AIModelLuaText {
public:
    /// Most characters of one generated line, its line feed included.
    static constexpr uint32_t kMaxLineLength = 255;
    /// Number of service lines.
    static constexpr uint32_t kServiceCount = 7;

    /// The dotted name: each path element followed by ".", then the short name ("Enemies.Orc").
    static String BuildFullName(const Array<String>& path, const String& shortName);
    /// The Lua expression of the model table: the dotted name when every part is a valid Lua name;
    /// otherwise a root that is not a name is reached through _G["..."] and other parts as ["..."].
    static String BuildTableExpression(const Array<String>& path, const String& shortName);

    /// `{table}.{var}=function(...)return ai.set("{var}",unpack(arg))end` and a line feed. False, with out
    /// emptied, when the line would be too long.
    static bool BuildVariableLine(const String& table, const String& variable, String& out);
    /// Service line index (0 getObject ... 6 setBaseVariable, in registration order). False for an index
    /// from kServiceCount on or a line that would be too long.
    static bool BuildServiceLine(const String& table, uint32_t index, String& out);
    /// `{table}.{state}=function(...)return ai.sendStateChange("{state}",unpack(arg))end` and a line feed.
    static bool BuildStateLine(const String& table, const String& state, String& out);

    /// True for a Lua name: a letter or '_', then letters, digits and '_', and not a reserved word.
    static bool IsLuaName(const char* text);

private:
    // ".name" for a Lua name, otherwise ["escaped"].
    static void AppendField(String& out, const String& name);
    // The characters of text escaped for a double-quoted Lua string (no quotes added).
    static void AppendEscaped(String& out, const char* text);
    // `{table}.{name}` + opening + `{name}",unpack(arg))end` and a line feed.
    static bool BuildForwardingLine(const String& table, const String& name, const char* opening, String& out);
    // Empties out when it is longer than a line may be.
    static bool CheckLength(String& out);
};

}  // namespace EngineCore
