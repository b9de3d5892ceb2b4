// The world-space batches of the renderer's effect passes: curves, particle quads, polygon trails and
// vegetation quads. Each family writes its vertices on the processor into a helper vertex buffer of its own
// (slot 5 curves, 2 particles, 3 trails, 4 vegetation) at the buffer's running end, or from its start when a batch would not fit after the
// last one, and draws them without material or lights. A Begin sets the whole render state once; the draws
// change only blend factors, textures and the world matrix. A batch larger than its buffer is split, so
// nothing is ever written past a helper buffer.

#include <cmath>
#include <cstring>

#include "EngineCore/LowLevel/Graphics/GFXCurve.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

namespace EngineCore {

namespace {

using Ctx = GFXDeviceContext;
using TS = Ctx::TextureStage;
// The value of Kind on which the helper vertices take blue before red; the draws compare Kind with
// it and pass the result on as swapRB.
constexpr uint32_t kDriverSwappedColours = 4;
// HelperDrawing is indexed by slot minus 2, the lowest helper slot being 2: particles use flag 0,
// trails 1, vegetation 2 and curves 3. A new slot below 2 would break that indexing.
constexpr uint32_t kParticleSlot = 2, kTrailSlot = 3, kVegetationSlot = 4, kCurveSlot = 5;

// One vertex of the helper formats: a position and the colour bytes red, green, blue, alpha (the texture
// coordinates, when the format has them, are written by the caller or were filled in advance).
void WriteVertex(const GFXVertexBuffer& b, uint8_t* at, const Vector3& p, const uint8_t rgba[4], bool swapRB) {
    // The position and colour offsets are used without a check, so a helper format must have both
    // attributes; only the texture coordinate may be absent. Bytes are copied with memcpy, so an
    // attribute needs no particular alignment inside the vertex.
    const float xyz[3] = {p.x, p.y, p.z};
    // Fixed-point buffers take 16.16 numbers: 1.5 becomes 1.5 * 65536 = 98304. Coordinates have to
    // stay within 32768 of zero to fit an int32_t.
    if (b.Flags & GFXVertexBuffer::kFlagFixedPoint) {
        const int32_t fixed[3] = {static_cast<int32_t>(p.x * 65536.0f), static_cast<int32_t>(p.y * 65536.0f),
                                  static_cast<int32_t>(p.z * 65536.0f)};
        std::memcpy(at + b.AttributeOffsets[GFXVertexBuffer::kPosition], fixed, sizeof(fixed));
    } else {
        std::memcpy(at + b.AttributeOffsets[GFXVertexBuffer::kPosition], xyz, sizeof(xyz));
    }
    // Only red and blue change places; green and alpha keep theirs. With swapRB the bytes 10, 20,
    // 30, 40 are stored as 30, 20, 10, 40.
    const uint8_t colour[4] = {swapRB ? rgba[2] : rgba[0], rgba[1], swapRB ? rgba[0] : rgba[2], rgba[3]};
    std::memcpy(at + b.AttributeOffsets[GFXVertexBuffer::kColor], colour, sizeof(colour));
}

void WriteUV(const GFXVertexBuffer& b, uint8_t* at, float u, float v) {
    // A negative offset marks a format without texture coordinates, and the call then leaves the
    // vertex alone. The offset is signed for that reason.
    const int8_t offset = b.AttributeOffsets[GFXVertexBuffer::kTexCoord0];
    if (offset < 0) return;
    if (b.Flags & GFXVertexBuffer::kFlagFixedPoint) {
        const int32_t fixed[2] = {static_cast<int32_t>(u * 65536.0f), static_cast<int32_t>(v * 65536.0f)};
        std::memcpy(at + offset, fixed, sizeof(fixed));
    } else {
        const float uv[2] = {u, v};
        std::memcpy(at + offset, uv, sizeof(uv));
    }
}

void SetStage0Texture(Ctx& c, const GFXTexture* texture) {
    // A null texture binds 0 to the stage, so a batch without a texture does not keep the one of
    // the batch before it.
    c.SetStageTexture(0, texture ? texture->DeviceTexture : 0);
    c.Stages[0].TextureKind[0] = 1;
    c.Stages[0].TextureKind[1] = 0;
}

void SetBlendDst(Ctx& c, bool additive) {
    // The batches keep source alpha as the source factor, so this choice alone decides the mode.
    // At alpha 0.25 the normal mode keeps 0.75 of the destination, while the additive one keeps
    // all of it and adds a quarter of the source.
    c.SetState(c.BlendDst, additive ? Ctx::kBlendOne : Ctx::kBlendInvSrcAlpha, Ctx::kDirtyBlendDst);
}

// Stage 0 modulates the texture by the vertex colour, clamped, with the given filters.
void SetupModulateStage(Ctx& c, const GFXDevice& device, uint32_t wrapV, uint32_t minFilter) {
    // The combiner is set explicitly only with CombinerScaleSupport; otherwise the combine states
    // stay as they are, and just the wrap, filter, matrix and coordinate states below are set.
    if (device.GetCaps().CombinerScaleSupport) {
        c.SetStageState(0, &TS::ColorOp, Ctx::kCombineModulate, Ctx::kStageDirtyColorOp);
        c.SetStageState(0, &TS::ColorArg0, Ctx::kSourceTexture, Ctx::kStageDirtyColorArg0);
        c.SetStageState(0, &TS::ColorArg1, Ctx::kSourcePrimaryColor, Ctx::kStageDirtyColorArg1);
        c.SetStageState(0, &TS::AlphaOp, Ctx::kCombineModulate, Ctx::kStageDirtyAlphaOp);
        c.SetStageState(0, &TS::AlphaArg0, Ctx::kSourceTexture, Ctx::kStageDirtyAlphaArg0);
        c.SetStageState(0, &TS::AlphaArg1, Ctx::kSourcePrimaryColor, Ctx::kStageDirtyAlphaArg1);
        // A texture left bound on a higher stage by an earlier draw would be combined into the
        // result of stage 0, so those stages are emptied.
        for (uint32_t s = 1; s < Ctx::kMaxStages; ++s)
            if (c.Stages[s].Texture) c.SetStageTexture(s, 0);
    }
    c.SetStageState(0, &TS::WrapU, Ctx::kWrapClamp, Ctx::kStageDirtyWrapU);
    c.SetStageState(0, &TS::WrapV, wrapV, Ctx::kStageDirtyWrapV);
    c.SetStageState(0, &TS::MinFilter, minFilter, Ctx::kStageDirtyMinFilter);
    c.SetStageState(0, &TS::MagFilter, Ctx::kFilterMagLinear, Ctx::kStageDirtyMagFilter);
    // The texture coordinates in the vertices are used as written: no texture matrix and no
    // generated coordinates left over from another draw may alter them.
    c.SetStageState(0, &TS::TextureMatrixEnable, 0, Ctx::kStageDirtyTextureMatrix);
    c.SetStageState(0, &TS::TexCoordGen, Ctx::kTexCoordGenNone, Ctx::kStageDirtyTexCoordGen);
}

// The render state of textured quad batches (particles, vegetation): solid, depth-tested, unlit, blended
// by source alpha, both faces, flat, stage 0 modulating a clamped texture by the vertex colour.
void SetupQuadBatch(Ctx& c, const GFXDevice& device, uint32_t depthWrite, uint32_t alphaTest) {
    // This has to run after BeginHelperBatch: its SetupPerDrawStates, working without a material,
    // has turned blending off and culling on and may have turned lighting on for the lights of the
    // pass. The values here replace those.
    c.SetState(c.FillMode, Ctx::kFillSolid, Ctx::kDirtyFillMode);
    c.SetState(c.DepthTestEnable, 1u, Ctx::kDirtyDepthTest);
    c.SetState(c.DepthWriteEnable, depthWrite, Ctx::kDirtyDepthWrite);
    c.SetState(c.LightingEnable, 0u, Ctx::kDirtyLighting);
    c.SetState(c.BlendEnable, 1u, Ctx::kDirtyBlendEnable);
    c.SetState(c.BlendSrc, Ctx::kBlendSrcAlpha, Ctx::kDirtyBlendSrc);
    c.SetState(c.AlphaTestEnable, alphaTest, Ctx::kDirtyAlphaTestEnable);
    c.SetState(c.CullEnable, 0u, Ctx::kDirtyCullEnable);
    // Flat shading loses nothing, because DrawQuadBatches gives the same colour to all corners of
    // a quad.
    c.SetState(c.ShadeModel, Ctx::kShadeFlat, Ctx::kDirtyShadeModel);
    c.SetState(c.NormalizeEnable, 0u, Ctx::kDirtyNormalize);
    c.SetState(c.PolygonOffsetEnable, 0u, Ctx::kDirtyPolygonOffsetEnable);
    SetupModulateStage(c, device, Ctx::kWrapClamp, Ctx::kFilterMinLinearMipPoint);
}

}  // namespace

// Calls quad(index, corners, rgba) once for each quad, with an index counted over the whole batch,
// and writes the result as vertices. The callback must give the corners in order around the quad.
// The caller must have checked that the slot has a buffer, since its vertex count is read before
// any lock.
template <typename Quad> void GFXDevice::DrawQuadBatches(uint32_t slot, uint32_t count, const Quad& quad) {
    GFXVertexBuffer* b = HelperVertexBuffers[slot].Buffer;
    const uint32_t perQuad = DeviceCaps.QuadSupport ? 4 : 6;
    const uint32_t primitive = DeviceCaps.QuadSupport ? 5 : kPrimitiveTriangles;
    const bool swap = Kind == kDriverSwappedColours;
    // Quads use the first four entries, the corners in order. Triangles use all six: 0, 1, 2 and
    // then 3, 0, 2, which share the diagonal from 0 to 2 and turn the same way.
    static const int kOrder[6] = {0, 1, 2, 3, 0, 2};
    // The buffer holds 682 quads of 6 vertices: a larger batch is drawn in parts.
    const uint32_t perDraw = b->VertexCount / perQuad;
    // With 682 quads to a part, a batch of 1000 is drawn as 682 and then 318, the second part
    // starting at quad 682. If the buffer could not hold even one quad, perDraw would be 0, and
    // the lock, which refuses a count of 0, would end the loop.
    for (uint32_t start = 0; start < count; start += perDraw) {
        const uint32_t n = count - start < perDraw ? count - start : perDraw;
        uint32_t first = 0;
        uint8_t* out = LockHelperVertices(slot, n * perQuad, true, first);
        // A failed lock drops the rest of the batch; the parts already drawn stay.
        if (!out) return;
        for (uint32_t i = 0; i < n; ++i) {
            Vector3 corners[4];
            uint8_t rgba[4];
            quad(start + i, corners, rgba);
            for (uint32_t v = 0; v < perQuad; ++v)
                WriteVertex(*b, out + (i * perQuad + v) * b->Stride, corners[kOrder[v]], rgba, swap);
        }
        // This also unlocks the buffer, so each part has to be drawn before the next one is
        // locked.
        DrawHelperVertices(slot, first, n * perQuad, primitive);
    }
}

// Finds room for count vertices, locks it and returns where to write, with the index of the first
// vertex in first. Null means that nothing is locked: there is no buffer, the count is 0 or above
// the buffer's size, or the lock failed. After success the caller must unlock, either through
// DrawHelperVertices or directly.
uint8_t* GFXDevice::LockHelperVertices(uint32_t slot, uint32_t count, bool respecify, uint32_t& first) {
    HelperVertexBuffer& helper = HelperVertexBuffers[slot];
    GFXVertexBuffer* b = helper.Buffer;
    if (!b || count == 0 || count > b->VertexCount) return nullptr;
    first = helper.EndVertex;
    // A batch that would end exactly at the buffer's end restarts too: with 4096 vertices, 6 more
    // after vertex 4090 go to the start. Restarting at 0 always fits, because larger counts were
    // refused above.
    const bool restart = first + count >= b->VertexCount;
    if (restart) first = 0;
    // The last argument tells an appended range (2) from a restart (1), which writes again over
    // vertices of earlier draws. Curves pass respecify as false and so use 0 in both cases.
    if (!b->Lock(2, first, count, restart && respecify ? 1 : (respecify ? 2 : 0))) return nullptr;
    return b->LockedData;
}

// Ends what LockHelperVertices began. The buffer is unlocked before it is drawn, and the range is
// stored before DrawBoundBuffers. The slot's buffer must still be the bound one, as its Begin left
// it.
void GFXDevice::DrawHelperVertices(uint32_t slot, uint32_t first, uint32_t count, uint32_t primitive) {
    HelperVertexBuffer& helper = HelperVertexBuffers[slot];
    helper.Buffer->Unlock();
    helper.FirstVertex = first;
    // The running end moves only here. Vertices that were locked but not drawn are therefore given
    // out again by the next lock.
    helper.EndVertex = first + count;
    SetPrimitiveType(primitive);
    DrawBoundBuffers();
}

// The common start of the particle, trail and vegetation batches. It returns false without a
// current context; the buffers are bound even then, but the caller must not set context states.
bool GFXDevice::BeginHelperBatch(uint32_t slot) {
    Ctx* c = Ctx::Current;
    if (c) c->Reset();
    SetIndexBuffer(nullptr);
    SetVertexBuffer(HelperVertexBuffers[slot].Buffer);
    SetVertexColorBuffer(HelperVertexBuffers[slot].Buffer);
    SetTangentBuffer(nullptr);
    // The material is cleared before SetupPerDrawStates, which reads it: blending, culling and
    // colours then take their paths for no material.
    SetMaterial(nullptr);
    SetupViewport();
    SetupPerDrawStates();
    SetupVertexStreams();
    return c != nullptr;
}

// The argument is an index into HelperDrawing, the slot minus 2, not the slot itself. Context
// states set by the batch are left as they are; the next Begin or per-draw setup has to set its
// own.
bool GFXDevice::EndHelperBatch(uint32_t flag) {
    SetVertexBuffer(nullptr);
    SetVertexColorBuffer(nullptr);
    ResetPerDrawFlags();
    HelperDrawing[flag] = 0;
    return true;
}

// Particles ------------------------------------------------------------------------------------------------

bool GFXDevice::BeginParticleDrawing() {
    Ctx* c = BeginHelperBatch(kParticleSlot) ? Ctx::Current : nullptr;
    if (c) {
        // Particles are tested against the depth of the scene but do not write their own, so a
        // near particle does not cut out a blended one drawn behind it later. The alpha test is on
        // only where AlphaTestSupport is not set.
        SetupQuadBatch(*c, *this, 0u, DeviceCaps.AlphaTestSupport ? 0u : 1u);
        c->SetState(c->AlphaRef, 0.0f, Ctx::kDirtyAlphaRef);
        c->SetState(c->FogEnable, 0u, Ctx::kDirtyFogEnable);
    }
    HelperDrawing[kParticleSlot - 2] = 1;
    return true;
}

bool GFXDevice::DrawParticles(const GFXParticle* particles, uint32_t count, GFXTexture* texture, uint8_t additive,
                              uint8_t localSpace, float opacity, uint8_t flat, uint8_t rotate) {
    Ctx* c = Ctx::Current;
    // Missing input, an empty batch, no context or no buffer counts as success with nothing drawn.
    if (!particles || count == 0 || !c || !HelperVertexBuffers[kParticleSlot].Buffer) return true;
    // The world matrix may change between the draws of one batch, so the matrices go to the
    // context again on each call.
    SetupMatrices();
    SetStage0Texture(*c, texture);
    SetBlendDst(*c, additive != 0);

    // Flat particles lie in the plane of x and z and turn about y; the others face the camera
    // along its axes.
    Vector3 right = flat ? Vector3(0, 0, 1) : CameraAxisX, up = flat ? Vector3(1, 0, 0) : CameraAxisY;
    Vector3 axis = flat ? Vector3(0, 1, 0) : CameraAxisZ;
    // Vertices of a local-space batch still go through the world matrix. Taking the axes through
    // its inverse first makes that matrix bring them back to the intended directions.
    if (localSpace) {
        right = InverseWorldMatrix.TransformVector(right);
        up = InverseWorldMatrix.TransformVector(up);
        axis = InverseWorldMatrix.TransformVector(axis);
    }
    DrawQuadBatches(kParticleSlot, count, [&](uint32_t i, Vector3 corners[4], uint8_t rgba[4]) {
        const GFXParticle& p = particles[i];
        Vector3 r = right, u = up;
        if (rotate) {
            // Angle counts 32768 to half a turn: 16384 gives pi / 2, so cs is 0 and sn is 1.
            const float angle = p.Angle * 3.14159265f / 32768.0f, cs = std::cos(angle), sn = std::sin(angle);
            auto turn = [&](const Vector3& v) {
                // Rodrigues' rotation of v about axis. Both quad axes are turned by the same
                // angle, so the quad keeps its shape; with flat axes a quarter turn takes right
                // (0, 0, 1) to (1, 0, 0).
                return v * cs + axis.CrossProduct(v) * sn + axis * (axis.DotProduct(v) * (1.0f - cs));
            };
            r = turn(r);
            u = turn(u);
        }
        // Size is half the edge, as it is applied to both sides of the centre: a Size of 2 gives a
        // quad 4 units wide.
        r *= p.Size;
        u *= p.Size;
        corners[0] = p.Position - r - u;
        corners[1] = p.Position + r - u;
        corners[2] = p.Position + r + u;
        corners[3] = p.Position - r + u;
        // Opacity scales the alpha byte: 0.5 with an alpha of 200 gives 100. The clamp below keeps
        // an opacity above 1 or below 0 from leaving the range of a byte.
        const float a = opacity * p.Color.GetA8() / 255.0f * 255.0f;
        rgba[0] = p.Color.GetR8();
        rgba[1] = p.Color.GetG8();
        rgba[2] = p.Color.GetB8();
        rgba[3] = static_cast<uint8_t>(a >= 255.0f ? 255.0f : a > 0.0f ? a : 0.0f);
    });
    return true;
}

bool GFXDevice::EndParticleDrawing() { return EndHelperBatch(kParticleSlot - 2); }

// Vegetation -----------------------------------------------------------------------------------------------

bool GFXDevice::BeginVegetationDrawing() {
    Ctx* c = BeginHelperBatch(kVegetationSlot) ? Ctx::Current : nullptr;
    if (c) {
        // Vegetation writes depth, so the alpha test must be on: a texel it rejects writes no
        // depth and does not hide what lies behind the clear parts of a quad. The reference value
        // comes with each DrawVegetation.
        SetupQuadBatch(*c, *this, 1u, 1u);
        c->SetState(c->AlphaFunc, Ctx::kCompareGreater, Ctx::kDirtyAlphaFunc);
        SetBlendDst(*c, false);
    }
    HelperDrawing[kVegetationSlot - 2] = 1;
    return true;
}

bool GFXDevice::DrawVegetation(const VegetationQuad* quads, uint32_t count, GFXTexture* texture, float alphaReference,
                               float swayAmplitude, float swayFrequency) {
    Ctx* c = Ctx::Current;
    if (!quads || count == 0 || !c || !HelperVertexBuffers[kVegetationSlot].Buffer) return true;
    SetupMatrices();
    c->SetState(c->AlphaRef, alphaReference, Ctx::kDirtyAlphaRef);
    SetStage0Texture(*c, texture);
    // No vertex program here: the top corners sway on the processor.
    const bool sway = swayAmplitude > 0.0f;
    // One phase serves the whole batch; quads differ in their sway only through the positions of
    // their top corners.
    const float phase = swayFrequency * FrameStartTime;
    DrawQuadBatches(kVegetationSlot, count, [&](uint32_t i, Vector3 corners[4], uint8_t rgba[4]) {
        const VegetationQuad& q = quads[i];
        const float* m = q.Matrix;
        // The matrix holds the quad's width axis in elements 0 to 2, its height axis in 4 to 6 and
        // its foot in 12 to 14. The quad is centred on the foot in width and rises by the whole
        // height axis: a width of (2, 0, 0), a height of (0, 3, 0) and a foot at (10, 0, 0) span x
        // from 9 to 11 and y from 0 to 3.
        const Vector3 x(m[0], m[1], m[2]), y(m[4], m[5], m[6]), foot(m[12], m[13], m[14]);
        corners[0] = foot - x * 0.5f;
        corners[1] = foot + x * 0.5f;
        corners[2] = foot + x * 0.5f + y;
        corners[3] = foot - x * 0.5f + y;
        if (sway) {
            const Vector3& tr = corners[2];
            const Vector3& tl = corners[3];
            // Each offset is taken from its own corner before that corner moves, is at most
            // swayAmplitude in size and is added to x, y and z alike. The bottom corners are not
            // touched, so the quad stays rooted at its foot.
            const float right = swayAmplitude * std::cos(phase + tr.x) * std::sin(phase + tr.z);
            const float left = swayAmplitude * std::sin(phase + tl.x) * std::cos(phase + tl.z);
            corners[2] += Vector3(right, right, right);
            corners[3] += Vector3(left, left, left);
        }
        // The colour is packed with red in the top byte and alpha in the lowest: 0x336699FF gives
        // 0x33, 0x66, 0x99, 0xFF.
        rgba[0] = uint8_t(q.Color >> 24);
        rgba[1] = uint8_t(q.Color >> 16);
        rgba[2] = uint8_t(q.Color >> 8);
        rgba[3] = uint8_t(q.Color);
    });
    return true;
}

bool GFXDevice::EndVegetationDrawing() { return EndHelperBatch(kVegetationSlot - 2); }

// Polygon trails -------------------------------------------------------------------------------------------

bool GFXDevice::BeginPolygonTrailDrawing() {
    // Trails start from the whole particle state and then change what differs. The particle flag
    // is cleared again, and the streams are set up a second time because the first setup was made
    // for the particle buffer.
    BeginParticleDrawing();
    HelperDrawing[kParticleSlot - 2] = 0;
    SetVertexBuffer(HelperVertexBuffers[kTrailSlot].Buffer);
    SetVertexColorBuffer(HelperVertexBuffers[kTrailSlot].Buffer);
    SetupVertexStreams();
    if (Ctx* c = Ctx::Current) {
        // Colours change from pair to pair along a trail, so the strip needs smooth shading where
        // particles are flat.
        c->SetState(c->ShadeModel, Ctx::kShadeSmooth, Ctx::kDirtyShadeModel);
        SetupModulateStage(*c, *this, Ctx::kWrapRepeat, Ctx::kFilterMinLinear);
    }
    HelperDrawing[kTrailSlot - 2] = 1;
    return true;
}

bool GFXDevice::DrawPolygonTrail(const GFXPolygonTrailInstance* instance, float opacity) {
    Ctx* c = Ctx::Current;
    GFXVertexBuffer* b = HelperVertexBuffers[kTrailSlot].Buffer;
    const GFXPolygonTrail* trail = instance ? instance->GetTrail() : nullptr;
    // A capacity of 0 has to be refused here: the ring index below is taken modulo the capacity,
    // and u may be divided by it.
    if (!trail || !c || !b || !instance->GetPoints() || instance->GetCount() == 0 || instance->GetCapacity() == 0)
        return true;
    SetupMatrices();
    SetStage0Texture(*c, trail->GetTexture());
    SetBlendDst(*c, (trail->Flags & GFXPolygonTrail::kFlagAdditive) != 0);
    const bool swap = Kind == kDriverSwappedColours;
    const uint32_t count = instance->GetCount(), capacity = instance->GetCapacity();
    // The middle colour's place in the lifetime, as a fraction: a MiddlePosition of 51 gives 0.2.
    const float d = trail->MiddlePosition / 255.0f;
    // A strip holds at most the buffer's vertices: a longer one is drawn in parts that share a pair.
    const uint32_t maxVertices = b->VertexCount & ~1u;
    uint8_t* out = nullptr;
    uint32_t first = 0, written = 0;
    // Ends the current part. One pair alone makes no triangle, so it is just unlocked, and its
    // vertices are reused by the next lock. Clearing out makes the loop lock a new range for the
    // next point.
    auto flush = [&]() {
        if (!out) return;
        if (written > 2) DrawHelperVertices(kTrailSlot, first, written, kPrimitiveTriangleStrip);
        else b->Unlock();
        out = nullptr;
        written = 0;
    };
    // The index is signed and wide because the loop also steps it back. With room for 8 vertices,
    // pairs 0 to 3 fill a part; at k = 4 it is drawn, k becomes 2 and the increment makes it 3, so
    // pair 3 also opens the next part and no gap shows.
    for (int64_t k = 0; k < static_cast<int64_t>(count); ++k) {
        // The points lie in a ring that starts at the head: with a head of 6 and a capacity of 8,
        // k = 3 reads slot 1.
        const uint32_t slot = (instance->GetHead() + static_cast<uint32_t>(k)) % capacity;
        const GFXPolygonTrailInstance::Point& point = instance->GetPoints()[slot];
        if (out && written + 2 > maxVertices) {
            flush();
            k -= 2;  // the next part starts again at the previous pair
            continue;
        }
        if (!out) {
            // Room is asked for all remaining points, up to a full part. A break may end the strip
            // sooner; only the vertices written are drawn and counted.
            const uint32_t left = (count - static_cast<uint32_t>(k)) * 2 < maxVertices ? (count - static_cast<uint32_t>(k)) * 2 : maxVertices;
            out = LockHelperVertices(kTrailSlot, left, true, first);
            if (!out) return true;
        }
        // The age as a fraction of the lifetime, held at 1 for older points. A lifetime of 0 or
        // less counts every point as fully aged instead of dividing by it.
        const float e = trail->Lifetime > 0.0f ? std::fmin(point.Age / trail->Lifetime, 1.0f) : 1.0f;
        uint8_t rgba[4];
        for (int ch = 0; ch < 4; ++ch) {
            const int shift = 24 - ch * 8;
            const float s = (trail->StartColor.Value >> shift) & 0xFF, m = (trail->MiddleColor.Value >> shift) & 0xFF,
                        n = (trail->EndColor.Value >> shift) & 0xFF;
            // Blends start to middle before d, and middle to end after it. With d = 0.2 and e =
            // 0.6 the result is half middle and half end. Neither division meets a zero: at d = 0
            // the first branch is not taken, and at d = 1 the last one gives the middle colour.
            float v = e < d ? s * (1.0f - e / d) + m * (e / d) : d < 1.0f ? m * (1.0f - e) / (1.0f - d) + n * (e - d) / (1.0f - d) : m;
            if (ch == 3) v *= opacity;
            rgba[ch] = static_cast<uint8_t>(v >= 255.0f ? 255.0f : v > 0.0f ? v : 0.0f);
        }
        // Both edges move inwards by w of the width, leaving 1 - 2w of it. At e = 1 that is
        // EndWidth; with an EndWidth of 0, a point at half its lifetime has w = 0.25 and keeps
        // half its width.
        const float w = 0.5f * e * (1.0f - trail->EndWidth);
        const Vector3 a = point.PositionA + (point.PositionB - point.PositionA) * w;
        const Vector3 bb = point.PositionB + (point.PositionA - point.PositionB) * w;
        // By ring slot, u depends only on where a point is stored and not on its place in the
        // trail. Otherwise it runs from 0 at the head up to just below 1, and shifts as the count
        // changes.
        const float u = (trail->Flags & GFXPolygonTrail::kFlagUByRingSlot) ? static_cast<float>(slot) / capacity
                                                                            : static_cast<float>(k) / static_cast<float>(count);
        uint8_t* at = out + written * b->Stride;
        WriteVertex(*b, at, a, rgba, swap);
        WriteUV(*b, at, u, 0.0f);
        WriteVertex(*b, at + b->Stride, bb, rgba, swap);
        WriteUV(*b, at + b->Stride, u, 1.0f);
        written += 2;
        // A break is drawn as the last pair of its strip; the next point opens a new strip, and
        // nothing joins the two.
        if (point.Break) flush();
    }
    flush();
    return true;
}

bool GFXDevice::EndPolygonTrailDrawing() { return EndHelperBatch(kTrailSlot - 2); }

// Curves ---------------------------------------------------------------------------------------------------

bool GFXDevice::BeginCurveDrawing() {
    HelperDrawing[kCurveSlot - 2] = 1;
    // Line width and culling flag are set before SetupPerDrawStates because its raster and culling
    // steps read them.
    LineWidth = 1.0f;
    FlipCullingFlag = 0;
    SetIndexBuffer(nullptr);
    SetVertexBuffer(HelperVertexBuffers[kCurveSlot].Buffer);
    SetVertexColorBuffer(HelperVertexBuffers[kCurveSlot].Buffer);
    SetTangentBuffer(nullptr);
    SetMaterial(nullptr);
    SetupViewport();
    SetupPerDrawStates();
    SetupVertexStreams();
    if (Ctx* c = Ctx::Current) {
        // Curves are coloured by their vertices alone, so textures left on the stages are unbound.
        for (uint32_t s = 0; s < DeviceCaps.MaxTextureUnits && s < Ctx::kMaxStages; ++s)
            if (c->Stages[s].Texture) c->SetStageTexture(s, 0);
        // These follow SetupPerDrawStates for the same reason as in the quad batches: without a
        // material it has just disabled blending and enabled culling.
        c->SetState(c->DepthTestEnable, 1u, Ctx::kDirtyDepthTest);
        c->SetState(c->LightingEnable, 0u, Ctx::kDirtyLighting);
        c->SetState(c->BlendEnable, 1u, Ctx::kDirtyBlendEnable);
        c->SetState(c->BlendSrc, Ctx::kBlendSrcAlpha, Ctx::kDirtyBlendSrc);
        c->SetState(c->CullEnable, 0u, Ctx::kDirtyCullEnable);
        c->SetState(c->FogEnable, 0u, Ctx::kDirtyFogEnable);
    }
    return true;
}

bool GFXDevice::DrawCurve(const GFXCurve* curve, uint8_t additive, float opacity) {
    Ctx* c = Ctx::Current;
    GFXVertexBuffer* b = HelperVertexBuffers[kCurveSlot].Buffer;
    if (!curve || !c || !b) return true;
    const uint32_t points = curve->GetPointCount();
    // A line needs two points, and a curve whose ends are both fully transparent would show
    // nothing.
    if (points < 2 || (curve->StartColor.GetA8() == 0 && curve->EndColor.GetA8() == 0)) return true;
    if (curve->GetType() > 3) return true;
    SetupMatrices();
    SetBlendDst(*c, additive != 0);
    c->ApplyStates();
    const bool polyline = curve->GetType() == 0;
    // A polyline uses its points directly. The other types get four samples for each span between
    // neighbouring points, plus one: 3 points give 4 * 3 - 3 = 9 vertices.
    uint32_t n = polyline ? points : 4 * points - 3;
    if (n > b->VertexCount) n = b->VertexCount;  // a longer curve is cut to the buffer
    uint32_t first = 0;
    uint8_t* out = LockHelperVertices(kCurveSlot, n, false, first);
    if (!out) return true;
    const bool swap = Kind == kDriverSwappedColours;
    const GFXColor s = curve->StartColor, e = curve->EndColor;
    for (uint32_t i = 0; i < n; ++i) {
        const float t = static_cast<float>(i) / n;
        // When n was cut to the buffer, a polyline loses its last points, while an evaluated curve
        // still spreads t over its length and just becomes coarser.
        const Vector3 p = polyline ? curve->GetPoint(i) : curve->Evaluate(t);
        // Blends one colour byte linearly by t: from 0 to 255 at t = 0.5 gives 127, the fraction
        // being dropped. With t between 0 and 1 the result stays between the two bytes and needs
        // no clamp.
        auto mix = [t](uint8_t a, uint8_t b2) { return static_cast<uint8_t>((a / 255.0f + t * (b2 / 255.0f - a / 255.0f)) * 255.0f); };
        const float alpha = s.GetA8() / 255.0f + opacity * t * (e.GetA8() / 255.0f - s.GetA8() / 255.0f);
        const uint8_t rgba[4] = {mix(s.GetR8(), e.GetR8()), mix(s.GetG8(), e.GetG8()), mix(s.GetB8(), e.GetB8()),
                                 static_cast<uint8_t>((alpha > 1.0f ? 1.0f : alpha < 0.0f ? 0.0f : alpha) * 255.0f)};
        WriteVertex(*b, out + i * b->Stride, p, rgba, swap);
    }
    DrawHelperVertices(kCurveSlot, first, n, kPrimitiveLineStrip);
    return true;
}

bool GFXDevice::EndCurveDrawing() {
    // Unlike the other batches, this does not go through EndHelperBatch: the curve buffer stays
    // bound until another one is set.
    HelperDrawing[kCurveSlot - 2] = 0;
    return true;
}

}  // namespace EngineCore
