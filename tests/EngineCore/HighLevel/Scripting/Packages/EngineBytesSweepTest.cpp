// What a script function does with the engine's bytes and the script's, walked function by function:
// - a getter hands Lua the bytes of an engine value while a script's finalizer, run by the collection that
//   the push makes, replaces, frees or clears that value: the finalizer waits until the getter has returned,
//   so the getter reads the value whole (the suite runs under AddressSanitizer);
// - a function whose Lua calls fail with Lua's memory error, at each of them in turn, leaves no memory of
//   the engine behind (memory counted before and after), and every function of the script API meets that
//   error at each of its Lua calls with an answer or the error;
// - a function that keeps a script's text which cannot be copied tells it, with its result and one line, and
//   keeps what it held;
// - the engine's own work over what a script gave it (a text to parse, a HUD template to make, a runtime
//   object, an event and its arguments), each block of the heap it asks for refused in turn, is done whole,
//   or fails, told in one line, leaving what was there before.

#include "EngineCore/External/LUA/LUAMemoryWrapper.h"
#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTemplate.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scripting/ScriptAPI.h"
#include "EngineCore/HighLevel/Scripting/ScriptAPIPackage.h"
#include "EngineCore/HighLevel/XML/XMLDoc.h"
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "ScriptModelFixture.h"
#include "support/LogCapture.h"
#include "support/RefusalsInTurn.h"

#include <gtest/gtest.h>

#include <lua5.1/lua.h>

#include <set>
#include <string>
#include <vector>

using namespace EngineCore;

namespace {

// The world of the rows: the model fixture's instance (running, with its string variable label, its table
// items and hashtable bag), an XML document with an element and an attribute, an environment variable, an
// edit box and a list of the current user's HUD. Its texts are long (64 KiB and more), so that a copy of one
// left behind shows in the memory counts.
class EngineBytesSweep : public ScriptModelTesting::ScriptPackageWithModel {
protected:
    void SetUp() override {
        ScriptPackageWithModel::SetUp();
        if (HasFatalFailure()) return;
        SetHandle("doc", Handle::kXMLDocument, &document);
        ASSERT_TRUE(Run("u = application.getCurrentUser ( ) t = ai.set ( 'items' ) h = ai.set ( 'bag' ) "
                        "big1, big2 = string.rep ( 'a', 65536 ), string.rep ( 'b', 70001 ) "
                        "edit = hud.newComponent ( u, hud.kComponentTypeEdit ) "
                        "list = hud.newComponent ( u, hud.kComponentTypeList ) "
                        "label = hud.newComponent ( u, hud.kComponentTypeLabel ) "
                        "function world ( v ) "
                        "  table.empty ( t ) table.add ( t, v ) hashtable.empty ( h ) hashtable.add ( h, v, v ) "
                        "  xml.empty ( doc ) root = xml.getRootElement ( doc ) "
                        "  e = xml.appendElementChild ( root, v, v ) a = xml.appendElementAttribute ( e, v, v ) "
                        "  application.clearCurrentUserEnvironment ( ) application.setCurrentUserEnvironmentVariable ( v, v ) "
                        "  ai.set ( 'label', v ) "
                        "  hud.setEditText ( edit, v ) hud.removeListAllItems ( list ) hud.addListItem ( list, v ) "
                        "end world ( big1 )"))
            << lastError;
    }
    // What the engine's allocator holds once the state is collected and its buffers, which each collection
    // shrinks while they are larger than their use, have settled.
    uint32_t SettledBytes() {
        uint32_t bytes = 0;
        for (int i = 0; i < 16 && bytes != Memory::GetAllocatedBytes(); ++i) {
            bytes = Memory::GetAllocatedBytes();
            host->GarbageCollect();
        }
        return Memory::GetAllocatedBytes();
    }
    void TearDown() override {
        LUAMemoryWrapper::SetGrowthHook(nullptr);
        Memory::SetAllocHook(nullptr);
        ScriptPackageWithModel::TearDown();
    }

    XMLDoc document;
};

// A getter, and what a finalizer does to the value it reads.
struct GetterRow {
    const char* getter;   // an expression of the world's value (big1)
    const char* replace;  // statements that give the value big2
    const char* free;     // statements that free it
    const char* clear;    // statements that empty it or give it another type
};

const GetterRow kGetters[] = {
    {"table.getAt ( t, 0 )", "table.setAt ( t, 0, big2 )", "table.removeAt ( t, 0 )", "table.setAt ( t, 0, 1 )"},
    {"table.getFirst ( t )", "table.setAt ( t, 0, big2 )", "table.empty ( t )", "table.setAt ( t, 0, false )"},
    {"table.getLast ( t )", "table.setAt ( t, 0, big2 )", "table.removeLast ( t )", "table.setAt ( t, 0, '' )"},
    {"hashtable.get ( h, big1 )", "hashtable.set ( h, big1, big2 )", "hashtable.remove ( h, big1 )",
     "hashtable.set ( h, big1, 2 )"},
    {"hashtable.getAt ( h, 0 )", "hashtable.set ( h, big1, big2 )", "hashtable.empty ( h )", "hashtable.set ( h, big1, '' )"},
    {"hashtable.getKeyAt ( h, 0 )", "hashtable.remove ( h, big1 ) hashtable.add ( h, big2, 1 )",
     "hashtable.remove ( h, big1 )", "hashtable.empty ( h )"},
    {"xml.getElementValue ( e )", "xml.setElementValue ( e, big2 )", "xml.removeElementChildAt ( root, 0 )",
     "xml.empty ( doc )"},
    {"xml.getElementName ( e )", "xml.setElementName ( e, big2 )", "xml.removeElementChild ( root, e )",
     "xml.setElementName ( e, '' )"},
    {"xml.getAttributeName ( a )", "xml.setAttributeName ( a, big2 )", "xml.removeElementAttributeAt ( e, 0 )",
     "xml.empty ( doc )"},
    {"xml.getAttributeValue ( a )", "xml.setAttributeValue ( a, big2 )", "xml.removeElementAttribute ( e, a )",
     "xml.setAttributeValue ( a, '' )"},
    {"xml.toString ( e )", "xml.setElementValue ( e, big2 )", "xml.removeElementChildAt ( root, 0 )", "xml.empty ( doc )"},
    {"application.getCurrentUserEnvironmentVariable ( big1 )",
     "application.setCurrentUserEnvironmentVariable ( big1, big2 )",
     "application.unsetCurrentUserEnvironmentVariable ( big1 )", "application.clearCurrentUserEnvironment ( )"},
    {"application.getCurrentUserEnvironmentVariableNameAt ( 0 )",
     "application.clearCurrentUserEnvironment ( ) application.setCurrentUserEnvironmentVariable ( big2, 1 )",
     "application.unsetCurrentUserEnvironmentVariable ( big1 )", "application.clearCurrentUserEnvironment ( )"},
    {"ai.set ( 'label' )", "ai.set ( 'label', big2 )", "ai.set ( 'label', 'x' )", "ai.set ( 'label', '' )"},
    {"hud.getEditText ( edit )", "hud.setEditText ( edit, big2 )", "hud.destroyComponent ( edit )",
     "hud.setEditText ( edit, '' )"},
    {"hud.getListItemTextAt ( list, 0, 0 )", "hud.setListItemTextAt ( list, 0, 0, big2 )",
     "hud.removeListItemAt ( list, 0 )", "hud.removeListAllItems ( list )"},
};

// Each getter reads its value ten times, each read with a proxy whose finalizer changes the value waiting
// for the collection. The collector is set, just before the read, to make a whole collection at its next
// allocation, the push of the value: before, the finalizer ran inside the push, and the getter copied the
// bytes it had just freed. Now it waits until the getter has returned: every read gives the value whole, and
// every finalizer runs.
TEST_F(EngineBytesSweep, EveryGetterReadsItsValueWholeWhileAFinalizerChangesIt) {
    for (const GetterRow& row : kGetters) {
        for (const char* action : {row.replace, row.free, row.clear}) {
            SCOPED_TRACE(std::string(row.getter) + " with a finalizer that runs " + action);
            const std::string script =
                "bad, finalized = 0, 0 "
                "for n = 1, 10 do "
                "  collectgarbage ( ) "
                "  if not hud.getComponentType ( edit ) then edit = hud.newComponent ( u, hud.kComponentTypeEdit ) end "
                "  world ( big1 ) "
                "  local p = newproxy ( true ) "
                "  getmetatable ( p ).__gc = function ( ) finalized = finalized + 1 " + std::string(action) + " end "
                "  collectgarbage ( 'setpause', 0 ) collectgarbage ( 'setstepmul', 1000000000 ) collectgarbage ( ) "
                "  p = nil "
                "  local v = " + row.getter + " "
                "  collectgarbage ( 'setpause', 200 ) collectgarbage ( 'setstepmul', 200 ) "
                "  if type ( v ) == 'string' and not string.find ( v, big1, 1, true ) then bad = bad + 1 end "
                "end "
                "collectgarbage ( )";
            ASSERT_TRUE(Run(script)) << lastError;
            EXPECT_EQ(Number("bad"), 0);
            EXPECT_EQ(Number("finalized"), 10);
        }
    }
}

// A function that keeps a text of the script, the heap refusing the copy of a text that long.
struct StoreRow {
    const char* call;
    const char* result;    // what the call gives (Describe forms joined by ",")
    const char* kept;      // an expression that is true when what was there is there still
    const char* line;      // the line that tells it
};

#define NOT_KEPT(function, bytes) function " : not enough memory to keep a text of " bytes " bytes"

const StoreRow kStores[] = {
    {"application.setCurrentUserEnvironmentVariable ( kept, huge )", "",
     "application.getCurrentUserEnvironmentVariable ( kept ) == kept",
     NOT_KEPT("application.setCurrentUserEnvironmentVariable", "50000")},
    {"xml.appendElementChild ( root, 'n', huge )", "nil", "xml.getElementChildCount ( root ) == 1",
     NOT_KEPT("xml.appendElementChild", "50001")},
    {"xml.insertElementChildAt ( root, 0, 'n', huge )", "nil", "xml.getElementChildCount ( root ) == 1",
     NOT_KEPT("xml.insertElementChildAt", "50001")},
    {"xml.appendElementAttribute ( e, 'n', huge )", "nil", "xml.getElementAttributeCount ( e ) == 1",
     NOT_KEPT("xml.appendElementAttribute", "50001")},
    {"xml.setElementValue ( e, huge )", "", "xml.getElementValue ( e ) == kept", NOT_KEPT("xml.setElementValue", "50000")},
    {"xml.setElementName ( e, huge )", "", "xml.getElementName ( e ) == kept", NOT_KEPT("xml.setElementName", "50000")},
    {"xml.setAttributeName ( a, huge )", "", "xml.getAttributeName ( a ) == kept", NOT_KEPT("xml.setAttributeName", "50000")},
    {"xml.setAttributeValue ( a, huge )", "", "xml.getAttributeValue ( a ) == kept",
     NOT_KEPT("xml.setAttributeValue", "50000")},
    {"table.add ( t, huge )", "", "table.getSize ( t ) == 1", NOT_KEPT("table.add", "50000")},
    {"table.setAt ( t, 0, huge )", "", "table.getAt ( t, 0 ) == kept", NOT_KEPT("table.setAt", "50000")},
    {"table.insertAt ( t, 0, huge )", "", "table.getSize ( t ) == 1 and table.getAt ( t, 0 ) == kept",
     NOT_KEPT("table.insertAt", "50000")},
    {"hashtable.add ( h, 'new', huge )", "", "not hashtable.contains ( h, 'new' )", NOT_KEPT("hashtable.add", "50000")},
    {"hashtable.set ( h, kept, huge )", "", "hashtable.get ( h, kept ) == kept", NOT_KEPT("hashtable.set", "50000")},
    {"ai.set ( 'label', huge ) == kept", "true", "ai.set ( 'label' ) == kept", NOT_KEPT("ai.set", "50000")},
    {"hud.setLabelText ( label, huge )", "true", "true", NOT_KEPT("hud.setLabelText", "50000")},
    {"hud.setEditText ( edit, huge )", "true", "hud.getEditText ( edit ) == kept", NOT_KEPT("hud.setEditText", "50000")},
    {"hud.addListItem ( list, huge )", "nil", "hud.getListItemCount ( list ) == 1", NOT_KEPT("hud.addListItem", "50000")},
    {"hud.setListItemTextAt ( list, 0, 0, huge )", "", "hud.getListItemTextAt ( list, 0, 0 ) == kept",
     NOT_KEPT("hud.setListItemTextAt", "50000")},
    {"string.explode ( exploding, t, ',' )", "false", "table.getSize ( t ) == 1 and table.getAt ( t, 0 ) == kept",
     NOT_KEPT("string.explode", "50000")},
    {"user.sendEvent ( u, 'Hero', 'onHit', huge )", "", "true",
     "AI message dropped: not enough memory to keep its arguments"},
};

#undef NOT_KEPT

// Every store of a text of 50,000 bytes while the heap refuses blocks of that size: the call gives what it
// gives for what it could not make (nil for a new element, attribute or list item), keeps what was there,
// and says so in one line. Before, the value became empty (or an empty element was added) without a word.
TEST_F(EngineBytesSweep, ATextThatCannotBeCopiedIsToldAndWhatWasThereStays) {
    ASSERT_TRUE(Run("huge, kept = string.rep ( 'h', 50000 ), 'kept text' exploding = 'a,' .. huge"));
    for (const StoreRow& row : kStores) {
        SCOPED_TRACE(row.call);
        ASSERT_TRUE(Run("world ( kept )")) << lastError;
        TestSupport::LogCapture log;
        log.Clear();
        Memory::SetAllocHook([](uint32_t size) { return size < 50000; });
        const std::string result = Results(row.call);
        Memory::SetAllocHook(nullptr);
        EXPECT_EQ(result, row.result);
        game->GetMessageManager()->DispatchMessages();
        EXPECT_EQ(Results(row.kept), "true");
        EXPECT_EQ(log.Count('E', row.line), 1u);
    }
}

// The growths of the state that the probe's call made, and the one refused (0: none).
uint32_t g_growths = 0;
uint32_t g_refusedGrowth = 0;

bool CountGrowth(size_t) { return ++g_growths != g_refusedGrowth; }

// Calls the global probe, its growth number refuse refused as at the bound (0: none); "" when it returned,
// else its error. growths receives the state's growths during the call.
std::string CallProbe(lua_State* L, uint32_t refuse, uint32_t& growths) {
    lua_getglobal(L, "probe");
    g_growths = 0;
    g_refusedGrowth = refuse;
    LUAMemoryWrapper::SetGrowthHook(CountGrowth);
    const int status = lua_pcall(L, 0, 0, 0);
    LUAMemoryWrapper::SetGrowthHook(nullptr);
    growths = g_growths;
    std::string error;
    if (status != 0) error = lua_isstring(L, -1) ? lua_tostring(L, -1) : "?";
    lua_settop(L, 0);
    return error;
}

// The calls whose Lua calls may fail while they hold something of the engine or of their own: getters of
// the engine's bytes, texts the engine makes for the script, arguments read as numbers (a number converts to
// a new string), the stores of texts. Each leaves the world as it found it.
const char* const kRaisingCalls[] = {
    "xml.toString ( e )",
    "xml.toString ( root )",
    "xml.getElementValue ( e )",
    "xml.getElementName ( e )",
    "xml.getAttributeName ( a )",
    "xml.getAttributeValue ( a )",
    "xml.setElementValue ( e, big1 )",
    "xml.send ( doc, 7 )",
    "xml.receive ( doc, 7, 8 )",
    "table.getAt ( t, 0 )",
    "table.setAt ( t, 0, big1 )",
    "hashtable.getAt ( h, 0 )",
    "hashtable.getKeyAt ( h, 0 )",
    "hashtable.set ( h, big1, big1 )",
    "ai.set ( 'label' )",
    "ai.set ( 'label', big1 )",
    "application.getCurrentUserEnvironmentVariable ( application.getCurrentUserEnvironmentVariableNameAt ( 0 ) )",
    "application.getCurrentUserEnvironmentVariableNameAt ( 0 )",
    "application.setCurrentUserEnvironmentVariable ( big1, big1 )",
    "application.getPackDirectory ( )",
    "hud.getEditText ( edit )",
    "hud.setEditText ( edit, big1 )",
    "hud.getListItemTextAt ( list, 0, 0 )",
    "hud.setLabelText ( label, 7 )",
    "string.encodeHTML ( html )",
    "string.decodeHTML ( html )",
    "string.encodeURL ( html )",
    "string.decodeURL ( html )",
    "string.explode ( pieces, t2, 7 )",
    "system.getHomeDirectory ( )",
    "system.getDocumentsDirectory ( )",
    "system.findFiles ( t2, 7, 8 )",
    "system.findDirectories ( t2, 7 )",
};

// Each call, its Lua calls made to fail with Lua's memory error at each of them in turn (each growth of the
// state the call makes is refused as at the bound, one per run): every run returns or fails with "not enough
// memory", and leaves no memory of the engine behind: the engine holds the same after the runs as before,
// its state collected (a copy of the world's texts, of 64 KiB and more, left behind would show). Before, the
// text of xml.toString, of the pack directory, the folders and the escapes stayed with the C function that
// the error left, as did the paths of system.findFiles and the cache file of xml.send.
TEST_F(EngineBytesSweep, ACallWhoseLuaCallsFailLeavesNothingBehind) {
    lua_State* L = host->GetLuaState();
    AIVariable results;
    results.SetType(AIVariable::kTypeTable);
    SetHandle("t2", Handle::kAITable, results.GetTableValue());
    ASSERT_TRUE(Run("html = string.rep ( '<&lt; %20', 20000 ) pieces = big1 .. '7' .. big1")) << lastError;
    uint32_t runs = 0;
    for (const char* call : kRaisingCalls) {
        SCOPED_TRACE(call);
        // The world's texts are the engine's alone: a getter's push makes a new string of them.
        ASSERT_TRUE(Run(std::string("world ( big1 .. '!' ) function probe ( ) table.empty ( t2 ) local r = ") + call +
                        " table.empty ( t2 ) end"))
            << lastError;
        uint32_t growths = 0;
        // Twice first: what the first call makes for good (an interned name, a grown array) is there after.
        // Each call starts from a collected state, so that the strings it makes are new.
        ASSERT_EQ(CallProbe(L, 0, growths), "");
        host->GarbageCollect();
        ASSERT_EQ(CallProbe(L, 0, growths), "");
        const uint32_t before = SettledBytes();
        for (uint32_t refuse = 1; refuse <= growths; ++refuse) {
            uint32_t made = 0;
            host->GarbageCollect();
            const std::string error = CallProbe(L, refuse, made);
            EXPECT_TRUE(error.empty() || error == "not enough memory") << "growth " << refuse << ": " << error;
            ++runs;
        }
        const int64_t left = static_cast<int64_t>(SettledBytes()) - before;
        EXPECT_EQ(left, 0) << growths << " runs left " << left << " bytes";
    }
    EXPECT_GE(runs, 25u);
    results.SetType(AIVariable::kTypeNil);
}

// Texts the engine makes for the script that are longer than the longest string (32 MiB) fail their push with
// "not enough memory", which the script catches, and leave nothing behind: the engine holds the same before
// and after. Before, an xml.toString of an element of 33 MiB left its text of 33 MiB behind (the error left the
// C function past the String's destructor); the escapes kept theirs until the next escape.
TEST_F(EngineBytesSweep, AMadeTextPastTheLongestStringFailsAndLeavesNothingBehind) {
    // The element's text is the engine's own: no string of Lua holds 33 MiB.
    XMLNode* element = document.GetRootElement()->GetChildAt(0);
    ASSERT_NE(element, nullptr);
    const std::string text(33u << 20, 'l');
    ASSERT_TRUE(element->GetValue().TryAssign(text.data(), static_cast<uint32_t>(text.size())));
    // Each '<' becomes "&#60;": 35 MiB.
    ASSERT_TRUE(Run("escaped = string.rep ( '<', 7 * 1048576 )")) << lastError;
    const char* const calls[] = {"xml.toString ( e )", "string.encodeHTML ( escaped )"};
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        const uint32_t before = SettledBytes();
        EXPECT_EQ(Results(std::string("select ( 2, pcall ( function ( ) return ") + call + " end ) )"),
                  "'not enough memory'");
        EXPECT_EQ(SettledBytes(), before);
    }
}

// What the sweep of every function passes for an argument of the package table's description: the world's
// handles by kind, numbers where a text is asked (so that each such read converts a number into a new
// string, one more Lua call that can fail), 1 for numbers, true for flags.
std::string SweepArgument(const std::string& description) {
    static const struct {
        const char* kind;
        const char* value;
    } handles[] = {{"hObject", "o"},     {"hOtherObject", "o"}, {"hComponent", "label"}, {"hUser", "u"},
                   {"hXMLElement", "e"}, {"hXML", "doc"},        {"hXMLAttribute", "a"}, {"hAttribute", "a"},
                   {"hTable", "t2"},     {"hHashTable", "h"}};
    if (description.empty() || description == "...") return "";
    if (description[0] == 'h') {
        for (const auto& handle : handles)
            if (description == handle.kind) return handle.value;
        return "nil";
    }
    if (description[0] == 's' || description[0] == 'v') return "7";
    if (description[0] == 'b') return "true";
    if (description[0] == 't') return "t2";
    return "1";
}

// Functions whose work goes outside the game or ends it (a launch, a quit, the network, the cache, the
// devices), or calls a handler back: the walk of the others shows the same steps.
bool Swept(const std::string& package, const std::string& function) {
    static const std::set<std::string> packages = {"network", "cache",  "server", "session", "microphone",
                                                   "music",   "sound",  "video",  "input",   "navigation",
                                                   "dynamics", "sfx",   "camera", "light",   "sensor",
                                                   "animation", "shape", "pixelmap"};
    static const std::set<std::string> functions = {
        "application.quit",           "application.restart",  "application.saveScreenshot",
        "application.setCurrentUserScene", "application.saveCurrentUserEnvironment",
        "application.loadCurrentUserEnvironment", "application.saveCurrentUserEnvironmentVariable",
        "application.loadCurrentUserEnvironmentVariable", "application.playOverlayMovie",
        "application.playOverlayExternalMovie", "system.launch", "system.install", "system.openURL",
        "hud.callAction", "xml.send", "xml.receive", "object.sendEvent", "object.postEvent", "user.sendEvent",
        "user.postEvent", "ai.sendEvent", "ai.postEvent", "ai.changeState", "ai.sendStateChange",
        "ai.postStateChange", "scene.sendEventToAllUsers", "scene.sendEventToAllObjects"};
    return !packages.count(package) && !functions.count(package + "." + function);
}

// Every function of the script API (but those above), called with arguments of the kinds its description
// names, its growths of the state refused one per run, each in turn: each run answers, or fails with Lua's
// memory error, or with the error the call gives anyway; nothing crashes and nothing freed is read (the suite
// runs under AddressSanitizer).
TEST_F(EngineBytesSweep, EveryFunctionMeetsTheMemoryErrorAtEachOfItsLuaCalls) {
    lua_State* L = host->GetLuaState();
    AIVariable results;
    results.SetType(AIVariable::kTypeTable);
    SetHandle("t2", Handle::kAITable, results.GetTableValue());
    SetHandle("o", Handle::kObject, object);
    uint32_t functions = 0, runs = 0;
    for (uint32_t p = 0; p < api->GetPackageCount(); ++p) {
        const ScriptAPIPackage* package = api->GetPackageAt(p);
        for (uint32_t f = 0; f < package->GetFunctionCount(); ++f) {
            const ScriptAPIPackage::Function* function = package->GetFunctionAt(f);
            if (!Swept(package->GetName(), function->name)) continue;
            std::string call = std::string(package->GetName()) + "." + function->name + " ( ";
            const std::string arguments = function->arguments ? function->arguments : "";
            bool first = true;
            for (size_t at = 0; at <= arguments.size();) {
                size_t end = arguments.find(',', at);
                if (end == std::string::npos) end = arguments.size();
                std::string description = arguments.substr(at, end - at);
                description.erase(0, description.find_first_not_of(' '));
                const std::string value = SweepArgument(description);
                if (!value.empty()) call += std::string(first ? "" : ", ") + value;
                first = first && value.empty();
                at = end + 1;
            }
            call += " )";
            SCOPED_TRACE(call);
            ASSERT_TRUE(Run(std::string("world ( big1 .. '!' ) function probe ( ) local r = ") + call + " end"))
                << lastError;
            uint32_t growths = 0;
            host->GarbageCollect();
            const std::string answer = CallProbe(L, 0, growths);
            for (uint32_t refuse = 1; refuse <= growths; ++refuse) {
                uint32_t made = 0;
                host->GarbageCollect();
                const std::string error = CallProbe(L, refuse, made);
                EXPECT_TRUE(error.empty() || error == "not enough memory" || error == answer)
                    << "growth " << refuse << ": " << error;
                ++runs;
            }
            ++functions;
        }
    }
    EXPECT_GT(functions, 400u);
    EXPECT_GT(runs, 200u);
    results.SetType(AIVariable::kTypeNil);
}

// The walk: work (a script call, and what the engine does with it) run after setup with each block it asks for
// refused in turn, alone and with every later one; check sees each run with the log it wrote and the call's
// result.
template <typename Setup, typename Work, typename Check> void RefuseEachBlock(Setup setup, Work work, Check check) {
    setup();
    const uint32_t blocks = TestSupport::WithHeapRefusal(0, false, [&] { work(); });
    ASSERT_GT(blocks, 0u);
    for (uint32_t refused = 1; refused <= blocks; ++refused) {
        for (const bool later : {false, true}) {
            // A block of the engine's own refused alone comes once the reserve went: that run is the whole one.
            if (!later && !TestSupport::RefusedAloneTells(refused)) continue;
            SCOPED_TRACE("block " + std::to_string(refused) + (later ? " and every later one" : " alone"));
            setup();
            TestSupport::LogCapture log;
            log.Clear();
            std::string result;
            TestSupport::WithHeapRefusal(refused, later, [&] { result = work(); });
            // A block of the engine's own refused again once the reserve went: the run ended there, as the
            // program ends (what the work did after, in this process, is no run's).
            if (TestSupport::RunEnded()) {
                EXPECT_TRUE(TestSupport::EndedAsTheProgramEnds()) << TestSupport::DescribeEnd();
                continue;
            }
            check(result, log);
        }
    }
}

// The error lines of log that hold text.
uint32_t LinesWith(const TestSupport::LogCapture& log, const std::string& text) {
    uint32_t count = 0;
    for (const TestSupport::LogCapture::Line& line : log.Lines())
        if (line.level == 'E' && line.text.find(text) != std::string::npos) ++count;
    return count;
}
// Every line of log, for a failure's message.
std::string AllLines(const TestSupport::LogCapture& log) {
    std::string text;
    for (const TestSupport::LogCapture::Line& line : log.Lines()) text += std::string(1, line.level) + " " + line.text + "\n";
    return text;
}

// xml.createFromString gives the whole tree, or false with one line and the document as it was (the tree
// read before). Before, a child that could not join its parent was dropped and the call answered true with
// part of the text, without a word.
TEST_F(EngineBytesSweep, AParseOfAScriptsTextIsWholeOrFailsToldWithTheDocumentAsItWas) {
    const std::string text = "<new x=\"1\"><a>one</a><b y=\"2\"/><![CDATA[z]]><c>t &lt;</c><d><e f=\"g\"/></d></new>";
    ASSERT_TRUE(Run("old = '<old a=\"1\"><kept>yes</kept></old>' text = '" + text + "' "
                    "xml.createFromString ( doc, text ) made = xml.toString ( doc )"))
        << lastError;
    RefuseEachBlock([&] { EXPECT_EQ(Results("xml.createFromString ( doc, old )"), "true"); },
        [&] { return Results("xml.createFromString ( doc, text )"); },
        [&](const std::string& result, const TestSupport::LogCapture& log) {
            if (result == "true") {
                EXPECT_EQ(Results("xml.toString ( doc ) == made"), "true");
                return;
            }
            EXPECT_EQ(Results("xml.toString ( doc ) == xml.toString ( doc ) and xml.getElementName ( "
                              "xml.getRootElement ( doc ) )"),
                      "'old'");
            if (result == "error: not enough memory") return;
            EXPECT_EQ(result, "false");
            EXPECT_EQ(LinesWith(log, "xml.createFromString : not enough memory to read a text of " +
                                         std::to_string(text.size()) + " bytes"),
                      1u)
                << AllLines(log);
        });
}

// xml.send hands the client the document's whole text, or answers false with one line and hands it nothing:
// a text that the heap cut short never reaches the cache to be copied or uploaded (the cache's hooks stand
// in for the client's here). Before, a text whose block was refused was sent as an empty file, true.
TEST_F(EngineBytesSweep, XMLSendHandsTheClientTheWholeTextOrNothing) {
    struct Handed {
        std::string written;
        int writes = 0, sends = 0;
    };
    static Handed handed;
    Kernel* kernel = Kernel::GetInstance();
    kernel->SetCacheWriteFileCallback(
        [](const String&, const Buffer& bytes, void*) {
            handed.written.assign(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetDataSize());
            ++handed.writes;
            return true;
        },
        nullptr);
    kernel->SetCacheSendFileCallback([](const String&, const String&, void*) { return ++handed.sends > 0; }, nullptr);
    ASSERT_TRUE(Run("xml.createFromString ( doc, '<page>' .. string.rep ( '<line n=\"7\">text</line>', 2000 ) .. "
                    "'</page>' )"))
        << lastError;
    ASSERT_EQ(Results("xml.send ( doc, 'file://out.xml' )"), "true");
    const std::string whole = handed.written;
    RefuseEachBlock([&] { handed = Handed(); },
        [&] { return Results("xml.send ( doc, 'file://out.xml' )"); },
        [&](const std::string& result, const TestSupport::LogCapture& log) {
            if (result == "true") {
                EXPECT_TRUE(handed.written == whole) << handed.written.size() << " of " << whole.size() << " bytes";
                EXPECT_EQ(handed.sends, 1);
                return;
            }
            EXPECT_EQ(handed.sends, 0) << "a text sent that was not whole";
            if (result == "error: not enough memory") return;
            EXPECT_EQ(result, "false");
            // The document's own line, or the cache's when it is the name of the file that could not be made.
            EXPECT_EQ(LinesWith(log, "xml.send : not enough memory to write the document") +
                          LinesWith(log, "Cache : not enough memory to name the file"),
                      1u)
                << AllLines(log);
        });
    EXPECT_GT(whole.size(), 40000u);
    kernel->SetCacheWriteFileCallback(nullptr, nullptr);
    kernel->SetCacheSendFileCallback(nullptr, nullptr);
}

// hud.newTemplateInstance makes every component, action and timer of the template, or none of them: false,
// with one line. Before, the components that could be made stayed, without their texts or their commands.
TEST_F(EngineBytesSweep, AHUDTemplateInstanceIsMadeWholeOrNotAtAll) {
    auto* menu = static_cast<HUDTemplate*>(Kernel::GetInstance()->GetResourceFactory()->CreateNamedResource(
        Resource::kHUDTemplate, ConstString("Menu"), true));
    ASSERT_NE(menu, nullptr);
    HUDTemplate::ElementDesc* panel = menu->CreateElementDesc(String("panel"), HUDElement::kTypeContainer);
    HUDTemplate::ElementDesc* title = menu->CreateElementDesc(String("title"), HUDElement::kTypeLabel);
    HUDTemplate::ElementDesc* name = menu->CreateElementDesc(String("name"), HUDElement::kTypeEdit);
    ASSERT_TRUE(panel && title && name);
    title->Parent = "panel";
    title->Text = "A title of the menu";
    name->Parent = "panel";
    name->Text = "A name to edit";
    name->EditOnChangedAction = "hide";
    menu->CreateActionDesc(String("hide"))->Commands.Add(String("<4><4,5>panel<3,1>0"));
    HUDTemplate::TimerDesc* tick = menu->CreateTimerDesc(String("tick"));
    tick->Period = 500;
    tick->Action = "hide";
    HUDTree* tree = player->GetHUDTree();
    const char* const tags[] = {"m.panel", "m.title", "m.name"};
    auto made = [&] {
        std::string described;
        for (const char* tag : tags) {
            const HUDElement* e = tree->GetElementFromTag(tag);
            described += std::string(tag) + (e ? "(" + std::string(e->Text.GetBuffer()) + "," +
                                                     std::to_string(e->Parent != nullptr) + ") "
                                               : " ");
        }
        const HUDElement* edit = tree->GetElementFromTag("m.name");
        described += tree->GetActionFromTag("m.hide") ? "hide" : "";
        described += tree->GetTimerFromTag("m.tick") ? " tick" : "";
        described += edit && edit->OnClickedAction == tree->GetActionFromTag("m.hide") && edit->OnClickedAction
                         ? " bound" : "";
        return described;
    };
    ASSERT_EQ(Results("hud.newTemplateInstance ( u, 'Menu', 'm' )"), "true");
    const std::string whole = made();
    ASSERT_NE(whole.find("bound"), std::string::npos) << whole;
    const std::string none = "m.panel m.title m.name ";
    RefuseEachBlock(
        [&] {
            tree->DestroyTemplateInstance("m");
            EXPECT_EQ(made(), none);
        },
        [&] { return Results("hud.newTemplateInstance ( u, 'Menu', 'm' )"); },
        [&](const std::string& result, const TestSupport::LogCapture& log) {
            if (result == "true") {
                EXPECT_EQ(made(), whole);
                return;
            }
            EXPECT_EQ(made(), none);
            if (result == "error: not enough memory") return;
            EXPECT_EQ(result, "false");
            // The instance, or the template's name before it.
            EXPECT_EQ(LinesWith(log, "Could not create template instance 'm' : no memory left") +
                          LinesWith(log, "not enough memory to name the resource 'Menu'"),
                      1u)
                << AllLines(log);
        });
    tree->DestroyTemplateInstance("m");
    menu->Release();
}

// scene.createRuntimeObject gives an object that is in the scene and the game, or nil with one line and
// neither holding anything of it.
TEST_F(EngineBytesSweep, ARuntimeObjectIsMadeWholeOrNotAtAll) {
    Scene* scene = Kernel::GetInstance()->GetSceneFactory()->CreateScene(ConstString("Arena"));
    ASSERT_NE(scene, nullptr);
    SetHandle("s", Handle::kScene, scene);
    auto counts = [&] {
        return std::to_string(scene->GetObjectCount()) + " in the scene, " +
               std::to_string(game->GetRuntimeObjectCount()) + " in the game";
    };
    uint32_t inScene = 0, inGame = 0;
    RefuseEachBlock(
        [&] {
            inScene = scene->GetObjectCount();
            inGame = game->GetRuntimeObjectCount();
        },
        [&] { return Results("scene.createRuntimeObject ( s, '' )"); },
        [&](const std::string& result, const TestSupport::LogCapture& log) {
            if (result.rfind("handle ", 0) == 0) {
                EXPECT_EQ(counts(), std::to_string(inScene + 1) + " in the scene, " + std::to_string(inGame + 1) +
                                        " in the game");
                return;
            }
            EXPECT_EQ(counts(), std::to_string(inScene) + " in the scene, " + std::to_string(inGame) + " in the game");
            if (result == "error: not enough memory") return;
            EXPECT_EQ(result, "nil");
            EXPECT_EQ(LinesWith(log, "Could not create a runtime object"), 1u) << AllLines(log);
        });
    scene->Release();
}

// An event and its arguments reach the handler whole, or the event is dropped with one line. Before, a text
// argument that could not be copied at the delivery reached the handler as nil.
TEST_F(EngineBytesSweep, AnEventReachesItsHandlerWithItsArgumentsWholeOrIsDroppedAndTold) {
    RefuseEachBlock([&] { deliveries.clear(); },
        [&] {
            // The user's handle is made anew: the handler's call empties the table that held it.
            const std::string result = Results("user.sendEvent ( application.getCurrentUser ( ), 'Hero', 'onHit', "
                                               "'a text of the event', 7 )");
            game->GetMessageManager()->DispatchMessages();
            return result;
        },
        [&](const std::string& result, const TestSupport::LogCapture& log) {
            if (result == "error: not enough memory") {
                EXPECT_TRUE(deliveries.empty());
                return;
            }
            if (deliveries.empty()) {
                EXPECT_EQ(LinesWith(log, "AI message dropped: not enough memory"), 1u) << result << "\n" << AllLines(log);
                return;
            }
            ASSERT_EQ(deliveries.size(), 1u);
            EXPECT_EQ(deliveries[0].text, "onHit('a text of the event', 7)");
        });
}

// A table or hashtable a script copies into a model's variable with ai.set arrives whole, or the variable keeps
// what it held, told in one line. Before, the elements that could be copied replaced the variable's.
TEST_F(EngineBytesSweep, ATableCopiedIntoAVariableArrivesWholeOrTheVariableKeepsItsValue) {
    AIVariable source, keys;
    source.SetType(AIVariable::kTypeTable);
    keys.SetType(AIVariable::kTypeHashTable);
    for (int i = 0; i < 6; ++i) {
        AIVariable element;
        element.SetStringValue(String(("an element of the source, number " + std::to_string(i)).c_str()));
        source.GetTableValue()->Add(element);
        keys.GetHashTableValue()->Add(String(("key " + std::to_string(i)).c_str()), element);
    }
    SetHandle("source", Handle::kAITable, source.GetTableValue());
    SetHandle("keys", Handle::kAIHashTable, keys.GetHashTableValue());
    const struct {
        const char* call;
        const char* state;  // what the variable holds, described
    } copies[] = {
        {"ai.set ( 'items', source )", "table.getSize ( t ) .. ':' .. tostring ( table.getAt ( t, 0 ) ) .. ':' .. "
                                       "tostring ( table.getAt ( t, 5 ) )"},
        {"ai.set ( 'bag', keys )", "hashtable.getSize ( h ) .. ':' .. tostring ( hashtable.get ( h, 'key 0' ) ) .. "
                                   "':' .. tostring ( hashtable.get ( h, 'key 5' ) )"},
    };
    for (const auto& copy : copies) {
        SCOPED_TRACE(copy.call);
        std::string before, whole;
        ASSERT_TRUE(Run("world ( 'kept' )")) << lastError;
        before = Results(copy.state);
        ASSERT_NE(Results(copy.call), "error: not enough memory");
        whole = Results(copy.state);
        ASSERT_NE(whole, before);
        RefuseEachBlock([&] { ASSERT_TRUE(Run("world ( 'kept' )")) << lastError; },
                        [&] { return Results(copy.call); },
                        [&](const std::string& result, const TestSupport::LogCapture& log) {
                            const std::string state = Results(copy.state);
                            if (state == whole) return;
                            EXPECT_EQ(state, before);
                            if (result != "error: not enough memory") {
                                EXPECT_EQ(LinesWith(log, "ai.set : not enough memory to copy the value"), 1u)
                                    << AllLines(log);
                            }
                        });
    }
    source.SetType(AIVariable::kTypeNil);
    keys.SetType(AIVariable::kTypeNil);
}

// The size that a message too large is told with is its record's with every argument: a text of 4 MB that no
// record holds included. Before, the record was counted without it ("AI message too large (39 bytes)").
TEST_F(EngineBytesSweep, AMessageTooLargeIsToldWithTheSizeOfItsRecord) {
    TestSupport::LogCapture log;
    log.Clear();
    ASSERT_TRUE(Run("user.sendEvent ( u, 'Hero', 'onHit', string.rep ( 'x', 4000000 ), 7 )")) << lastError;
    game->GetMessageManager()->DispatchMessages();
    EXPECT_TRUE(deliveries.empty());
    // The kind (1), the user id (4), the model's name (4 + 5), the count (1), the event's name (5 + 6), the text
    // (5 + 4,000,001) and the number (5).
    EXPECT_EQ(log.Count('E', "AI message too large (4000037 bytes), message dropped"), 1u) << AllLines(log);
}

}  // namespace
