#include "EngineCore/LowLevel/Core/Transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "EngineCore/LowLevel/Core/LongWork.h"
#include "support/FakeClock.h"
#include "support/MathExpect.h"

using namespace EngineCore;
using TestSupport::AxisAngle;
using TestSupport::MatrixNear;
using TestSupport::RotationNear;
using TestSupport::VectorNear;

namespace {

const float kHalfPi = 1.5707964f;

// A transform placed in its parent's space, with its matrices and presence bits brought up to date.
void Place(Transform& t, const Vector3& translation, const Quaternion& rotation, const Vector3& scale) {
    t.translation = translation;
    t.rotation = rotation;
    t.scale = scale;
    t.flags |= Transform::kDirty;
    t.ComputeGlobalMatrix();
}

}  // namespace

TEST(Transform, NewTransformDefaults) {
    Transform t;
    EXPECT_EQ(t.flags, 0x1F0002u);
    EXPECT_EQ(t.parent, nullptr);
    EXPECT_FALSE(t.HasParent());
    EXPECT_FALSE(t.IsUpToDate());
    EXPECT_EQ(t.scale, Vector3(1, 1, 1));
    EXPECT_EQ(t.rotation, Quaternion(0, 0, 0, 1));
}

TEST(Transform, SpacesWithoutAParent) {
    Transform t;
    t.SetTranslation(Vector3(3, 4, 5), kParentSpace);
    t.SetRotation(AxisAngle(0, 1, 0, 0.5f), kParentSpace);
    EXPECT_EQ(t.GetTranslation(kGlobalSpace), Vector3(3, 4, 5));
    EXPECT_EQ(t.GetTranslation(kParentSpace), Vector3(3, 4, 5));
    EXPECT_EQ(t.GetTranslation(kLocalSpace), Vector3(0, 0, 0));
    EXPECT_EQ(t.GetTranslation(static_cast<Space>(7)), Vector3(0, 0, 0));  // other values count as local
    EXPECT_EQ(t.GetRotation(kLocalSpace), Quaternion(0, 0, 0, 1));
    EXPECT_EQ(t.GetRotation(kGlobalSpace), t.rotation);
}

TEST(Transform, RotationTurnsOppositeToQuaternionTransformVector) {
    // A quarter turn about z takes x to y under Quaternion::TransformVector; a transform's rotation turns
    // the other way, so its x axis is -y.
    Transform t;
    t.SetRotation(AxisAngle(0, 0, 1, kHalfPi), kParentSpace);
    EXPECT_TRUE(VectorNear(t.GetXAxis(kParentSpace), Vector3(0, -1, 0), 1e-6f));
    EXPECT_TRUE(VectorNear(t.GetYAxis(kGlobalSpace), Vector3(1, 0, 0), 1e-6f));
    EXPECT_EQ(t.GetZAxis(kLocalSpace), Vector3(0, 0, 1));
    Vector3 v(1, 0, 0);
    t.LocalToParent(v, true, true, true, true);
    EXPECT_TRUE(VectorNear(v, Vector3(0, -1, 0), 1e-6f));
    t.ComputeGlobalMatrix();
    EXPECT_TRUE(VectorNear(t.globalMatrix.TransformAffinePoint(Vector3(1, 0, 0)), Vector3(0, -1, 0), 1e-6f));
}

TEST(Transform, PresenceBitsAndScaleThreshold) {
    struct Case { Vector3 scale; bool present; };
    const Case cases[] = {{{1.0005f, 1, 1}, false}, {{1.001f, 1, 1}, true}, {{1, 1, 0.998f}, true}, {{1, 1, 1}, false}};
    for (const Case& c : cases) {
        Transform t;
        t.scale = c.scale;
        t.ComputeGlobalMatrix();
        EXPECT_EQ((t.flags & Transform::kHasScale) != 0, c.present) << c.scale.x << " " << c.scale.z;
        EXPECT_TRUE(t.IsUpToDate());
    }
    Transform t;
    t.translation = Vector3(0, 0, 1e-30f);
    t.rotation = Quaternion(0, 0, 5e-7f, 1);
    t.shear = Vector3(0, 1e-30f, 0);
    t.ComputeGlobalMatrix();
    EXPECT_EQ(t.flags & 0x3Fu, 0x4u | 0x20u);  // translation and shear: any non-zero; rotation within 1e-6 is none
}

TEST(Transform, SetGlobalTranslationUnderParents) {
    Transform parent, child;
    parent.SetTranslation(Vector3(10, 0, 0), kParentSpace);
    child.SetParent(&parent, false);
    EXPECT_TRUE(child.HasParent());
    child.SetTranslation(Vector3(11, 0, 0), kGlobalSpace);
    EXPECT_TRUE(VectorNear(child.translation, Vector3(1, 0, 0), 0.0f));
    EXPECT_TRUE(VectorNear(child.GetTranslation(kGlobalSpace), Vector3(11, 0, 0), 0.0f));

    // One level deeper, with a parent that inherits translation and rotation but not scale.
    Transform grandparent, middle, leaf;
    grandparent.SetTranslation(Vector3(100, 0, 0), kParentSpace);
    middle.SetParent(&grandparent, false);
    middle.flags &= ~static_cast<uint32_t>(Transform::kInheritScale);
    middle.SetTranslation(Vector3(10, 0, 0), kParentSpace);
    leaf.SetParent(&middle, false);
    leaf.SetTranslation(Vector3(111, 0, 0), kGlobalSpace);
    EXPECT_TRUE(VectorNear(leaf.translation, Vector3(1, 0, 0), 0.0f));
    EXPECT_TRUE(VectorNear(leaf.GetTranslation(kGlobalSpace), Vector3(111, 0, 0), 0.0f));
}

TEST(Transform, GlobalToLocalUndoesLocalToGlobalWithoutShear) {
    // Combinations where the conversions are inverse: all five bits, or scale not inherited.
    const uint32_t all = Transform::kInheritAll;
    const uint32_t noScale = all & ~static_cast<uint32_t>(Transform::kInheritScale);
    const uint32_t translationOnly = Transform::kInheritTranslation | Transform::kTranslationThroughRotation;
    const uint32_t rotationOnly = Transform::kInheritRotation;
    const uint32_t flagSets[] = {all, noScale, translationOnly, rotationOnly, 0u};
    const Vector3 points[] = {{1, 2, 3}, {-4, 0.5f, 7}, {0, 0, 0}};
    for (uint32_t parentFlags : flagSets) {
        for (uint32_t childFlags : flagSets) {
            Transform root, parent, child;
            Place(root, Vector3(5, -2, 1), AxisAngle(1, 2, 0, 0.7f), Vector3(2, 2, 2));
            parent.SetParent(&root, false);
            parent.flags = (parent.flags & 0xFFFFu) | parentFlags;
            Place(parent, Vector3(-3, 4, 2), AxisAngle(0, 1, 1, -1.1f), Vector3(0.5f, 1.5f, 1));
            child.SetParent(&parent, false);
            child.flags = (child.flags & 0xFFFFu) | childFlags;
            Place(child, Vector3(1, 1, -6), AxisAngle(3, -1, 2, 2.2f), Vector3(1.2f, 0.8f, 2));
            for (const Vector3& p : points) {
                for (int mask = 0; mask < 8; ++mask) {
                    const bool t = mask & 1, r = mask & 2, s = mask & 4;
                    // With the translation switch on, the global translation is carried through the
                    // parent's rotation and scale whatever the switches say: only all-on is inverse then.
                    if (t && !(r && s)) continue;
                    Vector3 v = p;
                    child.LocalToGlobal(v, t, r, s, true);
                    child.GlobalToLocal(v, t, r, s, true);
                    EXPECT_TRUE(VectorNear(v, p, 2e-4f))
                        << std::hex << parentFlags << "/" << childFlags << " switches " << mask;
                }
            }
        }
    }
}

TEST(Transform, GlobalMatrixAgreesWithLocalToGlobal) {
    const uint32_t noScale = Transform::kInheritAll & ~static_cast<uint32_t>(Transform::kInheritScale);
    for (uint32_t childFlags : {uint32_t{Transform::kInheritAll}, noScale}) {
        Transform parent, child;
        Place(parent, Vector3(5, -2, 1), AxisAngle(1, 2, 0, 0.7f), Vector3(2, 2, 2));
        child.SetParent(&parent, false);
        child.flags = (child.flags & 0xFFFFu) | childFlags;
        Place(child, Vector3(1, 1, -6), AxisAngle(3, -1, 2, 2.2f), Vector3(1, 1, 1));
        const Vector3 p(0.5f, -2, 3);
        Vector3 v = p;
        child.LocalToGlobal(v, true, true, true, true);
        EXPECT_TRUE(VectorNear(child.globalMatrix.TransformAffinePoint(p), v, 1e-4f)) << std::hex << childFlags;
        EXPECT_TRUE(VectorNear(child.inverseGlobalMatrix.TransformAffinePoint(v), p, 1e-4f));
    }
}

TEST(Transform, TranslationRowFollowsTheThroughBits) {
    // Inheriting scale, the matrix is parent * local; unless both "through" bits are set its translation
    // row is the translation carried as those bits say.
    Transform parent, child;
    Place(parent, Vector3(10, 0, 0), AxisAngle(0, 0, 1, kHalfPi), Vector3(2, 2, 2));
    child.SetParent(&parent, false);
    child.flags &= ~static_cast<uint32_t>(Transform::kTranslationThroughRotation);
    Place(child, Vector3(1, 0, 0), Quaternion(), Vector3(1, 1, 1));
    // Scaled by 2 but not turned: (10, 0, 0) + (2, 0, 0).
    EXPECT_TRUE(VectorNear(Vector3(child.globalMatrix.m[12], child.globalMatrix.m[13], child.globalMatrix.m[14]),
                           Vector3(12, 0, 0), 1e-5f));
    EXPECT_TRUE(VectorNear(child.GetTranslation(kGlobalSpace), Vector3(12, 0, 0), 1e-5f));
    // The axes still turn with the parent.
    EXPECT_TRUE(VectorNear(child.globalMatrix.TransformVector(Vector3(1, 0, 0)), Vector3(0, -2, 0), 1e-5f));
}

TEST(Transform, RotateInParentAndLocalSpace) {
    Transform t;
    t.SetRotation(AxisAngle(1, 0, 0, 0.4f), kParentSpace);
    const Quaternion start = t.rotation;
    const Quaternion q = AxisAngle(0, 1, 0, 0.9f);
    t.Rotate(q, kParentSpace);
    EXPECT_TRUE(RotationNear(t.rotation, start * q, 1e-6f));
    t.Rotate(q.GetInverse(), kParentSpace);
    EXPECT_TRUE(RotationNear(t.rotation, start, 1e-6f));
    t.Rotate(q, kLocalSpace);
    EXPECT_TRUE(RotationNear(t.rotation, q * start, 1e-6f));
    EXPECT_EQ(t.flags & 0xAu, 0xAu);
}

TEST(Transform, GlobalRotationThroughParents) {
    Transform parent, child;
    Place(parent, Vector3(), AxisAngle(0, 0, 1, 0.8f), Vector3(1, 1, 1));
    child.SetParent(&parent, false);
    const Quaternion goal = AxisAngle(1, 1, 0, 1.3f);
    child.SetRotation(goal, kGlobalSpace);
    EXPECT_TRUE(RotationNear(child.GetRotation(kGlobalSpace), goal, 1e-6f));
    // The orientation conversions include the transform's own rotation: its global orientation is the
    // identity in its own space.
    Quaternion q = goal;
    child.GlobalToLocal(q);
    EXPECT_TRUE(RotationNear(q, Quaternion(), 1e-6f));
    child.LocalToGlobal(q);
    EXPECT_TRUE(RotationNear(q, goal, 1e-6f));
    q = AxisAngle(0, 1, 0, 0.2f);
    child.LocalToGlobal(q);
    EXPECT_TRUE(RotationNear(q, AxisAngle(0, 1, 0, 0.2f) * goal, 1e-6f));
    // Without rotation inheritance the global rotation is the transform's own.
    child.flags &= ~static_cast<uint32_t>(Transform::kInheritRotation);
    EXPECT_EQ(child.GetRotation(kGlobalSpace), child.rotation);
}

TEST(Transform, TranslateInEachSpace) {
    Transform parent, child;
    Place(parent, Vector3(), AxisAngle(0, 0, 1, kHalfPi), Vector3(1, 1, 1));
    child.SetParent(&parent, false);
    child.SetRotation(AxisAngle(0, 0, 1, kHalfPi), kParentSpace);
    child.Translate(Vector3(1, 0, 0), kParentSpace);
    EXPECT_TRUE(VectorNear(child.translation, Vector3(1, 0, 0), 0.0f));
    child.Translate(Vector3(1, 0, 0), kLocalSpace);  // along the child's own x axis, which is -y
    EXPECT_TRUE(VectorNear(child.translation, Vector3(1, -1, 0), 1e-6f));
    const Vector3 before = child.GetTranslation(kGlobalSpace);
    child.Translate(Vector3(0, 0, 2), kGlobalSpace);
    EXPECT_TRUE(VectorNear(child.GetTranslation(kGlobalSpace), before + Vector3(0, 0, 2), 1e-6f));
    child.SetTranslation(Vector3(0, 3, 0), kLocalSpace);  // local space moves by the value
    EXPECT_TRUE(VectorNear(child.translation, Vector3(4, -1, 2), 1e-6f));
}

TEST(Transform, RotateAroundAPivot) {
    Transform parent, child;
    child.SetParent(&parent, false);
    child.SetTranslation(Vector3(1, 0, 0), kParentSpace);
    child.SetRotation(AxisAngle(1, 0, 0, 0.3f), kParentSpace);
    const Quaternion rotation = child.rotation;
    child.RotateAround(Vector3(0, 0, 0), AxisAngle(0, 1, 0, kHalfPi), kParentSpace);
    EXPECT_TRUE(VectorNear(child.translation, Vector3(0, 0, -1), 1e-6f));
    EXPECT_EQ(child.rotation, rotation);
    // About a pivot elsewhere; an unknown space does nothing.
    child.SetTranslation(Vector3(3, 0, 0), kParentSpace);
    child.RotateAround(Vector3(2, 0, 0), AxisAngle(0, 0, 1, kHalfPi), kParentSpace);
    EXPECT_TRUE(VectorNear(child.translation, Vector3(2, 1, 0), 1e-6f));
    child.RotateAround(Vector3(), AxisAngle(0, 0, 1, kHalfPi), static_cast<Space>(3));
    EXPECT_TRUE(VectorNear(child.translation, Vector3(2, 1, 0), 1e-6f));
}

TEST(Transform, LookAtFactors) {
    Transform t;
    t.SetTranslation(Vector3(1, 2, 3), kParentSpace);
    t.SetRotation(AxisAngle(1, 1, 0, 0.5f), kParentSpace);
    const Quaternion start = t.rotation;
    const Vector3 target(4, 6, 3);

    t.LookAt(target, Vector3(0, 1, 0), 0.0f);
    EXPECT_TRUE(RotationNear(t.rotation, start, 1e-6f));

    t.LookAt(target, Vector3(0, 1, 0), 1.0f);
    EXPECT_TRUE(VectorNear(-t.GetZAxis(kGlobalSpace), Vector3(0.6f, 0.8f, 0), 1e-6f));
    EXPECT_GT(t.GetYAxis(kGlobalSpace).DotProduct(Vector3(0, 1, 0)), 0.0f);

    // Half way, the -Z axis lies between the start and the goal.
    Transform half;
    half.SetTranslation(Vector3(0, 0, 0), kParentSpace);
    half.LookAt(Vector3(1, 0, 0), Vector3(0, 1, 0), 0.5f);  // from facing -z towards +x
    EXPECT_TRUE(VectorNear(-half.GetZAxis(kGlobalSpace), Vector3(0.70710677f, 0, -0.70710677f), 1e-6f));

    // Refused: target at the position, zero up, negative or NaN factor.
    const Quaternion kept = t.rotation;
    t.LookAt(Vector3(1, 2, 3), Vector3(0, 1, 0), 1.0f);
    t.LookAt(Vector3(0, 0, 0), Vector3(0, 0, 0), 1.0f);
    t.LookAt(Vector3(0, 0, 0), Vector3(0, 1, 0), -0.5f);
    t.LookAt(Vector3(0, 0, 0), Vector3(0, 1, 0), std::nanf(""));
    EXPECT_EQ(t.rotation, kept);
}

TEST(Transform, SetParentKeepsTheGlobalPose) {
    Transform first, second, child;
    Place(first, Vector3(5, -2, 1), AxisAngle(1, 2, 0, 0.7f), Vector3(2, 2, 2));
    Place(second, Vector3(-8, 3, 0), AxisAngle(0, 1, -1, 2.0f), Vector3(0.5f, 0.5f, 0.5f));
    child.SetParent(&first, false);
    Place(child, Vector3(1, 1, -6), AxisAngle(3, -1, 2, 2.2f), Vector3(1, 1, 1));
    const Matrix44 before = child.globalMatrix;

    child.SetParent(&second, true);
    EXPECT_EQ(child.parent, &second);
    EXPECT_FALSE(child.IsUpToDate());
    child.ComputeGlobalMatrix();
    EXPECT_TRUE(MatrixNear(child.globalMatrix, before, 1e-4f));

    child.SetParent(nullptr, true);
    EXPECT_FALSE(child.HasParent());
    child.ComputeGlobalMatrix();
    EXPECT_TRUE(MatrixNear(child.globalMatrix, before, 1e-4f));

    // Without keepGlobal only the link changes.
    const Vector3 local = child.translation;
    child.SetParent(&first, false);
    EXPECT_EQ(child.translation, local);
}

TEST(Transform, SetParentRefusesALoop) {
    Transform a, b, c;
    b.SetParent(&a, false);
    c.SetParent(&b, false);
    a.SetParent(&c, false);
    EXPECT_EQ(a.parent, nullptr);
    EXPECT_FALSE(a.HasParent());
    c.SetParent(&c, true);
    EXPECT_EQ(c.parent, &b);
    EXPECT_FALSE(c.IsUpToDate());  // still finishes: the chain has an end
}

TEST(Transform, DirtyAncestorsAreSeenAndRecomputed) {
    Transform grandparent, parent, child;
    parent.SetParent(&grandparent, false);
    child.SetParent(&parent, false);
    child.SetTranslation(Vector3(0, 0, 1), kParentSpace);
    child.ComputeGlobalMatrix();
    EXPECT_TRUE(child.IsUpToDate());
    EXPECT_TRUE(grandparent.IsUpToDate());

    grandparent.SetTranslation(Vector3(7, 0, 0), kParentSpace);
    EXPECT_FALSE(child.IsUpToDate());
    EXPECT_TRUE((child.flags & Transform::kDirty) == 0);
    child.ComputeGlobalMatrix();
    EXPECT_TRUE(child.IsUpToDate());
    EXPECT_TRUE(grandparent.IsUpToDate());
    EXPECT_TRUE(VectorNear(child.globalMatrix.TransformAffinePoint(Vector3()), Vector3(7, 0, 1), 0.0f));
}

// A transform whose matrices are recomputed by any path (here asked of it alone, as a detach asks them at once)
// leaves every descendant made from its earlier pose out of date, and a descendant brought up to date recomputes
// the levels between. Before, a parent recomputed outside a walk down left its children with their earlier
// matrices, each of them taken as up to date since nothing above it was dirty any more.
TEST(Transform, AParentRecomputedLeavesWhatLiesBelowOutOfDateUntilItIsRecomputed) {
    Transform grandparent, parent, child;
    parent.SetParent(&grandparent, false);
    child.SetParent(&parent, false);
    parent.SetTranslation(Vector3(0, 2, 0), kParentSpace);
    child.SetTranslation(Vector3(0, 0, 1), kParentSpace);
    child.ComputeGlobalMatrix();
    ASSERT_TRUE(child.IsUpToDate());
    grandparent.SetTranslation(Vector3(7, 0, 0), kParentSpace);
    grandparent.ComputeGlobalMatrix();
    EXPECT_TRUE(grandparent.IsUpToDate());
    EXPECT_FALSE(parent.IsUpToDate());
    EXPECT_FALSE(child.IsUpToDate());
    EXPECT_TRUE((child.flags & Transform::kDirty) == 0 && (parent.flags & Transform::kDirty) == 0);
    child.ComputeGlobalMatrix();
    EXPECT_TRUE(child.IsUpToDate());
    EXPECT_TRUE(parent.IsUpToDate());
    EXPECT_TRUE(VectorNear(child.globalMatrix.TransformAffinePoint(Vector3()), Vector3(7, 2, 1), 0.0f));
    EXPECT_TRUE(VectorNear(parent.globalMatrix.TransformAffinePoint(Vector3()), Vector3(7, 2, 0), 0.0f));
    // The parent recomputed alone: its child is out of date again, the grandparent is not.
    parent.ComputeGlobalMatrix();
    EXPECT_FALSE(child.IsUpToDate());
    EXPECT_TRUE(parent.IsUpToDate());
}

TEST(Transform, ScalesAndSingularMatrices) {
    Transform parent, child;
    Place(parent, Vector3(), Quaternion(), Vector3(2, 4, 6));
    child.SetParent(&parent, false);
    Place(child, Vector3(), Quaternion(), Vector3(3, 3, 3));
    EXPECT_FLOAT_EQ(child.ComputeGlobalScale(), 12.0f);
    child.flags &= ~static_cast<uint32_t>(Transform::kInheritScale);
    EXPECT_FLOAT_EQ(child.ComputeGlobalScale(), 3.0f);

    // A flat transform keeps a copy of its global matrix as the inverse, and its conversions stay finite.
    Transform flat;
    Place(flat, Vector3(1, 0, 0), Quaternion(), Vector3(0, 1, 1));
    EXPECT_TRUE(MatrixNear(flat.inverseGlobalMatrix, flat.globalMatrix, 0.0f));
    Vector3 v(5, 5, 5);
    flat.GlobalToLocal(v, true, true, true, true);
    EXPECT_TRUE(std::isfinite(v.x));
    EXPECT_EQ(v, Vector3(0, 5, 5));
}

namespace {

// The corners of lo..hi through LocalToGlobal, as computed afresh.
void FreshCorners(const Transform& t, const Vector3& lo, const Vector3& hi, Vector3 out[8]) {
    for (int c = 0; c < 8; ++c) {
        out[c] = Vector3((c & 1) ? hi.x : lo.x, (c & 2) ? hi.y : lo.y, (c & 4) ? hi.z : lo.z);
        t.LocalToGlobal(out[c], true, true, true, true);
    }
}

}  // namespace

TEST(Transform, KeptGlobalCornersAreLocalToGlobalsThroughEveryChangeOfTheChain) {
    Transform grandparent, parent, child;
    Place(grandparent, Vector3(1, 2, 3), AxisAngle(0, 1, 0, 0.3f), Vector3(1, 1, 1));
    parent.SetParent(&grandparent, false);
    Place(parent, Vector3(-2, 0.5f, 4), AxisAngle(1, 0, 0, 0.7f), Vector3(2, 1, 0.5f));
    child.SetParent(&parent, false);
    Place(child, Vector3(0.25f, -3, 1), AxisAngle(0, 0, 1, -1.1f), Vector3(1, 1, 1));
    Vector3 lo(-1, -2, -0.5f), hi(1.5f, 2, 3);

    // Which transforms the frame recomputes after the change: none (the change is seen while dirty),
    // only the changed one (its descendants keep their old matrices), or the whole chain.
    enum Recompute { kNone, kChanged, kAll };
    struct Change {
        const char* name;
        std::function<Transform*()> apply;  // the transform changed (null: nothing)
        Recompute recompute;
    };
    const Change changes[] = {
        {"nothing", [&]() -> Transform* { return nullptr; }, kAll},
        {"child moved", [&] { child.SetTranslation(Vector3(3, 1, -1), kParentSpace); return &child; }, kChanged},
        {"parent turned", [&] { parent.Rotate(AxisAngle(0, 1, 0, 0.4f), kLocalSpace); return &parent; }, kChanged},
        {"grandparent scaled through its field",
         [&] {
             grandparent.scale = Vector3(0.5f, 3, 1);
             grandparent.flags |= Transform::kDirty | Transform::kHasScale;
             return &grandparent;
         },
         kChanged},
        {"grandparent moved, not yet recomputed",
         [&] { grandparent.Translate(Vector3(0, 0, 5), kGlobalSpace); return &grandparent; }, kNone},
        {"recomputed later", [&]() -> Transform* { return nullptr; }, kAll},
        {"child sheared", [&] { child.shear = Vector3(0.2f, 0, 0.1f); child.flags |= Transform::kDirty; return &child; }, kAll},
        {"parent stops passing its rotation",
         [&] {
             child.flags = (child.flags & ~static_cast<uint32_t>(Transform::kInheritRotation)) | Transform::kDirty;
             return &child;
         },
         kChanged},
        {"parent stops passing its scale",
         [&] {
             child.flags = (child.flags & ~static_cast<uint32_t>(Transform::kInheritScale)) | Transform::kDirty;
             return &child;
         },
         kAll},
        {"child moved under the grandparent", [&] { child.SetParent(&grandparent, true); return &child; }, kChanged},
        {"child detached", [&] { child.SetParent(nullptr, false); return &child; }, kChanged},
        {"child back under the parent", [&] { child.SetParent(&parent, false); return &child; }, kChanged},
        {"parent's parent changed", [&] { parent.SetParent(nullptr, true); return &parent; }, kChanged},
        {"another box", [&]() -> Transform* {
             lo = Vector3(-4, 0, 0);
             hi = Vector3(0, 1, 2);
             return nullptr;
         }, kNone},
    };
    Transform::CornerCache cache;
    for (const Change& change : changes) {
        Transform* changed = change.apply();
        if (change.recompute == kChanged && changed) changed->ComputeGlobalMatrix();
        if (change.recompute == kAll)
            for (Transform* t : {&grandparent, &parent, &child}) t->ComputeGlobalMatrix();
        Vector3 expected[8];
        FreshCorners(child, lo, hi, expected);
        child.GetGlobalCorners(lo, hi, cache);
        EXPECT_EQ(std::memcmp(cache.corners, expected, sizeof(expected)), 0) << change.name;
        // Asked again with nothing changed, the kept corners are handed back without being computed: a
        // marked corner stays marked. While the chain is dirty nothing is kept (the corners are made from the
        // locals, so a child whose matrices are out of date since its parent's recomputation keeps them).
        const Vector3 mark(1e30f, -1e30f, 1e30f);
        cache.corners[0] = mark;
        child.GetGlobalCorners(lo, hi, cache);
        const bool kept = child.GetChainStamp() != 0;
        EXPECT_EQ(std::memcmp(&cache.corners[0], kept ? &mark : &expected[0], sizeof(Vector3)), 0) << change.name;
        cache.corners[0] = expected[0];
    }
}

// A chain as deep as a script makes one (a hundred thousand transforms, each the parent of the one before it) is
// brought up to date from its leaf and converted through without recursion, the values those of the
// definitions: a translation of 1 along x at each level gives the leaf the global x of the chain's length.
// Before, the recursion of ComputeGlobalMatrix up the dirty chain overflowed the stack (SIGSEGV).
TEST(Transform, AChainAHundredThousandDeepIsComputedAndConvertedWithoutRecursion) {
    constexpr uint32_t kDepth = 100000;
    std::vector<Transform> chain(kDepth);
    // Each one made the parent of the chain so far: its root is the last.
    for (uint32_t i = 0; i < kDepth; ++i) {
        chain[i].SetTranslation(Vector3(1, 0, 0), kParentSpace);
        if (i > 0) chain[i - 1].SetParent(&chain[i], false);
    }
    Transform& leaf = chain.front();
    Transform& root = chain.back();
    EXPECT_FALSE(leaf.IsUpToDate());
    leaf.ComputeGlobalMatrix();
    EXPECT_TRUE(leaf.IsUpToDate());
    EXPECT_TRUE(root.IsUpToDate());
    EXPECT_EQ(leaf.globalMatrix.TransformAffinePoint(Vector3()), Vector3(kDepth, 0, 0));
    EXPECT_EQ(leaf.GetTranslation(kGlobalSpace), Vector3(kDepth, 0, 0));
    Vector3 v(0, 0, 0);
    leaf.LocalToGlobal(v, true, true, true, true);
    EXPECT_EQ(v, Vector3(kDepth, 0, 0));
    leaf.GlobalToLocal(v, true, true, true, true);
    EXPECT_EQ(v, Vector3(0, 0, 0));
    Quaternion q = AxisAngle(0, 1, 0, 0.5f);
    leaf.GlobalToLocal(q);
    EXPECT_TRUE(RotationNear(q, AxisAngle(0, 1, 0, 0.5f), 0.0f));
    // Moved at its root, the chain is out of date from the leaf and brought up to date again.
    root.Translate(Vector3(0, 2, 0), kParentSpace);
    EXPECT_FALSE(leaf.IsUpToDate());
    leaf.ComputeGlobalMatrix();
    EXPECT_EQ(leaf.globalMatrix.TransformAffinePoint(Vector3()), Vector3(kDepth, 2, 0));
    // Taken apart from the leaf, each keeping its global pose.
    for (uint32_t i = 0; i + 1 < kDepth; ++i) chain[i].SetParent(nullptr, true);
    EXPECT_EQ(chain[kDepth / 2].translation, Vector3(kDepth / 2, 2, 0));
}

namespace {

// The steps of work (LongWork) that work takes, counted by the looks they bring: with the clock stopped a look
// comes after each kStepsBetweenLooks steps, so the count of looks is the steps within one look's worth.
uint32_t s_looks = 0;

bool CountLook(void*) {
    ++s_looks;
    return true;
}

uint64_t StepsOf(const std::function<void()>& work) {
    TestSupport::FakeClock clock;
    s_looks = 0;
    {
        LongWork::Turns turns(CountLook, nullptr);
        work();
    }
    return static_cast<uint64_t>(s_looks) * LongWork::kStepsBetweenLooks;
}

// A chain of count transforms, chain[0] its root, each the parent of the next one translated by 1 along x.
void MakeChain(std::vector<Transform>& chain) {
    for (size_t i = 0; i < chain.size(); ++i) {
        chain[i].SetTranslation(Vector3(1, 0, 0), kParentSpace);
        if (i > 0) chain[i].SetParent(&chain[i - 1], false);
    }
}

}  // namespace

// Whatever a frame or a script's call asks of a transform at the end of a deep chain whose root is turned and
// scaled, or of each transform of it in turn, costs one walk of the chain, not one for each level: a few steps
// a level (16 at most here). Before, a global translation or a conversion below a turned ancestor converted each
// level up to the root again (depth² / 2 conversions: 17 s for the leaf of a chain 30,000 deep), and a chain
// made by putting each new transform under the last walked it up for each one.
TEST(Transform, ADeepChainIsAskedAtTheCostOfOneWalk) {
    constexpr size_t kDepth = 3000;
    constexpr uint64_t kMostSteps = 16 * kDepth;
    const Vector3 point(0.5f, -2, 3);
    const struct {
        const char* name;
        std::function<void(std::vector<Transform>&)> ask;
    } cases[] = {
        {"the leaf's global translation", [](std::vector<Transform>& c) { (void)c.back().GetTranslation(kGlobalSpace); }},
        {"the leaf's global rotation", [](std::vector<Transform>& c) { (void)c.back().GetRotation(kGlobalSpace); }},
        {"a point of the leaf to global space",
         [&point](std::vector<Transform>& c) {
             Vector3 v = point;
             c.back().LocalToGlobal(v, true, true, true, true);
         }},
        {"a global point to the leaf's space",
         [&point](std::vector<Transform>& c) {
             Vector3 v = point;
             c.back().GlobalToLocal(v, true, true, true, true);
         }},
        {"a global rotation to the leaf's space",
         [](std::vector<Transform>& c) {
             Quaternion q = AxisAngle(0, 1, 0, 0.2f);
             c.back().GlobalToLocal(q);
         }},
        {"the leaf's axes", [](std::vector<Transform>& c) { (void)c.back().GetZAxis(kGlobalSpace); }},
        {"the leaf's scales and stamp",
         [](std::vector<Transform>& c) {
             (void)c.back().ComputeGlobalScale();
             (void)c.back().ComputeChainScale();
             (void)c.back().GetChainStamp();
         }},
        {"the leaf's corners",
         [](std::vector<Transform>& c) {
             Transform::CornerCache corners;
             c.back().GetGlobalCorners(Vector3(-1, -1, -1), Vector3(1, 1, 1), corners);
         }},
        {"every level's translation and corners from the leaf up",
         [](std::vector<Transform>& c) {
             for (size_t i = c.size(); i-- > 0;) {
                 (void)c[i].GetTranslation(kGlobalSpace);
                 Transform::CornerCache corners;
                 c[i].GetGlobalCorners(Vector3(-1, -1, -1), Vector3(1, 1, 1), corners);
             }
         }},
        {"every level's translation from the root down",
         [](std::vector<Transform>& c) {
             for (Transform& t : c) (void)t.GetTranslation(kGlobalSpace);
         }},
        {"every level brought up to date from the leaf up",
         [](std::vector<Transform>& c) {
             for (size_t i = c.size(); i-- > 0;) c[i].ComputeGlobalMatrix();
         }},
        {"the root turned again, then each level asked and brought up to date",
         [](std::vector<Transform>& c) {
             c.front().Rotate(AxisAngle(1, 0, 0, 0.1f), kLocalSpace);
             for (Transform& t : c) {
                 (void)t.GetTranslation(kGlobalSpace);
                 t.ComputeGlobalMatrix();
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Transform> chain(kDepth);
        MakeChain(chain);
        chain.front().SetRotation(AxisAngle(0, 0, 1, 0.3f), kParentSpace);
        chain.front().scale = Vector3(1, 2, 1);
        chain.front().MarkDirty(Transform::kHasScale);
        EXPECT_LE(StepsOf([&] { c.ask(chain); }), kMostSteps);
    }
    // A chain made by putting each new transform under the last, keeping its global pose, each one brought up to
    // date as an object that changes its parent is.
    std::vector<Transform> made(kDepth);
    made.front().SetRotation(AxisAngle(0, 0, 1, 0.3f), kParentSpace);
    EXPECT_LE(StepsOf([&made] {
                  for (size_t i = 1; i < made.size(); ++i) {
                      made[i].SetTranslation(Vector3(1, 0, 0), kGlobalSpace);
                      made[i].SetParent(&made[i - 1], true);
                      made[i].ComputeGlobalMatrix();
                      made[i - 1].MarkDirty();
                  }
              }),
              kMostSteps);
}

namespace {

// What a transform answers about its chain, as bits: its global pose, every conversion of a point and a
// rotation both ways under each set of switches, its scales, and whether it is up to date.
std::vector<uint32_t> Answers(const Transform& t) {
    std::vector<uint32_t> bits;
    auto add = [&bits](const float* f, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            uint32_t b;
            std::memcpy(&b, &f[i], sizeof b);
            bits.push_back(b);
        }
    };
    auto addVector = [&add](const Vector3& v) { add(&v.x, 3); };
    auto addRotation = [&add](const Quaternion& q) { add(&q.x, 4); };
    addVector(t.GetTranslation(kGlobalSpace));
    addRotation(t.GetRotation(kGlobalSpace));
    for (uint32_t s = 0; s < 16; ++s) {
        Vector3 v(0.3f, -1.2f, 2.5f);
        t.LocalToGlobal(v, s & 1, s & 2, s & 4, s & 8);
        addVector(v);
        Vector3 w(0.3f, -1.2f, 2.5f);
        t.GlobalToLocal(w, s & 1, s & 2, s & 4, s & 8);
        addVector(w);
    }
    Quaternion up = AxisAngle(1, 2, 3, 0.7f), down = up;
    t.LocalToGlobal(up);
    t.GlobalToLocal(down);
    addRotation(up);
    addRotation(down);
    for (const Vector3& axis : {t.GetXAxis(kGlobalSpace), t.GetYAxis(kGlobalSpace), t.GetZAxis(kGlobalSpace)}) addVector(axis);
    const float scales[2] = {t.ComputeGlobalScale(), t.ComputeChainScale()};
    add(scales, 2);
    bits.push_back(t.IsUpToDate() ? 1u : 0u);
    bits.push_back(t.GetChainStamp() != 0 ? 1u : 0u);
    return bits;
}

// A chain made afresh as chain is now: the same poses, flags and links, nothing kept.
void MakeAfresh(const std::vector<Transform>& chain, std::vector<Transform>& fresh) {
    fresh = std::vector<Transform>(chain.size());
    for (size_t i = 0; i < chain.size(); ++i) {
        const Transform& t = chain[i];
        for (size_t p = 0; p < chain.size(); ++p)
            if (t.parent == &chain[p]) fresh[i].SetParent(&fresh[p], false);
        fresh[i].translation = t.translation;
        fresh[i].rotation = t.rotation;
        fresh[i].scale = t.scale;
        fresh[i].shear = t.shear;
        fresh[i].flags = t.flags;
        fresh[i].stamp = t.stamp;
    }
}

}  // namespace

// What a deep chain keeps is what a chain made afresh in the same state computes, bit for bit, through every
// kind of change made between the questions: a pose changed at the root, in the middle, through a field, the
// switches of a level, a recomputation, a level moved under another, detached, given a parent above the root,
// or assigned another's pose and parent. Every transform is asked twice after each change (the second time
// from what it kept).
TEST(Transform, WhatADeepChainKeepsIsWhatAChainMadeAfreshComputesThroughEveryChange) {
    constexpr size_t kDepth = 40;
    std::vector<Transform> chain(kDepth + 1);  // the last is apart, a parent for the root later
    for (size_t i = 0; i < kDepth; ++i) {
        Transform& t = chain[i];
        t.translation = Vector3(1.0f, 0.25f * static_cast<float>(i % 3), -0.5f);
        t.rotation = AxisAngle(static_cast<float>(i % 2), 1, static_cast<float>(i % 5), 0.05f * static_cast<float>(i % 7));
        t.scale = Vector3(1.0f + 0.02f * static_cast<float>(i % 4), 1, 1.0f - 0.01f * static_cast<float>(i % 3));
        if (i % 9 == 4) t.shear = Vector3(0.1f, 0, 0.05f);
        if (i % 11 == 6) t.flags &= ~static_cast<uint32_t>(Transform::kTranslationThroughScale);
        if (i % 13 == 7) t.flags &= ~static_cast<uint32_t>(Transform::kInheritScale);
        if (i % 17 == 9) t.flags &= ~static_cast<uint32_t>(Transform::kInheritRotation);
        t.MarkDirty();
        if (i > 0) t.SetParent(&chain[i - 1], false);
    }
    const struct {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        {"nothing", [] {}},
        {"the root turned", [&] { chain[0].Rotate(AxisAngle(0, 0, 1, 0.4f), kLocalSpace); }},
        {"a level in the middle moved", [&] { chain[20].SetTranslation(Vector3(2, -1, 0.5f), kParentSpace); }},
        {"the leaf brought up to date", [&] { chain[kDepth - 1].ComputeGlobalMatrix(); }},
        {"a level stops passing its scale",
         [&] {
             chain[15].flags &= ~static_cast<uint32_t>(Transform::kInheritScale);
             chain[15].MarkDirty();
         }},
        {"a level stops carrying its translation through the rotation",
         [&] {
             chain[25].flags &= ~static_cast<uint32_t>(Transform::kTranslationThroughRotation);
             chain[25].MarkDirty();
         }},
        {"a level scaled through its field",
         [&] {
             chain[30].scale = Vector3(0.5f, 2, 1);
             chain[30].MarkDirty(Transform::kHasScale);
         }},
        {"every level brought up to date", [&] { for (size_t i = 0; i < kDepth; ++i) chain[i].ComputeGlobalMatrix(); }},
        {"a level moved under another, keeping its pose", [&] { chain[22].SetParent(&chain[3], true); }},
        {"a level detached, keeping its pose", [&] { chain[12].SetParent(nullptr, true); }},
        {"a parent given to the root",
         [&] {
             chain[kDepth].SetRotation(AxisAngle(1, 0, 0, 0.5f), kParentSpace);
             chain[0].SetParent(&chain[kDepth], false);
         }},
        {"the apart transform turned", [&] { chain[kDepth].Rotate(AxisAngle(0, 1, 0, 0.3f), kParentSpace); }},
        {"a level given another's pose and parent", [&] { chain[35] = chain[30]; }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        c.change();
        std::vector<std::vector<uint32_t>> kept(chain.size());
        for (size_t i = chain.size(); i-- > 0;) kept[i] = Answers(chain[i]);
        for (size_t i = 0; i < chain.size(); ++i) EXPECT_EQ(Answers(chain[i]), kept[i]) << "transform " << i << ", asked again";
        std::vector<Transform> fresh;
        MakeAfresh(chain, fresh);
        for (size_t i = 0; i < chain.size(); ++i) EXPECT_EQ(Answers(fresh[i]), kept[i]) << "transform " << i;
    }
}

// The conversions of a deep chain, composed from what each level keeps, agree with its global matrices (which
// compose the levels' matrices), as those of a shallow one do.
TEST(Transform, ADeepChainConvertsAsItsGlobalMatricesDo) {
    constexpr size_t kDepth = 30;
    std::vector<Transform> chain(kDepth);
    for (size_t i = 0; i < kDepth; ++i) {
        chain[i].translation = Vector3(0.5f, 0.2f, static_cast<float>(i % 3) - 1.0f);
        chain[i].rotation = AxisAngle(1, static_cast<float>(i % 3), 1, 0.1f + 0.02f * static_cast<float>(i));
        chain[i].scale = Vector3(1.02f, 0.99f, 1.0f);
        chain[i].MarkDirty();
        if (i > 0) chain[i].SetParent(&chain[i - 1], false);
    }
    chain.back().ComputeGlobalMatrix();
    for (size_t i = Transform::kKeptDepth; i < kDepth; ++i) {
        SCOPED_TRACE(i);
        const Transform& t = chain[i];
        const Vector3 p(0.3f, -1.2f, 2.5f);
        Vector3 global = p;
        t.LocalToGlobal(global, true, true, true, true);
        EXPECT_TRUE(VectorNear(global, t.globalMatrix.TransformAffinePoint(p), 1e-3f));
        EXPECT_TRUE(VectorNear(t.GetTranslation(kGlobalSpace), t.globalMatrix.TransformAffinePoint(Vector3()), 1e-3f));
        Vector3 back = global;
        t.GlobalToLocal(back, true, true, true, true);
        EXPECT_TRUE(VectorNear(back, p, 1e-3f));
        Vector3 z = Vector3(0, 0, 1);
        t.LocalToGlobal(z, false, true, false, true);
        EXPECT_TRUE(VectorNear(t.GetZAxis(kGlobalSpace), z, 0.0f));
        Quaternion q = t.GetRotation(kGlobalSpace);
        t.GlobalToLocal(q);
        EXPECT_TRUE(RotationNear(q, Quaternion(), 1e-4f));
    }
}
