/*
 * Writes the Lua source that registers an AI model, one line per call, into strings the caller
 * owns; the functions share no state. BuildTableExpression first turns folders and short name into
 * a prefix, which each line builder extends with a field, a function body and a line feed before
 * CheckLength accepts or empties the result. Names in these lines pass through AppendField or
 * AppendEscaped, whereas BuildFullName joins them raw, so its result does not suit generated code.
 */
#include "EngineCore/HighLevel/AI/AIModelLuaText.h"

#include <cstdio>
#include <cstring>

namespace EngineCore {

namespace {

const char* const kReservedWords[] = {"and",  "break",  "do",   "else", "elseif", "end",   "false",
                                      "for",  "function", "if", "in",   "local",  "nil",   "not",
                                      "or",   "repeat", "return", "then", "true", "until", "while"};

// The fixed tails of the seven service lines, in registration order; each begins with the '.' that
// follows the model table.
const char* const kServiceTexts[AIModelLuaText::kServiceCount] = {
    ".getObject=function()return ai.getLinkedObject()end\n",
    ".getUser=function()return ai.getLinkedUser()end\n",
    ".sendEvent=function(...)return ai.sendEvent(unpack(arg))end\n",
    ".postEvent=function(...)return ai.postEvent(unpack(arg))end\n",
    ".postStateChange=function(...)return ai.postStateChange(unpack(arg))end\n",
    ".sendStateChange=function(...)return ai.sendStateChange(unpack(arg))end\n",
    ".setBaseVariable=function(_a_,_b_)return ai.setBaseVariable(_a_,_b_)end\n",
};

// ASCII ranges keep the answer independent of the locale; a name with UTF-8 bytes above 127 takes
// the bracket form.
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool AIModelLuaText::IsLuaName(const char* text) {
    if (!text || !IsLetter(text[0])) return false;
    for (const char* c = text + 1; *c; ++c)
        if (!IsLetter(*c) && !IsDigit(*c)) return false;
    for (const char* word : kReservedWords)
        if (std::strcmp(word, text) == 0) return false;
    return true;
}

void AIModelLuaText::AppendEscaped(String& out, const char* text) {
    for (const char* c = text; *c; ++c) {
        // Where char is signed, a byte such as 0xE9 would be negative and wrongly fall into the
        // control range below.
        const unsigned char byte = static_cast<unsigned char>(*c);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += *c;
        } else if (byte < 32 || byte == 127) {
            // Three digits, so a digit that follows cannot join the escape.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03u", byte);
            out += escape;
        } else {
            out += *c;
        }
    }
}

void AIModelLuaText::AppendField(String& out, const String& name) {
    if (IsLuaName(name.GetBuffer())) {
        out += '.';
        out += name;
        return;
    }
    out += "[\"";
    AppendEscaped(out, name.GetBuffer());
    out += "\"]";
}

String AIModelLuaText::BuildFullName(const Array<String>& path, const String& shortName) {
    String full;
    for (uint32_t i = 0; i < path.GetCount(); ++i) {
        full += path[i];
        full += '.';
    }
    full += shortName;
    return full;
}

String AIModelLuaText::BuildTableExpression(const Array<String>& path, const String& shortName) {
    const String& root = path.IsEmpty() ? shortName : path[0];
    String table;
    if (IsLuaName(root.GetBuffer())) {
        table = root;
    } else {
        // A Lua statement cannot start with a bracketed key, so folder "A/B" with model "Orc"
        // gives _G["A/B"].Orc.
        table = "_G";
        AppendField(table, root);
    }
    for (uint32_t i = 1; i < path.GetCount(); ++i) AppendField(table, path[i]);
    // Without a folder the short name is already the root; appending it again would give Orc.Orc.
    if (!path.IsEmpty()) AppendField(table, shortName);
    return table;
}

bool AIModelLuaText::CheckLength(String& out) {
    if (out.GetLength() <= kMaxLineLength) return true;
    out.Empty();
    return false;
}

bool AIModelLuaText::BuildForwardingLine(const String& table, const String& name, const char* opening, String& out) {
    // This overwrites out before name is read, so the two must not be the same string.
    out = table;
    AppendField(out, name);
    out += opening;
    AppendEscaped(out, name.GetBuffer());
    // Closes the quote that opening left open. Lua 5.1 fills arg only while the body does not
    // itself use `...`.
    out += "\",unpack(arg))end\n";
    return CheckLength(out);
}

bool AIModelLuaText::BuildVariableLine(const String& table, const String& variable, String& out) {
    return BuildForwardingLine(table, variable, "=function(...)return ai.set(\"", out);
}

bool AIModelLuaText::BuildServiceLine(const String& table, uint32_t index, String& out) {
    // A refused index must not leave the caller's previous line in out.
    out.Empty();
    if (index >= kServiceCount) return false;
    out = table;
    out += kServiceTexts[index];
    return CheckLength(out);
}

bool AIModelLuaText::BuildStateLine(const String& table, const String& state, String& out) {
    // AIScriptHost::Register runs these after the variable and service lines, so a state sharing
    // such a name replaces that accessor.
    return BuildForwardingLine(table, state, "=function(...)return ai.sendStateChange(\"", out);
}

}  // namespace EngineCore
