// Skinning on the processor: the vertices of a skinned vertex buffer (formats 2, 10, 12, 13 and 14, with
// four weight bytes and four bone index bytes) moved by the draw's bone matrices into consecutive regions
// of the skinning buffer, from which the pass then draws.

#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace EngineCore {

namespace {

constexpr uint32_t kDriverSwappedColours = 4;
constexpr uint8_t kLockRead = 1, kLockWrite = 2;
constexpr uint8_t kUploadWhole = 1, kUploadRange = 2;

bool IsSkinnedFormat(uint8_t f) { return f == 2 || f == 10 || f == 12 || f == 13 || f == 14; }

Vector3 ReadVector(const uint8_t* at) {
    float v[3];
    std::memcpy(v, at, sizeof(v));
    return Vector3(v[0], v[1], v[2]);
}

void WriteVector(uint8_t* at, const Vector3& v) {
    const float f[3] = {v.x, v.y, v.z};
    std::memcpy(at, f, sizeof(f));
}

}  // namespace

bool GFXDevice::SetupFixedFunctionVertices() {
    SkinnedDraw = VertexBuffer && IsSkinnedFormat(VertexBuffer->Format) ? 1 : 0;
    SkinnedVerticesWritten = 0;
    if (SkinnedDraw) SkinVertices();
    return SetupVertexStreams();
}

bool GFXDevice::SkinVertices() {
    SkinnedVerticesWritten = 0;
    GFXVertexBuffer* v = VertexBuffer;
    if (!v || !IsSkinnedFormat(v->Format)) return true;
    const uint32_t n = v->VertexCount;
    if (!EnsureSkinningBuffer(n)) return false;
    HelperVertexBuffer& helper = HelperVertexBuffers[1];
    GFXVertexBuffer* out = helper.Buffer;
    const uint32_t boneCount = BoneMatrices.GetCount();
    // The 16.16 form of drivers that take fixed-point vertices is not skinned here: such a draw shows its
    // vertices as stored.
    if (n == 0 || boneCount == 0 || ((v->Flags | out->Flags) & GFXVertexBuffer::kFlagFixedPoint)) return true;
    const int8_t weightsAt = v->AttributeOffsets[GFXVertexBuffer::kSkinWeights];
    const int8_t indicesAt = v->AttributeOffsets[GFXVertexBuffer::kSkinIndices];
    const int8_t positionAt = v->AttributeOffsets[GFXVertexBuffer::kPosition];
    if (weightsAt < 0 || indicesAt < 0 || positionAt < 0) return true;
    if (!v->Lock(kLockRead, 0, 0, 0)) return true;

    uint32_t start = helper.EndVertex;
    uint8_t upload = kUploadRange;
    if (start + n >= out->VertexCount) {
        start = 0;
        upload = kUploadWhole;
    }
    helper.FirstVertex = start;
    if (!out->Lock(kLockWrite, start, n, upload)) {
        v->Unlock();
        return true;
    }
    const bool lit = PassDirectionalLights.GetCount() + PassPointLights.GetCount() != 0;
    const uint32_t influences = v->MaxSkinInfluences < 4 ? v->MaxSkinInfluences : 4;
    const int8_t normalAt = v->AttributeOffsets[GFXVertexBuffer::kNormal];
    const int8_t uvAt = v->AttributeOffsets[GFXVertexBuffer::kTexCoord0];
    const int8_t colourAt = v->AttributeOffsets[GFXVertexBuffer::kColor];
    const int8_t outNormalAt = out->AttributeOffsets[GFXVertexBuffer::kNormal];
    const int8_t outUVAt = out->AttributeOffsets[GFXVertexBuffer::kTexCoord0];
    const int8_t outColourAt = out->AttributeOffsets[GFXVertexBuffer::kColor];
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* in = v->LockedData + static_cast<size_t>(i) * v->Stride;
        uint8_t* to = out->LockedData + static_cast<size_t>(i) * out->Stride;
        const uint8_t* weights = in + weightsAt;
        const uint8_t* bones = in + indicesAt;
        const Vector3 p = ReadVector(in + positionAt);
        const Vector3 normal = normalAt >= 0 ? ReadVector(in + normalAt) : Vector3();
        Vector3 position, skinnedNormal;
        for (uint32_t j = 0; j < influences && weights[j] != 0; ++j) {
            // A bone index past the palette (a damaged mesh, or joints the skeleton lacks) moves nothing.
            if (bones[j] >= boneCount) continue;
            const Matrix44& b = *BoneMatrices[bones[j]];
            const float w = weights[j];
            position += b.TransformAffinePoint(p) * w;
            if (lit) skinnedNormal += b.TransformVector(normal) * w;
        }
        position *= 1.0f / 255.0f;
        WriteVector(to, position);
        if (lit && outNormalAt >= 0) {
            skinnedNormal *= 1.0f / 255.0f;
            const float length = skinnedNormal.x * skinnedNormal.x + skinnedNormal.y * skinnedNormal.y +
                                 skinnedNormal.z * skinnedNormal.z + 1e-10f;
            skinnedNormal = length > 1e-10f ? skinnedNormal * (1.0f / std::sqrt(length)) : Vector3();
            WriteVector(to + outNormalAt, skinnedNormal);
        }
        if (uvAt >= 0 && outUVAt >= 0) std::memcpy(to + outUVAt, in + uvAt, 8);
        if (colourAt >= 0 && outColourAt >= 0) {
            uint8_t rgba[4];
            std::memcpy(rgba, in + colourAt, 4);
            if (Kind == kDriverSwappedColours) std::swap(rgba[0], rgba[2]);
            std::memcpy(to + outColourAt, rgba, 4);
        }
    }
    helper.EndVertex = start + n;
    out->Unlock();
    v->Unlock();
    SkinnedVerticesWritten = 1;
    return true;
}

}  // namespace EngineCore
