// Lua 5.0 byte code in a game's Lua state: every program compiled by the Lua 5.0 compiler (32-bit and
// 64-bit chunks, and the big-endian one), loaded as a model's script through the host's compile step, prints
// exactly what the Lua 5.0 interpreter printed; damaged chunks and other binaries are refused with
// "LUA Error ! Unable to load buffer" and a reason that names the script, and nothing of them runs.

#include "EngineCore/HighLevel/AI/AIBaseLibrary.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Scripting/Script.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "support/FileTesting.h"
#include "support/LUA50Testing.h"
#include "support/LogCapture.h"
#include "support/ScriptPackageFixture.h"

#include <gtest/gtest.h>

#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace EngineCore;
using TestSupport::LUA50Data;

namespace {

class AIScriptHostLua50Test : public TestSupport::ScriptPackageFixture {
protected:
    // Runs the chunk in file as the script name of a model "Hero" in a fresh state whose own print writes
    // into LUA50Printed(); true when it compiled and ran.
    bool RunChunk(const std::string& file, const std::string& name) {
        TestSupport::LUA50Printed().clear();
        if (!host->Reset()) return false;
        ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
        auto* script =
            static_cast<Script*>(factory->CreateNamedResource(Resource::kScript, String(name.c_str()), false));
        auto* model = static_cast<AIModel*>(factory->CreateNamedResource(Resource::kAIModel, String("Hero"), false));
        const bool loaded = script && model && script->LoadByteCode(String(file.c_str()));
        AIBaseLibrary::SetPrintOutput(&TestSupport::LUA50PrintLine);
        const bool ran = loaded && host->LoadScript(script, model);
        AIBaseLibrary::SetPrintOutput(nullptr);
        if (script) script->Release();
        if (model) model->Release();
        return ran;
    }
};

TEST_F(AIScriptHostLua50Test, EveryCompiledProgramPrintsWhatLua50Printed) {
    std::vector<std::string> files;
    for (const char* program : TestSupport::kLUA50Programs)
        for (const char* layout : {".32.lub", ".64.lub"}) files.push_back(std::string(program) + layout);
    files.push_back("concat.32be.lub");
    for (const std::string& file : files) {
        const std::string program = file.substr(0, file.find('.'));
        TestSupport::LogCapture log;
        EXPECT_TRUE(RunChunk(LUA50Data() + "chunks/" + file, "Hero_Handler_" + program)) << file;
        EXPECT_EQ(log.CountLevel('E'), 0u) << file << ": " << (log.Lines().empty() ? "" : log.Lines()[0].text);
        const std::string expected = FileTesting::ReadText(LUA50Data() + "expected/" + program + ".txt");
        EXPECT_EQ(FileTesting::Lines(TestSupport::LUA50Printed()), FileTesting::Lines(expected)) << file;
    }
}

TEST_F(AIScriptHostLua50Test, DamagedChunksAndOtherBinariesAreRefusedNamingTheScript) {
    std::vector<std::string> files = {"lua51_format.lub"};
    for (const char* damage : {"truncated", "header_int_size", "jump_out_of_range", "register_past_stack",
                               "constant_past_table", "rk_constant_past_table", "opcode_out_of_range",
                               "upvalue_past_count", "huge_string_length", "bad_constant_tag", "forloop_without_prep"})
        for (const char* layout : {".32.lub", ".64.lub"}) files.push_back(std::string(damage) + layout);
    for (const std::string& file : files) {
        // Each failure is told once per script and reason: every file is a script of its own.
        std::string name = "Hero_Handler_" + file.substr(0, file.find(".lub"));
        std::replace(name.begin(), name.end(), '.', '_');
        TestSupport::LogCapture log;
        EXPECT_FALSE(RunChunk(LUA50Data() + "damaged/" + file, name)) << file;
        EXPECT_EQ(TestSupport::LUA50Printed(), "") << file;
        std::vector<std::string> errors;
        for (const auto& line : log.Lines())
            if (line.level == 'E') errors.push_back(line.text);
        ASSERT_EQ(errors.size(), 2u) << file << ": " << (errors.empty() ? "" : errors[0]);
        EXPECT_EQ(errors[0], "LUA Error ! Unable to load buffer");
        EXPECT_EQ(errors[1].rfind(name + ": ", 0), 0u) << errors[1];
        EXPECT_GT(errors[1].size(), name.size() + 2);
    }
}

}  // namespace
