// Which names scripts give are looked up beside the running AI model: with the model "Folder/Hero"
// running, textures come from its folder, while HUD templates, fonts, sound banks, render maps, pixel maps
// and musics come from the root, by the name as given.

#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTemplate.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneMusicManager.h"
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"
#include "ScriptModelFixture.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace EngineCore;

namespace {

// Creates named resources through the engine's factory, then has Lua calls refer to them by short
// name and compares the pointers the engine ends up holding with the ones created. The base
// fixture leaves an instance of the model on the running stack, so each script call is made on
// that model's behalf. The fixture keeps one reference to each created resource until TearDown.
class ResourceNames : public ScriptModelTesting::ScriptPackageWithModel {
protected:
    void SetUp() override {
        ScriptPackageWithModel::SetUp();
        // The folder matters: for a model at the root, both lookup rules would give the same name
        // and the test could not tell them apart.
        ASSERT_EQ(std::string(model->GetName().GetBuffer()), "Folder/Hero");
        // The Lua global `u` outlives this call; the later hud calls pass it as their user.
        ASSERT_TRUE(Run("u = application.getCurrentUser()")) << lastError;
    }
    void TearDown() override {
        for (Resource* r : made) r->Release();
        ScriptPackageWithModel::TearDown();
    }
    // The returned pointer is borrowed, since `made` holds the reference that TearDown releases;
    // callers must not release it. A null result fails the test without stopping it and is not
    // stored.
    Resource* Make(uint32_t type, const char* name) {
        Resource* r = Kernel::GetInstance()->GetResourceFactory()->CreateNamedResource(type, ConstString(name), true);
        EXPECT_NE(r, nullptr) << name;
        if (r) made.push_back(r);
        return r;
    }
    HUDElement* Component(const char* tag) { return player->GetHUDTree()->GetElementFromTag(tag); }

    std::vector<Resource*> made;
};

TEST_F(ResourceNames, AModelInAFolderFindsRootLevelHUDResourcesAndMusic) {
    auto* menu = static_cast<HUDTemplate*>(Make(Resource::kHUDTemplate, "Menu"));
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(menu->CreateElementDesc(ConstString("title"), HUDElement::kTypeLabel), nullptr);
    Resource* font = Make(Resource::kFont, "Big");
    Resource* bank = Make(Resource::kSoundBank, "Clicks");
    Resource* renderMap = Make(Resource::kRenderMap, "Mirror");
    Resource* pixelMap = Make(Resource::kPixelMap, "Canvas");
    Resource* theme = Make(Resource::kMusic, "Theme");
    Scene* scene = Kernel::GetInstance()->GetSceneFactory()->GetScene(ConstString("Tunes"));
    ASSERT_NE(scene, nullptr);
    SetHandle("s", Handle::kScene, scene);
    // Capture starts after the setup, so the error count below covers the script calls alone.
    TestSupport::LogCapture log;

    EXPECT_EQ(Value("hud.newTemplateInstance(u, 'Menu', 'm')").Describe(), "true");
    // Instance tag 'm' and template element "title" join as "m.title".
    EXPECT_NE(Component("m.title"), nullptr);
    ASSERT_TRUE(Run("hud.setDefaultFont(u, 'Big') hud.setSoundBank(u, 'Clicks')")) << lastError;
    EXPECT_EQ(static_cast<Resource*>(player->GetHUDTree()->GetDefaultFont()), font);
    EXPECT_EQ(static_cast<Resource*>(player->GetHUDTree()->GetSoundBank()), bank);
    // The literals form one Lua chunk, so the spaces at their ends separate statements.
    ASSERT_TRUE(Run("r = hud.newComponent(u, hud.kComponentTypeRenderMap, 'r') "
                    "p = hud.newComponent(u, hud.kComponentTypePixelMap, 'p') "
                    "hud.setRenderMap(r, 'Mirror') hud.setPixelMap(p, 'Canvas')"))
        << lastError;
    EXPECT_EQ(static_cast<Resource*>(Component("r")->RenderMap), renderMap);
    EXPECT_EQ(static_cast<Resource*>(Component("p")->PixelMap), pixelMap);
    EXPECT_EQ(Value("music.playAdditional(s, 'Theme', 0)").Describe(), "true");
    EXPECT_EQ(static_cast<Resource*>(scene->GetMusicManager()->GetNextMusic()), theme);
    EXPECT_EQ(log.CountLevel('E'), 0u);

    // A HUD texture still follows the model's folder.
    Resource* icon = Make(Resource::kTexture, "Folder/Icon");
    ASSERT_TRUE(Run("b = hud.newComponent(u, hud.kComponentTypeButton, 'b')"));
    // The script says 'Icon', the model's folder is "Folder", and the only texture made here is
    // "Folder/Icon".
    EXPECT_EQ(Value("hud.setComponentBackgroundImage(b, 'Icon')").Describe(), "true");
    EXPECT_EQ(static_cast<Resource*>(Component("b")->BackgroundImage), icon);
    // Gives back the reference from GetScene, after the last use of the scene.
    scene->Release();
}

}  // namespace
