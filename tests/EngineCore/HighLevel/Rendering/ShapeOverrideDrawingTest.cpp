// What a script's colour override does on screen: an unlit red cube seen by the scene's camera on the
// headless GL device, its emissive colour overridden through the shape package with factor 1 (drawn in
// the override colour) and with factor 0 (drawn as before).

#include "../../LowLevel/Graphics/TextureTesting.h"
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

namespace {

class ShapeOverrideDrawing : public TextureFixture {
protected:
    void SetUp() override {
        TextureFixture::SetUp();
        if (HasFatalFailure()) return;
        Kernel* kernel = Kernel::GetInstance();
        game = new Game;
        ASSERT_TRUE(game->Restart());
        kernel->SetCurrentGame(game);
        scene = kernel->GetSceneFactory()->GetScene(ConstString("Drawn"));
        ASSERT_NE(scene, nullptr);
        camera = Add(Object::kTypeCamera, Vector3(0, 0, 10));
        scene->SetActiveCamera(camera);
        mesh = static_cast<GFXMesh*>(mFactory->CreateResource(Resource::kMesh));
        GFXMeshGenerator::GetInstance().CreateBox(mesh->CreateSubset(), Vector3(2, 2, 2), Vector3(0, 0, 0));
        mesh->ComputeBoundingVolumes();
        material = static_cast<GFXMaterial*>(mFactory->CreateResource(Resource::kMaterial));
        material->Emissive = 0xFF0000FFu;
        material->Ambient = 0x000000FFu;
        cube = Add(Object::kTypeShape, Vector3(0, 0, 0));
        auto* shape = static_cast<ObjectShapeAttributes*>(cube->GetAttributes(Object::kTypeShape));
        ASSERT_TRUE(shape->CreateMeshInstance(mesh));
        shape->GetMeshInstance()->SetSubsetMaterial(0, material);
    }
    void TearDown() override {
        Kernel::GetInstance()->SetCurrentGame(nullptr);
        if (game) game->Release();
        if (scene) scene->Release();
        if (material) material->Release();
        if (mesh) mesh->Release();
        TextureFixture::TearDown();
    }
    Object* Add(uint32_t type, const Vector3& at) {
        Object* o = Kernel::GetInstance()->GetObjectFactory()->CreateObject(type, 0);
        o->SetFlags(Object::kFlagVisible, true);
        o->GetTransform().SetTranslation(at, kGlobalSpace);
        EXPECT_TRUE(scene->AddObject(o));
        o->Release();
        return o;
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
        EXPECT_TRUE(Kernel::GetInstance()->GetMainRenderer()->Draw(scene, true));
        return ReadPixel(kWidth / 2, kHeight / 2);
    }

    Game* game = nullptr;
    Scene* scene = nullptr;
    Object* camera = nullptr;
    Object* cube = nullptr;
    GFXMesh* mesh = nullptr;
    GFXMaterial* material = nullptr;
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
