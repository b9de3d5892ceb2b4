#pragma once
// What the stale-handle tests share: a fixture whose AI model has a variable of each container kind, and
// pixel maps that only the game keeps loaded.

#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "support/ScriptPackageFixture.h"

#include <gtest/gtest.h>

namespace StaleHandleTesting {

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
