#pragma once
// Helpers for tests of the Lua host and the script packages: a package made of vectors of entries, and
// the evaluation of a Lua expression in a host's state.

#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Scripting/ScriptAPIPackage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

class TestScriptPackage : public EngineCore::ScriptAPIPackage {
public:
    explicit TestScriptPackage(const char* name) : m_name(name) {}

    std::vector<Function> functions;
    std::vector<Constant> constants;

    const char* GetName() const override { return m_name; }
    uint32_t GetFunctionCount() const override { return static_cast<uint32_t>(functions.size()); }
    uint32_t GetConstantCount() const override { return static_cast<uint32_t>(constants.size()); }
    const Function* GetFunctionAt(uint32_t index) const override { return &functions[index]; }
    const Constant* GetConstantAt(uint32_t index) const override { return &constants[index]; }

    void AddFunction(const char* name, Handler handler) { functions.push_back({name, handler, "", "", "", 0}); }
    void AddNumber(const char* name, uint32_t bits) { constants.push_back({name, kConstantNumber, bits, nullptr}); }
    void AddText(const char* name, const char* text) { constants.push_back({name, kConstantString, 0, text}); }

private:
    const char* m_name;
};

/// tostring(expression) evaluated in host's state through RunText, or "<error>" when it fails.
std::string Evaluate(EngineCore::AIScriptHost& host, const std::string& expression);

}  // namespace TestSupport
