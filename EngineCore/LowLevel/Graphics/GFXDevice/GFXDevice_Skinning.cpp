// Skinning on the processor: the vertices of a skinned vertex buffer (formats 2, 10, 12, 13 and 14, with
// four weight bytes and four bone index bytes) moved by the draw's bone matrices into consecutive regions
// of the skinning buffer, from which the pass then draws. Drivers that take 16.16 fixed-point vertices get
// the same sums in integer arithmetic.

#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "EngineCore/LowLevel/Core/fixed32.h"

namespace EngineCore {

namespace {

// Skinned colours are written with bytes 0 and 2 exchanged for this driver kind.
constexpr uint32_t kDriverSwappedColours = 4;
constexpr uint8_t kLockRead = 1, kLockWrite = 2;
// SkinVertices asks for the whole upload when it starts again at the front of the buffer and for
// the range when it appends.
constexpr uint8_t kUploadWhole = 1, kUploadRange = 2;


// Copied bytewise because an attribute's address in the vertex need not be aligned for a float.
Vector3 ReadVector(const uint8_t* at) {
    float v[3];
    std::memcpy(v, at, sizeof(v));
    return Vector3(v[0], v[1], v[2]);
}

void WriteVector(uint8_t* at, const Vector3& v) {
    const float f[3] = {v.x, v.y, v.z};
    std::memcpy(at, f, sizeof(f));
}

// 16.16 arithmetic of the fixed-point skinning: products of magnitudes truncated, the sign put back.
int32_t FixedMultiply(int32_t a, int32_t b) {
    // Negating in unsigned 64-bit arithmetic also gives the right magnitude for the lowest
    // int32_t, which has no positive counterpart.
    const uint64_t ma = a < 0 ? 0ull - static_cast<uint64_t>(static_cast<int64_t>(a)) : static_cast<uint64_t>(a);
    const uint64_t mb = b < 0 ? 0ull - static_cast<uint64_t>(static_cast<int64_t>(b)) : static_cast<uint64_t>(b);
    // Shifting the magnitude cuts towards zero for both signs: -1.5 x 0.5 is 98304 x 32768 >> 16 =
    // 49152, and with the sign put back -0.75.
    const uint64_t product = (ma * mb) >> 16;
    return static_cast<int32_t>(static_cast<uint32_t>((a < 0) != (b < 0) ? 0ull - product : product));
}

// A sum of weight x value becomes about sum / 255: |X| x 257 / 65536, truncated, with X's sign.
int32_t FixedOver255(int64_t sum) {
    const uint64_t magnitude = sum < 0 ? 0ull - static_cast<uint64_t>(sum) : static_cast<uint64_t>(sum);
    // A full weight of 255 on 1.0 sums to 255 x 65536 and comes out as 255 x 257 = 65535, one step
    // below 1.0.
    const uint64_t scaled = magnitude * 257u / 65536u;
    return static_cast<int32_t>(static_cast<uint32_t>(sum < 0 ? 0ull - scaled : scaled));
}

void ReadFixed(const uint8_t* at, int32_t v[3]) { std::memcpy(v, at, 3 * sizeof(int32_t)); }

// Row vector (x, y, z, w) times the bone's rows in 16.16: w 1 for a point, 0 for a direction.
void FixedTransform(const int32_t bone[16], const int32_t v[3], bool point, int32_t out[3]) {
    for (int k = 0; k < 3; ++k) {
        // The translation row counts for points alone. The sums below are made in unsigned
        // arithmetic, where an overflow wraps instead of being undefined.
        int32_t sum = point ? bone[12 + k] : 0;
        for (int r = 0; r < 3; ++r)
            sum = static_cast<int32_t>(static_cast<uint32_t>(sum) + static_cast<uint32_t>(FixedMultiply(v[r], bone[4 * r + k])));
        out[k] = sum;
    }
}

}  // namespace

// The path without vertex programs: a skinned format is moved on the processor whatever the bone
// count. SkinnedVerticesWritten, not the result of SkinVertices, tells whether that happened.
bool GFXDevice::SetupFixedFunctionVertices() {
    SkinnedDraw = VertexBuffer && GFXVertexBuffer::IsSkinnedFormat(VertexBuffer->Format) ? 1 : 0;
    SkinnedVerticesWritten = 0;
    if (SkinnedDraw) SkinVertices();
    return SetupVertexStreams();
}

// Answers false when the skinning buffer cannot be had. The other early exits answer true but
// leave SkinnedVerticesWritten at 0, so that flag is the one to test for moved vertices.
bool GFXDevice::SkinVertices() {
    SkinnedVerticesWritten = 0;
    GFXVertexBuffer* v = VertexBuffer;
    if (!v || !GFXVertexBuffer::IsSkinnedFormat(v->Format)) return true;
    const uint32_t n = v->VertexCount;
    if (!EnsureSkinningBuffer(n)) return false;
    HelperVertexBuffer& helper = HelperVertexBuffers[1];
    GFXVertexBuffer* out = helper.Buffer;
    // The vertices are read in the skinning buffer's form: 16.16 for drivers that take fixed-point vertices.
    const bool fixed = (out->Flags & GFXVertexBuffer::kFlagFixedPoint) != 0;
    v->ConvertFixedPoint(fixed);
    const uint32_t boneCount = BoneMatrices.GetCount();
    if (n == 0 || boneCount == 0) return true;
    const int8_t weightsAt = v->AttributeOffsets[GFXVertexBuffer::kSkinWeights];
    const int8_t indicesAt = v->AttributeOffsets[GFXVertexBuffer::kSkinIndices];
    const int8_t positionAt = v->AttributeOffsets[GFXVertexBuffer::kPosition];
    // A negative offset means that the format lacks the attribute.
    if (weightsAt < 0 || indicesAt < 0 || positionAt < 0) return true;
    // The bones in 16.16, once per draw, in storage kept from draw to draw.
    if (fixed) {
        m_fixedBones.RemoveAll(false);
        // A failed allocation leaves here, before either buffer is locked.
        if (m_fixedBones.AddEmpty(boneCount * 16, false) == Array<int32_t, 0>::kInvalidIndex) return true;
        for (uint32_t b = 0; b < boneCount; ++b)
            for (uint32_t e = 0; e < 16; ++e) m_fixedBones[b * 16 + e] = fixed32(BoneMatrices[b]->m[e]).value;
    }
    if (!v->Lock(kLockRead, 0, 0, 0)) return true;

    uint32_t start = helper.EndVertex;
    uint8_t upload = kUploadRange;
    // Regions follow one another until one would reach the end: with 1000 vertices and EndVertex
    // at 700, a draw of 200 takes 700 to 899, and the next 200 start again at 0. An exact fit
    // starts again too.
    if (start + n >= out->VertexCount) {
        start = 0;
        upload = kUploadWhole;
    }
    helper.FirstVertex = start;
    if (!out->Lock(kLockWrite, start, n, upload)) {
        // The source is already locked at this point and has to be released before leaving.
        v->Unlock();
        return true;
    }
    const bool lit = PassDirectionalLights.GetCount() + PassPointLights.GetCount() != 0;
    // There are four weight bytes per vertex, so a larger count in the buffer must not be
    // followed.
    const uint32_t influences = v->MaxSkinInfluences < 4 ? v->MaxSkinInfluences : 4;
    const int8_t normalAt = v->AttributeOffsets[GFXVertexBuffer::kNormal];
    const int8_t uvAt = v->AttributeOffsets[GFXVertexBuffer::kTexCoord0];
    const int8_t colourAt = v->AttributeOffsets[GFXVertexBuffer::kColor];
    const int8_t outNormalAt = out->AttributeOffsets[GFXVertexBuffer::kNormal];
    const int8_t outUVAt = out->AttributeOffsets[GFXVertexBuffer::kTexCoord0];
    const int8_t outColourAt = out->AttributeOffsets[GFXVertexBuffer::kColor];
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* in = v->LockedData + static_cast<size_t>(i) * v->Stride;
        // Counted from the start of the locked region, not of the buffer, so LockedData has to
        // point at vertex `start`.
        uint8_t* to = out->LockedData + static_cast<size_t>(i) * out->Stride;
        const uint8_t* weights = in + weightsAt;
        const uint8_t* bones = in + indicesAt;
        const bool writeNormal = lit && outNormalAt >= 0;
        if (fixed) {
            int32_t p[3], normal[3] = {0, 0, 0}, moved[3];
            ReadFixed(in + positionAt, p);
            if (normalAt >= 0) ReadFixed(in + normalAt, normal);
            int64_t position[3] = {0, 0, 0}, skinnedNormal[3] = {0, 0, 0};
            // The first zero weight ends the loop, so used weights must come first: (128, 127, 0,
            // 0) reads two bones, while (0, 255, 0, 0) reads none.
            for (uint32_t j = 0; j < influences && weights[j] != 0; ++j) {
                if (bones[j] >= boneCount) continue;
                const int32_t* b = &m_fixedBones[bones[j] * 16u];
                FixedTransform(b, p, true, moved);
                // Kept in 64 bits: a 16.16 coordinate times a weight of up to 255 can pass the
                // 32-bit range.
                for (int k = 0; k < 3; ++k) position[k] += static_cast<int64_t>(moved[k]) * weights[j];
                if (!lit) continue;
                FixedTransform(b, normal, false, moved);
                for (int k = 0; k < 3; ++k) skinnedNormal[k] += static_cast<int64_t>(moved[k]) * weights[j];
            }
            const int32_t written[3] = {FixedOver255(position[0]), FixedOver255(position[1]), FixedOver255(position[2])};
            // The position goes to offset 0, so the skinning buffer's format has to begin with it;
            // the other attributes are placed by their offsets.
            std::memcpy(to, written, sizeof(written));
            if (writeNormal) {
                int32_t nn[3] = {FixedOver255(skinnedNormal[0]), FixedOver255(skinnedNormal[1]), FixedOver255(skinnedNormal[2])};
                int64_t squares = 0;
                for (int32_t c : nn) squares += FixedMultiply(c, c);
                const float length = static_cast<float>(squares) / 65536.0f;
                // The reciprocal length in 16.16. A normal (0, 2, 0) has the squared length 4, so
                // the scale is 32768 (0.5) and y becomes 1.0; a zero normal stays zero.
                const int32_t scale = length > 1e-10f ? static_cast<int32_t>(65536.0f / std::sqrt(length)) : 0;
                for (int32_t& c : nn) c = scale ? FixedMultiply(c, scale) : 0;
                std::memcpy(to + outNormalAt, nn, sizeof(nn));
            }
        } else {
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
            if (writeNormal) {
                skinnedNormal *= 1.0f / 255.0f;
                // A zero normal makes this exactly 1e-10, which fails the test below and is
                // written as zero instead of being divided by its length.
                const float length = skinnedNormal.x * skinnedNormal.x + skinnedNormal.y * skinnedNormal.y +
                                     skinnedNormal.z * skinnedNormal.z + 1e-10f;
                skinnedNormal = length > 1e-10f ? skinnedNormal * (1.0f / std::sqrt(length)) : Vector3();
                WriteVector(to + outNormalAt, skinnedNormal);
            }
        }
        // Eight bytes are two coordinates in either form, float or 16.16.
        if (uvAt >= 0 && outUVAt >= 0) std::memcpy(to + outUVAt, in + uvAt, 8);
        if (colourAt >= 0 && outColourAt >= 0) {
            uint8_t rgba[4];
            std::memcpy(rgba, in + colourAt, 4);
            // Swapped in a local copy, so the source buffer keeps its byte order for the next
            // draw.
            if (Kind == kDriverSwappedColours) std::swap(rgba[0], rgba[2]);
            std::memcpy(to + outColourAt, rgba, 4);
        }
    }
    // The next draw appends from here.
    helper.EndVertex = start + n;
    out->Unlock();
    v->Unlock();
    // Set after both buffers are released, so it stands for a complete region.
    SkinnedVerticesWritten = 1;
    return true;
}

}  // namespace EngineCore
