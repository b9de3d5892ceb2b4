// Every kind of handle that the script API makes, freed by every route that frees, replaces or removes
// what it names, then passed to every function of every package that reads handles: each call must give
// what the same call gives with a handle that was never made, and log the same, while nothing freed is read
// or written (the suite runs under AddressSanitizer). Server and session handles carry identifiers, which
// each call looks up again, so nothing frees what they name; they have no row.

#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIModelInstance.h"
#include "EngineCore/HighLevel/AI/AIRunningStack.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scripting/ScriptAPIPackage.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "StaleHandleTesting.h"
#include "support/LogCapture.h"
#include "support/ScriptPackageFixture.h"

#include <gtest/gtest.h>

#include <lua5.1/lua.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace EngineCore;

namespace {

// The packages whose functions read handles.
const std::set<std::string> kHandlePackages = {"hud",    "pixelmap", "ai",       "table",  "hashtable", "input",
                                               "user",   "server",   "session",  "sound",  "xml",       "object",
                                               "scene",  "camera",   "light",    "group",  "sensor",    "animation",
                                               "dynamics", "shape",  "sfx",      "navigation"};

constexpr uint32_t kOtherUser = 7;

std::string g_download;  // what the download of an XML document brings

// Text with every "handle <number>" as "handle": each new handle has a number of its own.
std::string WithoutHandleNumbers(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        out += text[i++];
        if (out.size() < 7 || out.compare(out.size() - 7, 7, "handle ") != 0) continue;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    }
    return out;
}

// The rows' steps reach the fixture from outside: its helpers are public.
class StaleHandleSweep : public StaleHandleTesting::HeroFixture {
public:
    using ScriptPackageFixture::game;

protected:
    void SetUp() override {
        HeroFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NE(game->CreatePlayer(kOtherUser, 0, 0), nullptr);
        ASSERT_TRUE(Run("u = application.getCurrentUser ( )"));
        lua_State* L = host->GetLuaState();
        lua_pushlightuserdata(L, reinterpret_cast<void*>(uintptr_t{999}));
        lua_setfield(L, LUA_GLOBALSINDEX, "unknown");
        // A client whose downloads complete at once, its cache files in a scratch folder.
        folder = ::testing::TempDir() + "stale_handle_sweep_" + std::to_string(getpid()) + "/";
        std::filesystem::create_directories(folder + "temp");
        previousFolder = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        Kernel* kernel = Kernel::GetInstance();
        kernel->SetCacheWriteFileCallback([](const String&, const Buffer&, void*) { return true; }, nullptr);
        kernel->SetCacheAddFileCallback([](const String& path, const String&, const String&, uint32_t,
                                           void*) { std::ofstream(path.GetBuffer()) << g_download; },
                                        nullptr);
        kernel->SetCacheGetFileStatusCallback([](const String&, void*) { return 1.0f; }, nullptr);
    }
    void TearDown() override {
        Kernel* kernel = Kernel::GetInstance();
        kernel->SetCacheWriteFileCallback(nullptr, nullptr);
        kernel->SetCacheAddFileCallback(nullptr, nullptr);
        kernel->SetCacheGetFileStatusCallback(nullptr, nullptr);
        if (!previousFolder.empty()) std::filesystem::current_path(previousFolder);
        std::filesystem::remove_all(folder);
        HeroFixture::TearDown();
    }

public:
    // Runs Lua statements that must succeed.
    void Do(const std::string& statements) { ASSERT_TRUE(Run(statements)) << statements << ": " << lastError; }
    // The global `stale` becomes a new handle of (kind, object).
    void Keep(uint32_t kind, void* object) { SetHandle("stale", kind, object); }
    // A new active runtime object running a fresh Hero; the global `o` names it.
    void NewObjectWithHero() {
        object = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
        ASSERT_NE(object, nullptr);
        object->SetState(Object::kStateActive, true);
        object->CreateAIController();
        ASSERT_NE(object->GetAIController()->AddModel(model), nullptr);
        SetHandle("o", Handle::kObject, object);
    }
    AIModelInstance* Hero() { return object->GetAIController()->GetInstanceAt(0); }
    // The live variable of Hero on the object.
    AIVariable& Variable(const char* name) {
        uint32_t index = 0;
        EXPECT_TRUE(model->FindVariable(ConstString(name), index));
        return Hero()->GetVariable(index);
    }
    // A new pixel map that the game keeps loaded, as its only holder; its name.
    std::string KeptPixelMap() {
        const std::string name = "Canvas" + std::to_string(++pixelMaps);
        StaleHandleTesting::KeepPixelMap(*game, name.c_str());
        return name;
    }
    HUDTree& OtherTree() { return *game->GetPlayer(kOtherUser)->GetHUDTree(); }

    // What a call gives and what it logs.
    std::string Outcome(const std::string& call) {
        TestSupport::LogCapture log;
        log.Clear();
        std::string outcome = WithoutHandleNumbers(Results(call));
        for (const auto& line : log.Lines()) outcome += std::string(" | ") + line.level + " " + line.text;
        return outcome;
    }

    Object* object = nullptr;
    Scene* scene = nullptr;
    uint32_t pixelMaps = 0;
    std::string folder;
    std::filesystem::path previousFolder;
};

using Step = std::function<void(StaleHandleSweep&)>;

// A step that runs Lua statements.
Step Lua(const std::string& statements) {
    return [statements](StaleHandleSweep& f) { f.Do(statements); };
}
Step Both(Step first, Step second) {
    return [first, second](StaleHandleSweep& f) {
        first(f);
        second(f);
    };
}

struct Row {
    std::string what;  // the kind, then the route
    Step make;         // leaves the handle in `stale`
    Step free;
};

// Hero's variable name on a new object, its handle in `stale`.
Step HeroVariable(const char* name) {
    return Both([](StaleHandleSweep& f) { f.NewObjectWithHero(); },
                Lua(std::string("stale = object.getAIVariable ( o, 'Hero', '") + name + "' )"));
}

// The routes by which the variables of an instance go.
void AddVariableRows(std::vector<Row>& rows, const std::string& kind, const char* name, uint8_t type) {
    rows.push_back({kind + ": object.removeAIModel", HeroVariable(name), Lua("object.removeAIModel ( o, 'Hero' )")});
    rows.push_back({kind + ": its object destroyed", HeroVariable(name), [](StaleHandleSweep& f) {
                        f.game->DestroyRuntimeObject(f.object->GetID(), false);
                    }});
    rows.push_back({kind + ": the instance's variables rebuilt", HeroVariable(name),
                    [](StaleHandleSweep& f) { f.Hero()->ResetVariables(); }});
    rows.push_back({kind + ": the variable assigned (a message)", HeroVariable(name), [name, type](StaleHandleSweep& f) {
                        AIVariable value;
                        value.SetType(type);
                        f.Variable(name) = value;
                    }});
}

// An element <a k="1"/> under the root of Hero's document: `d` the document, `root`, `a`.
const char* const kElementTree =
    "d = object.getAIVariable ( o, 'Hero', 'doc' ) xml.createFromString ( d, '<r><a k=\"1\"/></r>' ) "
    "root = xml.getRootElement ( d ) a = xml.getElementChildAt ( root, 0 ) ";

// The routes by which the nodes of a document go, for the node that pick leaves in `stale`; the step that
// makes it.
Step AddNodeRows(std::vector<Row>& rows, const std::string& kind, const std::string& pick) {
    const Step make = Both([](StaleHandleSweep& f) { f.NewObjectWithHero(); }, Lua(kElementTree + pick));
    const struct {
        const char* route;
        Step free;
    } routes[] = {
        {"xml.removeElementChildAt", Lua("xml.removeElementChildAt ( root, 0 )")},
        {"xml.removeElementChild", Lua("xml.removeElementChild ( root, a )")},
        {"xml.empty", Lua("xml.empty ( d )")},
        {"xml.createFromString", Lua("xml.createFromString ( d, '<z/>' )")},
        {"xml.getReceiveStatus loading a download", Both([](StaleHandleSweep&) { g_download = "<reply/>"; },
                                                         Lua("xml.receive ( d, 'http://h/get' ) xml.getReceiveStatus ( d )"))},
        {"ai.set copying another document",
         [](StaleHandleSweep& f) {
             ASSERT_TRUE(AIRunningStack::Push(f.Hero()));
             f.Do("ai.set ( 'doc', object.getAIVariable ( o, 'Hero', 'other' ) )");
             AIRunningStack::Pop();
         }},
        {"its document's model removed", Lua("object.removeAIModel ( o, 'Hero' )")},
        {"its document's object destroyed",
         [](StaleHandleSweep& f) { f.game->DestroyRuntimeObject(f.object->GetID(), false); }},
    };
    for (const auto& route : routes) rows.push_back({kind + ": " + route.route, make, route.free});
    return make;
}

std::vector<Row> Rows() {
    std::vector<Row> rows;
    // Objects.
    rows.push_back({"object: a runtime object destroyed",
                    [](StaleHandleSweep& f) {
                        f.NewObjectWithHero();
                        f.Keep(Handle::kObject, f.object);
                    },
                    [](StaleHandleSweep& f) { f.game->DestroyRuntimeObject(f.object->GetID(), false); }});
    rows.push_back({"object: its scene destroyed",
                    [](StaleHandleSweep& f) {
                        f.scene = Kernel::GetInstance()->GetSceneFactory()->CreateScene(ConstString("Doomed"));
                        ASSERT_NE(f.scene, nullptr);
                        Object* o = Kernel::GetInstance()->GetObjectFactory()->CreateObject(0, 0);
                        ASSERT_TRUE(f.scene->AddObject(o));
                        o->Release();
                        f.Keep(Handle::kObject, o);
                    },
                    [](StaleHandleSweep& f) { f.scene->Release(); }});
    // Users and scenes.
    rows.push_back({"user: the player destroyed",
                    [](StaleHandleSweep& f) {
                        f.Keep(Handle::kUser, f.game->CreatePlayer(kOtherUser, 0, 0));
                    },
                    [](StaleHandleSweep& f) { f.game->DestroyPlayer(kOtherUser); }});
    rows.push_back({"scene: destroyed",
                    [](StaleHandleSweep& f) {
                        f.scene = Kernel::GetInstance()->GetSceneFactory()->CreateScene(ConstString("Doomed"));
                        f.Keep(Handle::kScene, f.scene);
                    },
                    [](StaleHandleSweep& f) { f.scene->Release(); }});
    // HUD components, actions and timers.
    const Step otherUser = [](StaleHandleSweep& f) { f.game->CreatePlayer(kOtherUser, 0, 0); };
    const Step otherUserGone = [](StaleHandleSweep& f) { f.game->DestroyPlayer(kOtherUser); };
    rows.push_back({"component: hud.destroyComponent", Lua("stale = hud.newComponent ( u, hud.kComponentTypeLabel )"),
                    Lua("hud.destroyComponent ( stale )")});
    rows.push_back({"component: hud.destroyTemplateInstance", Lua("stale = hud.newComponent ( u, 1, 'menu.title' )"),
                    Lua("hud.destroyTemplateInstance ( u, 'menu' )")});
    rows.push_back({"component: its container destroyed",
                    Lua("box = hud.newComponent ( u, hud.kComponentTypeContainer ) stale = hud.newComponent ( u, 4 ) "
                        "hud.setComponentContainer ( stale, box )"),
                    Lua("hud.destroyComponent ( box )")});
    rows.push_back({"component: its user gone", Both(otherUser, [](StaleHandleSweep& f) {
                        f.Keep(Handle::kHUDComponent, f.OtherTree().CreateElement(HUDElement::kTypeLabel, nullptr));
                    }),
                    otherUserGone});
    rows.push_back({"action: hud.destroyAction", Lua("stale = hud.newAction ( u, 'go' )"), Lua("hud.destroyAction ( stale )")});
    rows.push_back({"action: hud.destroyTemplateInstance", Lua("stale = hud.newAction ( u, 'menu.go' )"),
                    Lua("hud.destroyTemplateInstance ( u, 'menu' )")});
    rows.push_back({"action: its user gone", Both(otherUser, [](StaleHandleSweep& f) {
                        f.Keep(Handle::kHUDAction, f.OtherTree().CreateAction(nullptr));
                    }),
                    otherUserGone});
    rows.push_back({"timer: hud.destroyTimer", Lua("stale = hud.newTimer ( u )"), Lua("hud.destroyTimer ( stale )")});
    rows.push_back({"timer: its user gone", Both(otherUser, [](StaleHandleSweep& f) {
                        f.Keep(Handle::kHUDTimer, f.OtherTree().CreateTimer(nullptr));
                    }),
                    otherUserGone});
    // The variables of AI model instances, and the nodes of their XML documents.
    AddVariableRows(rows, "table", "items", AIVariable::kTypeTable);
    AddVariableRows(rows, "hashtable", "bag", AIVariable::kTypeHashTable);
    AddVariableRows(rows, "XML document", "doc", AIVariable::kTypeXML);
    AddNodeRows(rows, "XML element", "stale = a");
    const Step attribute = AddNodeRows(rows, "XML attribute", "stale = xml.getElementAttributeAt ( a, 0 )");
    rows.push_back({"XML attribute: xml.removeElementAttributeAt", attribute, Lua("xml.removeElementAttributeAt ( a, 0 )")});
    rows.push_back({"XML attribute: xml.removeElementAttribute", attribute, Lua("xml.removeElementAttribute ( a, stale )")});
    // Pixel maps: the map that a component shows, `c`, whose name the game no longer keeps loaded.
    const Step shown = [](StaleHandleSweep& f) {
        const std::string name = f.KeptPixelMap();
        f.Do("kept = '" + name + "' other = '" + f.KeptPixelMap() + "' "
             "c = hud.newComponent ( u, hud.kComponentTypePixelMap, 'pm.' .. kept ) hud.setPixelMap ( c, kept ) "
             "stale = hud.getPixelMap ( c )");
    };
    const Step released = Lua("application.forceResourceToStayLoaded ( kept, 24, false )");
    rows.push_back({"pixel map: hud.destroyComponent", Both(shown, released), Lua("hud.destroyComponent ( c )")});
    rows.push_back({"pixel map: hud.destroyTemplateInstance", Both(shown, released),
                    Lua("hud.destroyTemplateInstance ( u, 'pm' )")});
    rows.push_back({"pixel map: hud.setPixelMap", Both(shown, released), Lua("hud.setPixelMap ( c, other )")});
    rows.push_back({"pixel map: application.forceResourceToStayLoaded", shown,
                    Lua("hud.setPixelMap ( c, other ) application.forceResourceToStayLoaded ( kept, 24, false )")});
    return rows;
}

TEST_F(StaleHandleSweep, AHandleWhoseThingIsGoneReadsAsOneNeverMade) {
    // Every function of the packages that read handles, with the handle in every argument position.
    std::vector<std::string> functions;
    std::set<std::string> packages;
    for (uint32_t p = 0; p < api->GetPackageCount(); ++p) {
        const ScriptAPIPackage* package = api->GetPackageAt(p);
        if (!kHandlePackages.count(package->GetName())) continue;
        packages.insert(package->GetName());
        for (uint32_t f = 0; f < package->GetFunctionCount(); ++f)
            functions.push_back(std::string(package->GetName()) + "." + package->GetFunctionAt(f)->name);
    }
    ASSERT_EQ(packages, kHandlePackages);
    const auto call = [](const std::string& function, const char* argument) {
        std::string text = function + " ( ";
        for (int i = 0; i < 13; ++i) text += std::string(i ? ", " : "") + argument;
        return text + " )";
    };

    std::set<uint32_t> kinds;
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.what);
        // The calls below enter Lua outside the host's own entries; an entry of the host's own between rows
        // keeps its watchdog from taking the whole sweep for one script that runs too long.
        host->GarbageCollect();
        row.make(*this);
        if (HasFatalFailure()) return;
        const uint32_t number = Value("stale").handle;
        const Handle* handle = host->FindHandle(number);
        ASSERT_NE(handle, nullptr);
        ASSERT_NE(handle->object, nullptr);
        kinds.insert(handle->type);
        row.free(*this);
        if (HasFatalFailure()) return;
        ASSERT_EQ(host->FindHandle(number)->object, nullptr);
        for (const std::string& function : functions)
            EXPECT_EQ(Outcome(call(function, "stale")), Outcome(call(function, "unknown"))) << function;
    }
    // Every kind whose handles name engine things has rows.
    EXPECT_EQ(kinds, (std::set<uint32_t>{Handle::kObject, Handle::kUser, Handle::kScene, Handle::kHUDComponent,
                                         Handle::kHUDAction, Handle::kHUDTimer, Handle::kAITable, Handle::kAIHashTable,
                                         Handle::kXMLDocument, Handle::kXMLElement, Handle::kXMLAttribute,
                                         Handle::kPixelMap}));
}

}  // namespace
