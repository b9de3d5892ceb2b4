// Reflections through the render-map copy fall-back on the headless GL device: the mirrored scene read back
// from the reflector's render map, the viewport and aspect-ratio scales of a map smaller than the view, and
// a camera behind the mirror drawing no pass.

#include <cstring>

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

    Object* m_mirror = nullptr;
    GFXRenderMap* m_map = nullptr;
};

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

}  // namespace
