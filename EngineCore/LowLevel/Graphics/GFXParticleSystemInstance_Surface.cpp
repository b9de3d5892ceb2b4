// The blob surface of particle systems with flag 0x80: each particle of the back array adds size x alpha
// / r^2 to a scalar field sampled on a 32 x 32 x 32 grid over the particles' box, and the surface where the
// field is 0.9 becomes triangles by marching cubes (the common public table; one polygonisation per cell,
// no vertex shared between triangles). The step's thread builds the points; the main thread copies them
// into the vertex buffer when it takes the step's results.

#include <cmath>
#include <cstring>

#include "EngineCore/LowLevel/Core/SystemClock.h"
#include "EngineCore/LowLevel/Graphics/GFXMarchingCubes.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

namespace EngineCore {

namespace {

constexpr uint32_t kGridSide = 32;
constexpr uint32_t kGridSamples = kGridSide * kGridSide * kGridSide;
constexpr uint32_t kSurfaceVertices = 32768;
constexpr float kIsoLevel = 0.9f;

// The small bias makes the test fail for a vector whose squared length vanishes beside 1e-10, so a
// zero gradient gives a zero normal and not a division by zero.
Vector3 Normalised(const Vector3& v) {
    const float q = v.SquaredLength() + 1e-10f;
    return q > 1e-10f ? v * (1.0f / std::sqrt(q)) : Vector3();
}

}  // namespace

// Systems without the surface flag take no memory here. A missing vertex buffer does not change
// the result; FillSurfaceVertexBuffer tests the pointer itself.
bool GFXParticleSystemInstance::ReserveSurface() {
    if (!m_system || !(m_system->Flags & GFXParticleSystem::kFlagSurface)) return true;
    // A vertex takes two entries, its position and then its normal, hence twice the vertex count.
    m_surfacePoints.Reserve(2 * kSurfaceVertices);
    m_surfaceGrid.Reserve(kGridSamples);
    if (!m_surfaceBuffer) GFXVertexBuffer::Create(1, 1, kSurfaceVertices, m_surfaceBuffer);
    return true;
}

void GFXParticleSystemInstance::FreeSurface() {
    // The step writes the points and the grid, so the wait has to come before anything is freed.
    WaitUntilNotHeld();
    if (m_surfaceBuffer) m_surfaceBuffer->Release();
    m_surfaceBuffer = nullptr;
    m_surfacePoints.RemoveAll(true);
    m_surfaceGrid.RemoveAll(true);
}

void GFXParticleSystemInstance::BuildSurface() {
    // Emptied before the grid is checked, so a failed grid allocation leaves no surface instead of
    // the previous one.
    m_surfacePoints.RemoveAll(false);
    if (m_surfaceGrid.GetCount() != kGridSamples) {
        m_surfaceGrid.RemoveAll(false);
        if (m_surfaceGrid.AddEmpty(kGridSamples, true) == Array<SurfaceSample, 0>::kInvalidIndex) {
            m_surfaceGrid.RemoveAll(false);
            return;
        }
    }
    constexpr float kWiden = 1.1111112f;
    const Vector3 lo(m_box[0] - kWiden, m_box[1] - kWiden, m_box[2] - kWiden);
    const Vector3 hi(m_box[3] + kWiden, m_box[4] + kWiden, m_box[5] + kWiden);
    // One step is 1/32 of the widened extent. A box from 0 to 10 runs from -1.11 to 11.11, which
    // gives a step of about 0.38.
    const Vector3 step(std::fabs(hi.x - lo.x) * 0.03125f, std::fabs(hi.y - lo.y) * 0.03125f, std::fabs(hi.z - lo.z) * 0.03125f);
    SurfaceSample* grid = m_surfaceGrid.GetData();
    for (uint32_t i = 0; i < kGridSide; ++i) {
        for (uint32_t j = 0; j < kGridSide; ++j) {
            for (uint32_t k = 0; k < kGridSide; ++k) {
                // The x index varies slowest and z fastest; the cell loop below has to use the
                // same 1024, 32, 1 weights.
                SurfaceSample& s = grid[i * 1024 + j * 32 + k];
                s.Position = Vector3(lo.x + step.x * i, lo.y + step.y * j, lo.z + step.z * k);
                s.Value = 0.0f;
                s.Gradient = Vector3();
                // Every sample visits every particle, so the cost is 32768 times the particle
                // count.
                for (uint32_t p = 0; p < m_backCount; ++p) {
                    const Vector3 d = s.Position - m_back[p].Position;
                    const float r2 = d.SquaredLength();
                    // A particle closer than 0.001 to the sample adds nothing, which keeps the
                    // division by r2 finite.
                    const float term = r2 >= 1e-6f ? m_back[p].Color.GetA8() / 255.0f * m_back[p].Size / r2 : 0.0f;
                    s.Value += term;
                    const float q = r2 + 1e-10f;
                    // Adds the unit direction from the particle to the sample, weighted by the
                    // particle's share of the field. The sum points away from the particles and
                    // serves as the outward normal.
                    if (q > 1e-10f) s.Gradient += d * (term / std::sqrt(q));
                }
            }
        }
    }
    using namespace GFXMarchingCubes;
    // Cells lie between samples, so there are 31 along an axis and the +1 corner offsets stay
    // inside the grid.
    for (uint32_t i = 0; i + 1 < kGridSide; ++i) {
        for (uint32_t j = 0; j + 1 < kGridSide; ++j) {
            for (uint32_t k = 0; k + 1 < kGridSide; ++k) {
                const SurfaceSample* corners[8];
                int pattern = 0;
                for (int n = 0; n < 8; ++n) {
                    corners[n] = &grid[(i + kCornerOffsets[n][0]) * 1024 + (j + kCornerOffsets[n][1]) * 32 +
                                       (k + kCornerOffsets[n][2])];
                    // Bit n is set when corner n is inside the surface; the eight bits select the
                    // triangle list.
                    if (corners[n]->Value >= kIsoLevel) pattern |= 1 << n;
                }
                for (const int8_t* e = kTriangles[pattern]; *e >= 0; ++e) {
                    const SurfaceSample& a = *corners[kEdgeCorners[*e][0]];
                    const SurfaceSample& b = *corners[kEdgeCorners[*e][1]];
                    // A listed edge joins an inside and an outside corner, so the values differ
                    // and the divisor is not zero. With 0.5 and 1.3 at the ends, t is 0.4 / 0.8 =
                    // 0.5.
                    const float t = (kIsoLevel - a.Value) / (b.Value - a.Value);
                    m_surfacePoints.Add(a.Position + (b.Position - a.Position) * t);
                    m_surfacePoints.Add(Normalised(a.Gradient + (b.Gradient - a.Gradient) * t));
                }
            }
        }
    }
}

void GFXParticleSystemInstance::FillSurfaceVertexBuffer() {
    GFXVertexBuffer* b = m_surfaceBuffer;
    if (!b) return;
    // Cleared first, so an empty surface or a failed lock draws nothing instead of the old
    // triangles.
    b->DrawnVertexCount = 0;
    if (m_surfacePoints.IsEmpty() || !b->Lock(2, 0, 0, 0)) return;
    const uint32_t pairs = m_surfacePoints.GetCount() / 2;
    // The point array can grow past the vertex buffer; vertices beyond its capacity are dropped.
    const uint32_t n = b->VertexCount < pairs ? b->VertexCount : pairs;
    const int8_t position = b->AttributeOffsets[GFXVertexBuffer::kPosition], normal = b->AttributeOffsets[GFXVertexBuffer::kNormal];
    for (uint32_t v = 0; v < n; ++v) {
        uint8_t* at = b->LockedData + static_cast<size_t>(v) * b->Stride;
        const Vector3& p = m_surfacePoints[2 * v];
        const Vector3& q = m_surfacePoints[2 * v + 1];
        const float pf[3] = {p.x, p.y, p.z}, qf[3] = {q.x, q.y, q.z};
        std::memcpy(at + position, pf, sizeof(pf));
        std::memcpy(at + normal, qf, sizeof(qf));
    }
    b->Unlock();
    b->DrawnVertexCount = n;
}

}  // namespace EngineCore
