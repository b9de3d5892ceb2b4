#pragma once
// A three-dimensional curve through a list of control points, evaluated at a parameter from 0 to 1 as a
// poly-line, piecewise B-spline, piecewise Bezier curve or Catmull-Rom spline. Shapes draw them (GFXCurve)
// and terrain layers keep them as paths. The bounds grow with every point added and are never shrunk.

#include <cstdint>

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

namespace EngineCore {

class Curve3 {
public:
    static constexpr uint8_t kTypePolyLine = 0, kTypeBSpline = 1, kTypeBezier = 2, kTypeCatmullRom = 3;

    Curve3() = default;
    Curve3(const Curve3&) = delete;
    Curve3& operator=(const Curve3&) = delete;

    /// Stores the type (any byte; types above 3 evaluate like a poly-line).
    void SetType(uint8_t type) { m_type = type; }
    uint8_t GetType() const { return m_type; }
    /// Appends a control point and widens the bounds (the first point sets them); false when memory runs out.
    bool AddPoint(const Vector3& point);
    /// Removes point index, keeping the order of the others; nothing past the end. The bounds stay.
    void RemovePoint(uint32_t index);
    /// Replaces point index and widens the bounds to it; nothing past the end.
    void SetPoint(uint32_t index, const Vector3& point);
    /// The point of the curve at t (clamped to [0, 1]): (0, 0, 0) without points, the point for one, a
    /// straight line for two, else by type.
    Vector3 Evaluate(float t) const;

    uint32_t GetPointCount() const { return m_points.GetCount(); }
    const Vector3& GetPoint(uint32_t index) const { return m_points[index]; }
    const Vector3& GetBoundsMin() const { return m_boundsMin; }
    const Vector3& GetBoundsMax() const { return m_boundsMax; }

private:
    void WidenBounds(const Vector3& point);
    Vector3 EvaluatePiecewise(float d) const;
    Vector3 EvaluateCatmullRom(float d) const;

    uint8_t m_type = kTypePolyLine;
    Vector3 m_boundsMin;
    Vector3 m_boundsMax;
    Array<Vector3, 0> m_points;
};

}  // namespace EngineCore
