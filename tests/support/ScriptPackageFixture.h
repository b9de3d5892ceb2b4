#pragma once
// A fixture for tests of the script packages: the kernel started for the test and a started game made
// current, so that script functions reach the game's Lua host (with the kernel's script API registered),
// its message manager and its local player; helpers run Lua in that host and read back every result.

#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Scripting/ScriptAPI.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESHeadlessContext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

/// One Lua value read back from a call.
struct ScriptValue {
    int type = -1;  // a LUA_T... constant; -1 for an error, whose message is in text
    double number = 0.0;
    bool boolean = false;
    uint32_t handle = 0;  // the number of a light userdata
    std::string text;
    /// A short form for messages: "nil", "true", "3.5", "'abc'", "handle 2", "error: ...".
    std::string Describe() const;
};

class ScriptPackageFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// Every result of `return <expressions>`; a single error value when it fails.
    std::vector<ScriptValue> Call(const std::string& expressions);
    /// The first result of the expressions (nil when there is none).
    ScriptValue Value(const std::string& expression);
    double Number(const std::string& expression);
    /// Every result of the expressions in Describe form, joined by "," ("" for none).
    std::string Results(const std::string& expressions);
    /// The first three results as numbers (and a failure when there are not exactly three).
    EngineCore::Vector3 Triple(const std::string& expressions);
    std::string Text(const std::string& expression);
    /// Runs statements; true when they ran without error (the message is then in lastError).
    bool Run(const std::string& chunk);
    /// Makes the global name a new handle of (kind, object) in the host's current handle table; returns
    /// the handle number.
    uint32_t SetHandle(const char* name, uint32_t kind, void* object);
    /// Initialises the kernel's graphics device on a headless 320 x 480 context (Mesa's software
    /// rasteriser) and makes its window target the main render target; TearDown takes it down again.
    void InitGraphics();

    /// The kernel mode SetUp starts the kernel in (0: the editor's, whose objects carry edition data); a
    /// derived fixture may change it in its constructor.
    uint32_t kernelMode = 1;
    EngineCore::Game* game = nullptr;
    EngineCore::AIScriptHost* host = nullptr;
    /// The kernel's registry, which the host registered.
    EngineCore::ScriptAPI* api = nullptr;
    std::string lastError;

private:
    EngineCore::GLESHeadlessContext m_context;
    bool m_graphics = false;
};

}  // namespace TestSupport
