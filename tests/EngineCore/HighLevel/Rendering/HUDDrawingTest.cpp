// The HUD pass on the headless GL device at 320 x 480, pixels read back: the covering test that skips the
// scene, component drawing by kind (texts, edit boxes, progress bars, lists, sliders, movies), the opacity
// and colour rules, the offscreen outputs into render maps, the letterbox bars, the fade and the overlay
// movie.

#include <GLES/gl.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTemplate.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Movie/MOVPlayer.h"
#include "EngineCore/LowLevel/Movie/MOVTheoraBackEnd.h"
#include "support/LogCapture.h"
#include "support/MovieTesting.h"
#include "tools/DemoBuilder/DemoBuilder.h"
#include "SceneDrawingFixture.h"
#include "../Terrain/TerrainTesting.h"

using namespace TextureTesting;
using namespace RenderingTesting;

namespace {

using Pixel = TestSupport::Pixel;

class HUDDrawingTest : public SceneDrawingFixture {
protected:
    void SetUp() override {
        SceneDrawingFixture::SetUp();
        if (HasFatalFailure()) return;
        Kernel* kernel = Kernel::GetInstance();
        GFXRenderTarget* target = nullptr;
        mDevice->GetDefaultRenderTarget(target);
        kernel->SetMainRenderTarget(target);
        m_renderer = kernel->GetMainRenderer();
        ASSERT_NE(m_renderer, nullptr);
        m_tree = new HUDTree;
    }
    void TearDown() override {
        if (m_tree) m_tree->Release();
        Kernel::GetInstance()->SetMainRenderTarget(nullptr);
        SceneDrawingFixture::TearDown();
    }

    /// A top-level component with a background colour and no border.
    HUDElement* Add(uint8_t type, float x, float y, float w, float h, uint32_t background) {
        HUDElement* e = m_tree->CreateElement(type, nullptr);
        e->Position = Vector2(x, y);
        e->SetSize(Vector2(w, h));
        e->BackgroundColor = background;
        e->BorderColor = 0;
        return e;
    }
    /// Queues the tree and draws a frame of the scene (or of nothing: a black clear).
    void DrawHUD(Scene* scene = nullptr) {
        m_renderer->GetHUDManager().AddHUDTree(m_tree);
        EXPECT_TRUE(m_renderer->Draw(scene, true));
    }
    std::vector<uint8_t> ReadFrame() {
        std::vector<uint8_t> rgba(kWidth * kHeight * 4);
        glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        return rgba;
    }
    static bool White(const std::vector<uint8_t>& f, int x, int y) {
        const uint8_t* p = &f[(static_cast<size_t>(y) * kWidth + x) * 4];
        return p[0] > 200 && p[1] > 200 && p[2] > 200;
    }
    /// Runs of white pixels along row y.
    int WhiteRuns(int y) {
        const std::vector<uint8_t> f = ReadFrame();
        int runs = 0;
        for (int x = 0; x < kWidth; ++x)
            if (White(f, x, y) && (x == 0 || !White(f, x - 1, y))) ++runs;
        return runs;
    }
    static testing::AssertionResult Is(const Pixel& p, int r, int g, int b, int tolerance = 3) {
        if (Near(p, r, g, b, tolerance)) return testing::AssertionSuccess();
        return testing::AssertionFailure() << int(p.r) << "," << int(p.g) << "," << int(p.b) << " is not " << r << ","
                                           << g << "," << b;
    }

    /// A scene with a camera looking at a green unlit cube at the origin, over the background 0x336699.
    Scene* GreenCubeScene(GFXRenderMap* map = nullptr) {
        MakeScene("HUDScene", 0x336699FFu, Vector3(0, 0, 10));
        GFXMaterial* material = Material(map ? 0x808080FFu : 0x00FF00FFu);
        if (map) material->SetEffectMap0RenderMap(map);
        Shape(Box(Vector3(2, 2, 2)), material, Vector3(0, 0, 0));
        return m_scene;
    }

    /// The movie encoded from these frames, loaded from the pack folder with its first picture ready to draw (the player
    /// thread is stopped: the test decodes).
    MOVMovie* FirstFrameOf(const char* name, const MovieTesting::MovieSpec& spec) {
        Kernel::GetInstance()->GetMoviePlayer()->Destroy();
        Write(std::string("Resources/Movies/") + name + ".ogg", MovieTesting::EncodeMovie(spec));
        auto* movie = static_cast<MOVMovie*>(Keep(mFactory->GetResource(Resource::kMovie, String(name))));
        if (!movie || !movie->TryLockDecoder()) return nullptr;
        const bool decoded = movie->DecodeFrame();
        movie->ConvertFrame();
        movie->UnlockDecoder();
        movie->AdvanceClock(0.1f);
        return decoded ? movie : nullptr;
    }

    HUDTree* m_tree = nullptr;
};

}  // namespace

TEST_F(HUDDrawingTest, AnOpaqueFullScreenTemplateInstanceHidesTheSceneAndHalfOpacityBlendsOverIt) {
    auto* hud = static_cast<HUDTemplate*>(Keep(mFactory->CreateNamedResource(Resource::kHUDTemplate,
                                                                              String("Cover"), false)));
    HUDTemplate::ElementDesc* d = hud->CreateElementDesc(String("back"), HUDElement::kTypeContainer);
    d->Flags = 0x01;
    d->Size = Vector2(2.0f, 2.0f);
    d->Opacity = 255;
    d->BackgroundColor = 0xFF0000FFu;
    ASSERT_TRUE(m_tree->CreateTemplateInstance(hud, "hud"));
    HUDElement* back = m_tree->GetElementFromTag("hud.back");
    ASSERT_NE(back, nullptr);
    Scene* scene = GreenCubeScene();

    uint32_t calls = mDevice->DrawPrimitivesCalls;
    DrawHUD(scene);
    EXPECT_EQ(mDevice->DrawPrimitivesCalls, calls);  // the scene pass did not run
    EXPECT_TRUE(Is(ReadPixel(kWidth / 2, kHeight / 2), 255, 0, 0, 1));
    EXPECT_EQ(m_renderer->GetHUDManager().GetQueuedTreeCount(), 0u);

    back->SetOpacity(128);
    calls = mDevice->DrawPrimitivesCalls;
    DrawHUD(scene);
    EXPECT_GT(mDevice->DrawPrimitivesCalls, calls);
    // Alpha 128 / 255 of red over the green cube.
    EXPECT_TRUE(Is(ReadPixel(kWidth / 2, kHeight / 2), 128, 127, 0));
    EXPECT_TRUE(Is(ReadPixel(2, 2), 128 + 0x33 * 127 / 255, 0x66 * 127 / 255, 0x99 * 127 / 255));
}

namespace {

// The download cache as a loading screen sees it: one texture, unknown until it is marked done.
float g_grassStatus = -1.0f;
float GrassStatus(const String&, void*) { return g_grassStatus; }
void AddToCache(const String&, const String&, const String&, uint32_t, void*) {}

}  // namespace

TEST_F(HUDDrawingTest, UnderACoveringHUDTheTerrainStillChoosesAndStreamsItsNodes) {
    MakeScene("Land", 0x336699FFu, Vector3(10, 40, 40));
    m_camera->GetTransform().LookAt(Vector3(10, 0, 10), Vector3(0, 1, 0), 1.0f);
    m_camera->Update(true);
    // Four chunks, one with a colour texture that streams from the game's address.
    Terrain* terrain = m_scene->CreateTerrain();
    ASSERT_NE(terrain, nullptr);
    TerrainTesting::MakeGrid(*terrain, 2, 2, 10.0f, 2, TerrainTesting::Flat(0), false);
    terrain->Chunks[0].TextureNames[0] = "grass";
    terrain->ChunkTree.Build(terrain);
    terrain->SetStreamingURL(String("http://example.invalid/game"));
    terrain->SetLODSwitchThreshold(0.0f);
    Kernel* kernel = Kernel::GetInstance();
    kernel->SetCacheGetFileStatusCallback(GrassStatus, nullptr);
    kernel->SetCacheAddFileCallback(AddToCache, nullptr);
    // The loading screen: an opaque picture over the whole screen.
    Add(HUDElement::kTypePicture, 0, 0, 2, 2, 0xFF0000FFu);
    g_grassStatus = -1.0f;
    DrawHUD(m_scene);
    EXPECT_TRUE(Is(ReadPixel(kWidth / 2, kHeight / 2), 255, 0, 0, 1));
    EXPECT_EQ(terrain->ChunkTree.VisibleNodes.GetCount(), 4u);
    EXPECT_FLOAT_EQ(terrain->GetStatus(), 0.75f);  // three of four nodes complete
    g_grassStatus = 1.0f;
    DrawHUD(m_scene);
    EXPECT_FLOAT_EQ(terrain->GetStatus(), 1.0f);
    // Without an active camera nothing is chosen, and nothing is lost.
    m_scene->SetActiveCamera(nullptr);
    {
        TestSupport::LogCapture quiet;
        DrawHUD(m_scene);
    }
    EXPECT_EQ(terrain->ChunkTree.VisibleNodes.GetCount(), 4u);
    kernel->SetCacheGetFileStatusCallback(nullptr, nullptr);
    kernel->SetCacheAddFileCallback(nullptr, nullptr);
}

TEST_F(HUDDrawingTest, OnlyAnOpaquePlainTopLevelRectangleOverTheWholeScreenCountsAsCovering) {
    struct Case {
        const char* name;
        bool covers;
        void (*change)(HUDElement*);
    } cases[] = {
        {"plain", true, [](HUDElement*) {}},
        {"opacity 254", false, [](HUDElement* e) { e->SetOpacity(254); }},
        {"background alpha 254", false, [](HUDElement* e) { e->BackgroundColor = 0xFF0000FEu; }},
        {"round rectangle", false, [](HUDElement* e) { e->ShapeType = 1; }},
        {"aspect invariant", false, [](HUDElement* e) { e->Flags |= HUDElement::kFlagAspectInvariant; }},
        {"opacity wave", false, [](HUDElement* e) { e->SetOpacityWaveModifier(0, 1, 0, 0, 0); }},
        {"hidden", false, [](HUDElement* e) { e->SetVisible(false); }},
        {"width 1.998", false, [](HUDElement* e) { e->SetSize(Vector2(1.998f, 2.0f)); }},
        {"edge at 0.998", false, [](HUDElement* e) { e->Position = Vector2(-0.002f, 0.0f); }},
        {"oversized and off centre", true, [](HUDElement* e) {
             e->Position = Vector2(0.5f, 0.0f);
             e->SetSize(Vector2(3.0f, 2.5f));
         }},
        {"origin ignored", true, [](HUDElement* e) { e->Origin = 5; }},
    };
    RendererHUDManager& manager = m_renderer->GetHUDManager();
    EXPECT_FALSE(manager.IsScreenCoveredByHUD());  // nothing queued
    for (const Case& c : cases) {
        HUDElement* e = Add(HUDElement::kTypePicture, 0, 0, 2, 2, 0xFF0000FFu);
        c.change(e);
        manager.AddHUDTree(m_tree);
        EXPECT_EQ(manager.IsScreenCoveredByHUD(), c.covers) << c.name;
        manager.Clear();
        m_tree->DestroyElement(e);
    }
    // A texture with alpha does not cover; children of containers are not looked at.
    GFXTexture* alpha = nullptr;
    ASSERT_TRUE(GFXTexture::Create(alpha));
    Keep(alpha);
    uint8_t pixels[4 * 4 * 4] = {};
    ASSERT_TRUE(alpha->CreateRGBA(4, 4, GFXTexture::kUsagePixels, 0, pixels, 3, false));
    HUDElement* picture = Add(HUDElement::kTypePicture, 0, 0, 2, 2, 0xFF0000FFu);
    picture->SetBackgroundImage(alpha);
    HUDElement* box = Add(HUDElement::kTypeContainer, 0, 0, 1, 1, 0xFF0000FFu);
    box->SetContainer(Add(HUDElement::kTypePicture, 0, 0, 4, 4, 0xFF0000FFu));
    manager.AddHUDTree(m_tree);
    EXPECT_FALSE(manager.IsScreenCoveredByHUD());
    manager.Clear();
}

TEST_F(HUDDrawingTest, TheAspectRatioFollowsTheViewAndItsRotation) {
    HUDElement* e = Add(HUDElement::kTypePicture, 0, 0, 2, 2, 0xFFFFFFFFu);
    (void)e;
    DrawHUD();
    EXPECT_FLOAT_EQ(m_renderer->GetHUDManager().GetAspectRatio(), 320.0f / 480.0f);
    mDevice->SetViewportRotation(90);
    DrawHUD();
    EXPECT_FLOAT_EQ(m_renderer->GetHUDManager().GetAspectRatio(), 1.5f);
    EXPECT_FLOAT_EQ(m_renderer->GetHUDManager().GetInverseAspectRatio(), 1.0f / 1.5f);
    mDevice->SetViewportRotation(0);
}

// A scene shape and a HUD component put in the same corner of the game's view land together in the frame,
// in the quarter that the viewport rotation turns that corner to (the input device turns positions the
// same way: with -90 a press at the frame's bottom left reaches the game's top left).
TEST_F(HUDDrawingTest, SceneAndHUDTurnTogetherWithTheViewportRotation) {
    struct Case {
        int16_t rotation;
        bool right, top;  // the frame's quarter that shows the game's top left corner
    } cases[] = {{0, false, true}, {-90, false, false}, {90, true, true}, {180, true, false}};
    MakeScene("TurnedScene", 0x336699FFu, Vector3(0, 0, 10));
    // The camera's half view at the cube's depth: the vertical half-angle's tangent times the distance.
    const float halfHeight = 10.0f * std::tan(0.38397244f);
    Object* cube = Shape(Box(Vector3(1, 1, 1)), Material(0x00FF00FFu), Vector3(0, 0, 0));
    Add(HUDElement::kTypePicture, -0.5f, 0.5f, 0.2f, 0.2f, 0xFF0000FFu);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotation);
        mDevice->SetViewportRotation(c.rotation);
        // Half way to the view's left and top edges (the view is wider than high when turned).
        const bool turned = c.rotation == 90 || c.rotation == -90;
        const float halfWidth = halfHeight * (turned ? 480.0f / 320.0f : 320.0f / 480.0f);
        cube->GetTransform().SetTranslation(Vector3(-0.5f * halfWidth, 0.5f * halfHeight, 0), kGlobalSpace);
        cube->Update(true);
        cube->UpdateBoundingVolumes();
        DrawHUD(m_scene);
        const std::vector<uint8_t> frame = ReadFrame();
        // The centre of the pixels of each colour, in frame pixels (rows from the bottom).
        struct Centre {
            double x = 0, y = 0;
            int count = 0;
        } green, red;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const uint8_t* p = &frame[(static_cast<size_t>(y) * kWidth + x) * 4];
                Centre* c = p[1] > 150 && p[0] < 80 ? &green : p[0] > 150 && p[1] < 80 ? &red : nullptr;
                if (!c) continue;
                c->x += x, c->y += y, ++c->count;
            }
        ASSERT_GT(green.count, 50) << "the cube is not drawn";
        ASSERT_GT(red.count, 50) << "the component is not drawn";
        for (Centre* centre : {&green, &red}) {
            centre->x /= centre->count, centre->y /= centre->count;
            EXPECT_EQ(centre->x > kWidth / 2, c.right) << (centre == &green ? "cube" : "component");
            EXPECT_EQ(centre->y > kHeight / 2, c.top) << (centre == &green ? "cube" : "component");
        }
        // Both stand on the view's point (-0.5, 0.5): the same spot of the frame.
        EXPECT_NEAR(green.x, red.x, 10.0);
        EXPECT_NEAR(green.y, red.y, 10.0);
    }
    mDevice->SetViewportRotation(0);
}

TEST_F(HUDDrawingTest, ColourAlphaCountsTwiceAndOpacityMultipliesDownTheTree) {
    struct Case {
        const char* name;
        uint32_t background;
        uint8_t parentOpacity, opacity;
        int red;
    } cases[] = {
        {"opaque", 0xFF0000FFu, 255, 255, 255},
        {"alpha 128 draws as 64", 0xFF000080u, 255, 255, 64},
        {"opacity 128 of 128", 0xFF0000FFu, 128, 128, 64},
        {"a grey shows doubled", 0x444444FFu, 255, 255, 0x88},
    };
    for (const Case& c : cases) {
        HUDElement* parent = Add(HUDElement::kTypeContainer, 0, 0, 2, 2, 0);
        parent->SetOpacity(c.parentOpacity);
        HUDElement* child = Add(HUDElement::kTypePicture, 0, 0, 2, 2, c.background);
        child->SetOpacity(c.opacity);
        parent->SetContainer(child);
        DrawHUD();
        EXPECT_NEAR(ReadPixel(kWidth / 2, kHeight / 2).r, c.red, 3) << c.name;
        m_tree->DestroyElement(parent);
    }
}

TEST_F(HUDDrawingTest, ChildrenLiveInTheirContainerSpaceUnclippedAndAnOffScreenContainerHidesThem) {
    HUDElement* box = Add(HUDElement::kTypeContainer, -0.5f, 0.0f, 1.0f, 1.0f, 0);
    // Centred on the container's right edge, as wide as the container: half of it lies outside, unclipped.
    HUDElement* child = Add(HUDElement::kTypePicture, 1.0f, 0.0f, 2.0f, 1.0f, 0xFFFFFFFFu);
    box->SetContainer(child);
    DrawHUD();
    EXPECT_TRUE(Is(ReadPixel(155, kHeight / 2), 255, 255, 255, 1));
    EXPECT_TRUE(Is(ReadPixel(200, kHeight / 2), 255, 255, 255, 1));
    EXPECT_TRUE(Is(ReadPixel(250, kHeight / 2), 0, 0, 0, 1));
    EXPECT_TRUE(Is(ReadPixel(40, kHeight / 2), 0, 0, 0, 1));
    // Moved wholly off screen (left edge 1.01) the container draws nothing, children included.
    box->Position = Vector2(1.51f, 0.0f);
    child->Position = Vector2(-2.5f, 0.0f);
    DrawHUD();
    EXPECT_TRUE(Is(ReadPixel(kWidth / 2, kHeight / 2), 0, 0, 0, 1));
}

TEST_F(HUDDrawingTest, ALabelDrawsItsTextInsideItsBoxOnly) {
    GFXFont* font = static_cast<GFXFont*>(Keep(MakeBlockFont({'H', 'I'})));
    ASSERT_NE(font, nullptr);
    HUDElement* label = Add(HUDElement::kTypeLabel, 0, 0, 1.8f, 0.5f, 0);
    label->ForegroundColor = 0xFFFFFFFFu;
    label->Text = "HI HI";
    label->LabelSetFont(font);
    ASSERT_EQ(m_tree->GetDefaultTextShadowColor() & 0xFF, 0u);
    DrawHUD();
    const std::vector<uint8_t> frame = ReadFrame();
    int inside = 0, outside = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (!White(frame, x, y)) continue;
            (x >= 16 && x < 304 && y >= 180 && y < 300 ? inside : outside)++;
        }
    }
    EXPECT_GT(inside, 100);
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(WhiteRuns(kHeight / 2), 4);  // four glyphs apart by the letter spacing; the space is empty
}

TEST_F(HUDDrawingTest, ASecureEditShowsOneStarPerCharacter) {
    GFXFont* font = static_cast<GFXFont*>(Keep(MakeBlockFont({'*'})));
    HUDElement* edit = Add(HUDElement::kTypeEdit, 0, 0, 2.0f, 0.5f, 0);
    edit->EditSetFont(font);
    edit->EditSetText("abc");
    DrawHUD();
    EXPECT_EQ(WhiteRuns(kHeight / 2), 0);  // no cell of the font but '*' is drawn
    edit->EditSetSecure(true);
    DrawHUD();
    EXPECT_EQ(WhiteRuns(kHeight / 2), 3);
    // A text longer than the text drawing takes is masked within its bound; as one word wider than the box
    // it is cut away whole by the word wrap.
    edit->EditSetText(std::string(3000, 'x').c_str());
    DrawHUD();
    EXPECT_EQ(WhiteRuns(kHeight / 2), 0);
    edit->EditSetText("abcd");
    DrawHUD();
    EXPECT_EQ(WhiteRuns(kHeight / 2), 4);
}

TEST_F(HUDDrawingTest, TextBytesAboveTheAsciiRangePickTheirOwnGlyph) {
    GFXFont* font = static_cast<GFXFont*>(Keep(MakeBlockFont({0xE9})));
    HUDElement* label = Add(HUDElement::kTypeLabel, 0, 0, 2.0f, 0.5f, 0);
    label->LabelSetFont(font);
    label->Text = "\xE9";
    DrawHUD();
    EXPECT_EQ(WhiteRuns(kHeight / 2), 1);
}

TEST_F(HUDDrawingTest, AProgressBarFillsItsShareOfTheWidth) {
    HUDElement* bar = Add(HUDElement::kTypeProgress, 0, 0, 2.0f, 0.5f, 0xFFFFFFFFu);
    bar->ProgressValue = 128;
    DrawHUD();
    // 128 / 255 of 320 pixels: 160.6.
    EXPECT_TRUE(Is(ReadPixel(158, kHeight / 2), 255, 255, 255, 1));
    EXPECT_TRUE(Is(ReadPixel(162, kHeight / 2), 0, 0, 0, 1));
    bar->Direction = 1;  // right to left
    DrawHUD();
    EXPECT_TRUE(Is(ReadPixel(158, kHeight / 2), 0, 0, 0, 1));
    EXPECT_TRUE(Is(ReadPixel(162, kHeight / 2), 255, 255, 255, 1));
    bar->ProgressValue = 0;
    DrawHUD();
    EXPECT_EQ(WhiteRuns(kHeight / 2), 0);
}

TEST_F(HUDDrawingTest, AListScrolledByHalfARowCutsItsFirstRowInHalf) {
    HUDElement* list = Add(HUDElement::kTypeList, 0, 0, 2.0f, 2.0f, 0);
    list->ListItemsBackgroundColorEven = 0xFF0000FFu;
    list->ListItemsBackgroundColorOdd = 0x00FF00FFu;
    for (int i = 0; i < 10; ++i) list->ListAddItem("", nullptr);
    // Ten rows of 0.125 make 1.25 list heights; the largest scroll position 0.2 shows the last quarter.
    list->ListSetVerticalScrollPos(0.05f);
    float f1 = 0.0f;
    EXPECT_EQ(list->ListGetFirstVisibleItem(f1), 0);
    EXPECT_FLOAT_EQ(f1, 0.5f);
    DrawHUD();
    // Rows are 60 pixels high: row 0 keeps its lower 30, row 1 follows, then row 2.
    EXPECT_TRUE(Is(ReadPixel(100, kHeight - 15), 255, 0, 0, 1));
    EXPECT_TRUE(Is(ReadPixel(100, kHeight - 45), 0, 255, 0, 1));
    EXPECT_TRUE(Is(ReadPixel(100, kHeight - 100), 255, 0, 0, 1));
    // The scroll bar takes the right 5 %: its arrow at the top in the arrow colour 0x555555 (shown doubled).
    EXPECT_TRUE(Is(ReadPixel(kWidth - 4, kHeight - 4), 0xAA, 0xAA, 0xAA, 2));
}

TEST_F(HUDDrawingTest, ListRowsWithFewerTextsThanColumnsDrawWhatTheyHave) {
    GFXFont* font = static_cast<GFXFont*>(Keep(MakeBlockFont({'a'})));
    HUDElement* list = Add(HUDElement::kTypeList, 0, 0, 2.0f, 2.0f, 0);
    list->ListSetTextFont(font);
    list->ListAddColumn();
    list->ListAddColumn();
    for (uint32_t c = 0; c < 3; ++c) list->ListSetColumnWidthAt(c, 1.0f / 3.0f);
    list->ListAddItem("a", nullptr);
    list->ListItemsBackgroundColorEven = 0;
    list->ListScrollBarBackgroundColor = list->ListScrollBarForegroundColor = list->ListScrollBarArrowColor = 0;
    DrawHUD();
    EXPECT_EQ(WhiteRuns(kHeight - 30), 1);
}

TEST_F(HUDDrawingTest, SliderThumbsStayDefinedForEmptyRangesAndZeroSizes) {
    HUDElement* slider = Add(HUDElement::kTypeSlider, 0, 0, 2.0f, 0.5f, 0);
    slider->SliderRangeMin = slider->SliderRangeMax = slider->SliderValue = 5;
    DrawHUD();
    // The thumb is square on screen (120 pixels) at the minimum end.
    EXPECT_TRUE(Is(ReadPixel(20, kHeight / 2), 255, 255, 255, 1));
    EXPECT_TRUE(Is(ReadPixel(110, kHeight / 2), 255, 255, 255, 1));
    EXPECT_TRUE(Is(ReadPixel(130, kHeight / 2), 0, 0, 0, 1));
    slider->SliderRangeMax = 15;
    slider->SliderValue = 15;
    DrawHUD();
    EXPECT_TRUE(Is(ReadPixel(20, kHeight / 2), 0, 0, 0, 1));
    EXPECT_TRUE(Is(ReadPixel(kWidth - 20, kHeight / 2), 255, 255, 255, 1));
    // Without width or height, sliders and check boxes draw nothing and divide by nothing.
    slider->SetSize(Vector2(0.0f, 0.5f));
    HUDElement* check = Add(HUDElement::kTypeCheck, 0, 0, 0.0f, 0.0f, 0);
    check->CheckSetUncheckedIcon(mDevice->WhiteTexture);
    slider->Direction = 2;
    DrawHUD();
    EXPECT_EQ(WhiteRuns(kHeight / 2), 0);
}

TEST_F(HUDDrawingTest, AMovieComponentShowsTheClipsPicture) {
    MOVMovie* movie = FirstFrameOf("Clip", MovieTesting::SolidMovie(3, {{200, 128, 128}, {50, 128, 128}}));
    ASSERT_NE(movie, nullptr);
    HUDElement* screen = Add(HUDElement::kTypeMovie, 0, 0, 2.0f, 2.0f, 0);
    screen->ForegroundColor = 0x808080FFu;
    screen->MovieSetClip(movie);
    DrawHUD();
    uint8_t top[3], bottom[3];
    MOVTheoraBackEnd::ConvertPixel(200, 128, 128, top);
    MOVTheoraBackEnd::ConvertPixel(50, 128, 128, bottom);
    EXPECT_TRUE(Is(ReadPixel(kWidth / 2, kHeight * 3 / 4), top[0], top[1], top[2], 10));
    EXPECT_TRUE(Is(ReadPixel(kWidth / 2, kHeight / 4), bottom[0], bottom[1], bottom[2], 10));
    // Without its movie the component is its plain foreground colour, shown doubled.
    screen->MovieSetClip(nullptr);
    DrawHUD();
    EXPECT_TRUE(Is(ReadPixel(kWidth / 2, kHeight / 2), 255, 255, 255, 1));
}

TEST_F(HUDDrawingTest, AWideOverlayMovieKeepsItsAspectWithBarsAboveAndBelow) {
    MovieTesting::MovieSpec spec = MovieTesting::SolidMovie(3, {{200, 128, 128}, {200, 128, 128}});
    spec.width = 256;  // 16:9 in whole 16-pixel blocks
    spec.height = 144;
    MOVMovie* movie = FirstFrameOf("Wide", spec);
    ASSERT_NE(movie, nullptr);
    uint8_t grey[3];
    MOVTheoraBackEnd::ConvertPixel(200, 128, 128, grey);
    // White doubles the picture: the grey shows saturated.
    const int shown = grey[0] * 2 > 255 ? 255 : grey[0] * 2;
    m_renderer->DrawFullScreenMovie(movie);
    // Vertical half-extent (320 / 480) / (256 / 144) = 0.375: rows 150 to 329.
    for (int x : {0, kWidth / 2, kWidth - 1}) {
        EXPECT_TRUE(Is(ReadPixel(x, 152), shown, shown, shown, 10)) << x;
        EXPECT_TRUE(Is(ReadPixel(x, 327), shown, shown, shown, 10)) << x;
    }
    EXPECT_TRUE(Is(ReadPixel(kWidth / 2, 147), 0, 0, 0, 1));
    EXPECT_TRUE(Is(ReadPixel(kWidth / 2, 332), 0, 0, 0, 1));
    EXPECT_TRUE(Is(ReadPixel(kWidth / 2, 5), 0, 0, 0, 1));
    // Without a movie only the black is drawn.
    m_renderer->DrawFullScreenMovie(nullptr);
    EXPECT_TRUE(Is(ReadPixel(kWidth / 2, kHeight / 2), 0, 0, 0, 1));
}

TEST_F(HUDDrawingTest, LetterboxBarsCoverATenthAtEachEdge) {
    Add(HUDElement::kTypePicture, 0, 0, 2.0f, 2.0f, 0xFFFFFFFFu);
    RendererOverlay& overlay = m_renderer->GetOverlay();
    overlay.LetterboxMode = 1;
    DrawHUD();
    EXPECT_TRUE(Is(ReadPixel(kWidth / 2, 47), 0, 0, 0, 1));
    EXPECT_TRUE(Is(ReadPixel(kWidth / 2, 48), 255, 255, 255, 1));
    EXPECT_TRUE(Is(ReadPixel(kWidth / 2, kHeight - 49), 255, 255, 255, 1));
    EXPECT_TRUE(Is(ReadPixel(kWidth / 2, kHeight - 48), 0, 0, 0, 1));
    EXPECT_TRUE(Is(ReadPixel(0, kHeight / 2), 255, 255, 255, 1));
    overlay.LetterboxMode = 2;
    DrawHUD();
    EXPECT_TRUE(Is(ReadPixel(31, kHeight / 2), 0, 0, 0, 1));
    EXPECT_TRUE(Is(ReadPixel(32, kHeight / 2), 255, 255, 255, 1));
    EXPECT_TRUE(Is(ReadPixel(kWidth - 33, kHeight / 2), 255, 255, 255, 1));
    EXPECT_TRUE(Is(ReadPixel(kWidth - 32, kHeight / 2), 0, 0, 0, 1));
    EXPECT_TRUE(Is(ReadPixel(kWidth / 2, 0), 255, 255, 255, 1));
    overlay.LetterboxMode = 3;  // other modes draw nothing
    DrawHUD();
    EXPECT_TRUE(Is(ReadPixel(0, 0), 255, 255, 255, 1));
}

TEST_F(HUDDrawingTest, TheFadeBlendsOverEverythingAndStartsInvisible) {
    Add(HUDElement::kTypePicture, 0, 0, 2.0f, 2.0f, 0x000000FFu);
    RendererOverlay& overlay = m_renderer->GetOverlay();
    EXPECT_EQ(overlay.FadeOpacity, 0.0f);
    overlay.FadeMode = 1;
    overlay.FadeColor = 0xFFFFFF00u;  // the alpha byte is not used
    DrawHUD();
    EXPECT_TRUE(Is(ReadPixel(kWidth / 2, kHeight / 2), 0, 0, 0, 1));
    overlay.FadeOpacity = 0.5f;
    DrawHUD();
    EXPECT_TRUE(Is(ReadPixel(kWidth / 2, kHeight / 2), 127, 127, 127, 3));
    overlay.FadeOpacity = 1.0f;
    DrawHUD();
    EXPECT_TRUE(Is(ReadPixel(kWidth / 2, kHeight / 2), 254, 254, 254, 1));
    // Any other fade mode draws nothing at all, and drops what was queued.
    overlay.FadeMode = 2;
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    DrawHUD();
    EXPECT_TRUE(Is(ReadPixel(kWidth / 2, kHeight / 2), 0, 0, 255, 1));
    EXPECT_EQ(m_renderer->GetHUDManager().GetQueuedTreeCount(), 0u);
    EXPECT_EQ(m_tree->GetRefCount(), 1u);
}

TEST_F(HUDDrawingTest, AnOffscreenOutputDrawsIntoItsRenderMapWhichAShapeShows) {
    auto* map = static_cast<GFXRenderMap*>(Keep(mFactory->CreateNamedResource(Resource::kRenderMap,
                                                                               String("HudMap"), true)));
    ASSERT_NE(map, nullptr);
    HUDElement* panel = Add(HUDElement::kTypePicture, 0, 0, 2.0f, 2.0f, 0xFF4000FFu);  // shows as 0xFF8000
    ASSERT_TRUE(m_tree->SetElementOffscreenOutput(panel, String("HudMap")));
    Scene* scene = GreenCubeScene(map);
    DrawHUD(scene);
    ASSERT_NE(map->GetTexture(), nullptr);
    EXPECT_EQ(map->GetTexture()->Width, 256);
    // The cube shows the orange of the render map; the main frame has no orange panel of its own.
    EXPECT_TRUE(Is(ReadPixel(kWidth / 2, kHeight / 2), 255, 128, 0, 3));
    EXPECT_TRUE(Is(ReadPixel(2, 2), 0x33, 0x66, 0x99, 1));
}

TEST_F(HUDDrawingTest, QueuedTextsDrawWithTheirShadowAndReleaseTheirFont) {
    GFXFont* font = static_cast<GFXFont*>(Keep(MakeBlockFont({'A'})));
    const uint32_t references = font->GetRefCount();
    m_renderer->GetHUDManager().AddText(font, "A", -1.0f, -0.25f, 1.0f, 0.25f, 1);
    EXPECT_EQ(font->GetRefCount(), references + 1);
    EXPECT_TRUE(m_renderer->Draw(nullptr, true));
    EXPECT_EQ(font->GetRefCount(), references);
    EXPECT_EQ(m_renderer->GetHUDManager().GetQueuedTextCount(), 0u);
    EXPECT_EQ(WhiteRuns(kHeight / 2), 1);
}

TEST_F(HUDDrawingTest, TheFullScreenFadeHalvesItsColourForTheDoublingDrawing) {
    struct Case {
        float opacity;
        uint8_t alpha;
    } cases[] = {{0.5f, 0x7F}, {1.0f, 255}, {2.0f, 255}, {0.0f, 0}, {-1.0f, 0}};
    for (const Case& c : cases) {
        ASSERT_TRUE(mDevice->DrawFullScreenFade(0xFF8040C0u, c.opacity));
        const GFXDevice::HelperVertexBuffer& helper = mDevice->HelperVertexBuffers[0];
        const GFXVertexBuffer* buffer = helper.Buffer;
        const uint8_t* colour = buffer->Data + helper.FirstVertex * buffer->Stride +
                                buffer->AttributeOffsets[GFXVertexBuffer::kColor];
        EXPECT_EQ(std::vector<uint8_t>(colour, colour + 4), (std::vector<uint8_t>{0x7F, 0x40, 0x20, c.alpha}))
            << c.opacity;
        EXPECT_EQ(helper.EndVertex - helper.FirstVertex, 4u);
    }
}

namespace {

// The demo game's scene and HUD files, written by the demo builder before this test's kernel starts.
class DemoHUDDrawingTest : public HUDDrawingTest {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(DemoTools::DemoSceneFiles(m_files, error)) << error;
        HUDDrawingTest::SetUp();
    }
    std::vector<std::pair<std::string, std::vector<uint8_t>>> m_files;
};

}  // namespace

TEST_F(DemoHUDDrawingTest, TheDemoHUDShowsItsTitleAndButtonOverTheDemoScene) {
    for (const auto& file : m_files) Write(file.first, file.second);
    auto* hud = static_cast<HUDTemplate*>(Keep(mFactory->GetResource(Resource::kHUDTemplate, String("DemoHUD"))));
    ASSERT_NE(hud, nullptr);
    ASSERT_TRUE(m_tree->CreateTemplateInstance(hud, "demo"));
    ASSERT_TRUE(FinishPending());
    m_scene = Kernel::GetInstance()->GetSceneFactory()->GetScene(ConstString("DemoScene"));
    ASSERT_TRUE(m_scene && m_scene->Load());
    DrawHUD(m_scene);
    const std::vector<uint8_t> frame = ReadFrame();
    // The title's white letters in its band at the top (y 0.72 to 0.88: rows 413 to 451).
    int letters = 0;
    for (int y = 413; y <= 451; ++y)
        for (int x = 0; x < kWidth; ++x) letters += White(frame, x, y);
    EXPECT_GT(letters, 200);
    // The button (rows 41 to 79, columns 176 to 304) in its colour 0x20407F, shown doubled, beside its label.
    EXPECT_TRUE(Is(ReadPixel(179, 60), 0x40, 0x80, 0xFE, 2));
    // The scene's background around them.
    EXPECT_TRUE(Is(ReadPixel(2, kHeight - 3), 0x20, 0x30, 0x48, 1));
}
