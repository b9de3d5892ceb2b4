#pragma once
// What the stale-handle tests share: the AI model whose variables hold a container of each kind, and pixel
// maps that only the game keeps loaded.

#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <gtest/gtest.h>

namespace StaleHandleTesting {

/// A new registered model "Hero" with the variables items (a table), bag (a hashtable), doc and other (XML
/// documents); null when it cannot be made. The caller releases it.
inline EngineCore::AIModel* NewHeroModel() {
    using namespace EngineCore;
    auto* model = static_cast<AIModel*>(
        Kernel::GetInstance()->GetResourceFactory()->CreateNamedResource(Resource::kAIModel, String("Hero"), true));
    if (!model) return nullptr;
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
    return model;
}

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
