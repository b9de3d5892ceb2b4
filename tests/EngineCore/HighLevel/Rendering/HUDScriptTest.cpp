// A HUD that a game's Lua builds, drawn by the kernel's frame on the headless GL device and read back: the
// user AI of a game from a pack makes a container with a background colour and a pixel-map component
// showing a pixel map that it paints through the pixelmap package.

#include <GLES/gl.h>

#include <string>
#include <vector>

#include "../../Kernel/KernelTesting.h"
#include "../../LowLevel/Graphics/TextureTesting.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "tools/DemoBuilder/DemoBuilder.h"
#include "tools/PackWriter/PackWriter.h"

using namespace TextureTesting;

namespace {

const char kOnInit[] =
    "function Painter.onInit ( )\n"
    "    local u = application.getCurrentUser ( )\n"
    "    local box = hud.newComponent ( u, hud.kComponentTypeContainer, \"box\" )\n"
    "    hud.setComponentPosition ( box, 50, 50 )\n"
    "    hud.setComponentSize ( box, 60, 40 )\n"
    "    hud.setComponentBackgroundColor ( box, 100, 40, 30, 255 )\n"
    "    hud.setComponentBorderColor ( box, 0, 0, 0, 0 )\n"
    "    local button = hud.newComponent ( u, hud.kComponentTypeButton, \"box.button\" )\n"
    "    hud.setComponentContainer ( button, box )\n"
    "    hud.setComponentSize ( button, 40, 40 )\n"
    "    local picture = hud.newComponent ( u, hud.kComponentTypePixelMap, \"picture\" )\n"
    "    hud.setComponentPosition ( picture, 25, 85 )\n"
    "    hud.setComponentSize ( picture, 20, 10 )\n"
    "    hud.setComponentBorderColor ( picture, 0, 0, 0, 0 )\n"
    "    hud.setComponentForegroundColor ( picture, 128, 128, 128, 255 )\n"
    "    hud.setPixelMap ( picture, \"Canvas\" )\n"
    "    local map = hud.getPixelMap ( picture )\n"
    "    pixelmap.setBlendMode ( map, pixelmap.kBlendModeReplace )\n"
    "    pixelmap.setFillMode ( map, pixelmap.kFillModeSolid )\n"
    "    pixelmap.setFillColor ( map, 20, 200, 60, 255 )\n"
    "    pixelmap.setPenMode ( map, pixelmap.kPenModeNone )\n"
    "    pixelmap.drawRectangle ( map, 0, 0, 7, 7 )\n"
    "    pixelmap.unlock ( map )\n"
    "end\n";

class HUDScriptTest : public TextureFixture {
protected:
    static testing::AssertionResult Is(const TestSupport::Pixel& p, int r, int g, int b) {
        if (Near(p, r, g, b, 3)) return testing::AssertionSuccess();
        return testing::AssertionFailure() << int(p.r) << "," << int(p.g) << "," << int(p.b) << " is not " << r << ","
                                           << g << "," << b;
    }
};

}  // namespace

TEST_F(HUDScriptTest, TheContainerAndThePaintedPixelMapOfAGamesLuaAreDrawn) {
    Kernel* kernel = Kernel::GetInstance();
    const std::vector<uint8_t> modelFile = KernelTesting::SavedModelFile(mBase, "Painter", {"onInit"});
    ASSERT_FALSE(modelFile.empty());
    PackTools::PackWriter writer;
    ASSERT_TRUE(writer.AddEntry("Games/Test.gam", DemoTools::GameFile("Painter")));
    ASSERT_TRUE(writer.AddEntry("Resources/AIModels/Painter.aim", modelFile));
    ASSERT_TRUE(writer.AddEntry("Resources/Scripts/Painter_Handler_onInit.lub",
                                std::vector<uint8_t>(kOnInit, kOnInit + sizeof kOnInit - 1)));
    ASSERT_TRUE(writer.WriteToFile(mBase + "Test.kvk"));
    ASSERT_TRUE(KernelTesting::MountPack(mBase + "Test.kvk"));

    // The map the game paints is one something else loaded.
    auto* canvas = static_cast<GFXPixelMap*>(mFactory->CreateNamedResource(Resource::kPixelMap, String("Canvas"), true));
    ASSERT_NE(canvas, nullptr);
    ASSERT_TRUE(canvas->SetSize(8, 8));

    GFXRenderTarget* target = nullptr;
    mDevice->GetDefaultRenderTarget(target);
    kernel->SetMainRenderTarget(target);
    Game* game = kernel->GetGameFactory()->LoadGame(String("Test"));
    ASSERT_NE(game, nullptr);
    ASSERT_TRUE(game->Restart());
    for (int frame = 0; frame < 2; ++frame) ASSERT_TRUE(kernel->RunOneFrame());

    // Inside the box, beside its button: the container's background, whose channels the GL driver's doubled
    // modulation sends twice as bright; outside the box and over the button: not.
    EXPECT_TRUE(Is(ReadPixel(kWidth * 26 / 100, kHeight * 62 / 100), 200, 80, 60));
    EXPECT_TRUE(Is(ReadPixel(kWidth * 74 / 100, kHeight * 35 / 100), 200, 80, 60));
    EXPECT_FALSE(Is(ReadPixel(kWidth * 10 / 100, kHeight * 50 / 100), 200, 80, 60));
    EXPECT_FALSE(Is(ReadPixel(kWidth * 50 / 100, kHeight * 50 / 100), 200, 80, 60));  // the button
    // The pixel-map component shows what the script drew into the map (its foreground colour 128, 128, 128
    // leaves the texture as it is).
    EXPECT_TRUE(Is(ReadPixel(kWidth * 25 / 100, kHeight * 85 / 100), 20, 200, 60));

    game->Release();
    canvas->Release();
    kernel->SetMainRenderTarget(nullptr);
}
