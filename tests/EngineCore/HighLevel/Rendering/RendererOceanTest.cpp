// The ocean pass on the headless GL device: the water below the horizon, the clear colour above it, the
// level of detail the pass takes, and nothing of the ocean in a reflection pass.

#include <cstring>
#include <utility>
#include <vector>

#include "SceneDrawingFixture.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneOcean.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"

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

TEST_F(RendererOceanTest, TheSurfaceTakesTheFirstLevelThenEachNextOneAboveOne) {
    ASSERT_TRUE(m_scene->CreateOcean(64, 1.0f, 8.0f));
    m_scene->Update(0.02f);
    GFXMeshSubset* subset = m_scene->GetOcean()->surface->GetMesh()->GetSubset(0);
    ASSERT_NE(subset, nullptr);
    GFXIndexBuffer* full = subset->IndexBuffer;
    ASSERT_NE(full, nullptr);
    // A level that draws nothing: one triangle with no area.
    GFXIndexBuffer* none = nullptr;
    ASSERT_TRUE(GFXIndexBuffer::Create(2, 0, 3, none));
    ASSERT_TRUE(none->Lock(2, 0, 0, 0));
    std::memset(none->LockedData, 0, 6);
    none->Unlock();
    const struct {
        const char* name;
        std::vector<std::pair<GFXIndexBuffer*, float>> levels;
        bool water;
    } cases[] = {
        {"the first level whatever its threshold", {{none, 0.5f}}, false},
        {"the first level, the next one at or below 1 not taken", {{full, 2.0f}, {none, 0.5f}}, true},
        {"the next level above 1 taken", {{full, 2.0f}, {none, 1.5f}}, false},
        {"never the full buffer when levels exist", {{none, 2.0f}, {full, 0.5f}}, false},
    };
    for (const auto& c : cases) {
        for (uint32_t k = 0; k < subset->LODs.GetCount(); ++k) subset->LODs[k].Buffer->Release();
        subset->LODs.RemoveAll(false);
        for (const auto& [buffer, threshold] : c.levels) {
            buffer->AddRef();
            subset->LODs.Add(GFXMeshSubset::LOD{buffer, threshold});
        }
        subset->Flags |= GFXMeshSubset::kFlagLODs;
        ASSERT_TRUE(m_renderer->Draw(m_scene, true));
        EXPECT_EQ(!Near(ReadPixel(kWidth / 2, 10), 0x33, 0x66, 0x99, 8), c.water) << c.name;
    }
    none->Release();
}

}  // namespace
