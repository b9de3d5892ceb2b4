// Objects parented one under another in a scene, moved by scripts: after every change of a parent or a pose
// (a detach or an attach in each space, a copy, a destroy, a group's change, a box that a block changes, matrices
// brought up to date outside the refresh), every object's global values, its bounds after the scene's refresh and
// what it shows are what its locals and those of its parents compose to. The seeded campaign runs random sequences
// of these through the script packages; ORU_HIERARCHY_SEEDS runs more seeds by hand (see docs/DEVELOPMENT.md).

#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectOccluderAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "support/ScriptPackageFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace EngineCore;

namespace {

const Object* AttachedParent(const Object* o) {
    return (o->GetFlags() & Object::kFlagAttachedToParent) ? o->GetParent() : nullptr;
}

// A point carried from an object's space to global space by the definitions: at each level up the attached
// parents, the scale, the shear, the rotation (which turns v into q* v q) and the translation, each where the
// transform's presence bit says it has one (a scale within 0.001 of 1 is none).
Vector3 Composed(const Object* o, Vector3 p) {
    for (; o; o = AttachedParent(o)) {
        const Transform& t = o->GetTransform();
        if (t.flags & Transform::kHasScale) p = Vector3(p.x * t.scale.x, p.y * t.scale.y, p.z * t.scale.z);
        if (t.flags & Transform::kHasShear) {
            p.x += t.shear.x * p.y + t.shear.y * p.z;
            p.y += t.shear.z * p.z;
        }
        if (t.flags & Transform::kHasRotation) p = t.rotation.GetInverse().TransformVector(p);
        if (t.flags & Transform::kHasTranslation) p += t.translation;
    }
    return p;
}

// The same through the levels' matrices, as the global matrix composes them (whose shear turns the z axis through
// the x axis already sheared, where a point's conversion does not).
Vector3 ComposedByMatrices(const Object* o, Vector3 p) {
    for (; o; o = AttachedParent(o)) {
        const Transform& t = o->GetTransform();
        Quaternion q = t.rotation;
        q.Normalize();
        Matrix44 local;
        local.Set(t.translation, q, t.scale, t.shear);
        p = local.TransformAffinePoint(p);
    }
    return p;
}

struct Box {
    Vector3 min, max;
    bool any = false;
    void Widen(const Vector3& lo, const Vector3& hi) {
        if (!any) {
            min = lo;
            max = hi;
            any = true;
            return;
        }
        min = Vector3(std::min(min.x, lo.x), std::min(min.y, lo.y), std::min(min.z, lo.z));
        max = Vector3(std::max(max.x, hi.x), std::max(max.y, hi.y), std::max(max.z, hi.z));
    }
};

// The bounds by their definition: the box of the occluder's triangles carried to global space, widened by the
// boxes of the group's children; without either, a unit box around the global position.
Box ComposedBox(const Object* o) {
    Box box;
    if (const auto* occluder = static_cast<const ObjectOccluderAttributes*>(o->GetAttributes(Object::kTypeOccluder))) {
        const BoundingBox& local = occluder->GetLocalBox();
        if (!ObjectAttributes::IsZeroBox(local)) {
            for (int c = 0; c < 8; ++c) {
                const Vector3 p = Composed(o, Vector3((c & 1) ? local.max.x : local.min.x, (c & 2) ? local.max.y : local.min.y,
                                                      (c & 4) ? local.max.z : local.min.z));
                box.Widen(p, p);
            }
        }
    }
    if (o->IsKindOf(Object::kTypeGroup)) {
        for (uint32_t i = 0; i < o->GetChildCount(); ++i) {
            const Box child = ComposedBox(o->GetChildAt(i));
            box.Widen(child.min, child.max);
        }
    }
    if (!box.any) {
        const Vector3 at = Composed(o, Vector3());
        box.Widen(at - Vector3(0.5f, 0.5f, 0.5f), at + Vector3(0.5f, 0.5f, 0.5f));
    }
    return box;
}

bool ComposedVisible(const Object* o) {
    for (; o; o = AttachedParent(o))
        if (!(o->GetFlags() & Object::kFlagVisible)) return false;
    return true;
}

bool ComposedReflectable(const Object* o) {
    for (; o; o = AttachedParent(o))
        if (o->GetFlags() & Object::kFlagHiddenFromReflections) return false;
    return true;
}

bool Fades(const Object* o) { return (o->GetFlags() & Object::kFlagDistanceClipping) != 0; }

bool ComposedFadedOut(const Object* o) {
    for (; o; o = o->GetParent())
        if (Fades(o) && o->GetFadeFactor() < 1e-6f) return true;
    return false;
}

const Object* ComposedFader(const Object* o) {
    for (; o; o = o->GetParent())
        if (Fades(o)) return o;
    return nullptr;
}

bool Near(float a, float b) { return std::fabs(a - b) <= 1e-3f * std::max(1.0f, std::fabs(b)); }
bool Near(const Vector3& a, const Vector3& b) { return Near(a.x, b.x) && Near(a.y, b.y) && Near(a.z, b.z); }

std::string Show(const Vector3& v) {
    char text[96];
    std::snprintf(text, sizeof text, "(%g, %g, %g)", v.x, v.y, v.z);
    return text;
}

// A game with a scene, "s" to its scripts, and the model "Pair": a group of two children, each an occluder with a
// box of its own, put apart and turned.
class SceneHierarchyTest : public TestSupport::ScriptPackageFixture {
protected:
    void SetUp() override {
        ScriptPackageFixture::SetUp();
        scene = Kernel::GetInstance()->GetSceneFactory()->CreateScene(ConstString("Arena"));
        ASSERT_NE(scene, nullptr);
        SetHandle("s", Handle::kScene, scene);
        ObjectModelFactory* models = Kernel::GetInstance()->GetObjectModelFactory();
        m_pair = models->CreateObjectModel(Object::kTypeGroup);
        ASSERT_NE(m_pair, nullptr);
        m_pair->SetName(ConstString("Pair"));
        Object* root = m_pair->GetDefaultObject();
        ASSERT_NE(root, nullptr);
        ObjectFactory* factory = Kernel::GetInstance()->GetObjectFactory();
        for (int i = 0; i < 2; ++i) {
            Object* child = factory->CreateObject(Object::kTypeOccluder, static_cast<uint32_t>(i + 1));
            auto* occluder = static_cast<ObjectOccluderAttributes*>(child->GetAttributes(Object::kTypeOccluder));
            occluder->AddTriangle(Vector3(-1, -0.5f, -0.25f), Vector3(1, 0.5f, 0.25f), Vector3(0, 0, 0));
            occluder->UpdateLocalBox();
            child->SetFlags(Object::kFlagVisible, true);
            child->GetTransform().SetTranslation(Vector3(i ? 2.0f : -2.0f, 1, 0), kParentSpace);
            Quaternion q;
            q.SetEulerAngles(0.3f, i ? 0.5f : -0.4f, 0.1f);
            child->GetTransform().SetRotation(q, kParentSpace);
            ASSERT_TRUE(root->AddChild(child));
            child->Release();
        }
        root->SetFlags(Object::kFlagVisible, true);
        ASSERT_TRUE(Run("O = { }"));
    }
    void TearDown() override {
        if (scene) scene->Release();
        scene = nullptr;
        if (m_pair) m_pair->Release();
        ScriptPackageFixture::TearDown();
    }

    bool RunScript(const std::string& lua) { return Run(lua); }

    // The end of a frame as the game runs it: the runtime objects queued for destruction go, the objects that
    // fade with distance fade as seen from the origin (at once: no fade time), and the scene's refresh brings
    // every object up to date, as its drawing does.
    void EndFrame() {
        // The game's frame takes the ids off its queue; here they stay there, and those taken are passed.
        const Array<uint32_t>& queue = game->GetRuntimeObjectsToDestroy();
        for (uint32_t i = queue.GetCount(); i-- > m_destroyed;) game->DestroyRuntimeObject(queue[i], false);
        m_destroyed = queue.GetCount();
        ForEachObject([](Object* o) {
            if (Fades(o)) o->UpdateDistanceFade(o->GetBoundingSphere().centre.Length(), 0.1f);
        });
        scene->RefreshAllObjects();
    }

    void ForEachObject(const std::function<void(Object*)>& f) {
        const auto& objects = scene->GetObjects();
        for (uint32_t i = 0; i < objects.GetCount(); ++i)
            if (Object* o = objects.GetAt(i)) f(o);
    }

    // Compares every object's global values and what it shows with what the locals compose to, and after a
    // refresh its matrices and bounds too; counts the values compared. False at the first object that differs.
    bool ExpectAsComposed(const std::string& when, bool refreshed) {
        bool same = true;
        ForEachObject([&](Object* o) {
            if (!same) return;
            const Transform& t = o->GetTransform();
            std::string what;
            const Vector3 at = Composed(o, Vector3());
            if (!Near(t.GetTranslation(kGlobalSpace), at))
                what = "global translation " + Show(t.GetTranslation(kGlobalSpace)) + " composes to " + Show(at);
            Vector3 point(1, 2, 3);
            t.LocalToGlobal(point, true, true, true, true);
            if (what.empty() && !Near(point, Composed(o, Vector3(1, 2, 3))))
                what = "a point carried to global space " + Show(point) + ", composed " + Show(Composed(o, Vector3(1, 2, 3)));
            if (what.empty() && o->IsVisible() != ComposedVisible(o)) what = "visible";
            if (what.empty() && o->IsReflectable() != ComposedReflectable(o)) what = "reflected";
            if (what.empty() && o->IsFadedOutAlongItsParents() != ComposedFadedOut(o)) what = "faded out";
            if (what.empty() && o->GetDistanceFader() != ComposedFader(o)) what = "fader";
            compared += 7;
            if (refreshed && what.empty()) {
                for (const Vector3& p : {Vector3(), Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)}) {
                    const Vector3 m = t.globalMatrix.TransformAffinePoint(p);
                    if (what.empty() && !Near(m, ComposedByMatrices(o, p)))
                        what = "global matrix on " + Show(p) + ": " + Show(m) + ", composed " + Show(ComposedByMatrices(o, p));
                }
                if (what.empty() && !t.IsUpToDate()) what = "not up to date after the refresh";
                const Box box = ComposedBox(o);
                const BoundingBox& b = o->GetBoundingBox();
                if (what.empty() && (!Near(b.min, box.min) || !Near(b.max, box.max)))
                    what = "box " + Show(b.min) + "-" + Show(b.max) + ", composed " + Show(box.min) + "-" + Show(box.max);
                compared += 7;
            }
            if (!what.empty()) {
                ADD_FAILURE() << when << ": object " << o->GetID() << " (" << Depth(o) << " below its root): " << what;
                same = false;
            }
        });
        return same;
    }

    static int Depth(const Object* o) {
        int depth = 0;
        while ((o = AttachedParent(o))) ++depth;
        return depth;
    }

    // The object O[i] of the scripts, or null once it is gone.
    Object* ObjectOf(int i) {
        const double id = Number("O[" + std::to_string(i) + "] and object.getHashCode(O[" + std::to_string(i) + "]) or 0");
        return id > 0 ? game->FindObjectByID(static_cast<uint32_t>(id), 0) : nullptr;
    }

    Scene* scene = nullptr;
    uint64_t compared = 0;

private:
    friend class HierarchyCampaign;
    ObjectModel* m_pair = nullptr;
    uint32_t m_destroyed = 0;
};

// One object made by a script (1-based in O), its pose set in its parent's space.
std::string Made(int i, const Vector3& at) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "O[%d] = scene.createRuntimeObject(s, '') object.setTranslation(O[%d], %g, %g, %g, object.kParentSpace) ",
                  i, i, at.x, at.y, at.z);
    return text;
}

// A root moved and turned (O[1]), a chain of ten under it (O[2] to O[11], each a step along x from its parent,
// turned a little), and copies of Pair (two shapes, occluder boxes, in a group) hung under O[2], O[4] and O[10]:
// their shapes lie 2, 4 and 10 levels below O[2].
std::string ATree() {
    std::string lua = Made(1, Vector3(8, 0, -2)) + "object.setRotation(O[1], 0, 30, 0, object.kGlobalSpace) ";
    for (int i = 2; i <= 11; ++i) {
        const std::string o = "O[" + std::to_string(i) + "]";
        lua += Made(i, Vector3(1, 0, 0)) + "object.setRotation(" + o + ", 0, 0, 5, object.kParentSpace) ";
        lua += "object.setParent(" + o + ", O[" + std::to_string(i - 1) + "], false) ";
    }
    for (int level : {0, 2, 8}) {
        const std::string pair = "O[" + std::to_string(100 + level) + "]";
        lua += pair + " = scene.createRuntimeObject(s, 'Pair') object.setParent(" + pair + ", O[" +
               std::to_string(2 + level) + "], false) ";
    }
    return lua;
}

// Each path that changes a parent or a pose, on a tree brought up to date before it: the global values and what
// each object shows follow at once, the matrices and bounds in the refresh of the frame of the change, and a
// shape detached afterwards keeping its pose stays where it was. Before, a detach that dropped the pose (and every
// other path that recomputed an object's matrices at once) left what lay below with its matrices and bounds: the
// refresh never reached them, and a detach that kept the pose put the shape where the earlier matrices said.
TEST_F(SceneHierarchyTest, EveryPathThatChangesAParentOrAPoseMovesWhatLiesBelowInItsFrame) {
    const struct {
        const char* name;
        std::function<void()> change;
    } paths[] = {
        {"detached, its pose dropped", [&] { ASSERT_TRUE(Run("object.setParent(O[2], nil, false)")); }},
        {"detached, keeping its pose", [&] { ASSERT_TRUE(Run("object.setParent(O[2], nil, true)")); }},
        {"moved under another, its pose dropped",
         [&] { ASSERT_TRUE(Run(Made(50, Vector3(-3, 4, 1)) + "object.setParent(O[4], O[50], false)")); }},
        {"moved under another, keeping its pose",
         [&] {
             ASSERT_TRUE(Run(Made(50, Vector3(-3, 4, 1)) + "object.setRotation(O[50], 10, 0, 0, object.kGlobalSpace) "
                                                           "object.setParent(O[4], O[50], true)"));
         }},
        {"the root moved", [&] { ASSERT_TRUE(Run("object.translate(O[1], 0, 3, 0, object.kGlobalSpace)")); }},
        {"a level in the middle destroyed", [&] { ASSERT_TRUE(Run("scene.destroyRuntimeObject(s, O[7])")); }},
        {"a child that joined the group and left it",
         [&] {
             ASSERT_TRUE(Run(Made(50, Vector3(0, 30, 0)) + "object.setParent(O[50], O[3], false)"));
             EndFrame();
             ASSERT_TRUE(Run("object.setParent(O[50], nil, true)"));
         }},
        {"its matrices brought up to date outside the refresh",
         [&] {
             ASSERT_TRUE(Run("object.setTranslation(O[2], 0, 5, 0, object.kParentSpace)"));
             ObjectOf(2)->GetTransform().ComputeGlobalMatrix();
         }},
        {"a copy of another's pose",
         [&] {
             ASSERT_TRUE(Run(Made(50, Vector3(2, 2, 2)) + "object.setRotation(O[50], 0, 90, 0, object.kGlobalSpace)"));
             ObjectOf(3)->Copy(*ObjectOf(50), false);
         }},
        {"a shape's box changed by its block (as a skeleton's joint changes it)",
         [&] {
             Object* shape = ObjectOf(108)->GetChildAt(0);
             auto* occluder = static_cast<ObjectOccluderAttributes*>(shape->GetAttributes(Object::kTypeOccluder));
             occluder->AddTriangle(Vector3(0, 0, 0), Vector3(0, 9, 0), Vector3(0, 0, 9));
             occluder->UpdateLocalBox();
             shape->SetState(Object::kStateBoundsOutOfDate, true);
         }},
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path.name);
        ASSERT_TRUE(Run("for i, o in pairs(O) do scene.destroyRuntimeObject(s, o) end O = { }"));
        EndFrame();
        ASSERT_TRUE(Run(ATree()));
        EndFrame();
        ExpectAsComposed("made", true);
        path.change();
        ExpectAsComposed("changed", false);
        EndFrame();
        ExpectAsComposed("the frame's refresh", true);
        for (int pair : {100, 102, 108}) {
            Object* group = ObjectOf(pair);
            Object* shape = group ? group->GetChildAt(1) : nullptr;
            if (!shape) continue;
            const Vector3 before = ComposedByMatrices(shape, Vector3());
            SetHandle("leaf", Handle::kObject, shape);
            ASSERT_TRUE(Run("object.setParent(leaf, nil, true)"));
            EXPECT_TRUE(Near(shape->GetTransform().GetTranslation(kGlobalSpace), before))
                << "the shape of O[" << pair << "] went from " << Show(before) << " to "
                << Show(shape->GetTransform().GetTranslation(kGlobalSpace));
        }
        EndFrame();
        ExpectAsComposed("the shapes detached", true);
    }
}

// A seeded sequence of random operations: objects and copies of Pair made, chains of up to 24 made under an
// object, objects put under others or detached in each space (keeping their pose or not), moved, turned about
// themselves, a point or towards a target and scaled in each space, shown and hidden, fading with distance or
// not, destroyed, boxes changed by a block, matrices brought up to date outside the refresh, and frames ended
// between them. After each operation the global values and what each object shows, and after each frame's
// refresh the matrices and bounds too, must be what the locals compose to; a detach that keeps the pose keeps
// the global translation.
class HierarchyCampaign {
public:
    HierarchyCampaign(SceneHierarchyTest& test, uint32_t seed) : m_test(test), m_random(seed) {}

    // False at the first operation whose values differ (the failure says which).
    bool Run(int operations);

private:
    uint32_t Uniform(uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(m_random); }
    bool Chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(m_random) < p; }
    // An index of O made so far (it may be gone since), or 0 (nil) with the chance given.
    int Pick(double nilChance = 0.0) { return m_made == 0 || Chance(nilChance) ? 0 : static_cast<int>(Uniform(1, m_made)); }
    static std::string O(int i) { return i ? "O[" + std::to_string(i) + "]" : std::string("nil"); }
    static std::string Number(float v) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", v);
        return text;
    }
    static std::string Three(float a, float b, float c) { return Number(a) + ", " + Number(b) + ", " + Number(c); }
    float Coordinate() { return static_cast<float>(Uniform(0, 400)) / 20.0f - 10.0f; }
    float Angle() { return static_cast<float>(Uniform(0, 72)) * 5.0f - 180.0f; }
    float Scale() {
        static const float kScales[] = {0.5f, 0.8f, 1.0f, 1.0f, 1.25f, 2.0f};
        return kScales[Uniform(0, 5)];
    }
    std::string Point() { return Three(Coordinate(), Coordinate(), Coordinate()); }
    std::string Angles() { return Three(Angle(), Angle(), Angle()); }
    const char* Space() {
        static const char* kSpaces[] = {"object.kGlobalSpace", "object.kParentSpace", "object.kLocalSpace"};
        return kSpaces[Uniform(0, 2)];
    }
    const char* Boolean(double p) { return Chance(p) ? "true" : "false"; }
    // The next operation as a script's statements ("" for one the engine makes itself, done here).
    std::string Operation(int& keptAt);

    SceneHierarchyTest& m_test;
    std::mt19937 m_random;
    int m_made = 0;
};

std::string HierarchyCampaign::Operation(int& keptAt) {
    switch (Uniform(0, 16)) {
    case 0: {
        const int i = ++m_made;
        return O(i) + " = scene.createRuntimeObject(s, '') object.setTranslation(" + O(i) + ", " + Point() +
               ", object.kGlobalSpace)";
    }
    case 1: {
        const int i = ++m_made, a = ++m_made, b = ++m_made;
        return O(i) + " = scene.createRuntimeObject(s, 'Pair') " + O(a) + " = group.getSubObjectAt(" + O(i) + ", 0) " + O(b) +
               " = group.getSubObjectAt(" + O(i) + ", 1) object.setTranslation(" + O(i) + ", " + Point() + ", " + Space() + ")";
    }
    case 2: {
        std::string lua;
        int under = Pick(0.2);
        for (uint32_t k = Uniform(1, 24); k > 0; --k) {
            const int i = ++m_made;
            lua += O(i) + " = scene.createRuntimeObject(s, '') object.setTranslation(" + O(i) + ", " +
                   Three(Coordinate() / 10, Coordinate() / 10, 1) + ", object.kGlobalSpace) object.setRotation(" + O(i) +
                   ", " + Three(0, 0, Angle() / 18) + ", object.kParentSpace) ";
            if (under) lua += "object.setParent(" + O(i) + ", " + O(under) + ", " + Boolean(0.5) + ") ";
            under = i;
        }
        return lua;
    }
    case 3:
    case 4:
    case 5: {
        const int a = Pick(), b = Pick(0.3);
        const char* keep = Boolean(0.5);
        if (!b && keep[0] == 't') keptAt = a;
        return "object.setParent(" + O(a) + ", " + O(b) + ", " + keep + ")";
    }
    case 6: return "object.setTranslation(" + O(Pick()) + ", " + Point() + ", " + Space() + ")";
    case 7: return "object.translate(" + O(Pick()) + ", " + Point() + ", " + Space() + ")";
    case 8: return "object.setRotation(" + O(Pick()) + ", " + Angles() + ", " + Space() + ")";
    case 9: return "object.rotate(" + O(Pick()) + ", " + Angles() + ", " + Space() + ")";
    case 10:
        if (Chance(0.5)) return "object.rotateAround(" + O(Pick()) + ", " + Point() + ", " + Angles() + ", " + Space() + ")";
        return "object.lookAt(" + O(Pick()) + ", " + Point() + ", " + Space() + ", " + Number(Chance(0.5) ? 1.0f : 0.5f) + ")";
    case 11:
        if (Chance(0.5)) return "object.setUniformScale(" + O(Pick()) + ", " + Number(Scale()) + ")";
        return "object.setScale(" + O(Pick()) + ", " + Three(Scale(), Scale(), Scale()) + ")";
    case 12: return "object.setVisible(" + O(Pick()) + ", " + Boolean(0.6) + ")";
    case 13: {
        const int a = Pick();
        return "object.enableDistanceClipping(" + O(a) + ", " + Boolean(0.6) + ") object.setDistanceClippingFadeTime(" + O(a) +
               ", 0) object.setDistanceClippingThresholds(" + O(a) + ", " + std::to_string(Uniform(0, 15)) + ", " +
               std::to_string(Uniform(15, 30)) + ")";
    }
    case 14: return "scene.destroyRuntimeObject(s, " + O(Pick()) + ")";
    case 15: {
        // What a skeleton's joint does to a shape's box: a block's box changes and the object's bounds are marked.
        const float a = Coordinate() / 4, b = Coordinate() / 4;
        Object* o = m_test.ObjectOf(Pick());
        auto* occluder = o ? static_cast<ObjectOccluderAttributes*>(o->GetAttributes(Object::kTypeOccluder)) : nullptr;
        if (occluder) {
            occluder->AddTriangle(Vector3(a, b, 0), Vector3(0, 0, a + b), Vector3(0, 0, 0));
            occluder->UpdateLocalBox();
            o->SetState(Object::kStateBoundsOutOfDate, true);
        }
        return "";
    }
    default:
        // Matrices asked for outside the refresh, as a detach, a curve's change or a terrain chunk's load ask.
        if (Object* o = m_test.ObjectOf(Pick())) o->GetTransform().ComputeGlobalMatrix();
        return "";
    }
}

bool HierarchyCampaign::Run(int operations) {
    for (int step = 0; step < operations; ++step) {
        const std::string when = "operation " + std::to_string(step);
        if (Chance(0.15)) {
            m_test.EndFrame();
            if (!m_test.ExpectAsComposed(when + ", the frame's refresh", true)) return false;
            continue;
        }
        int keptAt = 0;
        const std::string lua = Operation(keptAt);
        Object* kept = m_test.ObjectOf(keptAt);
        // The pose kept is the one the global matrix composes (see ComposedByMatrices).
        const Vector3 position = kept ? ComposedByMatrices(kept, Vector3()) : Vector3();
        if (!lua.empty() && !m_test.RunScript(lua)) {
            ADD_FAILURE() << when << ": " << lua << ": " << m_test.lastError;
            return false;
        }
        if (kept && m_test.ObjectOf(keptAt) == kept && !Near(kept->GetTransform().GetTranslation(kGlobalSpace), position)) {
            ADD_FAILURE() << when << ": " << lua << " moved the object from " << Show(position) << " to "
                          << Show(kept->GetTransform().GetTranslation(kGlobalSpace));
            return false;
        }
        if (!m_test.ExpectAsComposed(when + ": " + (lua.empty() ? std::string("(the engine's)") : lua), false)) return false;
    }
    m_test.EndFrame();
    return m_test.ExpectAsComposed("the last frame's refresh", true);
}

// The seeds a run takes: ORU_HIERARCHY_SEEDS ("FIRST-LAST" or one number) when it is set, else 1 to 6.
std::vector<uint32_t> CampaignSeeds() {
    uint32_t first = 1, last = 6;
    if (const char* text = std::getenv("ORU_HIERARCHY_SEEDS")) {
        unsigned a = 0, b = 0;
        const int read = std::sscanf(text, "%u-%u", &a, &b);
        if (read >= 1) first = last = a;
        if (read == 2) last = b;
    }
    std::vector<uint32_t> seeds;
    for (uint32_t s = first; s <= last && s >= first; ++s) seeds.push_back(s);
    return seeds;
}

TEST_F(SceneHierarchyTest, RandomSequencesOfHierarchyOperationsKeepEveryValueAsTheLocalsComposeIt) {
    const std::vector<uint32_t> seeds = CampaignSeeds();
    for (uint32_t seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ASSERT_TRUE(Run("for i, o in pairs(O) do scene.destroyRuntimeObject(s, o) end O = { }"));
        EndFrame();
        HierarchyCampaign campaign(*this, seed);
        if (!campaign.Run(400)) break;
    }
    RecordProperty("seeds", static_cast<int>(seeds.size()));
    RecordProperty("values_compared", std::to_string(compared));
}

}  // namespace
