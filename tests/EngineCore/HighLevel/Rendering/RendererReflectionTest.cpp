// Reflections through the render-map copy fall-back on the headless GL device: the mirrored scene read back
// from the reflector's render map, the viewport and aspect-ratio scales of a map smaller than the view, and
// a camera behind the mirror drawing no pass.

#include <cstring>

#include "../../LowLevel/Graphics/TextureTesting.h"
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

namespace {

class RendererReflectionTest : public TextureFixture {
protected:
    void SetUp() override {
        TextureFixture::SetUp();
        if (HasFatalFailure()) return;
        Kernel* kernel = Kernel::GetInstance();
        m_scene = kernel->GetSceneFactory()->GetScene(ConstString("Mirror"));
        ASSERT_NE(m_scene, nullptr);
        m_scene->GetSettings().backgroundColor = 0x336699FFu;
        // The camera at the origin looks along +Z, at the mirror; the boxes stand behind it.
        m_camera = Add(Object::kTypeCamera, Vector3(0, 0, 0));
        m_camera->GetTransform().SetRotation(Quaternion(0.0f, 1.0f, 0.0f, 0.0f), kGlobalSpace);
        m_camera->Update(true);
        m_scene->SetActiveCamera(m_camera);
        m_renderer = kernel->GetMainRenderer();
        ASSERT_NE(m_renderer, nullptr);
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
        for (Resource* r : m_resources) r->Release();
        if (m_scene) m_scene->Release();
        TextureFixture::TearDown();
    }
    ObjectReflectorAttributes* Block() {
        return static_cast<ObjectReflectorAttributes*>(m_mirror->GetAttributes(Object::kTypeReflector));
    }
    Object* Add(uint32_t type, const Vector3& at) {
        Object* o = Kernel::GetInstance()->GetObjectFactory()->CreateObject(type, 0);
        o->SetFlags(Object::kFlagVisible, true);
        o->GetTransform().SetTranslation(at, kGlobalSpace);
        EXPECT_TRUE(m_scene->AddObject(o));
        o->Release();
        return o;
    }
    void Box(const Vector3& at, GFXColor colour) {
        auto* mesh = static_cast<GFXMesh*>(mFactory->CreateResource(Resource::kMesh));
        GFXMeshGenerator::GetInstance().CreateBox(mesh->CreateSubset(), Vector3(2, 2, 2), Vector3(0, 0, 0));
        mesh->ComputeBoundingVolumes();
        auto* material = static_cast<GFXMaterial*>(mFactory->CreateResource(Resource::kMaterial));
        material->Emissive = colour;
        material->Ambient = 0x000000FFu;
        m_resources.push_back(mesh);
        m_resources.push_back(material);
        Object* o = Add(Object::kTypeShape, at);
        auto* shape = static_cast<ObjectShapeAttributes*>(o->GetAttributes(Object::kTypeShape));
        ASSERT_TRUE(shape->CreateMeshInstance(mesh));
        shape->GetMeshInstance()->SetSubsetMaterial(0, material);
    }
    TestSupport::Pixel MapPixel(const std::vector<uint8_t>& pixels, int x, int y) {
        const size_t i = (static_cast<size_t>(y) * 256 + x) * 4;
        return TestSupport::Pixel{pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
    }

    Scene* m_scene = nullptr;
    Object* m_camera = nullptr;
    Object* m_mirror = nullptr;
    GFXRenderMap* m_map = nullptr;
    Renderer* m_renderer = nullptr;
    std::vector<Resource*> m_resources;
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
