#include "AIRecorder.h"
#include "AITestFixture.h"

#include "EngineCore/External/LUA/LUALongCall.h"
#include "EngineCore/HighLevel/AI/AIBaseLibrary.h"
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModelInstance.h"
#include "EngineCore/HighLevel/AI/AIRunningStack.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/AIScriptWatchdog.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Scripting/ScriptAPI.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"
#include "EngineCore/HighLevel/XML/XMLDoc.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"
#include "support/LongScriptCalls.h"
#include "support/RefusalsInTurn.h"
#include "tools/PackWriter/PackWriter.h"

#include <gmock/gmock.h>
#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace EngineCore;
using namespace AITests;
using ::testing::ElementsAre;

namespace {

// A game with a runtime object whose controller runs the models of the test; scripts record through the
// "test" package and the `ai` functions the generated text calls.
class AIControllerTest : public AIFixture {
protected:
    void SetUp() override {
        AIFixture::SetUp();
        m_game = new Game();
        ASSERT_NE(m_game->GetScriptHost(), nullptr);
        m_game->GetScriptHost()->RegisterScriptAPI(m_recorder.GetAPI());
        m_object = m_game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
        ASSERT_NE(m_object, nullptr);
        m_object->SetState(Object::kStateActive, true);
        m_object->CreateAIController();
        m_controller = m_object->GetAIController();
        ASSERT_NE(m_controller, nullptr);
    }
    void TearDown() override {
        Kernel::GetInstance()->SetCurrentGame(nullptr);
        for (Resource* resource : m_owned) resource->Release();
        m_game->Release();
        AIFixture::TearDown();
    }

    // Runs work with the game current, as its frame step does.
    template <typename Work> void WithGame(Work work) {
        Kernel::GetInstance()->SetCurrentGame(m_game);
        work();
        Kernel::GetInstance()->SetCurrentGame(nullptr);
    }
    void Frame() {
        WithGame([&] { m_controller->Update(); });
    }
    void Dispatch() {
        WithGame([&] { m_game->GetMessageManager()->DispatchMessages(); });
    }

    // A model made in code, with scripts holding the given source per element.
    AIModel* Model(const char* name) {
        AIModel* model = NewModel(name);
        EXPECT_NE(model, nullptr);
        model->SplitResourceName();
        m_owned.push_back(model);
        return model;
    }
    Script* Source(const std::string& name, const std::string& source) {
        Script* script = NewScript(name.c_str(), source.c_str());
        m_owned.push_back(script);
        return script;
    }
    // A handler (or state function when state is set) that records "<name>:" when it runs.
    void Recording(AIModel* model, const char* handler, uint8_t flags = 0) {
        const std::string model_ = model->GetShortName().GetBuffer();
        model->GetHandlers().AddEmpty(String(handler));
        AIHandler* entry = model->GetHandlers().Get(String(handler));
        entry->flags = flags;
        entry->SetScript(Source(model_ + "_Handler_" + handler, "function " + model_ + "." + handler +
                                                                   " ( ... ) test.record ( '" + handler + "', ... ) end"));
    }
    void State(AIModel* model, const char* state, bool withLeave = true, const char* enterBody = "") {
        const std::string m = model->GetShortName().GetBuffer();
        model->GetStates().AddEmpty(String(state));
        AIState* entry = model->GetStates().Get(String(state));
        auto function = [&](const char* suffix, const char* extra) {
            const std::string f = std::string(state) + suffix;
            return Source(m + "_State_" + f, "function " + m + "." + f + " ( ) test.record ( '" + f + "' ) " + extra + " end");
        };
        entry->SetOnEnterScript(function("_onEnter", enterBody));
        entry->SetOnLoopScript(function("_onLoop", ""));
        if (withLeave) entry->SetOnLeaveScript(function("_onLeave", ""));
    }

    Recorder m_recorder;
    Game* m_game = nullptr;
    Object* m_object = nullptr;
    AIController* m_controller = nullptr;
    std::vector<Resource*> m_owned;
};

// The model "Hero" of the pack in tests/data/ai/pack, its file written by the engine's own Save.
std::string HeroModelFile(AIModel& hero) {
    hero.GetVariables().AddEmpty(String("life"));
    hero.GetVariables().Get(String("life"))->defaultValue.SetNumberValue(100.0f);
    hero.GetFunctions().AddEmpty(String("heal"));
    for (const char* state : {"Idle", "Run"}) hero.GetStates().AddEmpty(String(state));
    hero.SetInitialState(String("Idle"));
    for (const char* handler : {"onInit", "onActivate", "onEnterFrame", "onHit"}) hero.GetHandlers().AddEmpty(String(handler));
    hero.GetHandlers().Get(String("onHit"))->flags = AIHandler::kFlagCustom;
    return "";
}

TEST_F(AIControllerTest, HeroFromAPackRunsItsFramesMessagesAndStates) {
    // The model file, written by Save under the data folder, then packed with the scripts.
    AIModel* made = NewModel("Hero");
    ASSERT_NE(made, nullptr);
    HeroModelFile(*made);
    WriteFile("Resources/AIModels/Hero.aim", "");
    ASSERT_TRUE(made->Save());
    const std::string heroFile = ReadFile("Resources/AIModels/Hero.aim");
    made->Release();
    std::remove((m_base + "Resources/AIModels/Hero.aim").c_str());

    PackTools::PackWriter writer;
    ASSERT_TRUE(writer.AddFolder(std::string(PLAYER_TEST_DATA_DIR) + "/ai/pack", {}));
    ASSERT_TRUE(writer.AddEntry("Resources/AIModels/Hero.aim", std::vector<uint8_t>(heroFile.begin(), heroFile.end())));
    const std::string packPath = m_base + "game.kvk";
    ASSERT_TRUE(writer.WriteToFile(packPath));
    PakFile* pack = nullptr;
    ASSERT_TRUE(Memory::Alloc(pack, true, __FILE__, __LINE__, MemoryTag::None));
    ASSERT_TRUE(pack->Open(String(packPath.c_str()), 0, nullptr, String(), 0));
    Kernel::GetInstance()->GetFileManager()->AddPakFile(pack);
    pack->SetDirectoryEnabled(true);
    // Names now resolve inside the pack only.
    Kernel::GetInstance()->SetBasePath(String(""));

    AIModel* hero = GetModel("Hero");
    ASSERT_NE(hero, nullptr);
    m_owned.push_back(hero);
    ASSERT_NE(m_controller->AddModel(hero), nullptr);
    EXPECT_EQ(m_controller->AddModel(hero), nullptr);
    AIModelInstance* instance = m_controller->GetInstanceAt(0);
    EXPECT_EQ(instance->GetLinkedObject(), m_object);

    Frame();
    EXPECT_THAT(Calls(), ElementsAre("onInit:", "ai.set:life,90", "onActivate:", "Idle_onEnter:"));
    EXPECT_EQ(m_log->Count('M', "Registered AIModel 'Hero'"), 1u);
    Calls().clear();
    Frame();
    EXPECT_THAT(Calls(), ElementsAre("onEnterFrame:", "Idle_onLoop:"));

    // An event message with arguments reaches its handler through the message manager.
    Calls().clear();
    MessageManager* messages = m_game->GetMessageManager();
    messages->PushStringArgument("onHit");
    messages->PushNumberArgument(12.0f);
    messages->PushStringArgument("Orc");
    messages->PushBooleanArgument(true);
    messages->SendMessage(m_object, hero->GetShortName(), 1);
    // A state change message: Idle's onLeave, then Run's onEnter.
    messages->PushStringArgument("Run");
    messages->SendMessage(m_object, hero->GetShortName(), 2);
    Dispatch();
    EXPECT_THAT(Calls(), ElementsAre("onHit:12,Orc,true", "Idle_onLeave:", "Run_onEnter:"));
    EXPECT_STREQ(instance->GetCurrentStateName(), "Run");

    // Run defines no onLeave: it cannot be left. The current state changes to nothing.
    Calls().clear();
    WithGame([&] {
        EXPECT_FALSE(instance->ChangeState("Idle", 0, nullptr));
        EXPECT_TRUE(instance->ChangeState("Run", 0, nullptr));
        EXPECT_FALSE(instance->ChangeState("Fly", 0, nullptr));
    });
    EXPECT_TRUE(Calls().empty());
    EXPECT_STREQ(instance->GetCurrentStateName(), "Run");
    // A function of the model is callable like any other (heal adds 1 to its argument).
    AIVariable one;
    one.SetNumberValue(1.0f);
    WithGame([&] {
        EXPECT_TRUE(instance->CallHandler("heal", 1, &one));
        EXPECT_FALSE(instance->CallHandler("heal", 0, nullptr));
    });
}

TEST_F(AIControllerTest, InitOrderAndTheFirstFrame) {
    AIModel* model = Model("Guard");
    Recording(model, "onInit");
    Recording(model, "onActivate");
    Recording(model, "onEnterFrame");
    Recording(model, "onDeactivate", AIHandler::kFlagCustom);
    State(model, "Watch");
    model->SetInitialState(String("Watch"));
    AIModelInstance* instance = m_controller->AddModel(model);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->GetCurrentState(), -1);

    // A deactivation before the first run sends nothing; an activation initialises.
    WithGame([&] { m_controller->OnObjectDeactivated(); });
    EXPECT_TRUE(Calls().empty());
    WithGame([&] { m_controller->OnObjectActivated(); });
    EXPECT_THAT(Calls(), ElementsAre("onInit:", "onActivate:", "Watch_onEnter:"));
    Calls().clear();
    WithGame([&] { m_controller->OnObjectActivated(); });
    // The custom flag keeps the engine's own deactivation away.
    WithGame([&] { m_controller->OnObjectDeactivated(); });
    EXPECT_THAT(Calls(), ElementsAre("onActivate:"));

    // Reinitialised: the current state's onLeave first, because the model names an initial state.
    Calls().clear();
    m_controller->Reinitialize();
    Frame();
    EXPECT_THAT(Calls(), ElementsAre("Watch_onLeave:", "onInit:", "onActivate:", "Watch_onEnter:"));

    // A disabled instance skips its frames.
    Calls().clear();
    instance->SetEnabled(false);
    Frame();
    EXPECT_TRUE(Calls().empty());
}

TEST_F(AIControllerTest, StateChangeRules) {
    AIModel* model = Model("Door");
    State(model, "Open");
    State(model, "Shut", true, "error ( 'jammed' )");
    AIModelInstance* instance = m_controller->AddModel(model);
    WithGame([&] {
        EXPECT_TRUE(instance->ChangeState("Open", 0, nullptr));
        EXPECT_TRUE(instance->ChangeState("Open", 0, nullptr));
        // onEnter fails: the state changed all the same.
        EXPECT_FALSE(instance->ChangeState("Shut", 0, nullptr));
    });
    EXPECT_THAT(Calls(), ElementsAre("Open_onEnter:", "Open_onLeave:", "Shut_onEnter:"));
    EXPECT_STREQ(instance->GetCurrentStateName(), "Shut");
    // Without a current game every call is refused.
    EXPECT_FALSE(instance->CallHandler("anything", 0, nullptr));
    EXPECT_FALSE(instance->ChangeState("Open", 0, nullptr));
    EXPECT_STREQ(instance->GetCurrentStateName(), "Shut");

    // A state name too long to name its functions is refused with a line.
    const std::string longName(252, 's');
    model->GetStates().AddEmpty(String(longName.c_str()));
    WithGame([&] { EXPECT_FALSE(instance->CallStateOnEnter(longName.c_str(), 0, nullptr)); });
    EXPECT_EQ(m_log->Count('E', "LUA Error ! In 'Door.Shut_onEnter' : Door_State_Shut_onEnter:1: jammed"), 1u);
    EXPECT_EQ(m_log->CountLevel('E'), 2u);
}

TEST_F(AIControllerTest, OnInitRefusedByAFullStackRunsLater) {
    AIModel* model = Model("Late");
    Recording(model, "onInit");
    AIModelInstance* instance = m_controller->AddModel(model);
    int slots[AIRunningStack::kCapacity];
    for (int& slot : slots) ASSERT_TRUE(AIRunningStack::Push(reinterpret_cast<AIModelInstance*>(&slot)));
    WithGame([&] { instance->OnEnterFrame(); });
    EXPECT_FALSE(instance->IsInitialized());
    for (uint32_t i = 0; i < AIRunningStack::kCapacity; ++i) AIRunningStack::Pop();
    WithGame([&] { instance->OnEnterFrame(); });
    EXPECT_TRUE(instance->IsInitialized());
    EXPECT_THAT(Calls(), ElementsAre("onInit:"));

    // An error inside onInit, or no game at all, still counts as done.
    AIModel* failing = Model("Failing");
    failing->GetHandlers().AddEmpty(String("onInit"));
    failing->GetHandlers().Get(String("onInit"))->SetScript(
        Source("Failing_Handler_onInit", "function Failing.onInit ( ) error ( 'no' ) end"));
    AIModelInstance* second = m_controller->AddModel(failing);
    WithGame([&] { second->OnEnterFrame(); });
    EXPECT_TRUE(second->IsInitialized());
    AIModelInstance* third = m_controller->AddModel(Model("NoGame"));
    third->OnEnterFrame();
    EXPECT_TRUE(third->IsInitialized());
}

// A model whose registration fails (every growth of the state refused while the first frame runs) is registered
// again at its next call, and its instance initialises then: its onInit runs first, once, and its frames follow.
// Before, the onInit that the failed registration refused counted as done and never ran.
TEST_F(AIControllerTest, AModelThatFailedToRegisterRunsItsOnInitOnceItRegisters) {
    AIModel* model = Model("Starved");
    Recording(model, "onInit");
    Recording(model, "onEnterFrame");
    AIModelInstance* instance = m_controller->AddModel(model);
    ASSERT_NE(instance, nullptr);
    LUAMemoryWrapper::SetGrowthHook([](size_t) { return false; });
    Frame();
    Frame();
    LUAMemoryWrapper::SetGrowthHook(nullptr);
    EXPECT_FALSE(m_game->GetScriptHost()->IsModelRegistered(model));
    EXPECT_FALSE(instance->IsInitialized());
    EXPECT_EQ(m_log->Count('E', "Failed Registering AIModel 'Starved'"), 1u);
    EXPECT_THAT(Calls(), ElementsAre());
    Frame();
    EXPECT_TRUE(m_game->GetScriptHost()->IsModelRegistered(model));
    EXPECT_TRUE(instance->IsInitialized());
    Frame();
    EXPECT_THAT(Calls(), ElementsAre("onInit:", "onEnterFrame:"));
}

// The engine call that a finalizer makes while the Lua state is closed (the frame's end rebuilds it after a
// scene unload): the frame step of the instance in g_closingCall.
AIModelInstance* g_closingCall = nullptr;
int StepInstanceFromLua(lua_State*) {
    if (g_closingCall) g_closingCall->OnEnterFrame();
    return 0;
}

// A handler asked for while the state closes (a model first used then) enters nothing of the state that
// goes: the model is registered in the next state, where the instance runs its onInit and its frames.
TEST_F(AIControllerTest, AHandlerAskedForWhileTheLuaStateClosesRunsInTheNextState) {
    AIModel* model = Model("Late");
    Recording(model, "onInit");
    Recording(model, "onEnterFrame");
    g_closingCall = m_controller->AddModel(model);
    AIScriptHost* host = m_game->GetScriptHost();
    lua_register(host->GetLuaState(), "stepLate", StepInstanceFromLua);
    ASSERT_TRUE(host->RunText("kept = newproxy ( true ) getmetatable ( kept ).__gc = function ( ) stepLate ( ) end"));
    WithGame([&] { EXPECT_TRUE(host->Reset()); });
    g_closingCall = nullptr;
    EXPECT_THAT(Calls(), ElementsAre());
    EXPECT_FALSE(host->IsModelRegistered(model));
    EXPECT_FALSE(m_controller->GetInstanceAt(0)->IsInitialized());
    Frame();
    Frame();
    EXPECT_TRUE(host->IsModelRegistered(model));
    EXPECT_THAT(Calls(), ElementsAre("onInit:", "onEnterFrame:"));
}

TEST_F(AIControllerTest, VariablesComeFromStoredValuesThenDefaults) {
    AIModel* model = Model("Stats");
    for (const char* name : {"hp", "tag"}) model->GetVariables().AddEmpty(String(name));
    model->GetVariables().Get(String("hp"))->defaultValue.SetNumberValue(10.0f);
    model->GetVariables().Get(String("tag"))->defaultValue.SetStringValue(String("none"));
    AIModelInstance* instance = m_controller->AddModel(model);
    ASSERT_EQ(instance->GetVariables().GetCount(), 2u);
    EXPECT_EQ(instance->GetVariables()[0].GetNumberValue(), 10.0f);
    instance->GetStoredVariables().AddEmpty(String("tag"));
    instance->GetStoredVariables().Get(String("tag"))->SetStringValue(String("kept"));
    instance->ResetVariables();
    EXPECT_STREQ(instance->GetVariables()[1].GetStringValue().GetBuffer(), "kept");
    EXPECT_EQ(instance->GetVariables()[1].GetFlags().GetBits(), 0);
}

TEST_F(AIControllerTest, RecordsOfEveryVersionLoad) {
    AIModel* model = Model("Rec");
    for (const char* name : {"a", "b"}) model->GetVariables().AddEmpty(String(name));
    model->GetVariables().Get(String("b"))->defaultValue.SetStringValue(String(""));
    WriteFile("Resources/AIModels/Rec.aim", Bytes::Header(8).U32(0).U32(2)
        .Chunk(Bytes().Str("a").U32(1).Str("").F32(0).U8(0).U8(0).Str(""))
        .Chunk(Bytes().Str("b").U32(2).Str("").Str("").U8(0).U8(0).Str(""))
        .U32(0).U32(0).Str("").U32(0).Get());
    auto variables = [](std::initializer_list<std::pair<const char*, float>> values) {
        Bytes list;
        list.U8(static_cast<uint8_t>(values.size()));
        for (const auto& v : values) list.Str(v.first).U8(1).F32(v.second);
        return list;
    };
    struct Case {
        uint8_t version;
        Bytes entry;
        float a;  // the stored value of "a" after loading, or -1 when none is stored
    } cases[] = {
        {0, Bytes().Str("Rec"), -1.0f},
        {1, Bytes().Str("Rec"), -1.0f},
        {2, Bytes().Str("Rec").Chunk(Bytes().Raw(variables({{"a", 1.0f}}).Get()).Raw(variables({{"a", 2.0f}}).Get())), 2.0f},
        {3, Bytes().Str("Rec").Chunk(variables({{"a", 3.0f}})), 3.0f},
        // A name the model does not declare stops the list; the chunk end keeps the record in step.
        {3, Bytes().Str("Rec").Chunk(Bytes().Raw(variables({{"a", 4.0f}, {"zz", 5.0f}, {"a", 6.0f}}).Get())), 4.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.version));
        Bytes record;
        record.Chunk(Bytes().U8(c.version).U8(2).Raw(c.entry.Get()).Str(""));
        File file;
        file.OpenForWrite((m_base + "unused").c_str(), true);
        file.WriteData(record.Get().data(), 1, static_cast<uint32_t>(record.Get().size()));
        file.SetCursor(0);
        AIController controller;
        ASSERT_TRUE(controller.Load(file));
        EXPECT_EQ(file.GetCursor(), record.Get().size());
        ASSERT_EQ(controller.GetInstanceCount(), 1u);
        const AIVariable* a = controller.GetInstanceAt(0)->GetStoredVariables().Get(String("a"));
        if (c.a < 0) {
            EXPECT_EQ(a, nullptr);
        } else {
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->GetNumberValue(), c.a);
        }
    }
}

TEST_F(AIControllerTest, SaveLoadAndCopyKeepModelsAndStoredVariables) {
    WriteFile("Resources/AIModels/Keep.aim", Bytes::Header(8).U32(0).U32(1)
        .Chunk(Bytes().Str("v").U32(1).Str("").F32(0).U8(0).U8(0).Str(""))
        .U32(0).U32(0).Str("").U32(0).Get());
    AIModel* keep = GetModel("Keep");
    ASSERT_NE(keep, nullptr);
    m_owned.push_back(keep);
    AIModelInstance* instance = m_controller->AddModel(keep);
    instance->GetStoredVariables().AddEmpty(String("v"));
    instance->GetStoredVariables().Get(String("v"))->SetNumberValue(8.0f);

    File file;
    file.OpenForWrite((m_base + "unused").c_str(), true);
    ASSERT_TRUE(m_controller->Save(file));
    const Bytes expected = Bytes().Chunk(Bytes().U8(3).U8(1).Str("Keep").Chunk(Bytes().U8(1).Str("v").U8(1).F32(8.0f)));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.GetBuffer().GetData()), file.GetBuffer().GetDataSize()),
              expected.Get());
    file.SetCursor(0);
    AIController loaded;
    ASSERT_TRUE(loaded.Load(file));
    ASSERT_EQ(loaded.GetInstanceCount(), 1u);
    EXPECT_EQ(loaded.GetInstanceAt(0)->GetStoredVariables().Get(String("v"))->GetNumberValue(), 8.0f);

    AIController copy;
    WithGame([&] { instance->OnEnterFrame(); });
    ASSERT_TRUE(copy.Copy(m_controller));
    ASSERT_EQ(copy.GetInstanceCount(), 1u);
    EXPECT_EQ(copy.GetInstanceAt(0)->GetModel(), keep);
    EXPECT_FALSE(copy.GetInstanceAt(0)->IsInitialized());
    EXPECT_EQ(copy.GetInstanceAt(0)->GetStoredVariables().Get(String("v"))->GetNumberValue(), 8.0f);
    EXPECT_FALSE(copy.Copy(nullptr));

    Array<ResourceRef, 0> references;
    EXPECT_TRUE(copy.SearchReferencedResources(Resource::kAIModel, references, false));
    ASSERT_EQ(references.GetCount(), 1u);
    EXPECT_STREQ(references[0].GetName().GetBuffer(), "Keep");
    EXPECT_FALSE(copy.SearchReferencedResources(Resource::kAIModel, references, false));
}

TEST_F(AIControllerTest, CountsStayWithinTheRecordsBytes) {
    for (int i = 0; i < 256; ++i) {
        AIModel* model = Model(("M" + std::to_string(i)).c_str());
        AIModelInstance* instance = m_controller->AddModel(model);
        EXPECT_EQ(instance != nullptr, i < 255) << i;
    }
    EXPECT_EQ(m_controller->GetInstanceCount(), 255u);
    EXPECT_EQ(m_log->Count('E', "Cannot add AIModel 'M255': a controller holds at most 255 AI models"), 1u);
    m_controller->RemoveModelAt(300);
    m_controller->RemoveModelAt(0);
    EXPECT_EQ(m_controller->GetInstanceCount(), 254u);
    m_controller->RemoveAllModels();

    AIModel* wide = Model("Wide");
    AIModelInstance* instance = m_controller->AddModel(wide);
    for (int i = 0; i < 300; ++i) {
        const String name(("v" + std::to_string(i)).c_str());
        wide->GetVariables().AddEmpty(name);
        instance->GetStoredVariables().AddEmpty(name);
        instance->GetStoredVariables().Get(name)->SetNumberValue(static_cast<float>(i));
    }
    File file;
    file.OpenForWrite((m_base + "unused").c_str(), true);
    ASSERT_TRUE(instance->SaveVariables(file));
    EXPECT_EQ(file.GetBuffer().GetData()[0], 255);
    EXPECT_EQ(m_log->Count('W', "AI model instance holds 300 stored variables: only the first 255 are saved"), 1u);
    file.SetCursor(0);
    AIModelInstance reader;
    reader.SetModel(wide);
    EXPECT_TRUE(reader.LoadVariables(file, 3));
    EXPECT_EQ(reader.GetStoredVariables().GetCount(), 255u);
    EXPECT_EQ(file.GetCursor(), file.GetBuffer().GetDataSize());
}

// What an instance's stored variables hold, by name: kinds and values, table elements and documents' texts.
std::string DescribeStored(const AIModelInstance& instance) {
    std::function<std::string(const AIVariable&)> describe = [&](const AIVariable& v) -> std::string {
        switch (v.GetType()) {
        case AIVariable::kTypeNumber: return std::to_string(v.GetNumberValue());
        case AIVariable::kTypeString: return "'" + std::string(v.GetStringValue().GetBuffer()) + "'";
        case AIVariable::kTypeTable: {
            std::string items = "{";
            for (uint32_t i = 0; v.GetTableValue() && i < v.GetTableValue()->GetCount(); ++i)
                items += describe((*v.GetTableValue())[i]) + ",";
            return items + "}";
        }
        case AIVariable::kTypeXML: {
            String text;
            return v.GetXMLValue() && v.GetXMLValue()->ToString(text) ? text.GetBuffer() : "<none>";
        }
        default: return "kind " + std::to_string(v.GetType());
        }
    };
    std::string out;
    const auto& stored = instance.GetStoredVariables();
    for (uint32_t i = 0; i < stored.GetCount(); ++i)
        out += std::string(stored.GetKeyAt(i).GetBuffer()) + "=" + describe(stored.GetAt(i)) + "\n";
    return out;
}

// The heap refusing a block anywhere while an instance's saved variables are loaded back (their names,
// strings, table elements, documents), alone or with every later one: the instance gets every variable as
// saved, or none of them and one line, or the run ends there (a block of the engine's own). Before, a refused copy left a string empty, a table short or a
// document as it was, and the load answered true.
TEST_F(AIControllerTest, EveryBlockOfSavedVariablesLoadedBackRefusedInTurnGivesThemWholeOrNone) {
    AIModel* model = Model("Keep");
    const struct {
        const char* name;
        uint8_t type;
    } declared[] = {{"title", AIVariable::kTypeString}, {"list", AIVariable::kTypeTable},
                    {"page", AIVariable::kTypeXML}, {"score", AIVariable::kTypeNumber}};
    AIModelInstance* instance = m_controller->AddModel(model);
    ASSERT_NE(instance, nullptr);
    for (const auto& d : declared) {
        model->GetVariables().AddEmpty(String(d.name));
        model->GetVariables().Get(String(d.name))->defaultValue.SetType(d.type);
        instance->GetStoredVariables().AddEmpty(String(d.name));
        instance->GetStoredVariables().Get(String(d.name))->SetType(d.type);
    }
    auto& stored = instance->GetStoredVariables();
    ASSERT_TRUE(stored.Get(String("title"))->SetStringValue(String("a title saved with the scene")));
    AIVariableArray* list = stored.Get(String("list"))->GetTableValue();
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < 3; ++i) {
        const uint32_t at = list->AddEmpty(1, true);
        ASSERT_NE(at, AIVariableArray::kInvalidIndex);
        if (i == 1) ASSERT_TRUE((*list)[at].SetStringValue(String("second element")));
        else (*list)[at].SetNumberValue(static_cast<float>(i));
    }
    ASSERT_TRUE(stored.Get(String("page"))->GetXMLValue()->CreateFromString("<page n=\"1\"><line>text</line></page>"));
    stored.Get(String("score"))->SetNumberValue(42.0f);
    const std::string saved = DescribeStored(*instance);

    File file;
    file.OpenForWrite((m_base + "unused").c_str(), true);
    ASSERT_TRUE(instance->SaveVariables(file));
    const auto load = [&](AIModelInstance& reader) {
        file.SetCursor(0);
        reader.SetModel(model);
        return reader.LoadVariables(file, 3);
    };
    uint32_t blocks = 0;
    {
        AIModelInstance reader;
        bool loaded = false;
        blocks = TestSupport::WithHeapRefusal(0, false, [&] { loaded = load(reader); });
        ASSERT_TRUE(loaded);
        ASSERT_EQ(DescribeStored(reader), saved);
    }
    for (uint32_t refused = 1; refused <= blocks; ++refused) {
        for (const bool later : {false, true}) {
            // A block of the engine's own refused alone comes once the reserve went: that run is the whole one.
            if (!later && !TestSupport::RefusedAloneTells(refused)) continue;
            SCOPED_TRACE("block " + std::to_string(refused) + (later ? " and every later one" : " alone"));
            m_log->Clear();
            AIModelInstance reader;
            bool loaded = false;
            TestSupport::WithHeapRefusal(refused, later, [&] { loaded = load(reader); });
            if (TestSupport::RunEnded()) {
                // A block of the engine's own refused again once the reserve went: the run ended there.
                EXPECT_TRUE(TestSupport::EndedAsTheProgramEnds()) << TestSupport::DescribeEnd();
            } else if (loaded) {
                EXPECT_EQ(DescribeStored(reader), saved);
            } else {
                EXPECT_EQ(reader.GetStoredVariables().GetCount(), 0u);
                EXPECT_EQ(m_log->Count('E', "The saved variables of an instance of AIModel 'Keep' are not loaded: not "
                                            "enough memory"),
                          1u);
            }
        }
    }
}

AIScriptHost* s_resolveHost = nullptr;
Object* s_resolveExpected = nullptr;
int Resolve(lua_State* L) {
    const uint32_t number = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(lua_touserdata(L, 1)));
    const Handle* handle = s_resolveHost->FindHandle(number);
    Calls().push_back(handle ? "resolved " + std::to_string(handle->type) +
                                   (handle->object == s_resolveExpected ? " same" : " other")
                             : "unresolved");
    return 0;
}

TEST_F(AIControllerTest, HandlerArgumentsArriveByKind) {
    AIModel* model = Model("Args");
    Recording(model, "onArgs");
    AIModelInstance* instance = m_controller->AddModel(model);
    Object* other = m_game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
    ASSERT_NE(other, nullptr);
    AIVariable arguments[6];
    arguments[0].SetNumberValue(1.0f);
    arguments[1].SetType(AIVariable::kTypeTable);
    arguments[2].SetStringValue(String("a"));
    arguments[3].SetBooleanValue(true);
    arguments[4].SetObjectValue(other);
    arguments[5].SetObjectIDs(0, 0x7FFFFFF0);  // an object that is not there
    WithGame([&] { EXPECT_TRUE(instance->CallHandler("onArgs", 6, arguments)); });
    // The object is the call's first handle.
    EXPECT_THAT(Calls(), ElementsAre("onArgs:1,nil,a,true,h1,nil"));
    // Inside the call the handle names the object, with the object kind.
    Calls().clear();
    s_resolveHost = m_game->GetScriptHost();
    s_resolveExpected = other;
    TestSupport::TestScriptPackage resolve("resolve");
    resolve.AddFunction("check", Resolve);
    ScriptAPI api;
    api.AddPackage(&resolve);
    m_game->GetScriptHost()->RegisterScriptAPI(&api);
    m_game->GetScriptHost()->RunText("function Args.onArgs ( o ) resolve.check ( o ) end");
    WithGame([&] { EXPECT_TRUE(instance->CallHandler("onArgs", 1, &arguments[4])); });
    EXPECT_THAT(Calls(), ElementsAre("resolved 2 same"));
    m_game->GetScriptHost()->RegisterScriptAPI(m_recorder.GetAPI());
}

TEST_F(AIControllerTest, EveryCallFindsItsHandlerByNameAndSetsThis) {
    // More models than the host keeps names for, called in turn for several frames: each call must run
    // its own model's handler, with `this` naming that model's table.
    std::vector<std::string> expected;
    for (int i = 0; i < 90; ++i) {
        const std::string name = "Walker" + std::to_string(i);
        AIModel* model = Model(name.c_str());
        model->GetHandlers().AddEmpty(String("onEnterFrame"));
        model->GetHandlers().Get(String("onEnterFrame"))->SetScript(Source(
            name + "_Handler_onEnterFrame",
            "function " + name + ".onEnterFrame ( ) test.record ( '" + name + "', this == " + name + " ) end"));
        ASSERT_NE(m_controller->AddModel(model), nullptr);
        expected.push_back(name + ":true");
    }
    Frame();  // initialises
    for (int frame = 0; frame < 3; ++frame) {
        Calls().clear();
        Frame();
        EXPECT_EQ(Calls(), expected) << frame;
    }

    // A handler replaced by a script runs from the next call on.
    AIScriptHost* host = m_game->GetScriptHost();
    ASSERT_TRUE(host->RunText("function Walker7.onEnterFrame ( ) test.record ( 'replaced' ) end"));
    Calls().clear();
    Frame();
    ASSERT_EQ(Calls().size(), expected.size());
    EXPECT_EQ(Calls()[7], "replaced:");
}

TEST_F(AIControllerTest, ThisAndTheHandlerFollowTheGlobalsWhateverTheyHold) {
    AIModel* model = Model("Ghost");
    Recording(model, "onEnterFrame");
    AIModelInstance* instance = m_controller->AddModel(model);
    Frame();
    Frame();  // `this` now holds the model table
    AIScriptHost* host = m_game->GetScriptHost();
    // The model table reached only through the globals' __index is still found, and `this` names it.
    ASSERT_TRUE(host->RunText("Hidden = Ghost  Ghost = nil\n"
                              "setmetatable ( _G, { __index = function ( t, k ) if k == 'Ghost' then return Hidden end end } )\n"
                              "function Hidden.onPing ( ) test.record ( 'hidden', this == Hidden ) end"));
    Calls().clear();
    WithGame([&] { EXPECT_TRUE(instance->CallHandler("onPing", 0, nullptr)); });
    EXPECT_THAT(Calls(), ElementsAre("hidden:true"));
    ASSERT_TRUE(host->RunText("setmetatable ( _G, nil )  Ghost = Hidden"));

    Calls().clear();
    // A handler that clears `this` gets it back on its next call.
    ASSERT_TRUE(host->RunText("function Ghost.onPing ( ) test.record ( 'ping', this == Ghost ) this = nil end"));
    for (int i = 0; i < 2; ++i) WithGame([&] { EXPECT_TRUE(instance->CallHandler("onPing", 0, nullptr)); });
    EXPECT_THAT(Calls(), ElementsAre("ping:true", "ping:true"));

    // The same text buffer naming another handler calls that one.
    ASSERT_TRUE(host->RunText("function Ghost.onPingA ( ) test.record ( 'A' ) end\n"
                              "function Ghost.onPingB ( ) test.record ( 'B' ) end"));
    char name[] = "onPingA";
    Calls().clear();
    WithGame([&] {
        EXPECT_TRUE(instance->CallHandler(name, 0, nullptr));
        name[6] = 'B';
        EXPECT_TRUE(instance->CallHandler(name, 0, nullptr));
        name[6] = 'C';
        EXPECT_FALSE(instance->CallHandler(name, 0, nullptr));
        // A shorter text in the same buffer is another name too.
        name[6] = '\0';
        EXPECT_TRUE(instance->CallHandler(name, 0, nullptr));
        name[6] = 'A';
        EXPECT_TRUE(instance->CallHandler(name, 0, nullptr));
    });
    EXPECT_THAT(Calls(), ElementsAre("A:", "B:", "ping:true", "A:"));

    // A model name holding no table: `this` holds what it names, and the call fails.
    ASSERT_TRUE(host->RunText("Ghost = 5"));
    WithGame([&] { EXPECT_FALSE(instance->CallHandler("onPing", 0, nullptr)); });
    EXPECT_EQ(TestSupport::Evaluate(*host, "this"), "5");
    // Nothing under the name: `this` is nil and the call fails.
    ASSERT_TRUE(host->RunText("Ghost = nil"));
    WithGame([&] { EXPECT_FALSE(instance->CallHandler("onPing", 0, nullptr)); });
    EXPECT_EQ(TestSupport::Evaluate(*host, "this"), "nil");
    // The table back under its name is found at the next call.
    ASSERT_TRUE(host->RunText("Ghost = Hidden"));
    Calls().clear();
    WithGame([&] { EXPECT_TRUE(instance->CallHandler("onPing", 0, nullptr)); });
    EXPECT_THAT(Calls(), ElementsAre("ping:true"));
}

TEST_F(AIControllerTest, EngineEventsFollowTheHandlerTableFrameAfterFrame) {
    AIModel* model = Model("Tracker");
    Recording(model, "onEnterFrame");
    m_controller->AddModel(model);
    Frame();  // initialises
    const auto frames = [&](int count) {
        Calls().clear();
        for (int i = 0; i < count; ++i) Frame();
        return Calls().size();
    };
    EXPECT_EQ(frames(2), 2u);
    // Marked custom, the handler gets no engine event; unmarked, it does again.
    model->GetHandlers().Get(String("onEnterFrame"))->flags = AIHandler::kFlagCustom;
    EXPECT_EQ(frames(2), 0u);
    model->GetHandlers().Get(String("onEnterFrame"))->flags = 0;
    EXPECT_EQ(frames(2), 2u);
    // Another handler in its place (same position, same length) is not taken for it: the Lua function is
    // still there, yet the model no longer has the handler.
    model->RemoveAllHandlers();
    model->GetHandlers().AddEmpty(String("onEnterFrama"));
    EXPECT_EQ(frames(2), 0u);
    model->RemoveAllHandlers();
    for (const char* name : {"onActivate", "onEnterFrame"}) model->GetHandlers().AddEmpty(String(name));
    EXPECT_EQ(frames(2), 2u);
}

TEST_F(AIControllerTest, CallsSurviveOutsideCodeEmptyingOrFillingTheLuaStack) {
    AIModel* model = Model("Sturdy");
    Recording(model, "onEnterFrame");
    AIModelInstance* instance = m_controller->AddModel(model);
    Frame();
    Frame();
    AIScriptHost* host = m_game->GetScriptHost();
    lua_State* L = host->GetLuaState();
    ASSERT_TRUE(host->RunText("function Sturdy.onPing ( ) test.record ( 'ping', this == Sturdy ) end"));
    for (int pushed : {0, 3, 200}) {
        // Code holding the state empties its stack and leaves values of its own there (names that the
        // globals answer).
        lua_settop(L, 0);
        ASSERT_TRUE(lua_checkstack(L, pushed));
        for (int i = 0; i < pushed; ++i) lua_pushstring(L, "Sturdy");
        ASSERT_TRUE(host->RunText("this = 5"));
        Calls().clear();
        WithGame([&] { EXPECT_TRUE(instance->CallHandler("onPing", 0, nullptr)); });
        Frame();
        EXPECT_THAT(Calls(), ElementsAre("ping:true", "onEnterFrame:")) << pushed;
        EXPECT_EQ(TestSupport::Evaluate(*host, "tostring ( this == Sturdy )"), "true") << pushed;
    }
}

// Handlers that start a call of the next instance through the engine: 16 run nested, the 17th is refused.
std::vector<AIModelInstance*> g_chain;
int Nest(lua_State* L) {
    const uint32_t next = static_cast<uint32_t>(lua_tonumber(L, 1)) + 1;
    bool called = false;
    if (next < g_chain.size()) {
        AIVariable argument;
        argument.SetNumberValue(static_cast<float>(next));
        called = g_chain[next]->CallHandler("onNest", 1, &argument);
    }
    Calls().push_back("nest " + std::to_string(next) + (called ? " ran" : " refused"));
    return 0;
}

TEST_F(AIControllerTest, SixteenNestedHandlersRunAndTheSeventeenthIsRefused) {
    TestSupport::TestScriptPackage nest("nest");
    nest.AddFunction("call", Nest);
    ScriptAPI api;
    api.AddPackage(&nest);
    m_game->GetScriptHost()->RegisterScriptAPI(&api);
    m_game->GetScriptHost()->RegisterScriptAPI(m_recorder.GetAPI());
    std::vector<AIController*> controllers;
    g_chain.clear();
    for (int i = 0; i < 17; ++i) {
        const std::string name = "Chain" + std::to_string(i);
        AIModel* model = Model(name.c_str());
        model->GetHandlers().AddEmpty(String("onNest"));
        model->GetHandlers().Get(String("onNest"))->SetScript(Source(
            name + "_Handler_onNest", "function " + name + ".onNest ( n ) test.record ( 'depth', n, this == " + name +
                                          " ) nest.call ( n ) end"));
        controllers.push_back(new AIController());
        g_chain.push_back(controllers.back()->AddModel(model));
    }
    AIVariable zero;
    zero.SetNumberValue(0.0f);
    WithGame([&] { EXPECT_TRUE(g_chain[0]->CallHandler("onNest", 1, &zero)); });
    ASSERT_EQ(Calls().size(), 32u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(Calls()[i], "depth:" + std::to_string(i) + ",true") << i;
    EXPECT_EQ(Calls()[16], "nest 16 refused");
    EXPECT_EQ(Calls()[17], "nest 15 ran");
    EXPECT_EQ(AIRunningStack::GetDepth(), 0u);
    EXPECT_EQ(AIModelInstance::GetCurrent(), nullptr);
    for (AIController* controller : controllers) delete controller;
    g_chain.clear();
}

// watch.nap (): sleeps a millisecond. watch.warned (): whether a handler was named in a warning yet (since
// s_warningsBefore were). watch.stop (): asks the stop, as the player's signal handler does. watch.over ():
// true from its kLoopBound-th call on, which ends a loop that no stop reached.
const TestSupport::LogCapture* s_watchLog = nullptr;
std::chrono::steady_clock::time_point s_firstWarned;
size_t s_warningsBefore = 0;
constexpr uint32_t kLoopBound = 200000;
uint32_t s_overCalls = 0;
int WatchNap(lua_State*) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}
size_t Warnings() {
    size_t n = 0;
    for (const TestSupport::LogCapture::Line& line : s_watchLog->Lines()) n += line.text.rfind("LUA Warning !", 0) == 0;
    return n;
}
int WatchWarned(lua_State* L) {
    const bool warned = Warnings() > s_warningsBefore;
    if (warned && s_firstWarned == std::chrono::steady_clock::time_point()) s_firstWarned = std::chrono::steady_clock::now();
    lua_pushboolean(L, warned);
    return 1;
}
int WatchStop(lua_State*) {
    AIScriptWatchdog::RequestStop();
    return 0;
}
int WatchOver(lua_State* L) {
    lua_pushboolean(L, ++s_overCalls >= kLoopBound);
    return 1;
}
// watch.started (): the handler has come to what it is to be stopped in.
std::atomic<bool> s_started{false};
int WatchStarted(lua_State*) {
    s_started = true;
    return 0;
}
// watch.pieces (), watch.entries (), watch.document (): an AI table, an AI hashtable and an XML document of
// the test.
AIVariableArray s_pieces;
AIVariableHashTable s_entries;
XMLDoc* s_document = nullptr;
int WatchPieces(lua_State* L) {
    ScriptPackage::PushNewHandle(L, Handle::kAITable, &s_pieces);
    return 1;
}
int WatchEntries(lua_State* L) {
    ScriptPackage::PushNewHandle(L, Handle::kAIHashTable, &s_entries);
    return 1;
}
// watch.arm (): the test's hook (CountTurns) counts the turns it gets from now on, and raises an error from the
// kTurnsShown-th on, which ends the call that gives them. watch.turns (): how many it got; it counts no more.
constexpr uint32_t kTurnsShown = 3;
uint32_t s_turns = 0;
bool s_armed = false;
void CountTurns(lua_State* L, lua_Debug*) {
    if (s_armed && ++s_turns >= kTurnsShown) luaL_error(L, "enough turns");
}
int WatchArm(lua_State*) {
    s_turns = 0;
    s_armed = true;
    return 0;
}
int WatchTurns(lua_State* L) {
    s_armed = false;
    lua_pushnumber(L, s_turns);
    return 1;
}
// watch.count (): counts its calls (s_counted); a finalizer of a proxy may be watch.count itself.
uint32_t s_counted = 0;
int WatchCount(lua_State*) {
    ++s_counted;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}
int WatchDocument(lua_State* L) {
    ScriptPackage::PushNewHandle(L, Handle::kXMLDocument, s_document);
    return 1;
}

class AIScriptWatchdogTest : public AIControllerTest {
protected:
    void SetUp() override {
        AIControllerTest::SetUp();
        s_watchLog = m_log.get();
        s_firstWarned = std::chrono::steady_clock::time_point();
        s_warningsBefore = 0;
        m_watch.AddFunction("nap", WatchNap);
        m_watch.AddFunction("warned", WatchWarned);
        m_watch.AddFunction("stop", WatchStop);
        m_watch.AddFunction("over", WatchOver);
        m_watch.AddFunction("started", WatchStarted);
        m_watch.AddFunction("pieces", WatchPieces);
        m_watch.AddFunction("entries", WatchEntries);
        m_watch.AddFunction("document", WatchDocument);
        m_watch.AddFunction("arm", WatchArm);
        m_watch.AddFunction("turns", WatchTurns);
        m_watch.AddFunction("count", WatchCount);
        m_api.AddPackage(&m_watch);
        m_game->GetScriptHost()->RegisterScriptAPI(&m_api);
        m_game->GetScriptHost()->RegisterScriptAPI(m_recorder.GetAPI());
    }
    void TearDown() override {
        AIScriptWatchdog::ClearStop();
        AIScriptWatchdog::SetStopQuestion(nullptr);
        AIScriptWatchdog::SetWarningSeconds(AIScriptWatchdog::kDefaultWarningSeconds);
        s_watchLog = nullptr;
        AIControllerTest::TearDown();
    }
    // A model whose handlers run the given sources; its instance.
    AIModelInstance* Handlers(const char* name, const std::vector<std::pair<const char*, std::string>>& handlers) {
        AIModel* model = Model(name);
        for (const auto& handler : handlers) {
            model->GetHandlers().AddEmpty(String(handler.first));
            model->GetHandlers().Get(String(handler.first))
                ->SetScript(Source(std::string(name) + "_Handler_" + handler.first, handler.second));
        }
        return m_controller->AddModel(model);
    }
    bool Call(AIModelInstance* instance, const char* handler) {
        bool ran = false;
        WithGame([&] { ran = instance->CallHandler(handler, 0, nullptr); });
        return ran;
    }

    // The model "Ways" with a handler onRunN (and onPrepareN where the way needs an earlier call) for row N
    // of kWays, in which STOP and LOOP stand for stop and loop.
    AIModelInstance* Ways(const std::string& stop, const std::string& loop);
    // Runs row of kWays on instance: its earlier call, made while nothing is set on the state (the watchdog
    // stopped), the handler, then what the row runs after it.
    void RunWay(AIModelInstance* instance, size_t row);

    TestSupport::TestScriptPackage m_watch{"watch"};
    ScriptAPI m_api;
};

// Every way a script runs, with what comes after the handler: nothing, the engine's collection (as at a
// frame's end) or the close of the state (as a restart closes it). There is no sort with a comparator: the
// game's state opens no Lua `table` library.
enum class After { kNothing, kCollect, kClose };
const struct Way {
    const char* name;
    const char* prepare;  // the body of the earlier call, or null
    const char* run;      // the body of the handler
    After after;
} kWays[] = {
    {"the handler itself", nullptr, "STOP LOOP", After::kNothing},
    {"a coroutine made in an earlier call", "Ways.co = coroutine.create ( function ( ) STOP LOOP end )",
     "coroutine.resume ( Ways.co )", After::kNothing},
    {"a coroutine made in the handler", nullptr, "coroutine.resume ( coroutine.create ( function ( ) STOP LOOP end ) )",
     After::kNothing},
    {"a coroutine resumed after it yielded", nullptr,
     "local co = coroutine.create ( function ( ) coroutine.yield ( ) STOP LOOP end ) coroutine.resume ( co ) "
     "coroutine.resume ( co )",
     After::kNothing},
    {"a coroutine that a coroutine resumes", nullptr,
     "coroutine.resume ( coroutine.create ( function ( ) coroutine.resume ( coroutine.create ( function ( ) STOP LOOP "
     "end ) ) end ) )",
     After::kNothing},
    {"the function of coroutine.wrap", nullptr, "coroutine.wrap ( function ( ) STOP LOOP end ) ( )", After::kNothing},
    {"a replacement function of gsub", nullptr, "string.gsub ( 'x', 'x', function ( ) STOP LOOP end )", After::kNothing},
    {"an __index function", nullptr, "local t = setmetatable ( { }, { __index = function ( ) STOP LOOP end } ) local v = t.x",
     After::kNothing},
    {"an __add metamethod", nullptr, "local t = setmetatable ( { }, { __add = function ( ) STOP LOOP end } ) local v = t + 1",
     After::kNothing},
    {"an __lt metamethod", nullptr,
     "local m = { __lt = function ( ) STOP LOOP end } local v = setmetatable ( { }, m ) < setmetatable ( { }, m )",
     After::kNothing},
    {"a __call metamethod", nullptr, "local t = setmetatable ( { }, { __call = function ( ) STOP LOOP end } ) t ( )",
     After::kNothing},
    {"a __tostring metamethod", nullptr,
     "tostring ( setmetatable ( { }, { __tostring = function ( ) STOP LOOP return '' end } ) )", After::kNothing},
    {"an iterator of a generic for", nullptr, "for k in function ( ) STOP LOOP end do end", After::kNothing},
    {"a reader function of load", nullptr, "load ( function ( ) STOP LOOP end )", After::kNothing},
    {"the handler of a script's error", nullptr, "xpcall ( function ( ) error ( 'x' ) end, function ( ) STOP LOOP end )",
     After::kNothing},
    {"the handler of the stop's own error", nullptr,
     "xpcall ( function ( ) STOP LOOP end, function ( m ) LOOP return m end )", After::kNothing},
    {"a finalizer that collectgarbage runs", nullptr,
     "local p = newproxy ( true ) getmetatable ( p ).__gc = function ( ) STOP LOOP end p = nil collectgarbage ( )",
     After::kNothing},
    {"a finalizer that the engine's collection runs", nullptr,
     "local p = newproxy ( true ) getmetatable ( p ).__gc = function ( ) STOP LOOP end", After::kCollect},
    // Last: the state that follows has no watch package.
    {"a finalizer that the close of the state runs", nullptr,
     "Ways.kept = newproxy ( true ) getmetatable ( Ways.kept ).__gc = function ( ) STOP LOOP end", After::kClose},
};

std::string Filled(std::string source, const std::string& stop, const std::string& loop) {
    for (const auto& [mark, text] : {std::make_pair(std::string("STOP"), stop), std::make_pair(std::string("LOOP"), loop)})
        for (size_t at = source.find(mark); at != std::string::npos; at = source.find(mark, at + text.size()))
            source.replace(at, mark.size(), text);
    return source;
}

AIModelInstance* AIScriptWatchdogTest::Ways(const std::string& stop, const std::string& loop) {
    // The names first: the handlers point at them.
    std::vector<std::string> names;
    for (size_t row = 0; row < std::size(kWays); ++row) {
        names.push_back("onRun" + std::to_string(row));
        names.push_back("onPrepare" + std::to_string(row));
    }
    std::vector<std::pair<const char*, std::string>> handlers;
    for (size_t row = 0; row < std::size(kWays); ++row) {
        const std::string& run = names[2 * row];
        handlers.emplace_back(run.c_str(), "function Ways." + run + " ( ) " + Filled(kWays[row].run, stop, loop) + " end");
        if (!kWays[row].prepare) continue;
        const std::string& prepare = names[2 * row + 1];
        handlers.emplace_back(prepare.c_str(),
                              "function Ways." + prepare + " ( ) " + Filled(kWays[row].prepare, stop, loop) + " end");
    }
    return Handlers("Ways", handlers);
}

void AIScriptWatchdogTest::RunWay(AIModelInstance* instance, size_t row) {
    AIScriptWatchdog* watchdog = Kernel::GetInstance()->GetScriptWatchdog();
    if (kWays[row].prepare) {
        watchdog->Stop();
        AIScriptWatchdog::ClearStop();
        EXPECT_TRUE(Call(instance, ("onPrepare" + std::to_string(row)).c_str()));
        ASSERT_TRUE(watchdog->Start(5));
    }
    Call(instance, ("onRun" + std::to_string(row)).c_str());
    AIScriptHost* host = m_game->GetScriptHost();
    if (kWays[row].after == After::kCollect) host->GarbageCollect();
    if (kWays[row].after == After::kClose) {
        EXPECT_TRUE(host->Reset());
    }
}

TEST_F(AIScriptWatchdogTest, AHandlerRunningPastTheWarningTimeIsNamedOnceInAWarning) {
    AIScriptWatchdog::SetWarningSeconds(0.2f);
    ASSERT_NE(Kernel::GetInstance()->GetScriptWatchdog(), nullptr);
    Kernel::GetInstance()->GetScriptWatchdog()->Start(5);
    AIModelInstance* instance = Handlers(
        "Slow", {{"onSlow", "function Slow.onSlow ( )\n"
                            "    local n = 0\n"
                            "    while not watch.warned ( ) and n < 30000 do for i = 1, 1000 do end watch.nap ( ) n = n + 1 end\n"
                            "    for i = 1, 100 do for j = 1, 1000 do end watch.nap ( ) end\n"
                            "    test.record ( 'slow' )\n"
                            "end\n"},
                 {"onQuick", "function Slow.onQuick ( ) test.record ( 'quick' ) end"}});
    ASSERT_NE(instance, nullptr);
    Frame();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Call(instance, "onSlow"));
    // It went on after the warning (the same call is not named twice), then returned; quick calls after it
    // are never named.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(Call(instance, "onQuick"));
    EXPECT_THAT(Calls(), ElementsAre("slow:", "quick:", "quick:", "quick:"));
    ASSERT_EQ(Warnings(), 1u);
    // Never before the warning time.
    EXPECT_GE(std::chrono::duration<double>(s_firstWarned - start).count(), 0.2);
    std::string warning;
    for (const TestSupport::LogCapture::Line& line : m_log->Lines())
        if (line.text.rfind("LUA Warning !", 0) == 0) warning = line.text;
    EXPECT_EQ(warning.rfind("LUA Warning ! In 'Slow.onSlow' : running for ", 0), 0u) << warning;
    EXPECT_NE(warning.find(" s without returning, at Slow_Handler_onSlow:3"), std::string::npos) << warning;
    EXPECT_EQ(m_log->CountLevel('E'), 0u);
    Kernel::GetInstance()->GetScriptWatchdog()->Start(AIScriptWatchdog::kDefaultPeriodMilliseconds);
}

TEST_F(AIScriptWatchdogTest, AStopInterruptsTheRunningScriptAndEveryCallUntilItIsCleared) {
    AIModelInstance* instance = Handlers(
        "Loop", {{"onLoop", "function Loop.onLoop ( )\n"
                            "    while true do\n"
                            "        pcall ( function ( ) watch.stop ( ) while true do end end )\n"
                            "    end\n"
                            "end\n"},
                 {"onQuick", "function Loop.onQuick ( ) test.record ( 'quick' ) end"}});
    ASSERT_NE(instance, nullptr);
    Frame();
    // Caught by the script's own pcall or not, the interruption ends the handler.
    EXPECT_FALSE(Call(instance, "onLoop"));
    EXPECT_EQ(m_log->Count('E', "LUA Error ! In 'Loop.onLoop' : Loop_Handler_onLoop:3: interrupted: the player is stopping"),
              1u);
    EXPECT_TRUE(AIScriptWatchdog::IsStopRequested());
    EXPECT_FALSE(Call(instance, "onQuick"));
    EXPECT_TRUE(Calls().empty());
    AIScriptWatchdog::ClearStop();
    EXPECT_TRUE(Call(instance, "onQuick"));
    EXPECT_THAT(Calls(), ElementsAre("quick:"));
}

std::atomic<bool> s_answer{false};
std::atomic<uint32_t> s_asked{0};
std::atomic<double> s_askedAfter{0.0};
bool AnswerStop(double runningSeconds) {
    ++s_asked;
    // The seconds the handler has run: the question comes only once it has run for a while, and later
    // questions come later.
    EXPECT_GE(runningSeconds, AIScriptWatchdog::kPollAfterSeconds);
    EXPECT_GE(runningSeconds, s_askedAfter.load());
    s_askedAfter = runningSeconds;
    return s_answer;
}

TEST_F(AIScriptWatchdogTest, AScriptThatKeepsRunningIsAskedWhetherToStop) {
    // The window's question: asked from inside a script that keeps running, never from a quick one.
    s_asked = 0;
    s_askedAfter = 0.0;
    s_answer = false;
    AIScriptWatchdog::SetStopQuestion(&AnswerStop);
    Kernel::GetInstance()->GetScriptWatchdog()->Start(5);
    AIModelInstance* instance = Handlers(
        "Spin", {{"onSpin", "function Spin.onSpin ( ) while true do for i = 1, 1000 do end watch.nap ( ) end end"},
                 {"onQuick", "function Spin.onQuick ( ) test.record ( 'quick' ) end"}});
    ASSERT_NE(instance, nullptr);
    Frame();
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(Call(instance, "onQuick"));
    EXPECT_EQ(s_asked, 0u);
    // The question answers no for a while, then yes: the script is interrupted.
    std::thread answer([] {
        while (s_asked < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        s_answer = true;
    });
    EXPECT_FALSE(Call(instance, "onSpin"));
    answer.join();
    EXPECT_GE(s_asked, 4u);
    EXPECT_EQ(m_log->Count('E', "LUA Error ! In 'Spin.onSpin' : Spin_Handler_onSpin:1: interrupted: the player is stopping"),
              1u);
    Kernel::GetInstance()->GetScriptWatchdog()->Start(AIScriptWatchdog::kDefaultPeriodMilliseconds);
}

// A stop reaches a script wherever it runs: in a coroutine (whenever it was made), a metamethod, an error
// handler, a finalizer (which Lua runs with its hooks off), ... The loop after the stop never runs to its end.
TEST_F(AIScriptWatchdogTest, AStopReachesEveryWayAScriptRuns) {
    ASSERT_TRUE(Kernel::GetInstance()->GetScriptWatchdog()->Start(5));
    AIModelInstance* instance = Ways("watch.stop ( )", "while not watch.over ( ) do end");
    ASSERT_NE(instance, nullptr);
    Frame();
    for (size_t row = 0; row < std::size(kWays); ++row) {
        SCOPED_TRACE(kWays[row].name);
        s_overCalls = 0;
        RunWay(instance, row);
        EXPECT_TRUE(AIScriptWatchdog::IsStopRequested()) << "the way did not run";
        EXPECT_LT(s_overCalls, kLoopBound) << "the stop did not reach the loop";
        AIScriptWatchdog::ClearStop();
    }
    Kernel::GetInstance()->GetScriptWatchdog()->Start(AIScriptWatchdog::kDefaultPeriodMilliseconds);
}

// The warning names a script that runs past the warning time wherever it runs, once; inside a handler it names
// the handler, also from a coroutine, a metamethod or a finalizer that the handler runs.
TEST_F(AIScriptWatchdogTest, EveryWayAScriptRunsIsNamedWhenItRunsPastTheWarningTime) {
    AIScriptWatchdog::SetWarningSeconds(0.2f);
    ASSERT_TRUE(Kernel::GetInstance()->GetScriptWatchdog()->Start(5));
    AIModelInstance* instance = Ways(
        "", "local n = 0 while not watch.warned ( ) and n < 3000 do for i = 1, 1000 do end watch.nap ( ) n = n + 1 end");
    ASSERT_NE(instance, nullptr);
    Frame();
    for (size_t row = 0; row < std::size(kWays); ++row) {
        SCOPED_TRACE(kWays[row].name);
        s_warningsBefore = Warnings();
        RunWay(instance, row);
        EXPECT_EQ(Warnings(), s_warningsBefore + 1) << "not named once";
        if (kWays[row].after != After::kNothing || Warnings() != s_warningsBefore + 1) continue;
        std::string warning;
        for (const TestSupport::LogCapture::Line& line : m_log->Lines())
            if (line.text.rfind("LUA Warning !", 0) == 0) warning = line.text;
        EXPECT_EQ(warning.rfind("LUA Warning ! In 'Ways.onRun" + std::to_string(row) + "' : running for ", 0), 0u)
            << warning;
    }
    EXPECT_EQ(m_log->CountLevel('E'), 0u);
    Kernel::GetInstance()->GetScriptWatchdog()->Start(AIScriptWatchdog::kDefaultPeriodMilliseconds);
}

// The stop of a signal, from another thread, once the handler has started.
std::thread StopOnceStarted() {
    s_started = false;
    return std::thread([] {
        for (int i = 0; i < 60000 && !s_started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        AIScriptWatchdog::RequestStop();
    });
}

// The limits' question: yes once the handler has been named in a warning.
std::atomic<uint32_t> s_questions{0};
bool StopOnceWarned(double) {
    ++s_questions;
    return Warnings() > s_warningsBefore;
}

// Every C function whose work grows with its arguments (the list in LongScriptCalls.h), called in a loop with
// one that would hold the handler far past any limit, meets what ends a run: a signal's stop, from another
// thread, while the call runs; the warning, which names the handler and the line of the call; and the limits,
// which the host's stop question answers from inside the call. A call the stop reaches only inside it gives
// the hook its turns; the others end at once, with their error (which the script can catch) or their result.
void DiscardPrinted(const char*) {}

// The locals a row of the table reads.
const char* const kLongCallLocals =
    "local tPieces, hEntries, xDocument = watch.pieces ( ), watch.entries ( ), watch.document ( ) ";

TEST_F(AIScriptWatchdogTest, EveryCallWhoseWorkGrowsWithItsArgumentsMeetsTheStopTheWarningAndTheLimits) {
    // What the calls print goes nowhere: a print past the longest string leaves 20 MB on its line.
    AIBaseLibrary::SetPrintOutput(&DiscardPrinted);
    XMLDoc document;
    s_document = &document;
    AIScriptWatchdog::SetWarningSeconds(0.2f);
    ASSERT_TRUE(Kernel::GetInstance()->GetScriptWatchdog()->Start(5));
    const size_t count = std::size(TestSupport::kLongScriptCalls);
    std::vector<std::string> names;
    for (size_t row = 0; row < count; ++row) {
        names.push_back("onRun" + std::to_string(row));
        names.push_back("onOnce" + std::to_string(row));
    }
    std::vector<std::pair<const char*, std::string>> handlers;
    for (size_t row = 0; row < count; ++row) {
        const TestSupport::LongScriptCall& c = TestSupport::kLongScriptCalls[row];
        const std::string locals = kLongCallLocals;
        handlers.emplace_back(names[2 * row].c_str(), "function Long." + names[2 * row] + " ( ) " + locals + c.setUp +
                                                          " watch.started ( ) while true do pcall ( function ( ) " +
                                                          c.call + " end ) end end");
        handlers.emplace_back(names[2 * row + 1].c_str(),
                              "function Long." + names[2 * row + 1] + " ( ) " + locals + c.setUp +
                                  " local ok, e = pcall ( function ( ) " + c.call +
                                  " end ) test.record ( 'once', ok, ok or e ) end");
    }
    AIModelInstance* instance = Handlers("Long", handlers);
    ASSERT_NE(instance, nullptr);
    Frame();
    for (size_t row = 0; row < count; ++row) {
        const TestSupport::LongScriptCall& c = TestSupport::kLongScriptCalls[row];
        if (c.playerOnly) continue;
        SCOPED_TRACE(c.name);
        const std::string handler = "Long." + names[2 * row];
        const std::string interrupted =
            "LUA Error ! In '" + handler + "' : Long_Handler_" + names[2 * row] + ":1: interrupted: the player is stopping";
        if (c.bound) {
            // What bounds it comes at once.
            Calls().clear();
            EXPECT_TRUE(Call(instance, names[2 * row + 1].c_str()));
            const std::vector<std::string> calls = Calls();
            ASSERT_EQ(calls.size(), 1u);
            if (*c.bound) EXPECT_TRUE(calls[0].rfind("once:false,", 0) == 0 && calls[0].find(c.bound) != std::string::npos) << calls[0];
            else EXPECT_EQ(calls[0], "once:true,true");
        }
        if (!TestSupport::LoopRunsInThisBuild(c)) continue;
        // A signal's stop. (The interruption is logged once: the same failure of a handler is told once.)
        std::thread stopper = StopOnceStarted();
        EXPECT_FALSE(Call(instance, names[2 * row].c_str()));
        stopper.join();
        EXPECT_EQ(m_log->Count('E', interrupted), 1u);
        AIScriptWatchdog::ClearStop();
        // The warning, then the limits' question.
        s_warningsBefore = Warnings();
        s_questions = 0;
        AIScriptWatchdog::SetStopQuestion(&StopOnceWarned);
        EXPECT_FALSE(Call(instance, names[2 * row].c_str()));
        AIScriptWatchdog::SetStopQuestion(nullptr);
        AIScriptWatchdog::ClearStop();
        EXPECT_GE(s_questions.load(), 1u);
        ASSERT_EQ(Warnings(), s_warningsBefore + 1);
        std::string warning;
        for (const TestSupport::LogCapture::Line& line : m_log->Lines())
            if (line.text.rfind("LUA Warning !", 0) == 0) warning = line.text;
        EXPECT_EQ(warning.rfind("LUA Warning ! In '" + handler + "' : running for ", 0), 0u) << warning;
        EXPECT_NE(warning.find(" s without returning, at Long_Handler_" + names[2 * row] + ":1"), std::string::npos)
            << warning;
    }
    AIBaseLibrary::SetPrintOutput(nullptr);
    s_pieces.RemoveAll();
    s_entries.RemoveAll(true);
    s_document = nullptr;
    Kernel::GetInstance()->GetScriptWatchdog()->Start(AIScriptWatchdog::kDefaultPeriodMilliseconds);
}

// The engine's own work over what scripts queued or made meets the stop between two of its items. A frame's
// dispatch of a thousand queued events that a stop comes in ends there and leaves the rest queued, which the
// next dispatch delivers in their order once the stop is cleared.
TEST_F(AIScriptWatchdogTest, ADispatchOfQueuedEventsEndsAtAStopAndLeavesTheRestQueued) {
    AIModelInstance* instance =
        Handlers("Events", {{"onEvent", "function Events.onEvent ( n ) test.record ( 'event', n ) "
                                        "if n == 10 then watch.stop ( ) end end"}});
    ASSERT_NE(instance, nullptr);
    Frame();
    MessageManager* messages = m_game->GetMessageManager();
    for (int i = 1; i <= 1000; ++i) {
        messages->PushStringArgument("onEvent");
        messages->PushNumberArgument(static_cast<float>(i));
        messages->SendMessage(m_object, String("Events"), 1);
    }
    Dispatch();
    EXPECT_TRUE(AIScriptWatchdog::IsStopRequested());
    ASSERT_EQ(Calls().size(), 10u);
    EXPECT_EQ(Calls().back(), "event:10");
    // Past the stop, what the dispatch delivered was interrupted at its first instruction; the rest waits.
    EXPECT_GT(messages->GetImmediateQueue().GetDataSize(), 0u) << "the dispatch went on to the end";
    AIScriptWatchdog::ClearStop();
    Calls().clear();
    Dispatch();
    ASSERT_FALSE(Calls().empty());
    EXPECT_LT(Calls().size(), 990u + 1);
    EXPECT_EQ(Calls().back(), "event:1000");
    EXPECT_EQ(messages->GetImmediateQueue().GetDataSize(), 0u);
}

// The engine's full collection of a heap larger than it collects at once goes in pieces, and a stop ends it
// between two: the heap stays until a collection without a stop.
TEST_F(AIScriptWatchdogTest, AFullCollectionOfALargeHeapEndsAtAStop) {
    AIModelInstance* instance =
        Handlers("Heap", {{"onFill", "function Heap.onFill ( ) local t = { } for i = 1, 400000 do t [ i ] = { } end end"}});
    ASSERT_NE(instance, nullptr);
    Frame();
    AIScriptHost* host = m_game->GetScriptHost();
    ASSERT_TRUE(Call(instance, "onFill"));
    const uint32_t kilobytes = LUALongCall::kCollectedAtOnce / 1024;
    ASSERT_GT(host->GetMemoryUsed(), kilobytes);
    AIScriptWatchdog::RequestStop();
    host->GarbageCollect();
    EXPECT_GT(host->GetMemoryUsed(), kilobytes) << "collected in spite of the stop";
    AIScriptWatchdog::ClearStop();
    host->GarbageCollect();
    EXPECT_LT(host->GetMemoryUsed(), kilobytes);
}

// Finalizers may be millions, and one that is a C function runs no instruction that a hook would see: a
// collection and the close of the state ask the host's stop question between them once they have run
// kPollAfterSeconds, and once it says stop the finalizers left are not run.
std::atomic<uint32_t> s_finalizerQuestions{0};
bool StopFinalizers(double runningSeconds) {
    ++s_finalizerQuestions;
    EXPECT_GE(runningSeconds, AIScriptWatchdog::kPollAfterSeconds);
    return true;
}

TEST_F(AIScriptWatchdogTest, TheFinalizersOfACollectionAndOfTheCloseMeetTheLimitsQuestion) {
    constexpr uint32_t kProxies = 2000;  // each finalizer takes a millisecond
    const std::string make = "for i = 1, " + std::to_string(kProxies) +
                             " do local p = newproxy ( true ) getmetatable ( p ).__gc = watch.count ";
    AIModelInstance* instance =
        Handlers("Closer", {{"onDrop", "function Closer.onDrop ( ) collectgarbage ( 'stop' ) " + make + "end end"},
                            {"onKeep", "function Closer.onKeep ( ) kept = { } " + make + "kept [ i ] = p end end"}});
    // The proxies that onDrop leaves are collected by the engine's collection, not while it runs.
    ASSERT_NE(instance, nullptr);
    Frame();
    AIScriptHost* host = m_game->GetScriptHost();
    for (const char* handler : {"onDrop", "onKeep"}) {
        SCOPED_TRACE(handler);
        s_counted = 0;
        s_finalizerQuestions = 0;
        ASSERT_TRUE(Call(instance, handler));
        // Asked from the finalizers' work only (a slow build would have the handler asked too).
        AIScriptWatchdog::SetStopQuestion(&StopFinalizers);
        if (std::string(handler) == "onDrop") host->GarbageCollect();
        else EXPECT_TRUE(host->Reset());
        AIScriptWatchdog::SetStopQuestion(nullptr);
        EXPECT_GE(s_finalizerQuestions.load(), 1u);
        EXPECT_GT(s_counted, 0u);
        EXPECT_LT(s_counted, kProxies) << "the finalizers ran to the last";
        AIScriptWatchdog::ClearStop();
    }
}

// Every call of the table that the stop reaches inside gives the hook of its thread its turns as it goes, so
// that the stop, the warning and the limits' question reach the script there: one call with the row's set-up
// gives the test's own hook (which nothing else calls: the watchdog does not look) kTurnsShown turns, the
// last of which ends it. Without them the call runs to its end and the count stays at 0.
TEST_F(AIScriptWatchdogTest, EveryCallWhoseWorkGrowsWithItsArgumentsGivesTheHookItsTurnsAsItGoes) {
    AIBaseLibrary::SetPrintOutput(&DiscardPrinted);
    XMLDoc document;
    s_document = &document;
    Kernel::GetInstance()->GetScriptWatchdog()->Stop();
    std::vector<std::string> names;
    std::vector<std::pair<const char*, std::string>> handlers;
    const size_t count = std::size(TestSupport::kLongScriptCalls);
    for (size_t row = 0; row < count; ++row) names.push_back("onTurns" + std::to_string(row));
    for (size_t row = 0; row < count; ++row) {
        const TestSupport::LongScriptCall& c = TestSupport::kLongScriptCalls[row];
        handlers.emplace_back(names[row].c_str(), "function Long." + names[row] + " ( ) " + kLongCallLocals +
                                                      c.setUp + " watch.arm ( ) pcall ( function ( ) " + c.call +
                                                      " end ) test.record ( 'turns', watch.turns ( ) ) end");
    }
    AIModelInstance* instance = Handlers("Long", handlers);
    ASSERT_NE(instance, nullptr);
    Frame();
    lua_State* L = m_game->GetScriptHost()->GetLuaState();
    for (size_t row = 0; row < count; ++row) {
        const TestSupport::LongScriptCall& c = TestSupport::kLongScriptCalls[row];
        if (c.bound || c.playerOnly) continue;
        SCOPED_TRACE(c.name);
        Calls().clear();
        // Only the C functions call a count hook of a count that no script reaches.
        lua_sethook(L, CountTurns, LUA_MASKCOUNT, 1 << 30);
        EXPECT_TRUE(Call(instance, names[row].c_str()));
        lua_sethook(L, nullptr, 0, 0);
        EXPECT_THAT(Calls(), ElementsAre("turns:" + std::to_string(kTurnsShown)));
    }
    AIBaseLibrary::SetPrintOutput(nullptr);
    s_pieces.RemoveAll();
    s_entries.RemoveAll(true);
    s_document = nullptr;
    Kernel::GetInstance()->GetScriptWatchdog()->Start(AIScriptWatchdog::kDefaultPeriodMilliseconds);
}

}  // namespace
