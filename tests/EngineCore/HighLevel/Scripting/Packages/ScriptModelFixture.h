#pragma once
// A fixture for the packages that send AI messages: an AI model "Folder/Hero" with variables and a
// handler, one instance on an active runtime object (the running instance) and one in the local player's
// user AI; every handler call and state change delivered is recorded.

#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIModelInstance.h"
#include "EngineCore/HighLevel/AI/AIRunningStack.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "support/ScriptPackageFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ScriptModelTesting {

using namespace EngineCore;

// One delivered handler call or state change: "instance kind name(arguments)".
struct Delivery {
    AIModelInstance* instance;
    uint32_t kind;
    std::string text;
};

inline std::string DescribeArgument(const AIVariable& v) {
    switch (v.GetType()) {
    case AIVariable::kTypeNumber: return std::to_string(static_cast<int>(v.GetNumberValue()));
    case AIVariable::kTypeString: return std::string("'") + v.GetStringValue().GetBuffer() + "'";
    case AIVariable::kTypeBoolean: return v.GetBooleanValue() ? "true" : "false";
    case AIVariable::kTypeObject: return v.GetObjectID() ? "object" : "null";
    default: return "?";
    }
}

// The instance of model "Hero" on an active runtime object and one in the local player's user AI, the
// object instance running; every delivery is recorded.
class ScriptPackageWithModel : public TestSupport::ScriptPackageFixture {
protected:
    void SetUp() override {
        ScriptPackageFixture::SetUp();
        model = static_cast<AIModel*>(Kernel::GetInstance()->GetResourceFactory()->CreateNamedResource(
            Resource::kAIModel, ConstString("Folder/Hero"), true));
        ASSERT_NE(model, nullptr);
        model->SplitResourceName();
        AIVariable number, text, flag, table, target, bag;
        number.SetNumberValue(1.0f);
        text.SetStringValue(ConstString("start"));
        flag.SetBooleanValue(false);
        table.SetType(AIVariable::kTypeTable);
        target.SetObjectIDs(0, 0);
        bag.SetType(AIVariable::kTypeHashTable);
        model->AddVariable(ConstString("speed"), number);
        model->AddVariable(ConstString("label"), text);
        model->AddVariable(ConstString("flag"), flag);
        model->AddVariable(ConstString("items"), table);
        model->AddVariable(ConstString("target"), target);
        model->AddVariable(ConstString("bag"), bag);
        model->AddHandler(ConstString("onHit"), 0);
        object = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
        ASSERT_NE(object, nullptr);
        object->SetState(Object::kStateActive, true);
        object->CreateAIController();
        instance = object->GetAIController()->AddModel(model);
        ASSERT_NE(instance, nullptr);
        player = game->GetCurrentPlayer();
        ASSERT_NE(player, nullptr);
        userInstance = player->GetUserAI()->AddModel(model);
        ASSERT_NE(userInstance, nullptr);
        AIModelInstance::SetCallObserver(Observe, this);
        ASSERT_TRUE(AIRunningStack::Push(instance));
    }
    void TearDown() override {
        while (AIRunningStack::GetDepth() > 0) AIRunningStack::Pop();
        AIModelInstance::SetCallObserver(nullptr, nullptr);
        ScriptPackageFixture::TearDown();
        if (model) model->Release();
    }
    static void Observe(AIModelInstance* who, uint32_t kind, const char* name, uint8_t count,
                        const AIVariable* arguments, void* self) {
        if (std::string(name) == "onInit") return;
        std::string text = name;
        text += "(";
        for (uint8_t i = 0; i < count; ++i) text += (i ? ", " : "") + DescribeArgument(arguments[i]);
        static_cast<ScriptPackageWithModel*>(self)->deliveries.push_back({who, kind, text + ")"});
    }
    void Frame(float seconds) {
        game->GetMessageManager()->UpdateDelays(seconds);
        game->GetMessageManager()->DispatchMessages();
    }

    AIModel* model = nullptr;
    Object* object = nullptr;
    AIModelInstance* instance = nullptr;
    GamePlayer* player = nullptr;
    AIModelInstance* userInstance = nullptr;
    std::vector<Delivery> deliveries;
};

}  // namespace ScriptModelTesting
