#pragma once
// Shared pieces of the game tests: a kernel that runs for the length of a test, a recorder of handler
// calls and state changes (through the instances' call observer), and small builders of models, objects
// and games.

#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIModelInstance.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace GameTesting {

using namespace EngineCore;

/// One observed call: who, what, and the arguments as text ("n:1.5", "s:text", "b:1", "o:scene/object").
struct Call {
    AIModelInstance* instance;  // valid only during the call
    AIModel* model;
    uint32_t kind;
    std::string name;
    std::vector<std::string> arguments;
};

inline std::string Describe(const AIVariable& v) {
    switch (v.GetType()) {
    case AIVariable::kTypeNumber: {
        char text[64];
        std::snprintf(text, sizeof text, "n:%g", static_cast<double>(v.GetNumberValue()));
        return text;
    }
    case AIVariable::kTypeString: return std::string("s:") + v.GetStringValue().GetBuffer();
    case AIVariable::kTypeBoolean: return v.GetBooleanValue() ? "b:1" : "b:0";
    case AIVariable::kTypeObject:
        return "o:" + std::to_string(v.GetObjectSceneID()) + "/" + std::to_string(v.GetObjectID());
    default: return "t:" + std::to_string(v.GetType());
    }
}

/// Records every handler call and state change while it lives; onCall (when set) runs inside the call.
class CallRecorder {
public:
    CallRecorder() { AIModelInstance::SetCallObserver(&Observe, this); }
    ~CallRecorder() { AIModelInstance::SetCallObserver(nullptr, nullptr); }
    CallRecorder(const CallRecorder&) = delete;
    CallRecorder& operator=(const CallRecorder&) = delete;

    std::vector<Call> calls;
    std::function<void(const Call&)> onCall;
    /// Whether "onInit" calls are recorded.
    bool recordInit = false;

    /// The names of the recorded calls, in order.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const Call& c : calls) names.push_back(c.name);
        return names;
    }

private:
    static void Observe(AIModelInstance* instance, uint32_t kind, const char* name, uint8_t count,
                        const AIVariable* arguments, void* userData) {
        auto* self = static_cast<CallRecorder*>(userData);
        if (!self->recordInit && std::string(name) == "onInit") return;
        Call call{instance, instance->GetModel(), kind, name, {}};
        for (uint8_t i = 0; i < count; ++i) call.arguments.push_back(Describe(arguments[i]));
        self->calls.push_back(call);
        if (self->onCall) self->onCall(self->calls.back());
    }
};

/// The recorded calls as "Model handler arguments...", one line each, and forgets them.
inline std::vector<std::string> TakeCallLines(CallRecorder& recorder) {
    std::vector<std::string> out;
    for (const Call& c : recorder.calls) {
        std::string line = std::string(c.model->GetShortName().GetBuffer()) + " " + c.name;
        for (const std::string& a : c.arguments) line += " " + a;
        out.push_back(line);
    }
    recorder.calls.clear();
    return out;
}

/// Runs the kernel for one test and checks that every object went back to the factory.
class KernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        Kernel::GetInstance()->Init(1);
        m_liveObjects = ObjectFactory::GetLiveObjectCount();
    }
    void TearDown() override {
        EXPECT_EQ(Kernel::GetInstance()->GetCurrentGame(), nullptr);
        Kernel::GetInstance()->Shutdown();
        EXPECT_EQ(ObjectFactory::GetLiveObjectCount(), m_liveObjects);
    }

private:
    uint32_t m_liveObjects = 0;
};

/// A model with the given handlers (flags 0) and the reference of its creation.
inline AIModel* MakeModel(const char* resourceName, std::initializer_list<const char*> handlers) {
    AIModel* model = static_cast<AIModel*>(Kernel::GetInstance()->GetResourceFactory()->CreateNamedResource(
        Resource::kAIModel, ConstString(resourceName), false));
    for (const char* h : handlers) model->GetHandlers().AddEmpty(ConstString(h));
    model->SplitResourceName();
    return model;
}

/// One frame of message work, as the frame step does it, with game current.
inline void DeliverMessages(Game* game, float frameTime) {
    Kernel::GetInstance()->SetCurrentGame(game);
    game->GetMessageManager()->UpdateDelays(frameTime);
    game->GetMessageManager()->DispatchMessages();
    Kernel::GetInstance()->SetCurrentGame(nullptr);
}

/// Holds references and releases them at the end of a test.
template <typename T> class Ref {
public:
    explicit Ref(T* p = nullptr) : m_p(p) {}
    ~Ref() {
        if (m_p) m_p->Release();
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    T* operator->() const { return m_p; }
    T* get() const { return m_p; }
    operator T*() const { return m_p; }

private:
    T* m_p;
};

}  // namespace GameTesting
