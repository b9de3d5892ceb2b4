// Reflections through the render-map copy fall-back on the headless GL device: the mirrored scene read back
// from the reflector's render map, the viewport and aspect-ratio scales of a map smaller than the view, and
// a camera behind the mirror drawing no pass.

#include <cstring>
#include <vector>

#include "SceneDrawingFixture.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectReflectorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDeviceContext.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "support/GLTextureReadback.h"

using namespace TextureTesting;
using namespace RenderingTesting;

namespace {

class RendererReflectionTest : public SceneDrawingFixture {
protected:
    void SetUp() override {
        SceneDrawingFixture::SetUp();
        if (HasFatalFailure()) return;
        // The camera at the origin looks along +Z, at the mirror; the boxes stand behind it.
        m_caps = mDevice->GetCaps();
        m_kind = mDevice->Kind;
        m_driverKind = GFXDeviceContext::DriverKind;
        MakeScene("Mirror", 0x336699FFu, Vector3(0, 0, 0));
        if (HasFatalFailure()) return;
        m_camera->GetTransform().SetRotation(Quaternion(0.0f, 1.0f, 0.0f, 0.0f), kGlobalSpace);
        m_camera->Update(true);
        m_mirror = Add(Object::kTypeReflector, Vector3(0, 0, 10));
        Transform& t = m_mirror->GetTransform();
        t.scale = Vector3(20.0f, 20.0f, 20.0f);
        t.flags |= Transform::kDirty | Transform::kHasScale;
        m_mirror->Update(true);
        m_mirror->UpdateBoundingVolumes();
        m_map = static_cast<GFXRenderMap*>(mFactory->CreateTemporaryResource(Resource::kRenderMap));
        ASSERT_NE(m_map, nullptr);
        Block()->SetReflectionRenderMap(m_map);
        Block()->reflectionClearColour = 0x000000FFu;
        Box(Vector3(3, 0, -5), 0xFF0000FFu);
        Box(Vector3(-3, 0, -5), 0x00FF00FFu);
    }
    void TearDown() override {
        if (mDevice && m_kind) {
            mDevice->PrimitivesObserver = nullptr;
            mDevice->DeviceCaps = m_caps;
            mDevice->Kind = m_kind;
        }
        GFXTexture::SetDepthTextureMaker(nullptr);
        if (m_driverKind) GFXDeviceContext::DriverKind = m_driverKind;
        if (m_map) m_map->Release();
        SceneDrawingFixture::TearDown();
    }
    ObjectReflectorAttributes* Block() {
        return static_cast<ObjectReflectorAttributes*>(m_mirror->GetAttributes(Object::kTypeReflector));
    }
    void Box(const Vector3& at, GFXColor colour) {
        Shape(SceneDrawingFixture::Box(Vector3(2, 2, 2)), Material(colour), at);
    }
    TestSupport::Pixel MapPixel(const std::vector<uint8_t>& pixels, int x, int y) {
        const size_t i = (static_cast<size_t>(y) * 256 + x) * 4;
        return TestSupport::Pixel{pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
    }

    // Counts of the map's pixels of each box colour, by half of the map (x below 128 or not).
    struct Counts {
        int red[2] = {}, green[2] = {}, blue[2] = {}, yellow = 0, magenta = 0;
    };
    Counts CountColours(GFXRenderMap* map) {
        Counts counts;
        EXPECT_NE(map->GetTexture(), nullptr);
        if (!map->GetTexture()) return counts;
        const std::vector<uint8_t> pixels = TestSupport::ReadTexturePixels(map->GetTexture()->DeviceTexture, 256, 256);
        EXPECT_EQ(pixels.size(), 256u * 256u * 4u);
        if (pixels.size() != 256u * 256u * 4u) return counts;
        for (int y = 0; y < 256; ++y) {
            for (int x = 0; x < 256; ++x) {
                const TestSupport::Pixel p = MapPixel(pixels, x, y);
                const bool r = p.r > 200, g = p.g > 200, b = p.b > 200, r0 = p.r < 50, g0 = p.g < 50, b0 = p.b < 50;
                const int half = x < 128 ? 0 : 1;
                counts.red[half] += r && g0 && b0;
                counts.green[half] += r0 && g && b0;
                counts.blue[half] += r0 && g0 && b;
                counts.yellow += r && g && b0;
                counts.magenta += r && g0 && b;
            }
        }
        return counts;
    }

    Object* m_mirror = nullptr;
    GFXRenderMap* m_map = nullptr;
    // What the tests change on the device, given back at the end.
    GFXDevice::Caps m_caps = {};
    uint32_t m_kind = 0;
    uint32_t m_driverKind = 0;
};

// The fog start as each device draw finds it.
std::vector<float> g_fogStarts;
void RecordFogStart(const GFXDevice& device, void*) { g_fogStarts.push_back(device.FogStart); }

// The offscreen-pass flag as each device draw finds it.
std::vector<uint8_t> g_flips;
void RecordFlip(const GFXDevice& device, void*) { g_flips.push_back(device.VerticalFlip); }

TEST_F(RendererReflectionTest, TheRenderMapReceivesTheMirroredScene) {
    // The reflectors are found with the camera's frustum of the frame before.
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    EXPECT_EQ(m_renderer->GetReflectionManager().GetReflectors().GetCount(), 0u);
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    ASSERT_EQ(m_renderer->GetReflectionManager().GetReflectors().GetCount(), 1u);
    GFXTexture* texture = m_map->GetTexture();
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(texture->Width, 256);
    ASSERT_EQ(texture->Height, 256);
    // A 256 x 256 map on a 320 x 480 view without rendering into textures.
    EXPECT_FLOAT_EQ(m_renderer->GetReflectionManager().GetLastViewportScale(0), 0.8f);
    EXPECT_NEAR(m_renderer->GetReflectionManager().GetLastViewportScale(1), 0.5333333f, 1e-6);
    EXPECT_FLOAT_EQ(m_renderer->GetReflectionManager().GetLastAspectRatioScale(), 1.5f);
    const std::vector<uint8_t> pixels = TestSupport::ReadTexturePixels(texture->DeviceTexture, 256, 256);
    ASSERT_EQ(pixels.size(), 256u * 256u * 4u);
    // The box on the camera's left (world +X) stays on the left in the mirror, the other on the right; the
    // corners hold the reflection's clear colour.
    int redLeft = 0, greenRight = 0, redRight = 0, greenLeft = 0;
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            const TestSupport::Pixel p = MapPixel(pixels, x, y);
            const bool red = p.r > 200 && p.g < 50, green = p.g > 200 && p.r < 50;
            (x < 128 ? redLeft : redRight) += red;
            (x < 128 ? greenLeft : greenRight) += green;
        }
    }
    EXPECT_GT(redLeft, 100);
    EXPECT_GT(greenRight, 100);
    EXPECT_EQ(redRight, 0);
    EXPECT_EQ(greenLeft, 0);
    EXPECT_TRUE(Near(MapPixel(pixels, 2, 2), 0, 0, 0, 1));
    // The main frame drew over the corner the pass used: the camera looks at an empty view.
    EXPECT_TRUE(Near(ReadPixel(10, 10), 0x33, 0x66, 0x99, 1));
    // Viewport scales are restored after the pass.
    EXPECT_FLOAT_EQ(mDevice->DefaultRenderTarget->Viewport[2], 1.0f);
    EXPECT_FLOAT_EQ(mDevice->DefaultRenderTarget->Viewport[3], 1.0f);
}

TEST_F(RendererReflectionTest, ACameraOnTheMirrorsPlaneDrawsNoPass) {
    m_camera->GetTransform().SetTranslation(Vector3(0, 0, 10), kGlobalSpace);
    m_camera->Update(true);
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    EXPECT_FLOAT_EQ(m_renderer->GetReflectionManager().GetLastAspectRatioScale(), 1.0f);  // no pass ran
}

TEST_F(RendererReflectionTest, AMapWithADepthTextureOnADeviceThatRendersIntoTexturesTakesItsDesiredSize) {
    m_map->SetDesiredWidth(512);
    m_map->SetDesiredHeight(512);
    mDevice->DeviceCaps.DepthTextureSupport = 1;
    mDevice->DeviceCaps.RenderToTextureSupport = 1;
    GFXTexture::SetDepthTextureMaker(ColourDepthStandIn);
    // The reflectors are found with the frustum of the frame before; the first pass gives the map its depth.
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    ASSERT_NE(m_map->GetDepthTexture(), nullptr);
    EXPECT_EQ(m_map->GetTexture()->Width, 256);
    // Now the map is sized for drawing into it; the driver still refuses, so the frame buffer is drawn at
    // the target's whole size (the scales clamp at 1) and copied.
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    EXPECT_EQ(m_map->GetTexture()->Width, 512);
    EXPECT_EQ(m_map->GetDepthTexture()->Width, 512);
    EXPECT_FLOAT_EQ(m_renderer->GetReflectionManager().GetLastViewportScale(0), 1.0f);
    EXPECT_FLOAT_EQ(m_renderer->GetReflectionManager().GetLastViewportScale(1), 1.0f);
    EXPECT_FLOAT_EQ(m_renderer->GetReflectionManager().GetLastAspectRatioScale(), 1.5f);
    const std::vector<uint8_t> pixels = TestSupport::ReadTexturePixels(m_map->GetTexture()->DeviceTexture, 512, 512);
    ASSERT_EQ(pixels.size(), 512u * 512u * 4u);
    int red = 0;
    for (size_t i = 0; i < pixels.size(); i += 4) red += pixels[i] > 200 && pixels[i + 1] < 50;
    EXPECT_GT(red, 100) << "the mirrored box reached the map";
}

TEST_F(RendererReflectionTest, AFrameTheDriverDoesNotBeginDrawsNoPass) {
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    ASSERT_EQ(m_renderer->GetReflectionManager().GetReflectors().GetCount(), 1u);
    // A driver whose scene does not begin: neither the reflection nor the main view draws anything.
    GFXDeviceContext::DriverKind = 0;
    const uint32_t before = mDevice->DrawPrimitivesCalls;
    EXPECT_TRUE(m_renderer->Draw(m_scene, true));
    EXPECT_EQ(mDevice->DrawPrimitivesCalls, before);
    EXPECT_FLOAT_EQ(mDevice->DefaultRenderTarget->Viewport[2], 1.0f);
    EXPECT_FLOAT_EQ(mDevice->DefaultRenderTarget->Viewport[3], 1.0f);
    GFXDeviceContext::DriverKind = m_driverKind;
    EXPECT_TRUE(m_renderer->Draw(m_scene, true));
    EXPECT_GT(mDevice->DrawPrimitivesCalls, before);
}

TEST_F(RendererReflectionTest, PassesIntoRenderMapsDrawUpsideDownForTheDriverKindsThatNeedIt) {
    // Beside the mirror, a camera that renders the boxes into a map of its own.
    auto* cameraMap = static_cast<GFXRenderMap*>(Keep(mFactory->CreateTemporaryResource(Resource::kRenderMap)));
    ASSERT_NE(cameraMap, nullptr);
    Object* mapCamera = Add(Object::kTypeCamera, Vector3(0, 0, -20));
    mapCamera->GetTransform().SetRotation(Quaternion(0.0f, 1.0f, 0.0f, 0.0f), kGlobalSpace);  // looking at +Z
    mapCamera->Update(true);
    static_cast<ObjectCameraAttributes*>(mapCamera->GetAttributes(Object::kTypeCamera))->SetRenderMap(cameraMap);
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));  // the reflectors are found from the second frame on
    mDevice->PrimitivesObserver = RecordFlip;
    // The main view looks at the empty mirror: every draw belongs to a pass into a render map.
    for (uint32_t kind : {2u, 4u, 5u, 3u}) {
        mDevice->Kind = kind;
        g_flips.clear();
        ASSERT_TRUE(m_renderer->Draw(m_scene, true));
        ASSERT_GE(g_flips.size(), 4u) << kind;  // two boxes in each pass
        const uint8_t expected = kind == 4 || kind == 5 ? 1 : 0;
        for (uint8_t flip : g_flips) EXPECT_EQ(flip, expected) << kind;
        EXPECT_EQ(mDevice->VerticalFlip, 0) << kind;
    }
}

}  // namespace

TEST_F(RendererReflectionTest, ThePassCameraTakesTheFieldOfViewButKeepsItsOwnNearDistance) {
    auto* lens = static_cast<ObjectCameraAttributes*>(m_camera->GetAttributes(Object::kTypeCamera));
    ASSERT_NE(lens, nullptr);
    lens->minViewDistance = 4.0f;
    lens->fieldOfView = 0.5f;
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));  // the reflectors are found from the second frame on
    mDevice->PrimitivesObserver = RecordFogStart;
    g_fogStarts.clear();
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    mDevice->PrimitivesObserver = nullptr;
    auto* pass = static_cast<ObjectCameraAttributes*>(
        m_renderer->GetReflectionManager().GetCamera()->GetAttributes(Object::kTypeCamera));
    ASSERT_NE(pass, nullptr);
    EXPECT_FLOAT_EQ(pass->fieldOfView, 0.5f);
    EXPECT_FLOAT_EQ(pass->minViewDistance, 0.1f);
    EXPECT_FLOAT_EQ(pass->maxViewDistance, Block()->reflectionViewDistance);
    // The main view looks at the empty mirror: every draw is the pass's, and its fog starts at the pass
    // camera's own near distance.
    ASSERT_GE(g_fogStarts.size(), 2u);
    for (float start : g_fogStarts) EXPECT_FLOAT_EQ(start, 0.1f);
    const Counts counts = CountColours(m_map);
    EXPECT_GT(counts.red[0], 100);
    EXPECT_GT(counts.green[1], 100);
}

TEST_F(RendererReflectionTest, AReflectorWithOnlyARefractionMapShowsWhatLiesBehindIt) {
    Block()->SetReflectionRenderMap(nullptr);
    Block()->SetRefractionRenderMap(m_map);
    Block()->refractionClearColour = 0x202020FFu;
    // Behind the mirror, seen through it; before it, clipped away; and one box that refractions leave out.
    Box(Vector3(3, 0, 20), 0x0000FFFFu);
    Box(Vector3(0, 0, 5), 0xFFFF00FFu);
    Object* hidden = Shape(SceneDrawingFixture::Box(Vector3(2, 2, 2)), Material(0xFF00FFFFu), Vector3(-3, 0, 20));
    hidden->SetFlags(Object::kFlagHiddenFromRefractions, true);
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));  // the reflectors are found from the second frame on
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    ASSERT_EQ(m_renderer->GetReflectionManager().GetReflectors().GetCount(), 1u);
    const Counts counts = CountColours(m_map);
    // The camera itself, not its mirror image, looks through the plane: the box at world +X is on its left.
    EXPECT_GT(counts.blue[0], 100);
    EXPECT_EQ(counts.blue[1], 0);
    EXPECT_EQ(counts.yellow, 0) << "the clip plane is the mirror's, reversed";
    EXPECT_EQ(counts.magenta, 0) << "an object hidden from refractions";
    EXPECT_EQ(counts.red[0] + counts.red[1] + counts.green[0] + counts.green[1], 0) << "no mirror image";
    const std::vector<uint8_t> pixels = TestSupport::ReadTexturePixels(m_map->GetTexture()->DeviceTexture, 256, 256);
    ASSERT_EQ(pixels.size(), 256u * 256u * 4u);
    EXPECT_TRUE(Near(MapPixel(pixels, 2, 2), 0x20, 0x20, 0x20, 2));  // the refraction's own background
    // The main view shows the box before the mirror and the box hidden only from refractions.
    EXPECT_FLOAT_EQ(mDevice->DefaultRenderTarget->Viewport[2], 1.0f);
    EXPECT_TRUE(Near(ReadPixel(kWidth / 2, kHeight / 2), 0xFF, 0xFF, 0x00));
}

TEST_F(RendererReflectionTest, AReflectorWithBothMapsFillsEachWithItsOwnView) {
    auto* refraction = static_cast<GFXRenderMap*>(Keep(mFactory->CreateTemporaryResource(Resource::kRenderMap)));
    ASSERT_NE(refraction, nullptr);
    Block()->SetRefractionRenderMap(refraction);
    Box(Vector3(3, 0, 20), 0x0000FFFFu);
    Object* unreflected = Shape(SceneDrawingFixture::Box(Vector3(2, 2, 2)), Material(0xFF00FFFFu), Vector3(-3, 0, 20));
    unreflected->SetFlags(Object::kFlagHiddenFromReflections, true);
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    const Counts mirrored = CountColours(m_map), seen = CountColours(refraction);
    // The mirror shows the boxes before it, the refraction those behind it.
    EXPECT_GT(mirrored.red[0], 100);
    EXPECT_GT(mirrored.green[1], 100);
    EXPECT_EQ(mirrored.blue[0] + mirrored.blue[1] + mirrored.magenta, 0);
    EXPECT_GT(seen.blue[0], 100);
    EXPECT_GT(seen.magenta, 100) << "hidden from reflections only";
    EXPECT_EQ(seen.red[0] + seen.red[1] + seen.green[0] + seen.green[1], 0);
}
