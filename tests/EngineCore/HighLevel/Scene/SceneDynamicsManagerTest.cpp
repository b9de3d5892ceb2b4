// The scene's static collision geoms built from collider meshes, and the segment and ray queries on them.

#include "../Dynamics/PhysicsTesting.h"

#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <cmath>
#include <functional>

using namespace EngineCore;
using namespace PhysicsTesting;
using TestSupport::VectorNear;

namespace {

// Places box, slab and hand-built triangle meshes in a scene and checks the geoms made from them
// through query results, geom keys, reference counts and log lines. Objects get their geoms on
// joining the scene or by a direct BuildColliderGeoms call, and lose them on RemoveObject. The
// fixture's base supplies the scene, the physics manager, the log and the mesh list that the tests
// share. Expected distances follow from a box's half extents: a box of 1 centred at x = 5 has its
// near face at x = 4.
class SceneDynamicsManagerTest : public PhysicsTest {
protected:
    // The cast is unchecked, so the object must have been created with kTypeCollider.
    static ObjectColliderAttributes* Collider(Object* object) {
        return static_cast<ObjectColliderAttributes*>(object->GetAttributes(Object::kTypeCollider));
    }
    /// A mesh holding the given subsets, kept until the end of the test.
    GFXMesh* Keep(GFXMesh* mesh) {
        m_meshes.push_back(mesh);
        return mesh;
    }
    // Builds separate right triangles in the plane y = 0, triangle i spanning x from i to i + 1.
    // No corners are shared, so Flat(2) gives 6 vertices with valid indices 0 to 5.
    static std::vector<Triangle> Flat(int count) {
        std::vector<Triangle> out;
        for (int i = 0; i < count; ++i)
            out.push_back({Vector3(float(i), 0.0f, 0.0f), Vector3(float(i) + 1.0f, 0.0f, 0.0f), Vector3(float(i), 0.0f, 1.0f)});
        return out;
    }
};

TEST_F(SceneDynamicsManagerTest, ASegmentCrossingTwoCollidersHitsTheNearer) {
    GFXMesh* box = BoxMesh(Vector3(1.0f, 1.0f, 1.0f));
    // The far box is added first, so a query that merely took the first collider added would
    // return the wrong object.
    Object* far = AddCollider(box, Vector3(10.0f, 0.0f, 0.0f));
    Object* near = AddCollider(box, Vector3(5.0f, 0.0f, 0.0f));
    SceneDynamicsManager::Hit hit;
    ASSERT_TRUE(Physics().GetFirstHitCollider(Vector3(), Vector3(20.0f, 0.0f, 0.0f), hit));
    EXPECT_EQ(hit.object, near);
    EXPECT_NEAR(hit.distance, 4.0f, 1e-4f);
    EXPECT_TRUE(VectorNear(hit.point, Vector3(4.0f, 0.0f, 0.0f), 1e-4f));
    // Only the axis of the normal is checked; its sign is left open.
    EXPECT_NEAR(std::fabs(hit.normal.x), 1.0f, 1e-4f);
    // A geom without a material reports surface 0, yet the search by identifier 0 further down
    // does not match it.
    EXPECT_EQ(hit.surface, 0u);
    // From the other side the far one is nearer.
    ASSERT_TRUE(Physics().GetFirstHitCollider(Vector3(20.0f, 0.0f, 0.0f), Vector3(), hit));
    EXPECT_EQ(hit.object, far);
    // The far box's face on this side is at x = 11, and 20 - 11 = 9.
    EXPECT_NEAR(hit.distance, 9.0f, 1e-4f);

    struct Miss {
        const char* name;
        Vector3 start, end;
    };
    // The zero-length segment lies right on the near box's face and still counts as a miss; the
    // short one ends 0.1 before that face.
    for (const Miss& miss : {Miss{"length 0", Vector3(4.0f, 0.0f, 0.0f), Vector3(4.0f, 0.0f, 0.0f)},
                             Miss{"short of the box", Vector3(), Vector3(3.9f, 0.0f, 0.0f)},
                             Miss{"beside the boxes", Vector3(0.0f, 3.0f, 0.0f), Vector3(20.0f, 3.0f, 0.0f)},
                             Miss{"not a number", Vector3(NAN, 0.0f, 0.0f), Vector3(20.0f, 0.0f, 0.0f)}})
        EXPECT_FALSE(Physics().GetFirstHitCollider(miss.start, miss.end, hit)) << miss.name;
    // Surface identifiers come from the materials of a shape: geoms without one match no identifier, not even 0.
    EXPECT_FALSE(Physics().GetFirstHitColliderWithID(Vector3(), Vector3(20.0f, 0.0f, 0.0f), 3, hit));
    EXPECT_FALSE(Physics().GetFirstHitColliderWithID(Vector3(), Vector3(20.0f, 0.0f, 0.0f), 0, hit));
    // The same segment crosses two colliders, but they do not count as terrain chunks.
    EXPECT_FALSE(Physics().GetFirstHitTerrainChunk(Vector3(), Vector3(20.0f, 0.0f, 0.0f), hit));
}

TEST_F(SceneDynamicsManagerTest, TheRayOfParticlesStopsAtTheFirstColliderOfTheTable) {
    GFXMesh* box = BoxMesh(Vector3(1.0f, 1.0f, 1.0f));
    AddCollider(box, Vector3(10.0f, 0.0f, 0.0f));
    AddCollider(box, Vector3(5.0f, 0.0f, 0.0f));
    Vector3 normal;
    // The test holds the collider mutex itself across the three ray calls, until the end of the
    // scope.
    const ScopedLock lock(Physics().GetColliderMutex());
    // This query takes a direction and a length and gives back just a normal. Both boxes face the
    // ray along x, so the check holds whichever of them stops it.
    ASSERT_TRUE(Physics().RayHitsCollider(Vector3(), Vector3(1.0f, 0.0f, 0.0f), 20.0f, normal));
    EXPECT_NEAR(std::fabs(normal.x), 1.0f, 1e-4f);
    // A ray of length 3 ends at x = 3, before the nearest face at x = 4.
    EXPECT_FALSE(Physics().RayHitsCollider(Vector3(), Vector3(1.0f, 0.0f, 0.0f), 3.0f, normal));
    EXPECT_FALSE(Physics().RayHitsCollider(Vector3(), Vector3(0.0f, 1.0f, 0.0f), 20.0f, normal));
}

TEST_F(SceneDynamicsManagerTest, GeomsFollowTheirObjectAndLeaveWithIt) {
    Object* wall = AddCollider(BoxMesh(Vector3(1.0f, 1.0f, 1.0f)), Vector3(5.0f, 0.0f, 0.0f));
    ASSERT_EQ(Collider(wall)->GetGeomKeyCount(), 1u);
    const uint32_t firstKey = Collider(wall)->GetGeomKeyAt(0);
    EXPECT_EQ(wall->GetRefCount(), 2u);  // the scene's and the geom's

    wall->GetTransform().SetTranslation(Vector3(8.0f, 0.0f, 0.0f), kGlobalSpace);
    wall->GetTransform().scale = Vector3(2.0f, 2.0f, 2.0f);
    m_scene->RefreshAllObjects();
    SceneDynamicsManager::Hit hit;
    ASSERT_TRUE(Physics().GetFirstHitCollider(Vector3(), Vector3(20.0f, 0.0f, 0.0f), hit));
    // 8 - 1 = 7; with the new scale applied it would be 8 - 2 = 6, which is what the rebuilt geom
    // gives below.
    EXPECT_NEAR(hit.distance, 7.0f, 1e-4f);  // moved, but the scale of the build stays

    // Built again: the scale is baked in, and the new geom gets a new key.
    Physics().BuildColliderGeoms(wall, m_meshes[0]);
    // Still one key: building again replaces the old geom instead of adding a second.
    ASSERT_EQ(Collider(wall)->GetGeomKeyCount(), 1u);
    EXPECT_NE(Collider(wall)->GetGeomKeyAt(0), firstKey);
    ASSERT_TRUE(Physics().GetFirstHitCollider(Vector3(), Vector3(20.0f, 0.0f, 0.0f), hit));
    EXPECT_NEAR(hit.distance, 6.0f, 1e-4f);

    // The extra reference keeps the wall readable after its removal. The count goes from 2 to 3,
    // then drops to 1 as the scene and the geom let go.
    wall->AddRef();
    m_scene->RemoveObject(wall);
    EXPECT_EQ(Physics().GetColliderGeomCount(), 0u);
    EXPECT_EQ(Collider(wall)->GetGeomKeyCount(), 0u);
    EXPECT_EQ(wall->GetRefCount(), 1u);
    EXPECT_FALSE(Physics().GetFirstHitCollider(Vector3(), Vector3(20.0f, 0.0f, 0.0f), hit));
    wall->Release();
}

TEST_F(SceneDynamicsManagerTest, MeshesAreReadAsTriangleListsWithoutBadTriangles) {
    struct Row {
        const char* name;
        std::function<void(GFXMesh&)> build;
        // Number of geoms expected on the object; a subset that yields no usable triangle adds
        // none.
        uint32_t geoms;
        // Compared only when geoms is not 0, so the 0 in the other rows is a filler.
        uint32_t triangles;  // of the first geom
        // This and the next field count the log lines that the row itself adds.
        size_t nullAreaLines;
        size_t primitiveLines;
    };
    // The three corners lie on the x axis, so the area is 0.
    const Triangle degenerate = {Vector3(0.0f, 0.0f, 0.0f), Vector3(1.0f, 0.0f, 0.0f), Vector3(2.0f, 0.0f, 0.0f)};
    // The numbers after the triangles are the index size in bytes (0 for no index buffer), the
    // indices, and the primitive type, where 1 is a strip and 2 a fan. In the row with index 6,
    // the triangle 3, 4, 6 is dropped without either message and the first one stays.
    // kFlagTriangleAreasOk skips the area test, so the degenerate triangle is kept there. A strip
    // and a fan log one line per subset, while a list beside a strip is still built.
    const Row rows[] = {
        {"two good triangles", [](GFXMesh& m) { AddSubset(m, Flat(2)); }, 1, 2, 0, 0},
        {"one degenerate triangle", [&](GFXMesh& m) { AddSubset(m, {Flat(1)[0], degenerate}); }, 1, 1, 1, 0},
        {"degenerate but flagged as checked",
         [&](GFXMesh& m) { AddSubset(m, {Flat(1)[0], degenerate})->Flags |= GFXMeshSubset::kFlagTriangleAreasOk; }, 1, 2,
         0, 0},
        {"only degenerate triangles", [&](GFXMesh& m) { AddSubset(m, {degenerate}); }, 0, 0, 1, 0},
        {"no index buffer", [](GFXMesh& m) { AddSubset(m, Flat(3), 0); }, 1, 3, 0, 0},
        {"32-bit indices", [](GFXMesh& m) { AddSubset(m, Flat(2), 4); }, 1, 2, 0, 0},
        {"an index size of 3", [](GFXMesh& m) { AddSubset(m, Flat(2), 3); }, 0, 0, 0, 0},
        {"an index past the vertices", [](GFXMesh& m) { AddSubset(m, Flat(2), 2, {0, 1, 2, 3, 4, 6}); }, 1, 1, 0, 0},
        {"a strip and a fan", [](GFXMesh& m) { AddSubset(m, Flat(2), 2, {}, 1), AddSubset(m, Flat(2), 2, {}, 2); }, 0, 0, 0,
         2},
        {"a strip beside a list", [](GFXMesh& m) { AddSubset(m, Flat(2), 2, {}, 1), AddSubset(m, Flat(2)); }, 1, 2, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string nullArea = "1 null area polygon(s) detected in collision mesh '' : ignored.";
        const std::string primitives = "Cannot build collision mesh from non triangle mesh primitives";
        // The log keeps growing over the rows, so counts taken before the build are subtracted
        // afterwards.
        const size_t nullAreaBefore = m_log.Count('E', 0, nullArea), primitivesBefore = m_log.Count('E', 0, primitives);
        GFXMesh* mesh = Keep(NewMesh());
        row.build(*mesh);
        Object* object = AddCollider(mesh, Vector3());
        // Must stop the test on a mismatch, because key 0 is read next.
        ASSERT_EQ(Collider(object)->GetGeomKeyCount(), row.geoms);
        if (row.geoms) {
            const SceneDynamicsManager::ODEStaticGeom* geom = Physics().GetColliderGeom(Collider(object)->GetGeomKeyAt(0));
            ASSERT_NE(geom, nullptr);
            // Three indices per triangle: 2 triangles give 6.
            EXPECT_EQ(geom->indices.GetCount(), row.triangles * 3);
        }
        EXPECT_EQ(m_log.Count('E', 0, nullArea) - nullAreaBefore, row.nullAreaLines);
        EXPECT_EQ(m_log.Count('E', 0, primitives) - primitivesBefore, row.primitiveLines);
        // Removing the object in each pass is what lets the geom count after the loop be 0.
        m_scene->RemoveObject(object);
    }
    EXPECT_EQ(Physics().GetColliderGeomCount(), 0u);
}

TEST_F(SceneDynamicsManagerTest, AShapeColliderTakesItsGeomsAndSurfaceFromItsMeshInstance) {
    // A floor slab whose only subset wears a material of surface 7, as a pack's shape collider loads.
    GFXMesh* slab = BoxMesh(Vector3(4.0f, 0.5f, 4.0f));
    auto* material = static_cast<GFXMaterial*>(Kernel::GetInstance()->GetResourceFactory()->CreateResource(Resource::kMaterial));
    ASSERT_NE(material, nullptr);
    // This byte is the surface identifier that the queries report as hit.surface.
    material->ReservedByte = 7;
    Object* floor = Factory().CreateObject(Object::kTypeShape | Object::kTypeCollider, 0);
    // The slab's half height is 0.5, so a centre at y = -0.5 puts its top at y = 0.
    floor->GetTransform().SetTranslation(Vector3(0.0f, -0.5f, 0.0f), kGlobalSpace);
    auto* shape = static_cast<ObjectShapeAttributes*>(floor->GetAttributes(Object::kTypeShape));
    ASSERT_TRUE(shape->CreateMeshInstance(slab));
    // The material is set before the object joins the scene, since the geoms are built on joining
    // and take their surface from it.
    shape->GetMeshInstance()->SetSubsetMaterial(0, material);
    material->Release();
    ASSERT_TRUE(m_scene->AddObject(floor));
    // The scene's reference keeps the floor alive for the checks below.
    floor->Release();
    EXPECT_EQ(Collider(floor)->GetGeomKeyCount(), 1u);

    SceneDynamicsManager::Hit hit;
    const Vector3 above(0.0f, 5.0f, 0.0f), below(0.0f, -5.0f, 0.0f);
    ASSERT_TRUE(Physics().GetFirstHitCollider(above, below, hit));
    EXPECT_EQ(hit.object, floor);
    EXPECT_EQ(hit.surface, 7u);
    // From y = 5 down to the top at y = 0.
    EXPECT_NEAR(hit.distance, 5.0f, 1e-4f);
    EXPECT_TRUE(Physics().GetFirstHitColliderWithID(above, below, 7, hit));
    EXPECT_FALSE(Physics().GetFirstHitColliderWithID(above, below, 3, hit));

    // A ball dropped on it comes to rest on its top.
    Object* ball = AddBody(Vector3(0.0f, 3.0f, 0.0f), 0.5f);
    Run(3.0f);
    // A ball of radius 0.5 resting on y = 0 has its centre at y = 0.5.
    EXPECT_NEAR(ball->GetTransform().GetTranslation(kGlobalSpace).y, 0.5f, 0.01f);

    // Leaving the scene takes the geoms with it.
    m_scene->RemoveObject(floor);
    // The ball is still in the scene, but its body is not counted among the collider geoms.
    EXPECT_EQ(Physics().GetColliderGeomCount(), 0u);
}

TEST_F(SceneDynamicsManagerTest, AnObjectWithoutTheShapeKindGetsNoGeomsFromItsScene) {
    // With no shape attributes there is no mesh instance to take triangles from.
    Object* object = Factory().CreateObject(Object::kTypeCollider, 0);
    ASSERT_TRUE(m_scene->AddObject(object));
    object->Release();
    EXPECT_EQ(Collider(object)->GetGeomKeyCount(), 0u);
    // Called without a mesh, the direct build finds nothing either and must leave the geom table
    // empty.
    Physics().BuildColliderGeoms(object);
    EXPECT_EQ(Physics().GetColliderGeomCount(), 0u);
    object->Update(true);  // moves no geom
}

}  // namespace
