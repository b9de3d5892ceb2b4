// What a script's colour override does on screen: an unlit red cube seen by the scene's camera on the
// headless GL device, its emissive colour overridden through the shape package with factor 1 (drawn in
// the override colour) and with factor 0 (drawn as before).

#include "SceneDrawingFixture.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"

#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>

using namespace TextureTesting;
using namespace RenderingTesting;

namespace {

class ShapeOverrideDrawing : public SceneDrawingFixture {
protected:
    void SetUp() override {
        SceneDrawingFixture::SetUp();
        if (HasFatalFailure()) return;
        game = new Game;
        ASSERT_TRUE(game->Restart());
        Kernel::GetInstance()->SetCurrentGame(game);
        MakeScene("Drawn", 0x8C80A0FFu, Vector3(0, 0, 10));
        if (HasFatalFailure()) return;
        cube = Shape(Box(Vector3(2, 2, 2)), Material(0xFF0000FFu), Vector3(0, 0, 0));
    }
    void TearDown() override {
        Kernel::GetInstance()->SetCurrentGame(nullptr);
        if (game) game->Release();
        SceneDrawingFixture::TearDown();
    }
    // Runs a chunk in the game's Lua host with the cube's handle as the global "cube".
    bool Run(const std::string& chunk) {
        AIScriptHost* host = game->GetScriptHost();
        lua_State* L = host->GetLuaState();
        lua_pushlightuserdata(L, reinterpret_cast<void*>(uintptr_t{host->CreateHandle(Handle::kObject, cube)}));
        lua_setfield(L, LUA_GLOBALSINDEX, "cube");
        const bool ok = luaL_loadstring(L, chunk.c_str()) == 0 && lua_pcall(L, 0, 0, 0) == 0;
        if (!ok) lua_pop(L, 1);
        return ok;
    }
    TestSupport::Pixel DrawAndRead() {
        EXPECT_TRUE(DrawFrame());
        return ReadPixel(kWidth / 2, kHeight / 2);
    }

    Game* game = nullptr;
    Object* cube = nullptr;
};

TEST_F(ShapeOverrideDrawing, AFullFactorDrawsTheOverrideColourAndNoFactorLeavesThePixel) {
    EXPECT_TRUE(Near(DrawAndRead(), 255, 0, 0, 1));
    ASSERT_TRUE(Run("shape.overrideMeshSubsetMaterialEmissive(cube, 0, 0, 1, 0, 0)"));
    EXPECT_TRUE(Near(DrawAndRead(), 255, 0, 0, 1));
    ASSERT_TRUE(Run("shape.overrideMeshSubsetMaterialEmissive(cube, 0, 0, 1, 0, 1)"));
    EXPECT_TRUE(Near(DrawAndRead(), 0, 255, 0, 1));
    ASSERT_TRUE(Run("shape.overrideMeshMaterialEmissive(cube, 0, 0, 1, 0)"));
    EXPECT_TRUE(Near(DrawAndRead(), 255, 0, 0, 1));
}

}  // namespace
