#pragma once
// The physics world of one scene, on ODE: a world, one hash space, the group of one sub-step's contact
// joints and one ray reused by every query. It steps the simulation at a fixed time step from the scene's
// frame, makes the contacts between touching geoms with surface values mixed from the two bodies'
// controllers, keeps the static triangle-mesh geoms of the scene's collider objects and terrain chunks and
// answers segment queries against them. Bodies belong to the objects' DYNControllers, which build them in this world.
//
// The scene makes its manager, hands it the scene, clears it on unload and destroys it after its objects
// left. ODE itself is set up once per process (InitODE at kernel start-up, CloseODE at shutdown); its
// allocations go through the engine allocator under the "Dynamics" memory tag.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/IntegerHashTable.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

#include <cstdint>

struct dxWorld;
struct dxSpace;
struct dxJointGroup;
struct dxGeom;
struct dxTriMeshData;

namespace EngineCore {

class DYNController;
class GFXMesh;
class Object;
class Scene;

class SceneDynamicsManager {
public:
    /// The default fixed step: 1/120 s.
    static constexpr float kDefaultTimeStep = 1.0f / 120.0f;
    /// Most sub-steps one frame runs; what is owed beyond them is dropped.
    static constexpr uint32_t kMaxSubSteps = 240;
    /// Most contacts the collision pass makes between two geoms (the library's dCollide finds at most these).
    static constexpr int kMaxContactsPerPair = 16;
    /// The contacts a sub-step takes whatever the bodies, beside kMaxContactsPerBody for each of its bodies: a
    /// collision pass that makes no more (its budget) hands every one of them to the library's step.
    static constexpr uint32_t kContactsAlwaysTaken = 4096;
    /// What bounds a collision pass past its budget. The library's step takes every contact of the pass in one
    /// call that nothing interrupts, and bodies piled at one place meet in pairs that grow with the square of
    /// their count (a thousand spheres made at one place, half a million contacts: 11 s and gigabytes). Only
    /// such a pile passes the budget: a body that rests on, carries or hangs from others meets few of them, and
    /// the many contacts of one that carries many (a floor, a pallet under its crates) are those of the bodies
    /// it carries, which each meet few. A count of one body's contacts cannot tell a support from a pile; what
    /// tells a pile is that its bodies each meet more than this many contacts among themselves. So past its
    /// budget the pass sets bodies aside, in rounds: a body that meets at most this many contacts with the
    /// bodies not yet set aside is set aside with every pair it makes (the crates first, then their pallet,
    /// then the floor), until a round sets none aside or kSortRounds ran. A pair of two bodies left (piled) is
    /// taken while one of the two has taken fewer than this many contacts of such pairs, and left out past that:
    /// it touches nothing in that sub-step, though its collision time is told, and a warning says so once for
    /// the scene's world. A pair of a body and what has none (a collider, the terrain) is always taken. The
    /// contacts of a sub-step grow so with the count of its bodies, never with the square, and a scene where no
    /// set of bodies each meet more than this many among themselves keeps every contact, beside a pile too.
    static constexpr uint32_t kMaxContactsPerBody = 64;
    /// The most rounds of setting bodies aside that a pass past its budget runs, each after a collision pass that
    /// counts the contacts among the bodies left (a pile's pairs each time). A pair is bounded only when both of
    /// its bodies are left after them, so supports stacked on supports lose nothing below this many levels.
    static constexpr uint32_t kSortRounds = 4;

    /// How a collision pass bounds the contacts it hands the library's step (tests compare the bound with the
    /// pass that takes every contact).
    enum class ContactBound : uint8_t {
        kBudget,        ///< every contact within the budget; past it, the rounds of kMaxContactsPerBody
        kEveryContact,  ///< every contact, whatever the bodies
        kAlwaysSorted,  ///< the rounds of kMaxContactsPerBody on every pass, whatever its contacts
    };

    /// One static triangle mesh. The library reads the vertex and index arrays in place, so they live exactly
    /// as long as the geom. Holds one reference on its object.
    struct ODEStaticGeom {
        Object* object = nullptr;
        dxGeom* geom = nullptr;
        dxTriMeshData* meshData = nullptr;
        Array<float, MemoryTag::Dynamics> vertices;      ///< three per vertex, single precision
        Array<uint32_t, MemoryTag::Dynamics> indices;    ///< three per triangle
        uint32_t part = 0;                               ///< the mesh subset index, or the terrain chunk index
    };

    /// Installs the allocation hooks (once per process) and initialises ODE; a second call does nothing.
    static void InitODE();
    /// Closes ODE when it was initialised.
    static void CloseODE();

    /// Builds the world, space, contact group and ray; without a world every operation does nothing.
    SceneDynamicsManager();
    /// Removes what is left and destroys ray, contact group, space and world.
    ~SceneDynamicsManager();
    SceneDynamicsManager(const SceneDynamicsManager&) = delete;
    SceneDynamicsManager& operator=(const SceneDynamicsManager&) = delete;

    void SetScene(Scene* scene) { m_scene = scene; }
    Scene* GetScene() const { return m_scene; }
    dxWorld* GetWorld() const { return m_world; }
    dxSpace* GetSpace() const { return m_space; }

    /// Stores the fixed step as given; a step that is not above 0 (or not a number) steps nothing.
    void SetTimeStep(float step) { m_timeStep = step; }
    float GetTimeStep() const { return m_timeStep; }
    /// Runs the fixed-step simulation for one frame of dt seconds (clamped to 0.1; 0.001 or less does nothing).
    void Step(float dt);
    /// On scene unload: forgets the frame's controllers and removes the terrain geoms.
    void Clear();
    /// Destroys the library joints of every controller of the scene together, the one made last first: each
    /// is then the first of its bodies' lists, where the objects leaving one by one each walked the list of a
    /// body that many joints hold. Their entries stay, built again at the next step. Before the objects leave
    /// together (a reset, the end, a scene unloaded).
    void ReleaseJoints();
    /// After each load and reinitialisation: forgets the frame's controllers, builds the geom of every
    /// terrain chunk (when the terrain has its collision flag), forgets the time owed and puts the step
    /// back to 1/120.
    void RebuildTerrainGeoms();

    // Terrain geoms ------------------------------------------------------------------------------------
    /// (Re)builds the static geom of one terrain chunk from its height field; none without the terrain's
    /// collision flag or with fewer than two samples a side.
    void BuildTerrainGeom(uint32_t chunk);
    void RemoveTerrainGeom(uint32_t chunk);
    void RemoveAllTerrainGeoms();
    uint32_t GetTerrainGeomCount() const { return m_terrainGeoms.GetCount(); }

    // Collider geoms -----------------------------------------------------------------------------------
    /// (Re)builds the static geoms of a collider object from its shape mesh.
    void BuildColliderGeoms(Object* object);
    /// Builds the static geoms of a collider object from mesh (one per triangle-list subset, the object's
    /// global scale baked in, degenerate and out-of-range triangles left out).
    void BuildColliderGeoms(Object* object, const GFXMesh* mesh);
    /// Removes every static geom of a collider object.
    void RemoveColliderGeoms(Object* object);
    /// Moves the geom of key to its object's global pose.
    void UpdateColliderGeom(uint32_t key);
    uint32_t GetColliderGeomCount() const { return m_colliderGeoms.GetCount() - m_removedGeoms; }
    const ODEStaticGeom* GetColliderGeom(uint32_t key) const;
    /// Guards the collider geoms and the ray during a batch of RayHitsCollider calls.
    Mutex& GetColliderMutex() { return m_colliderMutex; }

    // Queries ------------------------------------------------------------------------------------------
    /// What a segment query found.
    struct Hit {
        Object* object = nullptr;
        uint32_t chunk = 0;
        Vector3 point;
        Vector3 normal;
        float distance = 0.0f;
        uint8_t surface = 0;
    };
    /// The nearest collider geom hit by the segment from start to end; false without one.
    bool GetFirstHitCollider(const Vector3& start, const Vector3& end, Hit& hit);
    /// As GetFirstHitCollider, only geoms whose subset's material carries the surface identifier.
    bool GetFirstHitColliderWithID(const Vector3& start, const Vector3& end, uint8_t surface, Hit& hit);
    /// The nearest terrain chunk hit (its index in hit.chunk, surface 0); false without one.
    bool GetFirstHitTerrainChunk(const Vector3& start, const Vector3& end, Hit& hit);
    /// True at the first collider geom hit (not the nearest) by the ray, with that contact's normal.
    bool RayHitsCollider(const Vector3& origin, const Vector3& direction, float length, Vector3& normal);

    /// The contacts the last sub-step's collision pass made for the library's step.
    uint32_t GetStepContactCount() const { return m_stepContactCount; }
    /// The rounds of setting bodies aside that the last sub-step's collision pass ran (0 within its budget).
    uint32_t GetStepSortRounds() const { return m_stepSortRounds; }
    void SetContactBound(ContactBound bound) { m_contactBound = bound; }

    /// The near callback of the collision pass (published state of the running step).
    static void NearCallback(void* data, dxGeom* g1, dxGeom* g2);

private:
    /// Marks, for the collision pass of a sub-step, the bodies that hold joints other than contacts (and clears
    /// the contacts each body took).
    void MarkJointedBodies();
    /// Runs the collision pass of a sub-step into the contact group, within the bound (see kMaxContactsPerBody).
    void CollideBodies();
    /// Sets aside, round after round, the bodies that meet at most kMaxContactsPerBody contacts with those not
    /// yet set aside (the contacts of each with them counted by the pass before).
    void SortBodies();
    /// Whether the warning that a sub-step met bodies piled at one place was logged.
    bool m_contactsWarned = false;
    ContactBound m_contactBound = ContactBound::kBudget;
    uint32_t m_stepContactCount = 0;
    uint32_t m_stepSortRounds = 0;
    bool SegmentQuery(const IntegerHashTable<ODEStaticGeom*, MemoryTag::Dynamics>& table, const Vector3& start,
                      const Vector3& end, int surface, Hit& hit);
    void ParkRay();
    void DestroyStaticGeom(ODEStaticGeom* record);
    /// Makes the record's trimesh geom in the space from its vertices and indices; on failure the record
    /// is destroyed and false returned.
    bool BuildStaticTriMesh(ODEStaticGeom* record, uint32_t part);
    /// The mesh of the object's shape, or null.
    static const GFXMesh* ShapeMeshOf(const Object* object);
    /// The surface identifier of the material the object's shape gives its mesh subset; -1 without one.
    static int SurfaceOf(const Object* object, uint32_t subset);

    Scene* m_scene = nullptr;
    float m_accumulator = 0.0f;
    float m_timeStep = kDefaultTimeStep;
    Array<DYNController*, MemoryTag::Dynamics> m_stepControllers;
    dxWorld* m_world = nullptr;
    dxSpace* m_space = nullptr;
    dxJointGroup* m_contactGroup = nullptr;
    dxGeom* m_ray = nullptr;
    // A geom removed leaves a null entry until they are half of the table: the keys grow, and collider objects
    // destroyed from the oldest moved the table once per geom.
    IntegerHashTable<ODEStaticGeom*, MemoryTag::Dynamics> m_colliderGeoms;
    uint32_t m_removedGeoms = 0;
    uint32_t m_nextGeomKey = 1;
    Mutex m_colliderMutex;
    /// Terrain chunk geoms by chunk index.
    IntegerHashTable<ODEStaticGeom*, MemoryTag::Dynamics> m_terrainGeoms;
    Mutex m_terrainMutex;
};

}  // namespace EngineCore
