#pragma once
// The common ground of the script packages. ScriptPackage answers the package interface from two static
// tables that a derived package hands to its constructor (functions, constants); the packages are static
// singletons and the registry only points to them. Its static members are the conventions every script
// function follows: how it reaches the running Lua host, resolves handle arguments (kind-checked), hands
// out new handles, and how Lua enters it (Guarded: no C++ exception ever crosses into Lua).
//
// Script functions run on the main thread only, inside a handler that a game's Lua host is executing.

#include "EngineCore/HighLevel/Scripting/ScriptAPIPackage.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <cstdint>

struct lua_State;

namespace EngineCore {

class AIScriptHost;
class AIVariable;
class Game;
class MessageManager;
class Resource;

class ScriptPackage : public ScriptAPIPackage {
public:
    /// A package over static tables of functionCount and constantCount entries (constants may be null
    /// when the count is 0). The tables must outlive the package.
    ScriptPackage(const char* name, const Function* functions, uint32_t functionCount, const Constant* constants,
                  uint32_t constantCount);

    const char* GetName() const override { return m_name; }
    uint32_t GetFunctionCount() const override { return m_functionCount; }
    uint32_t GetConstantCount() const override { return m_constantCount; }
    /// Entry index; the all-zero entry for an index at or beyond the count.
    const Function* GetFunctionAt(uint32_t index) const override;
    const Constant* GetConstantAt(uint32_t index) const override;

    /// Which complaints PushEventArguments logs, and what it does with a handle that is no object.
    enum EventArgumentRule {
        kAIArguments,    // warnings; such a handle appends a null object argument
        kUserArguments,  // errors; such a handle appends nothing
        kObjectArguments,  // warnings; such a handle appends nothing
    };

    /// The current game (the kernel's), or null.
    static Game* GetGame();
    /// The current game's message manager, or null.
    static MessageManager* GetMessageManager();
    /// The Lua host whose handler is running: the current game's, or null.
    static AIScriptHost* GetHost();

    /// The object of the handle at argument index when it names an entry of kind in the running host's
    /// current handle table; null for every other value (a plain number, a handle of another kind, an
    /// unknown number, a handle whose object has been destroyed, no host).
    static void* ReadHandle(lua_State* L, int index, uint32_t kind);
    /// Pushes a new handle (kind, object) of the running host; nil for a null object, for a scene object
    /// that is out of play (Object::IsGone: its last reference went while engine work held it) or when no
    /// handle can be made.
    static void PushNewHandle(lua_State* L, uint32_t kind, void* object);

    /// Pushes the characters of text (without its NUL); "" for an empty text.
    static void PushString(lua_State* L, const String& text);
    /// Pushes the String that make () returns, a text the engine makes for this call: it is held by the running
    /// host (AIScriptHost::HoldHandedText) while it is pushed, and no local of the caller holds it then, so that
    /// Lua's memory error leaves nothing of it behind. make may read the call's arguments.
    template <typename Make>
    static void PushMadeString(lua_State* L, Make make) {
        {
            String text = make();
            HoldForPush(text);
        }
        PushHeld(L);
    }
    /// Pushes value as scripts see it: a number, a string ("" when empty), a boolean, or a new object handle
    /// when the referenced object still exists; nil for every other value.
    static void PushValue(lua_State* L, const AIVariable& value);
    /// Stores the Lua value at index into value by its Lua type: a boolean, a number (as a float), a copy of
    /// a string, a reference to the object of an object handle (a handle of another kind, or an unknown
    /// one, leaves value unchanged), and a reference to no object for nil, an absent value and the rest.
    /// False, with value as it was and TellTextNotKept for function, when a string cannot be copied.
    static bool StoreValue(lua_State* L, int index, AIVariable& value, const char* function);
    /// Copies text (null: the empty text) into target as the script function named function keeps it; false,
    /// with target as it was and TellTextNotKept, when the copy cannot be had.
    static bool KeepText(String& target, const char* text, const char* function);
    /// The line of a text of length bytes that the script function named function ("xml.setElementValue")
    /// could not keep, the heap refusing its copy: "xml.setElementValue : not enough memory to keep a text
    /// of N bytes" (category 5).
    static void TellTextNotKept(const char* function, size_t length);
    /// Appends the Lua arguments first .. top to the pending message of messages by their Lua types (nil:
    /// a null object; booleans; object handles; numbers as floats; strings); what is not supported is
    /// logged in category 5 as rule says, each text after prefix.
    static void PushEventArguments(lua_State* L, int first, MessageManager& messages, EventArgumentRule rule,
                                   const char* prefix = "");
    /// The name a script gives a resource, looked up in the folder of the AI model whose handler is
    /// running: that model's folder names each followed by "/", then name (name alone at the root).
    static String QualifiedResourceName(const char* name);
    /// out = name, qualified as QualifiedResourceName does when qualified. False, told ("not enough memory to
    /// name the resource 'NAME'"), when the heap refused a block of it: a name left short finds nothing.
    static bool MakeResourceName(const char* name, bool qualified, String& out);
    /// The resource of type that a script names (MakeResourceName), with one reference the caller releases;
    /// null when it is missing (the factory tells it) or its name could not be made.
    static Resource* GetNamedResource(uint32_t type, const char* name, bool qualified);

    /// The float bits of a whole number below 2^24, for the constant tables (exact at compile time).
    static constexpr uint32_t NumberBits(uint32_t n) {
        if (n == 0) return 0;
        uint32_t exponent = 0;
        while ((n >> (exponent + 1)) != 0) ++exponent;
        return ((127u + exponent) << 23) | ((n - (1u << exponent)) << (23 - exponent));
    }

    /// The entry point that Lua calls for handler: any C++ exception ends the call with no results.
    template <int (*handler)(lua_State*)>
    static int Guarded(lua_State* L) {
        try {
            return handler(L);
        } catch (...) {
            return 0;
        }
    }

private:
    // PushMadeString's two halves: text goes to the holder (left empty), then the held text is pushed and freed.
    static void HoldForPush(String& text);
    static void PushHeld(lua_State* L);

    const char* m_name;
    const Function* m_functions;
    const Constant* m_constants;
    uint32_t m_functionCount;
    uint32_t m_constantCount;
};

}  // namespace EngineCore

/// One function entry of a package table: Lua name, handler (entered through Guarded), returns and
/// arguments texts.
#define SCRIPT_ENTRY(name, handler, returns, arguments) \
    { name, ::EngineCore::ScriptPackage::Guarded<handler>, returns, arguments, "", 0 }
/// One number constant of a package table.
#define SCRIPT_NUMBER_CONSTANT(name, value) \
    { name, ::EngineCore::ScriptAPIPackage::kConstantNumber, ::EngineCore::ScriptPackage::NumberBits(value), nullptr }
