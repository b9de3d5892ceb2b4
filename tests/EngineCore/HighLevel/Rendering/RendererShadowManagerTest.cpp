// The renderer's shadow manager: split distances, the targets made with each capability (fake ones where
// the real OpenGL ES device has none) and what the real device does: nothing created, nothing drawn.

#include <cmath>

#include "SceneDrawingFixture.h"
#include "../Terrain/TerrainTesting.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Rendering/RendererShadowManager.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXPBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "support/LogCapture.h"

using namespace TextureTesting;
using namespace RenderingTesting;
using TestSupport::LogCapture;

namespace {

size_t CountCategory(const LogCapture& log, const std::string& text, int category) {
    size_t n = 0;
    for (const LogCapture::Line& line : log.Lines()) n += line.level == 'M' && line.text == text && line.category == category;
    return n;
}

bool AnyDepthTexture(GFXTexture&, uint16_t) { return true; }
// Stands for a depth texture: a colour image the frame can be copied into.
bool ColourImage(GFXTexture& texture, uint16_t size) { return ColourDepthStandIn(texture, size, size, 0); }
bool AnyPBuffer(uint16_t, GFXPBuffer*& out) {
    out = new GFXPBuffer();
    return out != nullptr;
}

class RendererShadowManagerTest : public SceneDrawingFixture {
protected:
    void SetUp() override {
        SceneDrawingFixture::SetUp();
        if (HasFatalFailure()) return;
        m_renderer = Kernel::GetInstance()->GetMainRenderer();
        ASSERT_NE(m_renderer, nullptr);
        m_saved = mDevice->DeviceCaps;
    }
    void TearDown() override {
        RendererShadowManager::SetTargetMakers(nullptr, nullptr);
        GFXTexture::SetDepthTextureMaker(nullptr);
        if (mDevice) mDevice->DeviceCaps = m_saved;
        SceneDrawingFixture::TearDown();
    }
    GFXDevice::Caps m_saved{};
};

TEST(RendererShadowSplits, SplitDistancesAreHalfUniformHalfLogarithmic) {
    float d[4];
    RendererShadowManager::ComputeSplitDistances(4, 1.0f, 101.0f, d);
    EXPECT_NEAR(d[0], 12.5 + 0.5 * std::pow(101.0, 0.25), 1e-3);
    EXPECT_NEAR(d[0], 14.085f, 1e-3);
    EXPECT_NEAR(d[1], 30.025f, 1e-3);
    EXPECT_NEAR(d[2], 53.43f, 1e-2);
    EXPECT_EQ(d[3], 100.5f);
    // Without a near distance the logarithmic half is 0; every split reaches at least k units.
    RendererShadowManager::ComputeSplitDistances(4, 0.0f, 100.0f, d);
    EXPECT_FLOAT_EQ(d[0], 12.5f);
    EXPECT_FLOAT_EQ(d[3], 50.0f);
    RendererShadowManager::ComputeSplitDistances(2, 0.0f, 2.0f, d);
    EXPECT_FLOAT_EQ(d[0], 1.0f);
    EXPECT_FLOAT_EQ(d[1], 2.0f);
    float untouched[4] = {7, 7, 7, 7};
    RendererShadowManager::ComputeSplitDistances(0, 1.0f, 10.0f, untouched);
    EXPECT_EQ(untouched[0], 7.0f);
}

TEST_F(RendererShadowManagerTest, OnTheRealDeviceNothingIsCreatedOrDrawn) {
    LogCapture log;
    RendererShadowManager shadows;
    shadows.Init(m_renderer);
    for (uint32_t s = 0; s < 4; ++s) EXPECT_FALSE(shadows.GetLightRecord().HasTarget(s));
    EXPECT_NE(shadows.GetCasterMaterial(), nullptr);
    EXPECT_EQ(shadows.GetCasterMaterial()->Emissive.Value, 0x000000FFu);
    EXPECT_EQ(shadows.GetSoftImage(0), nullptr);
    EXPECT_TRUE(shadows.AreSoftShadowsEnabled());
    EXPECT_FALSE(shadows.RenderShadowMaps(nullptr));
    EXPECT_FALSE(shadows.RenderShadowReceivers(nullptr));
    shadows.SetShadowMapSize(4096);
    EXPECT_EQ(shadows.GetShadowMapSize(), 1024u);
    for (const LogCapture::Line& line : log.Lines()) EXPECT_EQ(line.text.rfind("Created", 0), std::string::npos) << line.text;
}

TEST_F(RendererShadowManagerTest, WithDepthTexturesFourSplitsAreCreated) {
    mDevice->DeviceCaps.DynamicShadowsSupport = 1;
    mDevice->DeviceCaps.DepthTextureSupport = 1;
    RendererShadowManager::SetTargetMakers(AnyDepthTexture, nullptr);
    LogCapture log;
    RendererShadowManager shadows;
    shadows.Init(m_renderer);
    EXPECT_EQ(CountCategory(log, "Created Depth Shadow Texture : 512x512", 2), 4u);
    for (uint32_t s = 0; s < 4; ++s) EXPECT_NE(shadows.GetLightRecord().depthTextures[s], nullptr);
    log.Clear();
    shadows.SetShadowMapSize(4096);
    EXPECT_EQ(shadows.GetShadowMapSize(), 1024u);
    EXPECT_EQ(CountCategory(log, "Created Depth Shadow Texture : 1024x1024", 2), 4u);
    log.Clear();
    shadows.SetShadowMapSize(1024);  // unchanged: nothing made again
    EXPECT_TRUE(log.Lines().empty());
    // The device's own depth textures fail on this driver: the first failure releases every split.
    RendererShadowManager::SetTargetMakers(nullptr, nullptr);
    shadows.SetShadowMapSize(256);
    for (uint32_t s = 0; s < 4; ++s) EXPECT_FALSE(shadows.GetLightRecord().HasTarget(s));
    EXPECT_FALSE(shadows.RenderShadowReceivers(nullptr));
}

TEST_F(RendererShadowManagerTest, WithOnlyPBuffersFourColourPBuffersOf512AreCreated) {
    mDevice->DeviceCaps.PBufferSupport = 1;
    RendererShadowManager::SetTargetMakers(nullptr, AnyPBuffer);
    LogCapture log;
    RendererShadowManager shadows;
    shadows.Init(m_renderer);
    shadows.SetShadowMapSize(1024);
    EXPECT_EQ(CountCategory(log, "Created Color Shadow PBuffer : 512x512", 2), 8u);
    EXPECT_EQ(shadows.GetShadowMapSize(), 512u);  // whatever was asked
    for (uint32_t s = 0; s < 4; ++s) EXPECT_NE(shadows.GetLightRecord().pbuffers[s], nullptr);
    // With a target, a pass without casters, receivers or lights draws nothing and succeeds.
    EXPECT_TRUE(shadows.RenderShadowReceivers(nullptr));
    // This platform's own pbuffers cannot be made: the reason is logged and no split keeps a target.
    RendererShadowManager::SetTargetMakers(nullptr, nullptr);
    RendererShadowManager other;
    log.Clear();
    other.Init(m_renderer);
    EXPECT_EQ(log.Count('E', "Could not create pbuffer."), 1u);
    EXPECT_FALSE(other.GetLightRecord().HasTarget(0));
}

TEST(RendererShadowSplits, WithoutRenderToTextureASplitUsesTheCornerOfTheTarget) {
    float v[4];
    RendererShadowManager::ComputeShadowViewport(256, 320, 480, v);
    EXPECT_FLOAT_EQ(v[0], 0.0f);
    EXPECT_FLOAT_EQ(v[1], 0.0f);
    EXPECT_FLOAT_EQ(v[2], 0.8f);
    EXPECT_NEAR(v[3], 0.5333f, 1e-4);
    RendererShadowManager::ComputeShadowViewport(512, 320, 480, v);
    EXPECT_FLOAT_EQ(v[2], 1.0f);
    EXPECT_FLOAT_EQ(v[3], 1.0f);
}

// The terrain's drawn nodes join the lists when its flags ask: every node chosen for the camera casts, the
// ones in view receive.
TEST_F(RendererShadowManagerTest, TheTerrainsNodesCastAndReceiveAsItsFlagsAsk) {
    MakeScene("GroundShadows", 0x336699FFu, Vector3(100, 10, 140));
    ASSERT_FALSE(HasFatalFailure());
    m_camera->GetTransform().LookAt(Vector3(128, 0, 60), Vector3(0, 1, 0), 1.0f);
    Terrain& terrain = *m_scene->CreateTerrain();
    TerrainTesting::MakeGrid(terrain, 4, 4, 32.0f, 5, TerrainTesting::Flat(0.0f));
    RendererShadowManager& shadows = m_renderer->GetShadowManager();
    struct Case {
        uint32_t flags;
        bool receive, cast;
    };
    const Case cases[] = {{0, false, false},
                          {Terrain::kFlagReceivesShadows, true, false},
                          {Terrain::kFlagCastsShadows, false, true},
                          {Terrain::kFlagReceivesShadows | Terrain::kFlagCastsShadows, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        terrain.Flags = c.flags;
        ASSERT_TRUE(DrawFrame());
        std::vector<Object*> chosen, inView;
        const TerrainChunkTree& tree = terrain.ChunkTree;
        for (uint32_t i = 0; i < tree.VisibleNodes.GetCount(); ++i) {
            Object* o = tree.GetNode(tree.VisibleNodes[i].Node)->Object;
            chosen.push_back(o);
            if (m_renderer->IsObjectInFrustum(o)) inView.push_back(o);
        }
        // The view takes in part of the ground only.
        ASSERT_FALSE(inView.empty());
        ASSERT_LT(inView.size(), chosen.size());
        const auto listed = [](Array<Object*, 0>& list) {
            return std::vector<Object*>(list.GetData(), list.GetData() + list.GetCount());
        };
        EXPECT_EQ(listed(shadows.GetReceivers()), c.receive ? inView : std::vector<Object*>());
        EXPECT_EQ(listed(shadows.GetCasters()), c.cast ? chosen : std::vector<Object*>());
    }
}

// A scene with a camera looking along -Z, a caster box over a receiver slab and a shadow-casting light.
class ShadowSceneTest : public RendererShadowManagerTest {
protected:
    void SetUp() override {
        RendererShadowManagerTest::SetUp();
        if (HasFatalFailure()) return;
        MakeScene("Shadows", 0x8C80A0FFu, Vector3(0, 2, 0));
        if (HasFatalFailure()) return;
        m_receiver = Shape(Vector3(0, -1, -12), Vector3(20, 0.5f, 20), GFXMaterial::kFlagReceiveShadows);
        m_caster = Shape(Vector3(0, 1, -12), Vector3(2, 2, 2), GFXMaterial::kFlagCastShadows);
        m_light = Add(Object::kTypeLight, Vector3(0, 10, -12));
        auto* light = static_cast<ObjectLightAttributes*>(m_light->GetAttributes(Object::kTypeLight));
        light->kind = ObjectLightAttributes::kKindDirectional;
        light->flags = ObjectLightAttributes::kFlagDynamic | ObjectLightAttributes::kFlagActive | 0x2u;
        light->colour = 0xFFFFFFFFu;
        // Its -Z axis points down.
        m_light->GetTransform().SetRotation(Quaternion(-0.70710678f, 0.0f, 0.0f, 0.70710678f), kGlobalSpace);
        m_light->Update(true);
    }
    void TearDown() override {
        if (m_renderer) {
            RendererShadowManager::SetTargetMakers(nullptr, nullptr);
            if (mDevice) mDevice->DeviceCaps = m_saved;
            m_renderer->GetShadowManager().SetShadowMapSize(512);  // the real device: no targets again
        }
        RendererShadowManagerTest::TearDown();
    }
    // A grey box of the given material flags (the material's default ambient).
    Object* Shape(const Vector3& at, const Vector3& size, uint32_t flags) {
        return SceneDrawingFixture::Shape(Box(size), Material(0x808080FFu, 0x3F3F3FFFu, flags), at);
    }
    // Capabilities and targets of a device with depth textures.
    void UseFakeDepthTextures() {
        mDevice->DeviceCaps.DynamicShadowsSupport = 1;
        mDevice->DeviceCaps.DepthTextureSupport = 1;
        RendererShadowManager::SetTargetMakers(ColourImage, nullptr);
        m_renderer->GetShadowManager().SetShadowMapSize(256);
    }
    Object* m_caster = nullptr;
    Object* m_receiver = nullptr;
    Object* m_light = nullptr;
};

TEST_F(ShadowSceneTest, TheRendererHandsItsCastersReceiversAndLightToTheManager) {
    RendererShadowManager& shadows = m_renderer->GetShadowManager();
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    ASSERT_EQ(shadows.GetCasters().GetCount(), 1u);
    EXPECT_EQ(shadows.GetCasters()[0], m_caster);
    ASSERT_EQ(shadows.GetReceivers().GetCount(), 1u);
    EXPECT_EQ(shadows.GetReceivers()[0], m_receiver);
    ASSERT_EQ(shadows.GetLights().GetCount(), 1u);
    EXPECT_EQ(shadows.GetLights()[0], m_light);
    // The real device has no shadow targets: no split is rendered and the receiver pass refuses.
    EXPECT_EQ(shadows.GetLightRecord().splitsRendered, 0u);
    EXPECT_FALSE(shadows.RenderShadowReceivers(m_camera));
}

TEST_F(ShadowSceneTest, WithShadowTargetsADirectionalLightRendersFourSplits) {
    UseFakeDepthTextures();
    RendererShadowManager& shadows = m_renderer->GetShadowManager();
    ASSERT_NE(shadows.GetLightRecord().depthTextures[3], nullptr);
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    const RendererShadowManager::LightRecord& r = shadows.GetLightRecord();
    EXPECT_EQ(r.splitsRendered, 4u);
    // The receivers' depth range: from the near plane to the slab's far corners, within the camera's far.
    EXPECT_GT(r.shadowFar, 12.0f);
    EXPECT_LT(r.shadowFar, 1000.0f);
    float expected[4];
    RendererShadowManager::ComputeSplitDistances(4, r.shadowNear, r.shadowFar, expected);
    for (uint32_t s = 0; s < 4; ++s) {
        EXPECT_FLOAT_EQ(r.splitFar[s], expected[s]) << s;
        // A split that reaches the caster (12 units away) maps its centre into the unit square.
        const Vector3 uv = r.textureMatrices[s].TransformPoint(Vector3(0, 1, -12));
        if (r.splitFar[s] > 13.0f) {
            EXPECT_GE(uv.x, 0.0f) << s;
            EXPECT_LE(uv.x, 1.0f) << s;
            EXPECT_GE(uv.y, 0.0f) << s;
            EXPECT_LE(uv.y, 1.0f) << s;
        }
    }
    // The casters are drawn into the splits whose light frustum holds them.
    const uint32_t before = mDevice->DrawPrimitivesCalls;
    EXPECT_TRUE(shadows.RenderShadowMaps(m_camera));
    const uint32_t drawn = mDevice->DrawPrimitivesCalls - before;
    EXPECT_GE(drawn, 1u);
    EXPECT_LE(drawn, 4u);
    // The receiver pass draws and leaves no shadow input bound.
    EXPECT_TRUE(shadows.RenderShadowReceivers(m_camera));
    for (uint32_t s = 0; s < 4; ++s) {
        EXPECT_EQ(mDevice->ShadowSplitMapA[s], nullptr);
        EXPECT_EQ(mDevice->ShadowSplitMapB[s], nullptr);
    }
    // Soft shadows could not fit images (no 24-bit depth images here): they are switched off.
    EXPECT_FALSE(shadows.AreSoftShadowsEnabled());
}

TEST_F(ShadowSceneTest, SoftShadowImagesTakeEachSideOfTheScreenOnceNotAtEveryReceiverPass) {
    UseFakeDepthTextures();
    GFXTexture::SetDepthTextureMaker(ColourDepthStandIn);  // the soft images' depth image
    RendererShadowManager& shadows = m_renderer->GetShadowManager();
    shadows.SetSoftShadowsEnabled(false);
    shadows.SetSoftShadowsEnabled(true);
    ASSERT_NE(shadows.GetSoftImage(2), nullptr);
    EXPECT_EQ(shadows.GetSoftImage(0)->Width, 64);
    // A 1024 x 768 window: 1024 x 512 images, made at the first receiver pass only.
    GFXDeviceContext* window = mDevice->DefaultRenderTarget->Context;
    ASSERT_NE(window, nullptr);
    const uint16_t width = window->Width, height = window->Height;
    window->Width = 1024;
    window->Height = 768;
    LogCapture log;
    for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    window->Width = width;
    window->Height = height;
    EXPECT_EQ(CountCategory(log, "Created Soft Shadow Textures : 1024x512", 2), 1u);
    size_t created = 0;
    for (const LogCapture::Line& line : log.Lines()) created += line.text.rfind("Created Soft Shadow", 0) == 0;
    EXPECT_EQ(created, 1u);
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_NE(shadows.GetSoftImage(i), nullptr) << i;
        EXPECT_EQ(shadows.GetSoftImage(i)->Width, 1024) << i;
        EXPECT_EQ(shadows.GetSoftImage(i)->Height, 512) << i;
    }
    EXPECT_TRUE(shadows.AreSoftShadowsEnabled());
}

TEST_F(ShadowSceneTest, APBufferSplitIsDrawnBetweenBeginAndEndOfPBufferRendering) {
    mDevice->DeviceCaps.PBufferSupport = 1;
    RendererShadowManager::SetTargetMakers(nullptr, AnyPBuffer);
    RendererShadowManager& shadows = m_renderer->GetShadowManager();
    shadows.SetShadowMapSize(256);  // remade as pbuffers, which are always 512
    ASSERT_NE(shadows.GetLightRecord().pbuffers[3], nullptr);
    const uint32_t begun = mDevice->PBufferRenderingCalls[0], ended = mDevice->PBufferRenderingCalls[1];
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    EXPECT_EQ(shadows.GetLightRecord().splitsRendered, 4u);
    EXPECT_EQ(mDevice->PBufferRenderingCalls[0] - begun, 4u);
    EXPECT_EQ(mDevice->PBufferRenderingCalls[1] - ended, 4u);
    // A point light renders one split: one bracket more.
    auto* light = static_cast<ObjectLightAttributes*>(m_light->GetAttributes(Object::kTypeLight));
    light->kind = ObjectLightAttributes::kKindPoint;
    m_light->GetTransform().SetTranslation(Vector3(0, 1, -6), kGlobalSpace);
    m_light->Update(true);
    EXPECT_TRUE(shadows.RenderShadowMaps(m_camera));
    EXPECT_EQ(mDevice->PBufferRenderingCalls[0] - begun, 5u);
    EXPECT_EQ(mDevice->PBufferRenderingCalls[1] - ended, 5u);
    // Depth-texture splits never open a pbuffer.
    mDevice->DeviceCaps = m_saved;
    UseFakeDepthTextures();
    light->kind = ObjectLightAttributes::kKindDirectional;
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    EXPECT_EQ(mDevice->PBufferRenderingCalls[0] - begun, 5u);
    EXPECT_EQ(mDevice->PBufferRenderingCalls[1] - ended, 5u);
}

TEST_F(ShadowSceneTest, APointLightRendersOneSplitAndNothingWithoutReceiversOrCasters) {
    UseFakeDepthTextures();
    auto* light = static_cast<ObjectLightAttributes*>(m_light->GetAttributes(Object::kTypeLight));
    light->kind = ObjectLightAttributes::kKindPoint;
    m_light->GetTransform().SetTranslation(Vector3(0, 1, -6), kGlobalSpace);  // a point light must be in view
    m_light->Update(true);
    RendererShadowManager& shadows = m_renderer->GetShadowManager();
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    EXPECT_EQ(shadows.GetLightRecord().splitsRendered, 1u);
    // A caster too small on screen is dropped, and with no caster left the pass draws nothing.
    shadows.SetDistances(1000.0f, 700.0f, 0.99f);
    const uint32_t before = mDevice->DrawPrimitivesCalls;
    EXPECT_FALSE(shadows.RenderShadowMaps(m_camera));
    EXPECT_EQ(shadows.GetCasters().GetCount(), 0u);
    EXPECT_EQ(mDevice->DrawPrimitivesCalls, before);
    // Without a light the receiver pass succeeds without drawing.
    shadows.GetLights().RemoveAll(false);
    EXPECT_TRUE(shadows.RenderShadowReceivers(m_camera));
    EXPECT_EQ(mDevice->DrawPrimitivesCalls, before);
}

TEST(RendererEditionStubs, BothDrawNothingAndAnswerFalse) {
    const Vector3 points[2];
    EXPECT_FALSE(Renderer::EditionDrawStubA(nullptr, 1.0f, 2.0f, true));
    EXPECT_FALSE(Renderer::EditionDrawStubB(nullptr, points, 2, 12));
}

}  // namespace
