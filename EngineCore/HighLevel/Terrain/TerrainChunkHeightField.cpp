/*
 * Holds a chunk's square grid of heights and byte-packed normals, samples it, rebuilds its normals
 * and converts it to and from its file form. Sample (iz, ix) lies at SampleCount * ix + iz, so the
 * lookups need exactly SampleCount squared samples, which Resize and Load see to. Save picks a
 * height encoding by the range of the heights. Load reverses it and has ComputeNormals rebuild the
 * inner normals that the file may leave out.
 */
#include "EngineCore/HighLevel/Terrain/TerrainChunkHeightField.h"

#include "EngineCore/HighLevel/Terrain/TerrainStream.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <cmath>

namespace EngineCore {

namespace {

using TerrainStream::ToUnsigned;

// Save starts its search for the lowest height here, so that the first smaller sample replaces it.
constexpr float kLargest = 3.4028235e38f;
constexpr float kSmallestNormal = 1.1754944e-38f;

// Scales v by 1 / sqrt(|v|^2 + 1e-10); (0, 0, 0) when that is not above 1e-10.
Vector3 Normalised(const Vector3& v) {
    const float l = v.x * v.x + v.y * v.y + v.z * v.z + 1e-10f;
    if (!(l > 1e-10f)) return Vector3(0, 0, 0);
    return v * (1.0f / std::sqrt(l));
}

// Cuts toward zero: 0.5 gives 63.5 and packs to 63, -0.5 to -63. Reading divides by 127, so 1
// survives exactly.
int8_t PackComponent(float v) {
    float f = v * 127.0f;
    if (!(f > -128.0f)) f = -128.0f;  // NaN and far values stay within the byte
    if (f > 127.0f) f = 127.0f;
    return static_cast<int8_t>(static_cast<int>(f));
}


// Integer part of t capped at n - 1, below 0 taken as 0.
uint32_t Cell(float t, uint32_t n) {
    // n must be above 0, or n - 1 wraps around. With n = 5, 2.8 gives 2 and 7.0 gives 4.
    const uint32_t i = ToUnsigned(t);
    return i > n - 1 ? n - 1 : i;
}

}  // namespace

bool TerrainChunkHeightField::Resize(uint8_t n) {
    Samples.RemoveAll(true);
    // Stays 0 until the samples exist, so a failed resize leaves an empty field.
    SampleCount = 0;
    if (n == 0) return true;
    const uint32_t count = uint32_t(n) * n;
    if (Samples.AddEmpty(count, true) == Samples.kInvalidIndex) {
        Samples.RemoveAll(true);
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) Samples[i].Normal[1] = 127;
    SampleCount = n;
    return true;
}

// Turns fractions of the chunk's side into the two samples around the point on each axis and their
// weights, which add up to 1. With n = 5, fz = 0.6 gives tz = 2.4: samples 2 and 3 with weights
// 0.6 and 0.4.
void TerrainChunkHeightField::Weights(float fz, float fx, uint32_t& iz0, uint32_t& iz1, uint32_t& ix0, uint32_t& ix1,
                                      float& wz0, float& wz1, float& wx0, float& wx1) const {
    const uint32_t n = SampleCount;
    const float tz = float(n - 1) * fz, tx = float(n - 1) * fx;
    iz0 = Cell(tz, n);
    ix0 = Cell(tx, n);
    iz1 = iz0 + 1 < n ? iz0 + 1 : n - 1;
    ix1 = ix0 + 1 < n ? ix0 + 1 : n - 1;
    // On or past the last sample both indices are equal, and one of them takes the full weight.
    if (iz0 != iz1) {
        wz1 = tz - float(iz0);
        wz0 = 1.0f - wz1;
    } else {
        wz1 = 1.0f;
        wz0 = 0.0f;
    }
    if (ix0 != ix1) {
        wx1 = tx - float(ix0);
        wx0 = 1.0f - wx1;
    } else {
        wx1 = 1.0f;
        wx0 = 0.0f;
    }
}

float TerrainChunkHeightField::GetHeight(float fz, float fx) const {
    if (!HasSamples()) return 0.0f;
    uint32_t iz0, iz1, ix0, ix1;
    float wz0, wz1, wx0, wx1;
    Weights(fz, fx, iz0, iz1, ix0, ix1, wz0, wz1, wx0, wx1);
    const uint32_t n = SampleCount;
    auto h = [&](uint32_t ix, uint32_t iz) { return Samples[n * ix + iz].Height; };
    // Blends along Z within each of the two X lines, then between the lines.
    return wx1 * (wz1 * h(ix1, iz1) + wz0 * h(ix1, iz0)) + wx0 * (wz1 * h(ix0, iz1) + wz0 * h(ix0, iz0));
}

Vector3 TerrainChunkHeightField::GetNormal(float fz, float fx) const {
    if (!HasSamples()) return Vector3(0, 1, 0);
    uint32_t iz0, iz1, ix0, ix1;
    float wz0, wz1, wx0, wx1;
    Weights(fz, fx, iz0, iz1, ix0, ix1, wz0, wz1, wx0, wx1);
    const uint32_t n = SampleCount;
    auto v = [&](uint32_t ix, uint32_t iz) {
        const int8_t* b = Samples[n * ix + iz].Normal;
        return Vector3(b[0] / 127.0f, b[1] / 127.0f, b[2] / 127.0f);
    };
    const Vector3 sum = (v(ix1, iz1) * wz1 + v(ix1, iz0) * wz0) * wx1 + (v(ix0, iz1) * wz1 + v(ix0, iz0) * wz0) * wx0;
    // A blend of unit normals that differ is shorter than 1, so it is brought back to unit length.
    return Normalised(sum);
}

// Takes the sample at or before the point on each axis, since Cell cuts instead of rounding: with
// n = 5, fx = 0.7 gives 2.8 and index 2. The field must have samples, which both callers below
// check.
uint32_t TerrainChunkHeightField::NearestIndex(float fz, float fx) const {
    const uint32_t n = SampleCount;
    return n * Cell(float(n - 1) * fx, n) + Cell(float(n - 1) * fz, n);
}

float TerrainChunkHeightField::GetNearestHeight(float fz, float fx) const {
    return HasSamples() ? Samples[NearestIndex(fz, fx)].Height : 0.0f;
}

Vector3 TerrainChunkHeightField::GetNearestNormal(float fz, float fx) const {
    if (!HasSamples()) return Vector3(0, 0, 0);
    const int8_t* b = Samples[NearestIndex(fz, fx)].Normal;
    return Vector3(b[0] / 127.0f, b[1] / 127.0f, b[2] / 127.0f);
}

// Indices off the grid are ignored here and in SetNormal; the matching getters return zeros for
// them.
void TerrainChunkHeightField::SetHeight(uint32_t iz, uint32_t ix, float height) {
    if (!HasSamples() || iz >= SampleCount || ix >= SampleCount) return;
    Samples[uint32_t(SampleCount) * ix + iz].Height = height;
}

void TerrainChunkHeightField::SetNormal(uint32_t iz, uint32_t ix, const Vector3& normal) {
    if (!HasSamples() || iz >= SampleCount || ix >= SampleCount) return;
    int8_t* b = Samples[uint32_t(SampleCount) * ix + iz].Normal;
    b[0] = PackComponent(normal.x);
    b[1] = PackComponent(normal.y);
    b[2] = PackComponent(normal.z);
}

float TerrainChunkHeightField::GetSampleHeight(uint32_t iz, uint32_t ix) const {
    if (!HasSamples() || iz >= SampleCount || ix >= SampleCount) return 0.0f;
    return Samples[uint32_t(SampleCount) * ix + iz].Height;
}

Vector3 TerrainChunkHeightField::GetSampleNormal(uint32_t iz, uint32_t ix) const {
    if (!HasSamples() || iz >= SampleCount || ix >= SampleCount) return Vector3(0, 0, 0);
    const int8_t* b = Samples[uint32_t(SampleCount) * ix + iz].Normal;
    return Vector3(b[0] / 127.0f, b[1] / 127.0f, b[2] / 127.0f);
}

// Sums the normals of the triangles between neighbouring ring edges around each sample. With
// innerOnly the border normals stay as they are, which Load needs because it has read those from
// the file.
void TerrainChunkHeightField::ComputeNormals(bool innerOnly) {
    if (!HasSamples()) return;
    const int n = SampleCount;
    const float spacing = Spacing;
    // The eight neighbours in ring order (counter-clockwise seen from above).
    static const int kRing[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
    const int first = innerOnly ? 1 : 0, last = innerOnly ? n - 2 : n - 1;
    for (int iz = first; iz <= last; ++iz) {
        for (int ix = first; ix <= last; ++ix) {
            const float h = Samples[uint32_t(n * ix + iz)].Height;
            Vector3 edges[8];
            bool inside[8];
            for (int k = 0; k < 8; ++k) {
                const int nx = ix + kRing[k][0], nz = iz + kRing[k][1];
                inside[k] = nx >= 0 && nx < n && nz >= 0 && nz < n;
                // The clamp only keeps the read within the array; edges to neighbours outside the
                // grid are not used in the sum.
                const int cx = nx < 0 ? 0 : (nx >= n ? n - 1 : nx), cz = nz < 0 ? 0 : (nz >= n ? n - 1 : nz);
                const float dh = Samples[uint32_t(n * cx + cz)].Height - h;
                edges[k] = Normalised(Vector3(kRing[k][0] * spacing, dh, kRing[k][1] * spacing));
            }
            Vector3 sum(0, 0, 0);
            for (int k = 0; k < 8; ++k) {
                const int next = (k + 1) % 8;
                // A triangle needs both its neighbours inside: an inner sample has 8, a side
                // sample 4 and a corner 2. The edges have unit length, so a triangle counts by the
                // sine of its angle, not by its size. The operand order makes flat ground point
                // up.
                if (inside[k] && inside[next]) sum += edges[next].CrossProduct(edges[k]);
            }
            const Vector3 normal = Normalised(sum);
            int8_t* b = Samples[uint32_t(n * ix + iz)].Normal;
            b[0] = PackComponent(normal.x);
            b[1] = PackComponent(normal.y);
            b[2] = PackComponent(normal.z);
        }
    }
}

void TerrainChunkHeightField::Save(File& file) {
    const uint32_t count = Samples.GetCount();
    float lowest = kLargest, highest = kSmallestNormal;
    for (uint32_t i = 0; i < count; ++i) {
        const float f = Samples[i].Height * 100.0f;
        float r = std::floor(f);
        if (f - r > 0.5f) r += 1.0f;
        Samples[i].Height = r * 0.01f;
        if (Samples[i].Height < lowest) lowest = Samples[i].Height;
        if (Samples[i].Height > highest) highest = Samples[i].Height;
    }
    // The range in hundredths picks the encoding: 10.00 to 12.50 is 250 steps and fits a byte,
    // 10.00 to 20.00 is 1000 steps and takes 16 bits, and more than 65534 steps are stored as
    // floats.
    const uint32_t steps = ToUnsigned((highest - lowest) * 100.0f);
    const uint8_t encoding = steps <= 254 ? kEncoding8 : (steps <= 65534 ? kEncoding16 : kEncodingFloat);
    StorageFlags = static_cast<uint8_t>((StorageFlags & ~3u) | encoding);
    // The leading 1 tells Load that normals come as X and Z only. The low two bits of StorageFlags
    // hold the encoding, so they must be set before this line.
    file << uint8_t(1) << SampleCount << Spacing << StorageFlags << Reserved;
    if (encoding != kEncodingFloat) file << lowest;
    // The largest side, 255, makes 65025 samples, which still fits 16 bits.
    file << static_cast<uint16_t>(count);
    const uint32_t n = SampleCount;
    for (uint32_t i = 0; i < count; ++i) {
        const Sample& s = Samples[i];
        if (encoding == kEncodingFloat) {
            file << s.Height;
        } else {
            // The nearest step: heights on the hundredth lie a rounding error off it, either side, and a
            // cut toward zero would drop those below by a whole step at every save.
            const uint32_t v = ToUnsigned(std::floor((s.Height - lowest) * 100.0f + 0.5f));
            if (encoding == kEncoding8) file << static_cast<uint8_t>(v > 255 ? 255 : v);
            else file << static_cast<uint16_t>(v > 65535 ? 65535 : v);
        }
        // Load repeats this border test; if the two differed, it would read normals where none
        // were written.
        const bool border = n == 0 || i % n == 0 || i % n == n - 1 || i / n == 0 || i / n == n - 1;
        if (!(StorageFlags & kFlagBorderNormalsOnly) || border)
            file << static_cast<char>(s.Normal[0]) << static_cast<char>(s.Normal[2]);
    }
}

// SampleCount is set only after all samples are read, so a failed load leaves an empty field.
bool TerrainChunkHeightField::Load(File& file) {
    Samples.RemoveAll(true);
    SampleCount = 0;
    uint8_t form = 0, n = 0;
    file >> form >> n >> Spacing >> StorageFlags >> Reserved;
    const uint8_t encoding = StorageFlags & 3u;
    float lowest = 0.0f;
    if (encoding == kEncoding8 || encoding == kEncoding16) file >> lowest;
    uint16_t count = 0;
    file >> count;
    if (file.HasFailed()) return false;
    // The lookups index n * ix + iz: anything but n x n samples cannot be sampled.
    if (count != uint32_t(n) * n) {
        Log::ErrorF(3, "Terrain chunk height field: %u samples for a side of %u", count, n);
        return false;
    }
    if (count && Samples.AddEmpty(count, true) == Samples.kInvalidIndex) {
        Samples.RemoveAll(true);
        return false;
    }
    const bool borderOnly = (StorageFlags & kFlagBorderNormalsOnly) != 0;
    for (uint32_t i = 0; i < count && !file.HasFailed(); ++i) {
        Sample& s = Samples[i];
        if (encoding == kEncoding8) {
            uint8_t v = 0;
            file >> v;
            s.Height = lowest + float(v) * 0.01f;
        } else if (encoding == kEncoding16) {
            uint16_t v = 0;
            file >> v;
            s.Height = lowest + float(v) * 0.01f;
        } else {
            file >> s.Height;
        }
        // n cannot be 0 here: count equals n * n and the loop runs only for a count above 0.
        const bool border = i % n == 0 || i % n == uint32_t(n) - 1 || i / n == 0 || i / n == uint32_t(n) - 1;
        if (borderOnly && !border) continue;
        char x = 0, y = 0, z = 0;
        file >> x;
        if (form == 0) file >> y;
        file >> z;
        if (form != 0) {
            const int squares = int(int8_t(x)) * int8_t(x) + int(int8_t(z)) * int8_t(z);
            // Y follows from the unit length, 127 squared being 16129: X = 60 and Z = 20 leave
            // 12129, whose root is cut to 110. The root is never negative, so this form holds only
            // normals that do not point down.
            y = squares > 16129 ? 0 : static_cast<char>(static_cast<int>(std::sqrt(float(16129 - squares))));
        }
        s.Normal[0] = static_cast<int8_t>(x);
        s.Normal[1] = static_cast<int8_t>(y);
        s.Normal[2] = static_cast<int8_t>(z);
    }
    if (file.HasFailed()) {
        Samples.RemoveAll(true);
        return false;
    }
    SampleCount = n;
    // Needs SampleCount, Spacing and all heights in place, so it comes last.
    if (borderOnly) ComputeNormals(true);
    return true;
}

}  // namespace EngineCore
