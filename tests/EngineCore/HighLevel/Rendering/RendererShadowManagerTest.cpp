// The renderer's shadow manager: split distances, the targets made with each capability (fake ones where
// the real OpenGL ES device has none) and what the real device does: nothing created, nothing drawn.

#include <cmath>

#include "../../LowLevel/Graphics/TextureTesting.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Rendering/RendererShadowManager.h"
#include "EngineCore/LowLevel/Graphics/GFXPBuffer.h"
#include "support/LogCapture.h"

using namespace TextureTesting;
using TestSupport::LogCapture;

namespace {

size_t CountCategory(const LogCapture& log, const std::string& text, int category) {
    size_t n = 0;
    for (const LogCapture::Line& line : log.Lines()) n += line.level == 'M' && line.text == text && line.category == category;
    return n;
}

bool AnyDepthTexture(GFXTexture&, uint16_t) { return true; }
bool AnyPBuffer(uint16_t, GFXPBuffer*& out) {
    out = new GFXPBuffer();
    return out != nullptr;
}

class RendererShadowManagerTest : public TextureFixture {
protected:
    void SetUp() override {
        TextureFixture::SetUp();
        if (HasFatalFailure()) return;
        m_renderer = Kernel::GetInstance()->GetMainRenderer();
        ASSERT_NE(m_renderer, nullptr);
        m_saved = mDevice->DeviceCaps;
    }
    void TearDown() override {
        RendererShadowManager::SetTargetMakers(nullptr, nullptr);
        if (mDevice) mDevice->DeviceCaps = m_saved;
        TextureFixture::TearDown();
    }
    Renderer* m_renderer = nullptr;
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

}  // namespace
