/*
 * Brings up the kernel with a new game and evaluates Lua snippets in that game's script host.
 * SetUp must come first, InitGraphics adds a GL context and a device when a test wants them, and
 * TearDown takes down whatever was made. Call turns results into ScriptValues, and Value, Number,
 * Results, Triple and Text are built on it, while Run executes statements. Both Call and Run
 * restore the Lua stack's height and leave an error's message in lastError.
 */
#include "ScriptPackageFixture.h"

#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "GLESTestContext.h"

#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>

#include <cstdio>

namespace TestSupport {

std::string ScriptValue::Describe() const {
    char number[64];
    switch (type) {
    case LUA_TNIL: return "nil";
    case LUA_TBOOLEAN: return boolean ? "true" : "false";
    // Seventeen digits tell any two doubles apart: 2 prints as 2, but 0.1 as 0.10000000000000001.
    case LUA_TNUMBER: std::snprintf(number, sizeof number, "%.17g", this->number); return number;
    case LUA_TSTRING: return "'" + text + "'";
    case LUA_TLIGHTUSERDATA: return "handle " + std::to_string(handle);
    // No value on the stack has type -1 (LUA_TNONE), so it is free to stand for a failed call.
    case -1: return "error: " + text;
    default: return std::string("a ") + lua_typename(nullptr, type);
    }
}

void ScriptPackageFixture::SetUp() {
    EngineCore::Kernel* kernel = EngineCore::Kernel::GetInstance();
    kernel->Init(kernelMode);
    game = new EngineCore::Game;
    ASSERT_TRUE(game->Restart());
    kernel->SetCurrentGame(game);
    host = game->GetScriptHost();
    api = kernel->GetScriptAPI();
    ASSERT_NE(host, nullptr);
    ASSERT_NE(host->GetLuaState(), nullptr);
}

void ScriptPackageFixture::InitGraphics() {
    PinSoftwareRenderer();
    // The context has to exist before the device is initialised on it.
    ASSERT_TRUE(m_context.Create(320, 480));
    EngineCore::Kernel* kernel = EngineCore::Kernel::GetInstance();
    EngineCore::GFXDevice* device = kernel->GetGraphicDevice();
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->Init(0, 0, 320, 480, 0, 1, 0, 0, 0, 0, 0), 1);
    // Set before the remaining assertions, so that TearDown shuts the device down even when one of
    // them fails.
    m_graphics = true;
    EngineCore::GFXRenderTarget* target = nullptr;
    device->GetDefaultRenderTarget(target);
    ASSERT_NE(target, nullptr);
    kernel->SetMainRenderTarget(target);
}

// The kernel lets go of the game before it is released, and the context goes last, since the
// device shuts down while it still exists. The checks cover a SetUp that stopped early and tests
// without graphics.
void ScriptPackageFixture::TearDown() {
    EngineCore::Kernel* kernel = EngineCore::Kernel::GetInstance();
    kernel->SetCurrentGame(nullptr);
    if (game) game->Release();
    game = nullptr;
    if (m_graphics) {
        kernel->SetMainRenderTarget(nullptr);
        kernel->GetGraphicDevice()->Shutdown();
        m_graphics = false;
    }
    kernel->Shutdown();
    if (m_context.IsCreated()) m_context.Destroy();
}

std::vector<ScriptValue> ScriptPackageFixture::Call(const std::string& expressions) {
    lua_State* L = host->GetLuaState();
    const int base = lua_gettop(L);
    std::vector<ScriptValue> values;
    // The prefix turns a list of expressions into a chunk: "1, 'a'" runs as "return 1, 'a'" and
    // yields two values.
    const std::string chunk = "return " + expressions;
    if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
        ScriptValue error;
        const char* message = lua_tostring(L, -1);
        // The message is null when the script raised something other than a string or a number,
        // such as a table.
        error.text = message ? message : "?";
        lastError = error.text;
        values.push_back(error);
        lua_settop(L, base);
        return values;
    }
    for (int i = base + 1; i <= lua_gettop(L); ++i) {
        ScriptValue value;
        value.type = lua_type(L, i);
        if (value.type == LUA_TNUMBER) value.number = lua_tonumber(L, i);
        if (value.type == LUA_TBOOLEAN) value.boolean = lua_toboolean(L, i) != 0;
        if (value.type == LUA_TSTRING) {
            size_t length = 0;
            const char* text = lua_tolstring(L, i, &length);
            // Assigning with the length keeps zero bytes inside a Lua string.
            value.text.assign(text, length);
        }
        // A handle travels as a light userdata whose pointer value is the number itself, as
        // SetHandle makes it; nothing is dereferenced.
        if (value.type == LUA_TLIGHTUSERDATA)
            value.handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(lua_touserdata(L, i)));
        values.push_back(value);
    }
    lua_settop(L, base);
    return values;
}

// Gives the first result and drops the others. A call that returns nothing counts as nil here,
// although Call and Results tell the two apart.
ScriptValue ScriptPackageFixture::Value(const std::string& expression) {
    std::vector<ScriptValue> values = Call(expression);
    if (values.empty()) {
        ScriptValue nil;
        nil.type = LUA_TNIL;
        return nil;
    }
    return values[0];
}

double ScriptPackageFixture::Number(const std::string& expression) {
    const ScriptValue value = Value(expression);
    EXPECT_EQ(value.type, LUA_TNUMBER) << expression << " gave " << value.Describe();
    return value.number;
}

// For "1, 'a', nil" this gives 1,'a',nil without spaces, and an empty string when there are no
// results.
std::string ScriptPackageFixture::Results(const std::string& expressions) {
    std::string joined;
    for (const ScriptValue& v : Call(expressions)) joined += (joined.empty() ? "" : ",") + v.Describe();
    return joined;
}

EngineCore::Vector3 ScriptPackageFixture::Triple(const std::string& expressions) {
    const std::vector<ScriptValue> v = Call(expressions);
    // A failed call yields a single value, so the count catches it too; the types of the three
    // values are not checked.
    EXPECT_EQ(v.size(), 3u) << expressions;
    if (v.size() != 3) return EngineCore::Vector3();
    return EngineCore::Vector3(static_cast<float>(v[0].number), static_cast<float>(v[1].number),
                               static_cast<float>(v[2].number));
}

std::string ScriptPackageFixture::Text(const std::string& expression) {
    const ScriptValue value = Value(expression);
    EXPECT_EQ(value.type, LUA_TSTRING) << expression << " gave " << value.Describe();
    return value.text;
}

bool ScriptPackageFixture::Run(const std::string& chunk) {
    lua_State* L = host->GetLuaState();
    const int base = lua_gettop(L);
    // The chunk runs as it stands, without "return", and its results are discarded. Success leaves
    // lastError as it was.
    const bool ok = luaL_loadstring(L, chunk.c_str()) == 0 && lua_pcall(L, 0, 0, 0) == 0;
    if (!ok) {
        const char* message = lua_tostring(L, -1);
        lastError = message ? message : "?";
    }
    lua_settop(L, base);
    return ok;
}

uint32_t ScriptPackageFixture::SetHandle(const char* name, uint32_t kind, void* object) {
    const uint32_t number = host->CreateHandle(kind, object);
    lua_State* L = host->GetLuaState();
    // The number is widened to pointer size and becomes the global called name, so that later
    // chunks can pass it to the script API.
    lua_pushlightuserdata(L, reinterpret_cast<void*>(static_cast<uintptr_t>(number)));
    lua_setfield(L, LUA_GLOBALSINDEX, name);
    return number;
}

}  // namespace TestSupport
