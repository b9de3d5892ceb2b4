/*
 * Builds rotations and reads matrix rows for tests, and compares vectors, quaternions and matrices
 * component by component against an absolute tolerance. The comparisons return a gtest
 * AssertionResult, so a failed check can print the values that differ and not just "false". A
 * difference equal to the tolerance still passes.
 */
#pragma once
// Tolerance checks and small builders for the math value types, shared by the tests.

#include <gtest/gtest.h>

#include <cmath>

#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

namespace TestSupport {

/// The rotation by angle about the axis (x, y, z).
inline EngineCore::Quaternion AxisAngle(float x, float y, float z, float angle) {
    EngineCore::Quaternion q;
    q.SetAxisAngle(EngineCore::Vector3(x, y, z), angle);
    return q;
}

/// Row i of a matrix's upper 3 x 3 part.
inline EngineCore::Vector3 MatrixRow(const EngineCore::Matrix44& m, int i) {
    // Elements lie row after row, four to a row: i = 1 reads elements 4, 5 and 6 and leaves out 7.
    // i must be 0 to 2 for the upper part.
    return EngineCore::Vector3(m.m[4 * i], m.m[4 * i + 1], m.m[4 * i + 2]);
}

inline ::testing::AssertionResult VectorNear(const EngineCore::Vector3& a, const EngineCore::Vector3& b,
                                             float tolerance) {
    if (std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", "
                                         << b.y << ", " << b.z << ")";
}

/// Equal as rotations: q and -q are the same rotation.
inline ::testing::AssertionResult RotationNear(const EngineCore::Quaternion& a, const EngineCore::Quaternion& b,
                                               float tolerance) {
    const float same = std::fmax(std::fmax(std::fabs(a.x - b.x), std::fabs(a.y - b.y)),
                                 std::fmax(std::fabs(a.z - b.z), std::fabs(a.w - b.w)));
    // Comparing a with -b turns each difference into a sum. For (0, 0, 0, 1) and (0, 0, 0, -1),
    // same is 2 but flipped is 0, so they match. One sign must fit all four components.
    const float flipped = std::fmax(std::fmax(std::fabs(a.x + b.x), std::fabs(a.y + b.y)),
                                    std::fmax(std::fabs(a.z + b.z), std::fabs(a.w + b.w)));
    if (same <= tolerance || flipped <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ", " << a.w << ") vs ("
                                         << b.x << ", " << b.y << ", " << b.z << ", " << b.w << ")";
}

inline ::testing::AssertionResult MatrixNear(const EngineCore::Matrix44& a, const EngineCore::Matrix44& b,
                                             float tolerance) {
    for (int i = 0; i < 16; ++i) {
        // Written as a negated <= so that a NaN element fails; a plain > would let it pass. The
        // first mismatch is reported by its flat index: element 6 is row 1, column 2.
        if (!(std::fabs(a.m[i] - b.m[i]) <= tolerance))
            return ::testing::AssertionFailure() << "element " << i << ": " << a.m[i] << " vs " << b.m[i];
    }
    return ::testing::AssertionSuccess();
}

}  // namespace TestSupport
