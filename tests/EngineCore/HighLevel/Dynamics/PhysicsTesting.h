#pragma once
// Helpers of the physics tests: a kernel with one scene, bodies and collider objects placed in it, box meshes
// built as the engine's own vertex and index buffers, and a frame loop at a fixed frame time.

#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectColliderAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "../Object/ObjectTesting.h"
#include "support/MathExpect.h"

#include <array>
#include <cstring>
#include <vector>

namespace PhysicsTesting {

using namespace EngineCore;
using Triangle = std::array<Vector3, 3>;

/// The twelve triangles of an axis-aligned box around the origin.
inline std::vector<Triangle> BoxTriangles(const Vector3& half) {
    const Vector3 c[8] = {
        {-half.x, -half.y, -half.z}, {half.x, -half.y, -half.z}, {half.x, half.y, -half.z}, {-half.x, half.y, -half.z},
        {-half.x, -half.y, half.z},  {half.x, -half.y, half.z},  {half.x, half.y, half.z},  {-half.x, half.y, half.z}};
    const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                              {3, 6, 2}, {3, 7, 6}, {0, 4, 7}, {0, 7, 3}, {1, 2, 6}, {1, 6, 5}};
    std::vector<Triangle> out;
    for (const auto& f : faces) out.push_back({c[f[0]], c[f[1]], c[f[2]]});
    return out;
}

/// Adds a subset to mesh: the triangles' corners as vertices (format 5), then indices of indexSize bytes
/// (0: no index buffer; the indices are 0 to n - 1 unless given).
inline GFXMeshSubset* AddSubset(GFXMesh& mesh, const std::vector<Triangle>& triangles, uint8_t indexSize = 2,
                                const std::vector<uint32_t>& indices = {}, uint32_t primitive = 0) {
    GFXMeshSubset* subset = mesh.CreateSubset();
    const uint32_t count = static_cast<uint32_t>(triangles.size() * 3);
    GFXVertexBuffer* vb = nullptr;
    if (!GFXVertexBuffer::Create(5, 0, count, vb)) return subset;
    vb->Lock(2, 0, 0, 0);
    for (uint32_t i = 0; i < count; ++i) {
        const Vector3& p = triangles[i / 3][i % 3];
        const float xyz[3] = {p.x, p.y, p.z};
        std::memcpy(vb->LockedData + static_cast<size_t>(i) * vb->Stride, xyz, sizeof(xyz));
    }
    vb->Unlock();
    subset->SetVertexBuffer(vb);
    vb->Release();
    subset->SetPrimitiveType(primitive);
    if (indexSize == 0) return subset;
    std::vector<uint32_t> list = indices;
    if (list.empty())
        for (uint32_t i = 0; i < count; ++i) list.push_back(i);
    GFXIndexBuffer* ib = nullptr;
    const uint8_t createSize = indexSize == 4 ? 4 : 2;
    if (!GFXIndexBuffer::Create(createSize, 0, static_cast<uint32_t>(list.size()), ib)) return subset;
    ib->Lock(2, 0, 0, 0);
    for (size_t i = 0; i < list.size(); ++i) {
        if (createSize == 2) {
            const uint16_t v = static_cast<uint16_t>(list[i]);
            std::memcpy(ib->LockedData + i * 2, &v, 2);
        } else {
            std::memcpy(ib->LockedData + i * 4, &list[i], 4);
        }
    }
    ib->Unlock();
    subset->SetIndexBuffer(ib);
    ib->Release();
    ib->IndexSize = indexSize;  // a damaged size, when asked for
    return subset;
}

/// A new mesh (one reference, released by the caller).
inline GFXMesh* NewMesh() {
    Resource* resource = nullptr;
    GFXMesh::Create(resource);
    return static_cast<GFXMesh*>(resource);
}

/// A kernel with one scene stepped at 60 frames per second.
class PhysicsTest : public ObjectTesting::ObjectTest {
protected:
    static constexpr float kFrame = 1.0f / 60.0f;

    void SetUp() override {
        ObjectTest::SetUp();
        m_scene = Kernel::GetInstance()->GetSceneFactory()->CreateScene(ConstString("Physics"));
        ASSERT_NE(m_scene, nullptr);
        ASSERT_NE(m_scene->GetDynamicsManager(), nullptr);
    }
    void TearDown() override {
        for (GFXMesh* mesh : m_meshes) mesh->Release();
        if (m_scene) m_scene->Release();
        ObjectTest::TearDown();
    }
    SceneDynamicsManager& Physics() { return *m_scene->GetDynamicsManager(); }

    /// An object at position with a controller (dynamics and collisions on), in scene (the scene holds it).
    Object* AddBody(const Vector3& position, float radius, Scene* scene = nullptr) {
        Object* object = Factory().CreateObject(0, 0);
        object->GetTransform().SetTranslation(position, kGlobalSpace);
        EXPECT_TRUE(object->CreateDYNController());
        DYNController* dyn = object->GetDYNController();
        dyn->CreateSphereBody(radius);
        dyn->SetOption(DYNController::kOptionDynamics | DYNController::kOptionCollisions, true);
        EXPECT_TRUE((scene ? scene : m_scene)->AddObject(object));
        object->Release();
        return object;
    }
    /// A collider object at position built from mesh.
    Object* AddCollider(GFXMesh* mesh, const Vector3& position, Scene* scene = nullptr) {
        Object* object = Factory().CreateObject(Object::kTypeCollider, 0);
        object->GetTransform().SetTranslation(position, kGlobalSpace);
        Scene* into = scene ? scene : m_scene;
        EXPECT_TRUE(into->AddObject(object));
        object->Release();
        into->GetDynamicsManager()->BuildColliderGeoms(object, mesh);
        return object;
    }
    /// A mesh of one box subset, kept until the end of the test.
    GFXMesh* BoxMesh(const Vector3& half) {
        GFXMesh* mesh = NewMesh();
        AddSubset(*mesh, BoxTriangles(half));
        m_meshes.push_back(mesh);
        return mesh;
    }
    /// Runs frames of kFrame for the given seconds of the scene's update.
    void Run(float seconds, Scene* scene = nullptr) {
        const int frames = static_cast<int>(seconds / kFrame + 0.5f);
        for (int i = 0; i < frames; ++i) (scene ? scene : m_scene)->Update(kFrame);
    }
    static Vector3 PositionOf(const Object* object) { return object->GetTransform().GetTranslation(kGlobalSpace); }

    Scene* m_scene = nullptr;
    std::vector<GFXMesh*> m_meshes;
};

}  // namespace PhysicsTesting
