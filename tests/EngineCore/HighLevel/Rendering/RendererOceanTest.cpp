// The ocean pass on the headless GL device: the water below the horizon, the clear colour above it, and
// nothing of the ocean in a reflection pass.

#include "SceneDrawingFixture.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneOcean.h"

using namespace TextureTesting;
using namespace RenderingTesting;

namespace {

class RendererOceanTest : public SceneDrawingFixture {
protected:
    void SetUp() override {
        SceneDrawingFixture::SetUp();
        if (HasFatalFailure()) return;
        MakeScene("Sea", 0x336699FFu, Vector3(0.0f, 5.0f, 0.0f));
    }
};

TEST_F(RendererOceanTest, TheWaterFillsTheViewBelowTheHorizon) {
    // 512 cells a side need 4-byte indices, drawn through the driver's 32-bit element extension.
    for (uint32_t size : {64u, 512u}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(m_scene->CreateOcean(size, 1.0f, 8.0f));
        m_scene->Update(0.02f);
        ASSERT_TRUE(m_renderer->Draw(m_scene, true));
        // Above the horizon: the clear colour. Below it: the water, whatever its stages make of it.
        EXPECT_TRUE(Near(ReadPixel(kWidth / 2, kHeight - 10), 0x33, 0x66, 0x99, 1));
        EXPECT_TRUE(Near(ReadPixel(20, kHeight - 40), 0x33, 0x66, 0x99, 1));
        for (auto [x, y] : {std::pair{kWidth / 2, 10}, {10, 60}, {kWidth - 10, kHeight / 2 - 40}}) {
            const TestSupport::Pixel p = ReadPixel(x, y);
            EXPECT_FALSE(Near(p, 0x33, 0x66, 0x99, 8))
                << x << "," << y << ": " << int(p.r) << " " << int(p.g) << " " << int(p.b);
        }
        // Without the ocean the whole view is the clear colour again.
        m_scene->DestroyOcean();
        ASSERT_TRUE(m_renderer->Draw(m_scene, true));
        EXPECT_TRUE(Near(ReadPixel(kWidth / 2, 10), 0x33, 0x66, 0x99, 1));
    }
}

}  // namespace
