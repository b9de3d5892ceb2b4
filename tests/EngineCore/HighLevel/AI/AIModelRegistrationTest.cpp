#include "AIRecorder.h"
#include "AITestFixture.h"

#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "support/EnvironmentVariable.h"
#include "support/RefusalsInTurn.h"

#include <gmock/gmock.h>

#include <string>

using namespace EngineCore;
using namespace AITests;
using ::testing::ElementsAre;
using TestSupport::Evaluate;

namespace {

class AIModelRegistrationTest : public AIFixture {
protected:
    void SetUp() override {
        AIFixture::SetUp();
        m_host = new AIScriptHost();
        m_host->RegisterScriptAPI(m_recorder.GetAPI());
        m_log->Clear();
    }
    void TearDown() override {
        delete m_host;
        for (Resource* resource : m_owned) resource->Release();
        AIFixture::TearDown();
    }

    // A model in code with the variables, states (scripts by name suffix) and handlers given.
    AIModel* Model(const char* name, std::initializer_list<const char*> variables,
                   std::initializer_list<const char*> states = {}) {
        AIModel* model = NewModel(name);
        EXPECT_NE(model, nullptr);
        for (const char* variable : variables) model->GetVariables().AddEmpty(String(variable));
        for (const char* state : states) model->GetStates().AddEmpty(String(state));
        m_owned.push_back(model);
        return model;
    }
    Script* AddHandler(AIModel* model, const char* handler, const char* source) {
        Script* script = NewScript((std::string(model->GetName().GetBuffer()) + "_Handler_" + handler).c_str(), source);
        model->GetHandlers().AddEmpty(String(handler));
        model->GetHandlers().Get(String(handler))->SetScript(script);
        m_owned.push_back(script);
        return script;
    }

    // A new host in place of the fixture's, its state bounded at mebibytes (null: the default bound).
    void NewHost(const char* mebibytes = nullptr) {
        TestSupport::EnvironmentVariable bound("ORU_LUA_MEMORY_MIB", mebibytes);
        delete m_host;
        m_host = new AIScriptHost();
        m_host->RegisterScriptAPI(m_recorder.GetAPI());
        m_log->Clear();
    }
    // The sweeps' model: two variables, a state with its scripts, a function and two handlers.
    AIModel* SweptModel(const char* name) {
        AIModel* model = Model(name, {"s1", "s2"}, {"Idle"});
        const std::string n = name;
        AddHandler(model, "onInit", ("function " + n + ".onInit ( ) test.record ( 'onInit' ) end").c_str());
        AddHandler(model, "onEnterFrame", ("function " + n + ".onEnterFrame ( ) end").c_str());
        model->GetFunctions().AddEmpty(String("helper"));
        Script* helper = NewScript((n + "_Function_helper").c_str(), ("function " + n + ".helper ( ) end").c_str());
        model->GetFunctions().Get(String("helper"))->SetScript(helper);
        m_owned.push_back(helper);
        AIState* idle = model->GetStates().Get(String("Idle"));
        Script* enter = NewScript((n + "_State_Idle_onEnter").c_str(), ("function " + n + ".Idle_onEnter ( ) end").c_str());
        idle->SetOnEnterScript(enter);
        m_owned.push_back(enter);
        return model;
    }
    // The fields of the sweeps' model that are not functions in the state ("" when it is whole).
    std::string MissingFields(const char* name) {
        std::string missing;
        for (const char* field : {"s1", "s2", "getObject", "getUser", "sendEvent", "postEvent", "postStateChange",
                                  "sendStateChange", "setBaseVariable", "Idle", "Idle_onEnter", "helper", "onInit",
                                  "onEnterFrame"})
            if (Evaluate(*m_host, std::string("type(") + name + "." + field + ")") != "function") missing += field + std::string(" ");
        return missing;
    }
    // The error lines that name neither the model nor one of its scripts (the Part's "LUA Error ! Unable to
    // load buffer" aside, and the log's count of its repeats).
    std::vector<std::string> UnnamedErrors(const char* name) {
        std::vector<std::string> lines;
        for (const TestSupport::LogCapture::Line& line : m_log->Lines())
            if (line.level == 'E' && line.text.find(name) == std::string::npos &&
                line.text.find("LUA Error ! Unable to load buffer") == std::string::npos)
                lines.push_back(line.text);
        return lines;
    }

    Recorder m_recorder;
    AIScriptHost* m_host = nullptr;
    std::vector<Resource*> m_owned;
};

TEST_F(AIModelRegistrationTest, AModelWithoutFolderGetsItsTableAccessorsAndServices) {
    AIModel* hero = Model("Hero", {"speed", "life"}, {"Idle"});
    AddHandler(hero, "onInit", "function Hero.onInit ( ) test.record ( 'onInit' ) end");
    ASSERT_TRUE(m_host->RegisterModel(hero));
    EXPECT_EQ(m_log->Count('M', "Registered AIModel 'Hero'"), 1u);
    EXPECT_TRUE(m_host->IsModelRegistered(hero));
    EXPECT_EQ(hero->GetRefCount(), 2u);
    for (const char* field : {"life", "speed", "getObject", "getUser", "sendEvent", "postEvent", "postStateChange",
                              "sendStateChange", "setBaseVariable", "Idle", "onInit"})
        EXPECT_EQ(Evaluate(*m_host, std::string("type(Hero.") + field + ")"), "function") << field;

    // The accessors forward to the ai package; a nil argument is passed on, no argument only reads.
    ASSERT_TRUE(m_host->RunText("Hero.speed(5) Hero.speed(nil) Hero.speed() Hero.Idle(1, 'x') Hero.getObject()"
                                " Hero.setBaseVariable('a', 2) Hero.sendEvent('Foe', 'onHit', 3)"));
    EXPECT_THAT(Calls(), ElementsAre("ai.set:speed,5", "ai.set:speed,nil", "ai.set:speed", "ai.sendStateChange:Idle,1,x",
                                     "ai.getLinkedObject:", "ai.setBaseVariable:a,2", "ai.sendEvent:Foe,onHit,3"));
    Calls().clear();
    ASSERT_TRUE(m_host->CallFunction(&hero->GetPath(), "Hero", "onInit", 0, nullptr));
    EXPECT_THAT(Calls(), ElementsAre("onInit:"));

    // Registered once per state: a second registration is refused.
    EXPECT_FALSE(m_host->RegisterModel(hero));
    EXPECT_EQ(m_log->Count('E', "Failed Registering AIModel 'Hero'"), 1u);
    EXPECT_EQ(hero->GetRefCount(), 2u);
}

TEST_F(AIModelRegistrationTest, ModelsInAFolderShareTheRootAndRunInIt) {
    AIModel* orc = Model("Enemies/Orc", {"speed"}, {"Walk"});
    AddHandler(orc, "onInit", "function Orc.onInit ( ) test.record ( 'orc', this == Enemies.Orc ) end");
    AIModel* troll = Model("Enemies/Troll", {"rage"});
    AddHandler(troll, "onInit", "function Troll.onInit ( ) test.record ( 'troll', type ( test ) ) end");
    ASSERT_TRUE(m_host->RegisterModel(orc));
    ASSERT_TRUE(m_host->RegisterModel(troll));
    EXPECT_EQ(m_log->Count('M', "Registered AIModel 'Enemies.Orc'"), 1u);
    EXPECT_EQ(Evaluate(*m_host, "type(Enemies.Orc.Walk)"), "function");
    EXPECT_EQ(Evaluate(*m_host, "type(Enemies.Orc.onInit)"), "function");
    EXPECT_EQ(Evaluate(*m_host, "type(Enemies.Troll.rage)"), "function");

    // The handler runs with the globals although its chunk ran in the folder's table.
    ASSERT_TRUE(m_host->EnterCall(nullptr, &orc->GetPath(), "Orc"));
    EXPECT_TRUE(m_host->CallFunction(&orc->GetPath(), "Orc", "onInit", 0, nullptr));
    m_host->LeaveCall();
    ASSERT_TRUE(m_host->EnterCall(nullptr, &troll->GetPath(), "Troll"));
    EXPECT_TRUE(m_host->CallFunction(&troll->GetPath(), "Troll", "onInit", 0, nullptr));
    m_host->LeaveCall();
    EXPECT_THAT(Calls(), ElementsAre("orc:true", "troll:table"));
}

TEST_F(AIModelRegistrationTest, AFolderThatIsNoLuaNameStillGetsWorkingAccessors) {
    AIModel* orc = Model("A/B/Orc", {"speed"}, {"Walk"});
    AddHandler(orc, "onInit", "function Orc.onInit ( ) this.speed ( 7 ) this.Walk ( ) end");
    ASSERT_TRUE(m_host->RegisterModel(orc));
    EXPECT_EQ(m_log->CountLevel('E'), 0u);
    EXPECT_EQ(m_log->Count('M', "Registered AIModel 'A/B.Orc'"), 1u);
    ASSERT_TRUE(m_host->EnterCall(nullptr, &orc->GetPath(), "Orc"));
    EXPECT_TRUE(m_host->CallFunction(&orc->GetPath(), "Orc", "onInit", 0, nullptr));
    m_host->LeaveCall();
    EXPECT_THAT(Calls(), ElementsAre("ai.set:speed,7", "ai.sendStateChange:Walk"));
}

TEST_F(AIModelRegistrationTest, AModelNamedLikeAForeignGlobalReplacesIt) {
    AIModel* model = Model("test", {"x"});
    ASSERT_TRUE(m_host->RegisterModel(model));
    EXPECT_EQ(Evaluate(*m_host, "type(test.record)"), "nil");
    EXPECT_EQ(Evaluate(*m_host, "type(test.x)"), "function");
}

TEST_F(AIModelRegistrationTest, ScriptFailuresFailTheRegistrationButNotTheGeneratedLines) {
    AIModel* broken = Model("Broken", {"life"});
    // Handlers go in table order: "onHit" (which does not compile) before "onInit" (which fails running).
    Script* failing =
        AddHandler(broken, "onInit", "function Broken.onInit ( ) end\nerror ( 'stop' )\nfunction Broken.later ( ) end");
    AddHandler(broken, "onHit", "function Broken.onHit (");
    EXPECT_FALSE(m_host->RegisterModel(broken));
    EXPECT_EQ(m_log->Count('E', "LUA Error ! Unable to load buffer"), 1u);
    EXPECT_EQ(m_log->Count('E', "Failed Registering AIModel 'Broken'"), 1u);
    EXPECT_FALSE(m_host->IsModelRegistered(broken));
    EXPECT_EQ(Kernel::GetInstance()->GetScriptInError(), failing);
    // What ran before the error stays, and the generated lines ran.
    EXPECT_EQ(Evaluate(*m_host, "type(Broken.onInit)"), "function");
    EXPECT_EQ(Evaluate(*m_host, "type(Broken.later)"), "nil");
    EXPECT_EQ(Evaluate(*m_host, "type(Broken.life)"), "function");
    Kernel::GetInstance()->SetScriptInError(nullptr);
}

TEST_F(AIModelRegistrationTest, AFailingScriptIsToldOnceWithItsNameAndLine) {
    AIModel* broken = Model("Broken", {});
    AddHandler(broken, "onHit", "function Broken.onHit ( )\n  local x = = 1\nend");
    AddHandler(broken, "onInit", "function Broken.onInit ( ) end\n\nerror ( 'stop' )");
    // A model that fails is registered again at each call of one of its instances.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(m_host->RegisterModel(broken));
    std::vector<std::string> errors;
    for (const TestSupport::LogCapture::Line& line : m_log->Lines())
        if (line.level == 'E') errors.push_back(std::to_string(line.category) + " " + line.text);
    EXPECT_THAT(errors, ElementsAre("5 LUA Error ! Unable to load buffer",
                                    "5 Broken_Handler_onHit:2: unexpected symbol near '='",
                                    "5 Broken_Handler_onInit:3: stop", "5 Failed Registering AIModel 'Broken'"));
    Kernel::GetInstance()->SetScriptInError(nullptr);
}

TEST_F(AIModelRegistrationTest, AnErrorInsideAHandlerIsToldOncePerHandlerAndMessage) {
    AIModel* hero = Model("Hero", {});
    AddHandler(hero, "onRaise", "function Hero.onRaise ( n )\n  error ( 'boom ' .. n )\nend");
    AddHandler(hero, "onPackage", "function Hero.onPackage ( )\n  local a = 1\n  setmetatable ( a )\nend");
    AddHandler(hero, "onIndex", "function Hero.onIndex ( )\n  return nothing.field\nend");
    AddHandler(hero, "onObject", "function Hero.onObject ( )\n  error ( { } )\nend");
    AddHandler(hero, "onFine", "function Hero.onFine ( ) end");
    ASSERT_TRUE(m_host->RegisterModel(hero));
    m_log->Clear();
    struct Case {
        const char* handler;
        double argument;
        const char* logged;  // "" when nothing is logged
    };
    const std::vector<Case> cases = {
        {"onRaise", 1, "LUA Error ! In 'Hero.onRaise' : Hero_Handler_onRaise:2: boom 1"},
        {"onRaise", 1, ""},
        {"onRaise", 2, "LUA Error ! In 'Hero.onRaise' : Hero_Handler_onRaise:2: boom 2"},
        {"onPackage", 0,
         "LUA Error ! In 'Hero.onPackage' : Hero_Handler_onPackage:3: bad argument #1 to 'setmetatable' "
         "(table expected, got number)"},
        {"onIndex", 0, "LUA Error ! In 'Hero.onIndex' : Hero_Handler_onIndex:2: attempt to index global "
                       "'nothing' (a nil value)"},
        {"onIndex", 0, ""},
        {"onObject", 0, "LUA Error ! In 'Hero.onObject' : (error object is not a string)"},
        {"onMissing", 0, ""},
        {"onFine", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handler);
        m_log->Clear();
        AIVariable argument;
        argument.SetType(AIVariable::kTypeNumber);
        argument.SetNumberValue(static_cast<float>(c.argument));
        ASSERT_TRUE(m_host->EnterCall(nullptr, nullptr, "Hero"));
        EXPECT_EQ(m_host->CallFunction(nullptr, "Hero", c.handler, 1, &argument), std::string(c.handler) == "onFine");
        m_host->LeaveCall();
        if (c.logged[0] == '\0') {
            EXPECT_TRUE(m_log->Lines().empty());
        } else {
            ASSERT_EQ(m_log->Lines().size(), 1u);
            EXPECT_EQ(m_log->Lines()[0].level, 'E');
            EXPECT_EQ(m_log->Lines()[0].category, 1) << "the Debug category";
            EXPECT_EQ(m_log->Lines()[0].text, c.logged);
        }
    }
    // The host goes on: a handler that works still runs.
    ASSERT_TRUE(m_host->EnterCall(nullptr, nullptr, "Hero"));
    EXPECT_TRUE(m_host->CallFunction(nullptr, "Hero", "onFine", 0, nullptr));
    m_host->LeaveCall();
}

// Every growth of the state that a registration makes, refused in turn as at the bound: alone, the step that
// met it (the tables, a generated line, a script) is made again after a collection, and the model is
// registered whole; with every growth after it refused too, the registration fails, is told in lines that
// name the model or its script (no bare "not enough memory"), and the next registration is whole. Before, a
// generated line that met the error was dropped: "Registered AIModel 'Hero'" with an accessor missing for the
// rest of the run.
TEST_F(AIModelRegistrationTest, EachGrowthOfARegistrationRefusedInTurnLeavesItWholeOrFailedAndToldAndMadeAgain) {
    AIModel* hero = SweptModel("Hero");
    NewHost();
    bool registered = false;
    const uint32_t growths = TestSupport::WithGrowthRefusal(0, false, [&] { registered = m_host->RegisterModel(hero); });
    ASSERT_TRUE(registered);
    ASSERT_GT(growths, 20u);
    ASSERT_EQ(MissingFields("Hero"), "");
    for (uint32_t refused = 1; refused <= growths; ++refused) {
        for (const bool later : {false, true}) {
            SCOPED_TRACE("growth " + std::to_string(refused) + (later ? " and every later one" : " alone"));
            NewHost();
            TestSupport::WithGrowthRefusal(refused, later, [&] { registered = m_host->RegisterModel(hero); });
            EXPECT_EQ(registered, m_host->IsModelRegistered(hero));
            if (!later) {
                EXPECT_TRUE(registered);
            } else if (!registered) {
                EXPECT_EQ(m_log->Count('E', "Failed Registering AIModel 'Hero'"), 1u);
                EXPECT_THAT(UnnamedErrors("Hero"), ElementsAre());
                EXPECT_TRUE(m_host->RegisterModel(hero));
            }
            EXPECT_EQ(MissingFields("Hero"), "");
            Kernel::GetInstance()->SetScriptInError(nullptr);
        }
    }
}

// The state filled to its bound with garbage (a chain of tables that a script made and let go), then a model
// registers: the first generated line meets the bound, and is run again once the garbage is collected; the
// model is registered whole, without a line of error. Filled with what a script still holds, the model fails
// to register, told with its name and the line that failed, and registers whole once the script lets go.
// Before, "Registered AIModel 'Hero'" came with Hero.s1 missing for good.
TEST_F(AIModelRegistrationTest, AModelRegisteredAtTheBoundIsWholeOrFailedAndRegisteredOnceTheMemoryIsThere) {
    AIModel* hero = SweptModel("Hero");
    NewHost("16");
    // Large pieces first, then one-item tables, until the bound refuses even those.
    const char* fill = "held = { } pcall ( function ( ) for i = 1, 1e9 do held [ i ] = string.rep ( 'x', 4000 ) .. i end end ) "
                       "pcall ( function ( ) while true do chain = { chain } end end )";
    ASSERT_TRUE(m_host->RunText(fill));
    ASSERT_TRUE(m_host->RunText("held, chain = nil, nil"));
    ASSERT_GT(m_host->GetMemoryBudget().used, m_host->GetMemoryBudget().bound - 4096);
    EXPECT_TRUE(m_host->RegisterModel(hero));
    EXPECT_EQ(m_log->CountLevel('E'), 0u);
    EXPECT_EQ(m_log->Count('M', "Registered AIModel 'Hero'"), 1u);
    EXPECT_EQ(MissingFields("Hero"), "");

    AIModel* other = SweptModel("Other");
    NewHost("16");
    ASSERT_TRUE(m_host->RunText(fill));
    EXPECT_FALSE(m_host->RegisterModel(other));
    EXPECT_FALSE(m_host->IsModelRegistered(other));
    EXPECT_EQ(m_log->Count('E', "Cannot run a Lua line of AIModel 'Other' "
                                "(Other.s1=function(...)return ai.set(\"s1\",unpack(arg))end): not enough memory"),
              1u);
    EXPECT_EQ(m_log->Count('E', "Failed Registering AIModel 'Other'"), 1u);
    EXPECT_THAT(UnnamedErrors("Other"), ElementsAre());
    ASSERT_TRUE(m_host->RunText("held, chain = nil, nil"));
    EXPECT_TRUE(m_host->RegisterModel(other));
    EXPECT_EQ(MissingFields("Other"), "");
    Kernel::GetInstance()->SetScriptInError(nullptr);
}

TEST_F(AIModelRegistrationTest, BinaryChunksAndOverlongNames) {
    AIModel* model = Model("Hero", {"speed"});
    model->GetVariables().AddEmpty(String(std::string(300, 'v').c_str()));
    // A .lub file of byte code, as a compiler writes it.
    WriteFile("Resources/Scripts/Hero_Handler_onInit.lub", std::string("\x1bLua\x51\x00\x01\x04\x08\x04\x08\x00", 12));
    Script* binary = static_cast<Script*>(m_factory->GetResource(Resource::kScript, String("Hero_Handler_onInit")));
    ASSERT_NE(binary, nullptr);
    EXPECT_EQ(binary->GetByteCode().GetDataSize(), 12u);
    model->GetHandlers().AddEmpty(String("onInit"));
    model->GetHandlers().Get(String("onInit"))->SetScript(binary);
    m_owned.push_back(binary);
    EXPECT_FALSE(m_host->RegisterModel(model));
    EXPECT_EQ(m_log->Count('E', "LUA Error ! Unable to load buffer"), 1u);
    EXPECT_EQ(m_log->Count('E', "Cannot generate a Lua line of AIModel 'Hero': a name is too long"), 1u);
    EXPECT_EQ(Evaluate(*m_host, "type(Hero.speed)"), "function");
    Kernel::GetInstance()->SetScriptInError(nullptr);
}

TEST_F(AIModelRegistrationTest, UnregisteringReleasesInAscendingOrder) {
    AIModel* a = Model("Alpha", {});
    AIModel* b = Model("Enemies/Beta", {});
    ASSERT_TRUE(m_host->RegisterModel(b));
    ASSERT_TRUE(m_host->RegisterModel(a));
    m_log->Clear();
    m_host->UnregisterModel(a);
    EXPECT_EQ(a->GetRefCount(), 1u);
    m_host->UnregisterModel(a);
    EXPECT_TRUE(m_host->RegisterModel(a));
    m_log->Clear();
    m_host->UnregisterAllModels();
    // The resource name, not the dotted one, in ascending address order.
    const bool aFirst = reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
    std::vector<std::string> texts;
    for (const TestSupport::LogCapture::Line& line : m_log->Lines()) texts.push_back(line.text);
    const char* first = aFirst ? "Unregistered AIModel 'Alpha'" : "Unregistered AIModel 'Enemies/Beta'";
    const char* second = aFirst ? "Unregistered AIModel 'Enemies/Beta'" : "Unregistered AIModel 'Alpha'";
    EXPECT_THAT(texts, ElementsAre(first, second, "Unregistered All AIModels"));
    EXPECT_EQ(a->GetRefCount(), 1u);
    EXPECT_EQ(b->GetRefCount(), 1u);
    // The root names are gone: registering again makes a new root table.
    EXPECT_TRUE(m_host->RegisterModel(b));
}

}  // namespace
