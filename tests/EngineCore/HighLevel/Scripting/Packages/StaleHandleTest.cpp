// Handles whose thing a handler frees, replaces or removes while it still holds them: each case is one run
// of a handler, as a game has it, and the old handle then reads as a handle that was never made (nil, false,
// nothing done, nothing logged) while nothing freed is read or written (the suite runs under
// AddressSanitizer). A handler that removes its own model runs to its end, and the finalizers of the frame's
// collection resolve none of the last handler's handles.

#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIHandler.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIModelInstance.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scripting/Script.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "StaleHandleTesting.h"
#include "support/LogCapture.h"
#include "support/ScriptPackageFixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace EngineCore;

namespace {

// The model "Hero" (a table, a hashtable and two XML documents) on two active runtime objects. Its handler
// onRun calls the global runCase, which each case defines, with the second object as its argument, so that
// `this` is the first object's instance and o2 names the second.
class StaleHandles : public StaleHandleTesting::HeroFixture {
protected:
    void SetUp() override {
        HeroFixture::SetUp();
        if (HasFatalFailure()) return;
        StaleHandleTesting::SetHandlerSource(*model, "onRun", "function Hero.onRun ( o2 ) runCase ( o2 ) end");
        if (HasFatalFailure()) return;
        ASSERT_TRUE(host->RegisterModel(model));
        first = NewObject();
        second = NewObject();
    }
    // A new active runtime object of the game with an AI controller.
    Object* NewObject() {
        Object* object = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
        EXPECT_NE(object, nullptr);
        if (!object) return nullptr;
        object->SetState(Object::kStateActive, true);
        object->CreateAIController();
        return object;
    }
    // Both objects get a fresh instance of Hero in place of what they had.
    void FreshInstances() {
        for (Object* object : {first, second}) {
            object->GetAIController()->RemoveAllModels();
            ASSERT_NE(object->GetAIController()->AddModel(model), nullptr);
        }
    }
    // Runs body as onRun of the first object's instance (o2 names the second object); true when it ran.
    bool RunHandler(const std::string& body) {
        EXPECT_TRUE(Run("function runCase ( o2 ) " + body + " end")) << lastError;
        AIVariable argument;
        argument.SetObjectValue(second);
        AIModelInstance* instance = first->GetAIController()->GetInstanceAt(0);
        return instance->CallHandler("onRun", 1, &argument);
    }

    struct Case {
        const char* what;
        const char* body;  // leaves what it saw in the global `seen`
        const char* seen;
    };
    // Each case in a handler run of its own, on fresh instances: what it saw, and not a line logged.
    template <size_t count> void RunCases(const Case (&cases)[count]) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            FreshInstances();
            ASSERT_TRUE(Run("seen = 'not run'"));
            TestSupport::LogCapture log;
            EXPECT_TRUE(RunHandler(c.body)) << lastError;
            EXPECT_EQ(Value("seen").Describe(), std::string("'") + c.seen + "'");
            for (const auto& line : log.Lines()) ADD_FAILURE() << line.level << " " << line.text;
        }
    }

    Object* first = nullptr;
    Object* second = nullptr;
};

TEST_F(StaleHandles, XMLElementsAndAttributesFreedUnderTheHandler) {
    const Case cases[] = {
        {"an element removed by removeElementChildAt",
         "local d = this.doc ( ) xml.createFromString ( d, '<r><a/><b/></r>' ) "
         "local r = xml.getRootElement ( d ) local c = xml.getElementChildAt ( r, 1 ) "
         "xml.removeElementChildAt ( r, 1 ) seen = tostring ( xml.getElementName ( c ) ) "
         "xml.setElementValue ( c, 'x' ) seen = seen .. ',' .. xml.getElementChildCount ( r )",
         "nil,1"},
        {"an element removed by removeElementChild",
         "local d = this.doc ( ) xml.createFromString ( d, '<r><a/><b/></r>' ) "
         "local r = xml.getRootElement ( d ) local c = xml.getElementChildAt ( r, 0 ) "
         "xml.removeElementChild ( r, c ) xml.setElementName ( c, 'x' ) "
         "seen = tostring ( xml.getElementName ( c ) ) .. ',' .. xml.getElementName ( xml.getElementChildAt ( r, 0 ) )",
         "nil,b"},
        {"an attribute removed by removeElementAttributeAt",
         "local d = this.doc ( ) xml.createFromString ( d, '<r k=\"1\" j=\"2\"/>' ) "
         "local r = xml.getRootElement ( d ) local a = xml.getElementAttributeAt ( r, 1 ) "
         "xml.removeElementAttributeAt ( r, 1 ) xml.setAttributeValue ( a, 'x' ) "
         "seen = tostring ( xml.getAttributeValue ( a ) ) .. ',' .. xml.getElementAttributeCount ( r )",
         "nil,1"},
        {"an attribute removed by removeElementAttribute",
         "local d = this.doc ( ) xml.createFromString ( d, '<r k=\"1\" j=\"2\"/>' ) "
         "local r = xml.getRootElement ( d ) local a = xml.getElementAttributeAt ( r, 0 ) "
         "xml.removeElementAttribute ( r, a ) xml.setAttributeName ( a, 'x' ) "
         "seen = tostring ( xml.getAttributeName ( a ) ) .. ',' .. xml.getAttributeName ( xml.getElementAttributeAt ( r, 0 ) )",
         "nil,j"},
        {"the attribute of a removed element",
         "local d = this.doc ( ) xml.createFromString ( d, '<r><a k=\"1\"/></r>' ) "
         "local r = xml.getRootElement ( d ) local a = xml.getElementAttributeAt ( xml.getElementChildAt ( r, 0 ), 0 ) "
         "xml.removeElementChildAt ( r, 0 ) xml.setAttributeValue ( a, 'x' ) seen = tostring ( xml.getAttributeValue ( a ) )",
         "nil"},
        {"the elements of a document emptied",
         "local d = this.doc ( ) xml.createFromString ( d, '<r><a/></r>' ) "
         "local r = xml.getRootElement ( d ) local c = xml.getElementChildAt ( r, 0 ) "
         "xml.empty ( d ) xml.setElementValue ( c, 'x' ) xml.appendElementChild ( r, 'y', 'z' ) "
         "seen = tostring ( xml.getElementName ( r ) ) .. ',' .. tostring ( xml.getElementName ( c ) ) .. ',' .. "
         "xml.getElementName ( xml.getRootElement ( d ) ) .. xml.getElementChildCount ( xml.getRootElement ( d ) )",
         "nil,nil,xml0"},
        {"the elements of a document read again",
         "local d = this.doc ( ) xml.createFromString ( d, '<r><a/></r>' ) "
         "local r = xml.getRootElement ( d ) local c = xml.getElementChildAt ( r, 0 ) "
         "xml.createFromString ( d, '<z/>' ) xml.setElementValue ( c, 'x' ) xml.setElementValue ( r, 'x' ) "
         "seen = tostring ( xml.getElementName ( r ) ) .. ',' .. tostring ( xml.getElementName ( c ) ) .. ',' .. "
         "xml.getElementName ( xml.getRootElement ( d ) ) .. tostring ( xml.getElementValue ( xml.getRootElement ( d ) ) )",
         "nil,nil,z"},
        {"the elements of a document assigned a copy",
         "xml.createFromString ( this.other ( ), '<q><w/></q>' ) xml.createFromString ( this.doc ( ), '<r><a/></r>' ) "
         "local r = xml.getRootElement ( this.doc ( ) ) local c = xml.getElementChildAt ( r, 0 ) "
         "this.doc ( this.other ( ) ) "
         "seen = tostring ( xml.getElementName ( r ) ) .. ',' .. tostring ( xml.getElementName ( c ) ) .. ',' .. "
         "xml.getElementName ( xml.getRootElement ( this.doc ( ) ) )",
         "nil,nil,q"},
    };
    RunCases(cases);
}

TEST_F(StaleHandles, TablesAssignedAndVariablesOfARemovedModel) {
    const Case cases[] = {
        // A table keeps its array when it is assigned, itself or another table: its handles still name it.
        {"a table assigned to itself",
         "local t = this.items ( ) this.items ( t ) table.add ( t, 'x' ) "
         "seen = table.getSize ( t ) .. ',' .. table.getSize ( this.items ( ) )",
         "1,1"},
        {"a table assigned another table",
         "local t = this.items ( ) local u = object.getAIVariable ( o2, 'Hero', 'items' ) table.add ( u, 'y' ) "
         "this.items ( u ) table.add ( t, 'x' ) seen = table.getSize ( this.items ( ) ) .. ',' .. table.getAt ( t, 1 )",
         "2,x"},
        {"the table of a model removed from its object",
         "local t = object.getAIVariable ( o2, 'Hero', 'items' ) object.removeAIModel ( o2, 'Hero' ) "
         "table.add ( t, 'x' ) seen = tostring ( table.getSize ( t ) ) .. ',' .. object.getAIModelCount ( o2 )",
         "nil,0"},
        {"the hashtable of a model removed from its object",
         "local h = object.getAIVariable ( o2, 'Hero', 'bag' ) object.removeAIModel ( o2, 'Hero' ) "
         "hashtable.add ( h, 'k', 1 ) seen = tostring ( hashtable.getSize ( h ) )",
         "nil"},
        {"the XML document of a model removed from its object",
         "local d = object.getAIVariable ( o2, 'Hero', 'doc' ) local r = xml.getRootElement ( d ) "
         "object.removeAIModel ( o2, 'Hero' ) "
         "seen = tostring ( xml.createFromString ( d, '<a/>' ) ) .. ',' .. tostring ( xml.getElementName ( r ) )",
         "false,nil"},
    };
    RunCases(cases);
}

TEST_F(StaleHandles, PixelMapsWhoseLastHolderLetsThemGo) {
    const Case cases[] = {
        {"its component destroyed",
         "local c = hud.newComponent ( application.getCurrentUser ( ), hud.kComponentTypePixelMap ) "
         "hud.setPixelMap ( c, 'Canvas1' ) application.forceResourceToStayLoaded ( 'Canvas1', 24, false ) "
         "local p = hud.getPixelMap ( c ) hud.destroyComponent ( c ) pixelmap.setPixel ( p, 1, 1, 255, 0, 0, 255 ) "
         "seen = tostring ( pixelmap.getWidth ( p ) )",
         "nil"},
        {"another map given to its component",
         "local c = hud.newComponent ( application.getCurrentUser ( ), hud.kComponentTypePixelMap ) "
         "hud.setPixelMap ( c, 'Canvas2' ) application.forceResourceToStayLoaded ( 'Canvas2', 24, false ) "
         "local p = hud.getPixelMap ( c ) hud.setPixelMap ( c, 'Other2' ) pixelmap.setPixel ( p, 1, 1, 255, 0, 0, 255 ) "
         "seen = tostring ( pixelmap.getWidth ( p ) ) .. ',' .. pixelmap.getWidth ( hud.getPixelMap ( c ) )",
         "nil,8"},
        {"no longer kept loaded",
         "local c = hud.newComponent ( application.getCurrentUser ( ), hud.kComponentTypePixelMap ) "
         "hud.setPixelMap ( c, 'Canvas3' ) local p = hud.getPixelMap ( c ) hud.setPixelMap ( c, 'Other3' ) "
         "application.forceResourceToStayLoaded ( 'Canvas3', 24, false ) pixelmap.setPixel ( p, 1, 1, 255, 0, 0, 255 ) "
         "seen = tostring ( pixelmap.getWidth ( p ) )",
         "nil"},
    };
    for (const char* name : {"Canvas1", "Canvas2", "Other2", "Canvas3", "Other3"})
        StaleHandleTesting::KeepPixelMap(*game, name);
    RunCases(cases);
}

// The handle of a destroyed component names nothing, so a component made later at the same address is not
// reached through it (whether the allocator hands the address out again or not).
TEST_F(StaleHandles, ADestroyedComponentsHandleNamesNothing) {
    ASSERT_TRUE(Run("u = application.getCurrentUser ( ) c = hud.newComponent ( u, hud.kComponentTypeLabel ) "
                    "a = hud.newAction ( u, 'go' ) t = hud.newTimer ( u )"));
    const uint32_t handles[] = {Value("c").handle, Value("a").handle, Value("t").handle};
    ASSERT_TRUE(Run("hud.destroyComponent ( c ) hud.destroyAction ( a ) hud.destroyTimer ( t )"));
    for (uint32_t number : handles) {
        ASSERT_NE(host->FindHandle(number), nullptr);
        EXPECT_EQ(host->FindHandle(number)->object, nullptr) << number;
    }
    ASSERT_TRUE(Run("fresh = hud.newComponent ( u, hud.kComponentTypeButton, 'fresh' )"));
    EXPECT_EQ(Results("hud.getComponentType ( c ), hud.getComponentTag ( c ), hud.getActionCount ( u )"), "nil,nil,0");
}

// A handler that removes its own model from its object goes on to its end with its `this`; the instance
// goes when the handler has returned, and runs nothing more meanwhile.
TEST_F(StaleHandles, AHandlerThatRemovesItsOwnModelRunsToItsEnd) {
    FreshInstances();
    ASSERT_TRUE(Run("function Hero.onGo ( ) went = true end"));
    EXPECT_TRUE(RunHandler("object.removeAIModel ( this.getObject ( ), 'Hero' ) this.postEvent ( 1, 'onGo' ) "
                           "table.add ( this.items ( ), 'kept' ) this.sendEvent ( 'onGo' ) "
                           "seen = table.getSize ( this.items ( ) ) .. ',' .. object.getAIModelCount ( this.getObject ( ) )"));
    EXPECT_EQ(Value("seen").Describe(), "'1,0'");
    EXPECT_EQ(first->GetAIController()->GetInstanceCount(), 0u);
    for (int frame = 0; frame < 3; ++frame) {
        game->GetMessageManager()->UpdateDelays(1.0f);
        game->GetMessageManager()->DispatchMessages();
    }
    EXPECT_EQ(Value("went").Describe(), "nil");
}

// The finalizers that the frame's collection runs find no handle of the last handler: not one whose thing
// still lives, nor one whose thing the frame has destroyed.
TEST_F(StaleHandles, FinalizersOfTheFramesCollectionResolveNoHandleOfTheLastHandler) {
    FreshInstances();
    EXPECT_TRUE(RunHandler("local p = newproxy ( true ) getmetatable ( p ).__gc = function ( ) "
                           "found = object.getAIModelCount ( o2 ) object.setTranslation ( o2, 7, 7, 7 ) end"));
    host->GarbageCollect();
    EXPECT_EQ(Value("found").Describe(), "0");
    Vector3 where = second->GetTransform().GetTranslation(kGlobalSpace);
    EXPECT_EQ(where.x, 0.0f);

    // The object goes at the end of the frame, before the collection; the next object made takes its slot.
    EXPECT_TRUE(RunHandler("local p = newproxy ( true ) getmetatable ( p ).__gc = function ( ) "
                           "object.setTranslation ( o2, 7, 7, 7 ) end"));
    game->DestroyRuntimeObject(second->GetID(), true);
    second = nullptr;
    ASSERT_TRUE(game->RunOneFrame());
    Kernel::GetInstance()->SetCurrentGame(game);
    Object* next = NewObject();
    ASSERT_NE(next, nullptr);
    where = next->GetTransform().GetTranslation(kGlobalSpace);
    EXPECT_EQ(where.x, 0.0f);
    EXPECT_EQ(where.y, 0.0f);
}

}  // namespace
