// A scene drawn on the headless GL device, for the renderer's tests: a named scene with its clear colour
// and an active camera, objects added to it, boxes, plain materials and particle emitters released with the
// fixture.

#pragma once

#include <vector>

#include "../../LowLevel/Graphics/TextureTesting.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"

namespace RenderingTesting {

using namespace EngineCore;

class SceneDrawingFixture : public TextureTesting::TextureFixture {
protected:
    explicit SceneDrawingFixture(uint32_t mode = 1) : TextureFixture(mode) {}

    /// The scene `name`, cleared to `background`, seen by an active camera at `cameraAt` looking along -Z.
    void MakeScene(const char* name, GFXColor background, const Vector3& cameraAt) {
        Kernel* kernel = Kernel::GetInstance();
        m_scene = kernel->GetSceneFactory()->GetScene(ConstString(name));
        ASSERT_NE(m_scene, nullptr);
        m_scene->GetSettings().backgroundColor = background;
        m_camera = Add(Object::kTypeCamera, cameraAt);
        m_scene->SetActiveCamera(m_camera);
        m_renderer = kernel->GetMainRenderer();
        ASSERT_NE(m_renderer, nullptr);
    }

    void TearDown() override {
        for (Resource* r : m_resources) r->Release();
        m_resources.clear();
        if (m_scene) m_scene->Release();
        m_scene = nullptr;
        TextureFixture::TearDown();
    }

    /// The screen pixel of a point of the plane z = 0 through the device's current view and projection.
    void ScreenPoint(float x, float y, int32_t& sx, int32_t& sy) {
        Matrix44 view, projection;
        mDevice->GetViewMatrix(view);
        mDevice->GetProjectionMatrix(projection);
        const Vector3 v = view.TransformAffinePoint(Vector3(x, y, 0));
        float clip[4];
        for (int j = 0; j < 4; ++j)
            clip[j] = v.x * projection.m[j] + v.y * projection.m[4 + j] + v.z * projection.m[8 + j] + projection.m[12 + j];
        sx = static_cast<int32_t>((clip[0] / clip[3] + 1.0f) * 0.5f * kWidth);
        sy = static_cast<int32_t>((clip[1] / clip[3] + 1.0f) * 0.5f * kHeight);
    }

    /// A visible object of `type` at `at`, owned by the scene, its matrices and bounds up to date.
    Object* Add(uint32_t type, const Vector3& at = Vector3(0.0f, 0.0f, 0.0f)) {
        Object* o = Kernel::GetInstance()->GetObjectFactory()->CreateObject(type, 0);
        o->SetFlags(Object::kFlagVisible, true);
        o->GetTransform().SetTranslation(at, kGlobalSpace);
        EXPECT_TRUE(m_scene->AddObject(o));
        o->Release();
        o->Update(true);
        return o;
    }

    /// Keeps a resource made by the test (if any) until the fixture ends.
    template <class T>
    T* Keep(T* resource) {
        if (resource) m_resources.push_back(resource);
        return resource;
    }

    GFXMaterial* Material(GFXColor emissive, GFXColor ambient = 0x000000FFu, uint32_t flags = 0) {
        auto* m = Keep(static_cast<GFXMaterial*>(mFactory->CreateResource(Resource::kMaterial)));
        m->Emissive = emissive;
        m->Ambient = ambient;
        m->Flags |= flags;
        return m;
    }

    /// A box of one subset centred on the origin.
    GFXMesh* Box(const Vector3& size) {
        auto* mesh = Keep(static_cast<GFXMesh*>(mFactory->CreateResource(Resource::kMesh)));
        GFXMeshGenerator::GetInstance().CreateBox(mesh->CreateSubset(), size, Vector3(0.0f, 0.0f, 0.0f));
        mesh->ComputeBoundingVolumes();
        return mesh;
    }

    /// A shape of `mesh` at `at`, every subset in `material` (none: the mesh's own).
    Object* Shape(GFXMesh* mesh, GFXMaterial* material, const Vector3& at) {
        Object* o = Add(Object::kTypeShape, at);
        auto* shape = static_cast<ObjectShapeAttributes*>(o->GetAttributes(Object::kTypeShape));
        EXPECT_TRUE(shape->CreateMeshInstance(mesh));
        if (material && shape->GetMeshInstance())
            for (uint32_t i = 0; i < mesh->GetSubsetCount(); ++i) shape->GetMeshInstance()->SetSubsetMaterial(i, material);
        o->UpdateBoundingVolumes();
        return o;
    }

    /// Motionless green particles of one size at the emitter, all emitted at the reset.
    GFXParticleSystem* GreenSystem(uint32_t flags) {
        auto* s = Keep(static_cast<GFXParticleSystem*>(mFactory->CreateResource(Resource::kParticleSystem)));
        s->Flags = flags | GFXParticleSystem::kFlagAutoStart | GFXParticleSystem::kFlagMainThread;
        s->Speed = 0;
        s->InitialFill = 255;
        s->EmissionRate = 0;
        s->MaxParticles = 8;
        s->Life = 255;
        s->LifeVariance = 0;
        for (GFXColor& c : s->Colors) c = 0x00FF00FFu;
        for (float& size : s->Sizes) size = 1.0f;
        return s;
    }

    /// An sfx object at `at` emitting `system`, run for one frame so that its particles are out.
    ObjectSfxAttributes* Emitter(GFXParticleSystem* system, const Vector3& at) {
        Object* o = Add(Object::kTypeSfx, at);
        auto* sfx = static_cast<ObjectSfxAttributes*>(o->GetAttributes(Object::kTypeSfx));
        EXPECT_NE(sfx->AddParticleSystem(system), nullptr);
        o->GetTransform().ComputeGlobalMatrix();
        sfx->OnObjectRunOneFrame(1.0f / 60.0f);
        return sfx;
    }

    /// One frame of the scene, shown.
    bool DrawFrame() { return m_renderer->Draw(m_scene, true); }

    Scene* m_scene = nullptr;
    Object* m_camera = nullptr;
    Renderer* m_renderer = nullptr;
    std::vector<Resource*> m_resources;
};

}  // namespace RenderingTesting
