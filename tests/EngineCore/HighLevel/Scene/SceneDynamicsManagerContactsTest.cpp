// The contacts a sub-step of the scene's physics hands the library's step: scenes whose bodies rest on, carry or
// hang from one another keep every contact of their collision pass, and only bodies piled at one place see their
// pairs with one another bounded.

#include "../Dynamics/PhysicsTesting.h"
#include "../Terrain/TerrainTesting.h"

#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "support/LogCapture.h"

#include <ode/ode.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace EngineCore;
using namespace PhysicsTesting;
using TestSupport::RotationNear;
using TestSupport::VectorNear;

namespace {

using Bound = SceneDynamicsManager::ContactBound;

/// A count as a distance.
float F(int i) { return static_cast<float>(i); }

/// What a row makes in a scene: boxes, spheres, chains, colliders and terrain, and the dynamic bodies to compare.
class SceneMaker {
public:
    SceneMaker(ObjectFactory& factory, Scene& scene, std::vector<GFXMesh*>& meshes)
        : m_factory(factory), m_scene(scene), m_meshes(meshes) {}

    /// A box body of the given edges (mass 0: the default), compared when its dynamics are on.
    Object* Box(const Vector3& at, const Vector3& size, float mass = 0.0f, bool dynamics = true) {
        Object* object = Body(at, dynamics);
        object->GetDYNController()->CreateBoxBody(size);
        if (mass > 0.0f) object->GetDYNController()->SetMass(mass);
        return object;
    }
    Object* Sphere(const Vector3& at, float radius) {
        Object* object = Body(at, true);
        object->GetDYNController()->CreateSphereBody(radius);
        return object;
    }
    /// A floor body 130 wide whose top is at height 0, its dynamics off.
    void Floor() { Box(Vector3(0.0f, -0.5f, 0.0f), Vector3(130.0f, 1.0f, 130.0f), 0.0f, false); }
    /// A chain of count spheres from start along step, each joined to the one before it (the first to the world
    /// at start when hung), by ball joints or hinges about z.
    void Chain(const Vector3& start, const Vector3& step, int count, bool hinges, bool hung) {
        Object* before = nullptr;
        for (int i = 0; i < count; ++i) {
            Object* link = Sphere(start + step * F(i), 0.4f);
            const uint32_t key = CRC32::Compute("link");
            if (!before && !hung) {
                before = link;
                continue;
            }
            DYNController& dyn = *link->GetDYNController();
            const Vector3 anchor = start + step * (F(i) - (before ? 0.5f : 0.0f));
            if (hinges) {
                EXPECT_TRUE(dyn.CreateHingeJoint(key, before));
                dyn.SetHingeJointAnchor(key, anchor);
                dyn.SetHingeJointAxis(key, Vector3(0.0f, 0.0f, 1.0f));
            } else {
                EXPECT_TRUE(dyn.CreateBallJoint(key, before));
                dyn.SetBallJointAnchor(key, anchor);
            }
            before = link;
        }
    }
    /// A collider object of a box mesh of the given half edges.
    void ColliderBox(const Vector3& at, const Vector3& half) {
        GFXMesh* mesh = NewMesh();
        AddSubset(*mesh, BoxTriangles(half));
        m_meshes.push_back(mesh);
        Object* object = m_factory.CreateObject(Object::kTypeCollider, 0);
        object->GetTransform().SetTranslation(at, kGlobalSpace);
        EXPECT_TRUE(m_scene.AddObject(object));
        object->Release();
        m_scene.GetDynamicsManager()->BuildColliderGeoms(object, mesh);
    }
    /// A terrain of 2 x 2 chunks of 32 units from the origin, 17 samples a side, with colliding chunks.
    void Hills() {
        Terrain* terrain = m_scene.CreateTerrain();
        ASSERT_NE(terrain, nullptr);
        TerrainTesting::MakeGrid(*terrain, 2, 2, 32.0f, 17, [](float x, float z) {
            return 2.0f * std::sin(x * 0.2f) + 1.5f * std::cos(z * 0.15f);
        });
        terrain->Flags = Terrain::kFlagCollision;
        m_scene.GetDynamicsManager()->RebuildTerrainGeoms();
    }

    const std::vector<Object*>& Compared() const { return m_compared; }

private:
    Object* Body(const Vector3& at, bool dynamics) {
        Object* object = m_factory.CreateObject(0, 0);
        object->GetTransform().SetTranslation(at, kGlobalSpace);
        EXPECT_TRUE(object->CreateDYNController());
        object->GetDYNController()->SetOption(DYNController::kOptionCollisions, true);
        object->GetDYNController()->SetOption(DYNController::kOptionDynamics, dynamics);
        EXPECT_TRUE(m_scene.AddObject(object));
        object->Release();
        if (dynamics) m_compared.push_back(object);
        return object;
    }

    ObjectFactory& m_factory;
    Scene& m_scene;
    std::vector<GFXMesh*>& m_meshes;
    std::vector<Object*> m_compared;
};

/// count pallets of edge x 0.5 x edge and 200 kg, perRow a row, each carrying side x side crates resting apart.
void LoadedPallets(SceneMaker& make, int count, int perRow, float edge, int side) {
    const float spacing = edge + 2.0f, pitch = edge / F(side), crate = 0.6f * pitch, first = -0.5f * F(side - 1);
    for (int p = 0; p < count; ++p) {
        const Vector3 at(spacing * F(p % perRow - perRow / 2), 0.25f, spacing * F(p / perRow));
        make.Box(at, Vector3(edge, 0.5f, edge), 200.0f);
        for (int c = 0; c < side * side; ++c)
            make.Box(at + Vector3(pitch * (first + F(c % side)), 0.5f, pitch * (first + F(c / side))),
                     Vector3(crate, 0.5f, crate));
    }
}

struct Row {
    const char* name;
    int frames;
    std::function<void(SceneMaker&)> make;
};

const Row kRows[] = {
    {"BoxesAndSpheresRestingApartOnAFloorBody", 120,
     [](SceneMaker& make) {
         make.Floor();
         for (int i = 0; i < 400; ++i) {
             const Vector3 at(-50.0f + 2.5f * F(i % 40), 0.5f, -20.0f + 2.5f * F(i / 40));
             if (i % 2) make.Sphere(at, 0.5f); else make.Box(at, Vector3(1.0f, 1.0f, 1.0f));
         }
     }},
    {"TowersOfBoxes", 240,
     [](SceneMaker& make) {
         make.Floor();
         for (int t = 0; t < 16; ++t)
             for (int level = 0; level < 10; ++level)
                 make.Box(Vector3(3.0f * F(t % 4), 0.5f + F(level), 3.0f * F(t / 4)),
                          Vector3(1.0f, 1.0f, 1.0f));
     }},
    {"APyramidOfBoxes", 240,
     [](SceneMaker& make) {
         make.Floor();
         for (int level = 0; level < 7; ++level)
             for (int i = 0; i < 7 - level; ++i)
                 for (int j = 0; j < 7 - level; ++j)
                     make.Box(Vector3(0.5f * level + i, 0.5f + level, 0.5f * level + j), Vector3(1.0f, 1.0f, 1.0f));
     }},
    {"LoadedPalletsOnAFloorBody", 240,
     [](SceneMaker& make) {
         make.Floor();
         LoadedPallets(make, 20, 5, 4.0f, 4);  // the floor and each pallet meet more than 64 contacts
     }},
    // Plates on the floor carrying boxes packed side by side, some with a plate and boxes again on them.
    {"PlatesOfBoxes", 240,
     [](SceneMaker& make) {
         make.Floor();
         for (int p = 0; p < 20; ++p) {
             const Vector3 at(-15.0f + 6.0f * F(p % 5), 0.0f, -12.0f + 6.0f * F(p / 5));
             for (int layer = 0; layer < (p % 3 == 0 ? 2 : 1); ++layer) {
                 const float base = 0.8f * F(layer);
                 make.Box(at + Vector3(0.0f, base + 0.15f, 0.0f), Vector3(2.0f, 0.3f, 2.0f), 40.0f);
                 for (int i = 0; i < 16; ++i)
                     make.Box(at + Vector3(-0.75f + 0.5f * F(i % 4), base + 0.55f + 0.02f * F(i % 2),
                                           -0.75f + 0.5f * F(i / 4)),
                              Vector3(0.5f, 0.5f, 0.5f), 5.0f);
             }
         }
     }},
    // Chains that fall on the floor and on each other: hung by one end, or lying, by ball joints and hinges.
    {"JointChains", 240,
     [](SceneMaker& make) {
         make.Floor();
         make.Chain(Vector3(0.0f, 12.0f, 0.0f), Vector3(0.8f, 0.0f, 0.0f), 30, false, true);
         make.Chain(Vector3(0.0f, 12.0f, 2.0f), Vector3(0.8f, 0.0f, 0.0f), 30, true, true);
         make.Chain(Vector3(-10.0f, 0.4f, 0.5f), Vector3(0.0f, 0.0f, 0.8f), 40, false, false);
         make.Chain(Vector3(-12.0f, 0.4f, 0.5f), Vector3(0.0f, 0.0f, 0.8f), 40, true, false);
     }},
    {"BodiesDroppedOnHillsOfTheTerrain", 240,
     [](SceneMaker& make) {
         make.Hills();
         for (int i = 0; i < 200; ++i) {
             const Vector3 at(4.0f + 4.0f * F(i % 14), 8.0f + 1.5f * F(i / 100),
                              4.0f + 4.0f * F((i / 14) % 14));
             if (i % 3) make.Sphere(at, 0.5f); else make.Box(at, Vector3(1.0f, 0.8f, 1.2f));
         }
     }},
    // A floor and steps of a collider mesh, bodies dropped in loose columns onto them and onto each other.
    {"ColumnsDroppedOnAMeshCollider", 240,
     [](SceneMaker& make) {
         make.ColliderBox(Vector3(0.0f, -1.0f, 0.0f), Vector3(40.0f, 1.0f, 40.0f));
         make.ColliderBox(Vector3(5.0f, 0.5f, 0.0f), Vector3(3.0f, 0.5f, 10.0f));
         for (int i = 0; i < 160; ++i) {
             const Vector3 at(-6.0f + 1.5f * F(i % 16), 2.0f + 1.6f * F(i / 16),
                              -3.0f + 0.2f * F(i % 5));
             if (i % 2) make.Sphere(at, 0.5f); else make.Box(at, Vector3(0.9f, 0.9f, 0.9f));
         }
     }},
};

class SceneDynamicsManagerContactsTest : public PhysicsTest, public ::testing::WithParamInterface<size_t> {
protected:
    /// Where one run of a row left its bodies, and the contacts of the last sub-step of each frame.
    struct Outcome {
        std::vector<Vector3> positions;
        std::vector<Quaternion> rotations;
        std::vector<uint32_t> contacts;
        uint32_t sortedFrames = 0;
    };

    /// Makes the row in a new scene under the bound and runs its frames. Each run has a kernel of its own, so that
    /// its objects come from the pool in the same order, and the library's choices are seeded alike.
    Outcome RunRow(const Row& row, Bound bound, const std::function<void(SceneMaker&)>& more = {},
                   const std::function<void()>& everyFrame = {}) {
        for (GFXMesh* mesh : m_meshes) mesh->Release();
        m_meshes.clear();
        if (m_scene) m_scene->Release();
        m_scene = nullptr;
        Kernel::GetInstance()->Shutdown();
        Kernel::GetInstance()->Init(1);
        Scene* scene = Kernel::GetInstance()->GetSceneFactory()->CreateScene(ConstString("Contacts"));
        EXPECT_NE(scene, nullptr);
        if (!scene) return {};
        scene->GetDynamicsManager()->SetContactBound(bound);
        SceneMaker make(Factory(), *scene, m_meshes);
        row.make(make);
        const std::vector<Object*> compared = make.Compared();
        if (more) more(make);
        dRandSetSeed(1);
        Outcome outcome;
        for (int frame = 0; frame < row.frames; ++frame) {
            if (everyFrame) everyFrame();
            scene->Update(kFrame);
            outcome.contacts.push_back(scene->GetDynamicsManager()->GetStepContactCount());
            if (scene->GetDynamicsManager()->GetStepSortRounds() > 0) ++outcome.sortedFrames;
        }
        for (Object* body : compared) {
            outcome.positions.push_back(PositionOf(body));
            outcome.rotations.push_back(body->GetTransform().GetRotation(kGlobalSpace));
        }
        scene->Release();
        return outcome;
    }

    /// Every body where the step that takes every contact left it, within the tolerance.
    static void ExpectSame(const Outcome& run, const Outcome& every, float tolerance = 1e-3f) {
        ASSERT_EQ(run.positions.size(), every.positions.size());
        int off = 0;
        for (size_t i = 0; i < every.positions.size(); ++i) {
            if (VectorNear(run.positions[i], every.positions[i], tolerance) &&
                RotationNear(run.rotations[i], every.rotations[i], tolerance))
                continue;
            if (++off <= 3)
                ADD_FAILURE() << "body " << i << ": "
                              << VectorNear(run.positions[i], every.positions[i], tolerance).message();
        }
        EXPECT_EQ(off, 0);
    }
};

// Each scene, run with the bound, and with the bound's rounds on every pass however few its contacts, leaves every
// body where the step that takes every contact leaves it, takes as many contacts each frame, and says nothing.
TEST_P(SceneDynamicsManagerContactsTest, AScenesBodiesEndWhereTheStepTakingEveryContactLeavesThem) {
    const Row& row = kRows[GetParam()];
    TestSupport::LogCapture log;
    const Outcome every = RunRow(row, Bound::kEveryContact);
    const Outcome bounded = RunRow(row, Bound::kBudget);
    const Outcome sorted = RunRow(row, Bound::kAlwaysSorted);
    EXPECT_GT(every.contacts.back(), 0u);
    {
        SCOPED_TRACE("within the budget");
        ExpectSame(bounded, every);
        EXPECT_EQ(bounded.contacts, every.contacts);
        EXPECT_EQ(bounded.sortedFrames, 0u);
    }
    {
        SCOPED_TRACE("sorted on every pass");
        ExpectSame(sorted, every);
        EXPECT_EQ(sorted.contacts, every.contacts);
        EXPECT_EQ(sorted.sortedFrames, static_cast<uint32_t>(row.frames));
    }
    EXPECT_EQ(log.CountContaining('W', "piled"), 0u);
}

// Boxes piled at one place beside 24 pallets on a floor body, each carrying 8 x 8 crates, put back there each frame
// as a script may: each pass sets the pallets, their crates and the floor aside and bounds the pile's pairs with
// one another, which is said once. The pallets and crates rest where the step that takes every contact leaves
// them without the pile, within a centimetre: the library's solver takes its constraints in an order it draws at
// random, and the pile's constraints draw too.
TEST_F(SceneDynamicsManagerContactsTest, APileBesideLoadedPalletsLeavesThemWhereTheyRest) {
    const Row row = {"LoadedPallets", 30, [](SceneMaker& make) {
                         make.Floor();
                         LoadedPallets(make, 24, 6, 6.5f, 8);
                     }};
    TestSupport::LogCapture log;
    const Outcome every = RunRow(row, Bound::kEveryContact);
    EXPECT_EQ(log.CountContaining('W', "piled"), 0u);
    std::vector<Object*> pile;
    const Vector3 place(500.0f, 100.0f, 0.0f);
    const Outcome piled = RunRow(
        row, Bound::kBudget,
        [&](SceneMaker& make) {
            for (int i = 0; i < 240; ++i) pile.push_back(make.Box(place, Vector3(1.0f, 1.0f, 1.0f)));
        },
        [&] {
            for (Object* body : pile) {
                body->GetTransform().SetTranslation(place, kGlobalSpace);
                body->GetDYNController()->SetLinearVelocity(Vector3());
            }
        });
    ExpectSame(piled, every, 0.01f);
    EXPECT_EQ(piled.sortedFrames, static_cast<uint32_t>(row.frames));
    // At most 64 contacts for each body set aside, and a pair's 16 more for each piled one.
    EXPECT_LE(piled.contacts.back(), (SceneDynamicsManager::kMaxContactsPerBody + 16) * (1561 + pile.size()));
    EXPECT_EQ(log.Count('W', "The physics of scene 'Contacts' met bodies piled at one place, each touching more "
                             "than 64 contacts in one step: their pairs past them touch nothing in that step"),
              1u);
}

INSTANTIATE_TEST_SUITE_P(EveryScene, SceneDynamicsManagerContactsTest, ::testing::Range<size_t>(0, std::size(kRows)),
                         [](const ::testing::TestParamInfo<size_t>& info) { return kRows[info.param].name; });

}  // namespace
