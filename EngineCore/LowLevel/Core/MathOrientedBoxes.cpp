// Separating-axis test of two oriented boxes over the fifteen candidate axes: the three face axes of
// each box and their nine cross products.

#include <cmath>

#include "EngineCore/LowLevel/Core/Math.h"

namespace EngineCore {
namespace Math {

namespace {

// One box's share of a projected radius: summed in double precision, handed back as a float. The two
// shares of an axis are then added in float, with no tolerance.
float Share(double a, double b, double c = 0.0) { return static_cast<float>(a + b + c); }

}  // namespace

bool IntersectOrientedBoxes(const Vector3& extentsA, const Vector3& centreA, const Vector3 axesA[3],
                            const Vector3& extentsB, const Vector3& centreB, const Vector3 axesB[3]) {
    float r[3][3];
    float ar[3][3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r[i][j] = axesA[i].DotProduct(axesB[j]);
            ar[i][j] = std::fabs(r[i][j]);
        }
    }
    const Vector3 d = centreB - centreA;
    const float t[3] = {d.DotProduct(axesA[0]), d.DotProduct(axesA[1]), d.DotProduct(axesA[2])};
    const float a[3] = {extentsA.x, extentsA.y, extentsA.z};
    const float b[3] = {extentsB.x, extentsB.y, extentsB.z};

    for (int i = 0; i < 3; ++i) {
        const float shareB = Share(double(b[0]) * ar[i][0], double(b[1]) * ar[i][1], double(b[2]) * ar[i][2]);
        if (std::fabs(t[i]) > shareB + a[i]) return false;
    }
    for (int j = 0; j < 3; ++j) {
        const float shareA = Share(double(a[0]) * ar[0][j], double(a[1]) * ar[1][j], double(a[2]) * ar[2][j]);
        if (std::fabs(t[0] * r[0][j] + t[1] * r[1][j] + t[2] * r[2][j]) > shareA + b[j]) return false;
    }
    for (int i = 0; i < 3; ++i) {
        const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
        for (int j = 0; j < 3; ++j) {
            const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            const float shareA = Share(double(a[i1]) * ar[i2][j], double(a[i2]) * ar[i1][j]);
            const float shareB = Share(double(b[j1]) * ar[i][j2], double(b[j2]) * ar[i][j1]);
            if (std::fabs(t[i2] * r[i1][j] - t[i1] * r[i2][j]) > shareA + shareB) return false;
        }
    }
    return true;
}

}  // namespace Math
}  // namespace EngineCore
