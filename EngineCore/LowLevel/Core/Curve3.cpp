/*
 * Keeps a box around the control points as they are added or moved, and turns a curve parameter
 * into a point. Evaluate settles the counts below three itself, then stretches the clamped
 * parameter to a position measured in point indices. The curve type picks which evaluator gets
 * that position, and the spline ones blend four control points per axis through a shared helper.
 */
#include "EngineCore/LowLevel/Core/Curve3.h"

#include "EngineCore/LowLevel/Core/Math.h"

namespace EngineCore {

namespace {

Vector3 Lerp(const Vector3& a, const Vector3& b, float f) {
    return Vector3(a.x + f * (b.x - a.x), a.y + f * (b.y - a.y), a.z + f * (b.z - a.z));
}

using Blend = float (*)(float, float, float, float, float);

Vector3 BlendPoints(Blend blend, const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& d, float u) {
    return Vector3(blend(a.x, b.x, c.x, d.x, u), blend(a.y, b.y, c.y, d.y, u), blend(a.z, b.z, c.z, d.z, u));
}

}  // namespace

bool Curve3::AddPoint(const Vector3& point) {
    if (m_points.Add(point) == Array<Vector3, 0>::kInvalidIndex) return false;
    // The count already includes the new point, so the first point after the list was emptied also
    // restarts the box instead of widening the old one.
    if (m_points.GetCount() == 1) {
        m_boundsMin = m_boundsMax = point;
        return true;
    }
    WidenBounds(point);
    return true;
}

void Curve3::WidenBounds(const Vector3& point) {
    m_boundsMin = Vector3(point.x < m_boundsMin.x ? point.x : m_boundsMin.x,
                          point.y < m_boundsMin.y ? point.y : m_boundsMin.y,
                          point.z < m_boundsMin.z ? point.z : m_boundsMin.z);
    m_boundsMax = Vector3(point.x > m_boundsMax.x ? point.x : m_boundsMax.x,
                          point.y > m_boundsMax.y ? point.y : m_boundsMax.y,
                          point.z > m_boundsMax.z ? point.z : m_boundsMax.z);
}

void Curve3::SetPoint(uint32_t index, const Vector3& point) {
    if (index >= m_points.GetCount()) return;
    m_points[index] = point;
    // The replaced position stays inside the box, which may therefore be larger than the current
    // points need.
    WidenBounds(point);
}

void Curve3::RemovePoint(uint32_t index) {
    if (index < m_points.GetCount()) m_points.RemoveAt(index);
}

Vector3 Curve3::Evaluate(float t) const {
    const uint32_t n = m_points.GetCount();
    if (n == 0) return Vector3(0.0f, 0.0f, 0.0f);
    if (n == 1) return m_points[0];
    t = Math::Clamp(t, 0.0f, 1.0f);
    if (n == 2) return Lerp(m_points[0], m_points[1], t);
    // The whole part of d selects a span and the fraction the place in it: 5 points at t = 0.3
    // give d = 1.2, a fifth of the way from point 1 to point 2.
    const float d = t * static_cast<float>(n - 1);
    if (m_type == kTypeBSpline || m_type == kTypeBezier) return EvaluatePiecewise(d);
    if (m_type == kTypeCatmullRom) return EvaluateCatmullRom(d);
    // Poly-line; other type bytes have no curve of their own and take this one.
    const uint32_t a = static_cast<uint32_t>(d);
    const uint32_t b = a + 1 < n - 1 ? a + 1 : n - 1;
    if (a == b) return m_points[n - 1];
    return Lerp(m_points[a], m_points[b], d - static_cast<float>(a));
}

Vector3 Curve3::EvaluatePiecewise(float d) const {
    const uint32_t n = m_points.GetCount();
    const uint32_t k = static_cast<uint32_t>(d);
    // At t = 1, k is the last index; returning here keeps spans from being 0 and m + 1 from
    // passing the end.
    if (k + 1 >= n) return m_points[n - 1];
    // Segments of three spans share their end points.
    const uint32_t m = 3 * (k / 3);
    // The last segment may be shorter: with 6 points and d = 4.5, m is 3, spans is 2 and u is
    // 0.75, and p3 repeats point 5.
    const uint32_t spans = n - 1 - m < 3 ? n - 1 - m : 3;
    const float u = (d - static_cast<float>(m)) / static_cast<float>(spans);
    const Vector3& p0 = m_points[m];
    const Vector3& p1 = m_points[m + 1];
    const Vector3& p2 = m + 2 < n ? m_points[m + 2] : p1;
    const Vector3& p3 = m + 3 < n ? m_points[m + 3] : p2;
    return BlendPoints(m_type == kTypeBSpline ? &Math::EvaluateBSpline : &Math::EvaluateBezier, p0, p1, p2, p3, u);
}

Vector3 Curve3::EvaluateCatmullRom(float d) const {
    const uint32_t n = m_points.GetCount();
    const uint32_t g = static_cast<uint32_t>(d);
    const uint32_t h = g + 1 < n - 1 ? g + 1 : n - 1;
    if (g >= h) return m_points[n - 1];
    // An end span has no outer neighbour, so its own end point is used twice.
    const Vector3& before = g == 0 ? m_points[g] : m_points[g - 1];
    const Vector3& after = h == n - 1 ? m_points[h] : m_points[h + 1];
    return BlendPoints(&Math::EvaluateCatmullRom, before, m_points[g], m_points[h], after, d - static_cast<float>(g));
}

}  // namespace EngineCore
