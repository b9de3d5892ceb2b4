#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"

#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"

#include <lua5.1/lua.h>

namespace EngineCore {

namespace {

const ScriptAPIPackage::Function kNoFunction = {nullptr, nullptr, nullptr, nullptr, nullptr, 0};
const ScriptAPIPackage::Constant kNoConstant = {nullptr, 0, 0, nullptr};

AIScriptHost* s_host = nullptr;

}  // namespace

ScriptPackage::ScriptPackage(const char* name, const Function* functions, uint32_t functionCount,
                             const Constant* constants, uint32_t constantCount)
    : m_name(name),
      m_functions(functions),
      m_constants(constants),
      m_functionCount(functions ? functionCount : 0),
      m_constantCount(constants ? constantCount : 0) {}

const ScriptAPIPackage::Function* ScriptPackage::GetFunctionAt(uint32_t index) const {
    return index < m_functionCount ? &m_functions[index] : &kNoFunction;
}

const ScriptAPIPackage::Constant* ScriptPackage::GetConstantAt(uint32_t index) const {
    return index < m_constantCount ? &m_constants[index] : &kNoConstant;
}

AIScriptHost* ScriptPackage::GetHost() { return s_host; }

void ScriptPackage::SetHost(AIScriptHost* host) { s_host = host; }

void* ScriptPackage::ReadHandle(lua_State* L, int index, uint32_t kind) {
    return s_host ? ScriptArguments::ReadHandle(*s_host, L, index, kind) : nullptr;
}

void ScriptPackage::PushNewHandle(lua_State* L, uint32_t kind, void* object) {
    const uint32_t number = object && s_host ? s_host->CreateHandle(kind, object) : AIScriptHost::kInvalidHandle;
    if (number == AIScriptHost::kInvalidHandle) lua_pushnil(L);
    else ScriptArguments::PushHandle(L, number);
}

}  // namespace EngineCore
