// Particles and trails on the headless GL device: an sfx object's emitter drawn by the renderer where its
// particles are (and nowhere else; at once nowhere once stopped), local-space emitters drawn with their
// object's matrix, and batches larger than the device's helper buffers drawn whole in parts.

#include <vector>

#include "SceneDrawingFixture.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"

using namespace TextureTesting;
using namespace RenderingTesting;

namespace {

class ParticleDrawing : public SceneDrawingFixture {
protected:
    void SetUp() override {
        SceneDrawingFixture::SetUp();
        if (HasFatalFailure()) return;
        MakeScene("Effects", 0x000000FFu, Vector3(0, 0, 10));
    }
    // The pixel at a point of the plane z = 0, seen by the camera at (0, 0, 10).
    TestSupport::Pixel At(float x, float y) {
        int32_t sx = 0, sy = 0;
        ScreenPoint(x, y, sx, sy);
        return ReadPixel(sx, sy);
    }
};

bool Green(const TestSupport::Pixel& p) { return p.g > 200 && p.r < 30 && p.b < 30; }
bool Black(const TestSupport::Pixel& p) { return p.r < 30 && p.g < 30 && p.b < 30; }

}  // namespace

TEST_F(ParticleDrawing, AnEmittersParticlesShowTheirColourWhereTheyAreAndAStoppedOneDrawsNothing) {
    ObjectSfxAttributes* sfx = Emitter(GreenSystem(0), Vector3(0, 0, 0));
    ASSERT_EQ(sfx->GetParticleSystemAt(0)->GetParticleCount(), 8);
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    EXPECT_EQ(m_renderer->GetParticleItems().GetCount(), 1u);
    // Every particle is at least half of size 1 (the random factor is 127 to 255 of 255).
    EXPECT_TRUE(Green(At(0, 0)));
    EXPECT_TRUE(Green(At(0.4f, 0.4f)));
    EXPECT_TRUE(Black(At(1.5f, 0)));
    EXPECT_TRUE(Black(At(0, -1.5f)));

    sfx->GetParticleSystemAt(0)->Stop();
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    EXPECT_EQ(m_renderer->GetParticleItems().GetCount(), 0u);
    EXPECT_TRUE(Black(At(0, 0)));
}

TEST_F(ParticleDrawing, ALocalSpaceEmitterIsDrawnWithItsObjectsMatrix) {
    Emitter(GreenSystem(GFXParticleSystem::kFlagLocalSpace), Vector3(2.5f, 0, 0));
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    EXPECT_TRUE(Green(At(2.5f, 0)));
    EXPECT_TRUE(Black(At(0, 0)));
}

TEST_F(ParticleDrawing, ParticleAndTrailBatchesLargerThanTheirBuffersAreDrawnWhole) {
    // 1,000 quads of 6 vertices do not fit the 4,096 vertices of the particle buffer: three parts.
    std::vector<GFXParticle> particles(1000);
    for (uint32_t i = 0; i < particles.size(); ++i) {
        GFXParticle& p = particles[i];
        p = GFXParticle{};
        p.Position = Vector3(-0.975f + (i % 40) * 0.05f, -0.96f + (i / 40) * 0.08f, 0.0f);
        p.Size = 0.015f;
        p.Color = i < 900 ? 0x00FF00FFu : 0xFF0000FFu;
    }
    mDevice->SetClearColor(0x000000FFu);
    mDevice->BeginFrame(true);
    mDevice->SetViewMatrix(Matrix44());
    mDevice->SetProjectionMatrix(Matrix44());
    mDevice->SetWorldMatrix(Matrix44());
    ASSERT_TRUE(mDevice->BeginParticleDrawing());
    EXPECT_TRUE(mDevice->DrawParticles(particles.data(), static_cast<uint32_t>(particles.size()), nullptr, 0, 0, 1.0f, 0, 0));
    EXPECT_TRUE(mDevice->EndParticleDrawing());
    mDevice->EndFrame();
    const auto pixelOf = [](const Vector3& p) {
        return std::make_pair(static_cast<int32_t>((p.x + 1) * 0.5f * kWidth), static_cast<int32_t>((p.y + 1) * 0.5f * kHeight));
    };
    for (uint32_t i : {0u, 681u, 682u, 899u}) {
        const auto xy = pixelOf(particles[i].Position);
        EXPECT_TRUE(Green(ReadPixel(xy.first, xy.second))) << i;
    }
    const auto last = pixelOf(particles[999].Position);
    const TestSupport::Pixel red = ReadPixel(last.first, last.second);
    EXPECT_TRUE(red.r > 200 && red.g < 30) << int(red.r) << " " << int(red.g);
    EXPECT_TRUE(Black(ReadPixel(pixelOf(particles[0].Position).first + 5, pixelOf(particles[0].Position).second)));

    // A trail of 1,500 pairs needs 3,000 vertices of the 2,048 of the trail buffer: two strips that meet.
    auto* resource = static_cast<GFXPolygonTrail*>(mFactory->CreateResource(Resource::kPolygonTrail));
    m_resources.push_back(resource);
    resource->Flags = GFXPolygonTrail::kFlagAutoStart;
    resource->Interval = 0.0f;
    resource->Lifetime = 1000.0f;
    resource->MaxPoints = 1500;
    resource->StartColor = resource->MiddleColor = resource->EndColor = 0xFF0000FFu;
    GFXPolygonTrailInstance trail;
    trail.SetTrail(resource);
    trail.Update(0.001f);
    for (int i = 0; i < 1500; ++i) {
        const float x = -0.9f + 1.8f * i / 1499.0f;
        trail.AnchorA = Vector3(x, -0.1f, 0);
        trail.AnchorB = Vector3(x, 0.1f, 0);
        trail.Update(0.001f);
    }
    ASSERT_EQ(trail.GetCount(), 1500);
    mDevice->BeginFrame(true);
    mDevice->SetWorldMatrix(Matrix44());
    ASSERT_TRUE(mDevice->BeginPolygonTrailDrawing());
    EXPECT_TRUE(mDevice->DrawPolygonTrail(&trail, 1.0f));
    EXPECT_TRUE(mDevice->EndPolygonTrailDrawing());
    mDevice->EndFrame();
    for (float x : {-0.85f, -0.2f, 0.0f, 0.2f, 0.85f}) {
        const TestSupport::Pixel p = ReadPixel(static_cast<int32_t>((x + 1) * 0.5f * kWidth), kHeight / 2);
        EXPECT_TRUE(p.r > 200 && p.g < 30) << x;
    }
    EXPECT_TRUE(Black(ReadPixel(kWidth / 2, kHeight / 2 + 60)));
    EXPECT_TRUE(Black(ReadPixel(5, kHeight / 2)));
}
