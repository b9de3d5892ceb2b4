#pragma once
// What the stale-handle tests share: a fixture whose AI model has a variable of each container kind, the
// scripts of its handlers and states, and pixel maps that only the game keeps loaded.

#include "EngineCore/HighLevel/AI/AIHandler.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIState.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Scripting/Script.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "support/ScriptPackageFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace StaleHandleTesting {

/// A new script of the resource factory holding source (the caller's reference).
inline EngineCore::Script* NewScript(const std::string& name, const std::string& source) {
    using namespace EngineCore;
    auto* script = static_cast<Script*>(
        Kernel::GetInstance()->GetResourceFactory()->CreateNamedResource(Resource::kScript, String(name.c_str()), false));
    if (script) script->SetSource(String(source.c_str()));
    return script;
}

/// Gives model's handler name (declared, as an engine event, when the model lacks it) the script source. A
/// host compiles it when it registers the model.
inline void SetHandlerSource(EngineCore::AIModel& model, const char* name, const std::string& source) {
    using namespace EngineCore;
    if (!model.GetHandlers().Get(String(name))) {
        ASSERT_TRUE(model.AddHandler(String(name), 0));
    }
    Script* script = NewScript(std::string(model.GetShortName().GetBuffer()) + "_Handler_" + name, source);
    ASSERT_NE(script, nullptr);
    model.GetHandlers().Get(String(name))->SetScript(script);
    script->Release();
}

/// Gives model's state name (declared when the model lacks it) the scripts of its onEnter and onLeave.
inline void SetStateSources(EngineCore::AIModel& model, const char* name, const std::string& onEnter,
                            const std::string& onLeave) {
    using namespace EngineCore;
    if (!model.GetStates().Get(String(name))) {
        ASSERT_TRUE(model.GetStates().AddEmpty(String(name)));
    }
    AIState* state = model.GetStates().Get(String(name));
    const std::string prefix = std::string(model.GetShortName().GetBuffer()) + "_State_" + name;
    Script* enter = NewScript(prefix + "_onEnter", onEnter);
    Script* leave = NewScript(prefix + "_onLeave", onLeave);
    ASSERT_NE(enter, nullptr);
    ASSERT_NE(leave, nullptr);
    state->SetOnEnterScript(enter);
    state->SetOnLeaveScript(leave);
    enter->Release();
    leave->Release();
}

/// A script package fixture with graphics and a model "Hero" of the resource factory (`model`), whose
/// variables are items (a table), bag (a hashtable), doc and other (XML documents); released at the end.
class HeroFixture : public TestSupport::ScriptPackageFixture {
protected:
    void SetUp() override {
        using namespace EngineCore;
        ScriptPackageFixture::SetUp();
        InitGraphics();
        if (HasFatalFailure()) return;
        model = static_cast<AIModel*>(Kernel::GetInstance()->GetResourceFactory()->CreateNamedResource(
            Resource::kAIModel, String("Hero"), true));
        ASSERT_NE(model, nullptr);
        model->SplitResourceName();
        const struct {
            const char* name;
            uint8_t type;
        } variables[] = {{"items", AIVariable::kTypeTable},
                         {"bag", AIVariable::kTypeHashTable},
                         {"doc", AIVariable::kTypeXML},
                         {"other", AIVariable::kTypeXML}};
        for (const auto& v : variables) {
            AIVariable value;
            value.SetType(v.type);
            model->AddVariable(ConstString(v.name), value);
        }
    }
    void TearDown() override {
        ScriptPackageFixture::TearDown();
        if (model) model->Release();
    }

    EngineCore::AIModel* model = nullptr;
};

/// A new 8 x 8 pixel map of that name that game keeps loaded, as its only holder.
inline void KeepPixelMap(EngineCore::Game& game, const char* name) {
    using namespace EngineCore;
    auto* map = static_cast<GFXPixelMap*>(
        Kernel::GetInstance()->GetResourceFactory()->CreateNamedResource(Resource::kPixelMap, String(name), true));
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(map->SetSize(8, 8));
    game.ForceResourceToStayLoaded(Resource::kPixelMap, String(name), true);
    map->Release();
}

}  // namespace StaleHandleTesting
