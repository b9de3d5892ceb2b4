/*
 * Animates a square water grid that follows the active camera and answers height and normal
 * queries at a point. Create derives a random starting spectrum from the wind and builds the mesh,
 * a reflector object and a normal map. Update turns that spectrum to the current time, transforms
 * it into heights and writes them, with normals and sometimes texture coordinates, into the vertex
 * buffer. The queries read the same buffer back, so they show the state the last Update left. The
 * Scene functions at the end forward to one ocean block and tolerate its absence.
 */
#include "EngineCore/HighLevel/Scene/SceneOcean.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectReflectorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/IFFTransform.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace EngineCore {

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr uint32_t kVertexFormat = 1;  // position, normal, texture coordinates: 32 bytes

template <typename T> void Drop(T*& object) { ReplaceReference(object, nullptr); }

// The size is checked in 64 bits before the count is narrowed to 32, so an oversized request fails
// with out null instead of wrapping to a small block.
bool AllocFloats(float*& out, uint64_t count) {
    out = nullptr;
    if (count * sizeof(float) > Memory::kMaxBlockSize) return false;
    return Memory::TryAllocArray(out, static_cast<uint32_t>(count), false, __FILE__, __LINE__, MemoryTag::None);
}

// Gives null without a kernel or factory. The callers here own the reference they get: they
// release it once another holder has the resource, or keep it in a member.
Resource* NewTemporary(uint32_t type) {
    Kernel* kernel = Kernel::GetInstance();
    ResourceFactory* factory = kernel ? kernel->GetResourceFactory() : nullptr;
    return factory ? factory->CreateTemporaryResource(type) : nullptr;
}

bool NewTransform(IFFTransform*& out) {
    return Memory::Alloc(out, true, __FILE__, __LINE__, MemoryTag::None);
}

void FreeTransform(IFFTransform*& t) {
    if (t) Memory::Free(t, true);
}

// The vertex buffer of the surface's first subset, or null.
GFXVertexBuffer* SurfaceVertices(const GFXMeshInstance* surface) {
    GFXMesh* mesh = surface ? surface->GetMesh() : nullptr;
    GFXMeshSubset* subset = mesh ? mesh->GetSubset(0) : nullptr;
    return subset ? subset->VertexBuffer : nullptr;
}

float* Floats(uint8_t* vertex, int8_t offset) { return reinterpret_cast<float*>(vertex + offset); }

// Scales v to length one. The small term keeps the root away from zero, and the negated comparison
// sends a zero vector, or one with a NaN component, to the zero vector.
Vector3 Unit(const Vector3& v) {
    const float squared = v.x * v.x + v.y * v.y + v.z * v.z + 1e-10f;
    if (!(squared > 1e-10f)) return Vector3(0.0f, 0.0f, 0.0f);
    const float inverse = 1.0f / std::sqrt(squared);
    return Vector3(v.x * inverse, v.y * inverse, v.z * inverse);
}

}  // namespace

// Draws one normally distributed number by the polar method: a point is picked in the square from
// -1 to 1 until it falls inside the unit circle. A w of 0 is rejected too, since the logarithm and
// the division need it positive. With x1 = 0.5 and w = 0.5 the result is 0.5 * sqrt(2.77), about
// 0.83.
float SceneOcean::GaussianRandom() {
    float x1 = 0.0f, w = 0.0f;
    do {
        x1 = static_cast<float>(std::rand() * 9.3132257e-10 - 1.0);  // rand() x 2^-30 - 1
        const float x2 = static_cast<float>(std::rand() * 9.3132257e-10 - 1.0);
        w = x1 * x1 + x2 * x2;
    } while (w >= 1.0f || w == 0.0f);
    return x1 * std::sqrt(-2.0f * std::log(w) / w);
}

// Phillips wave spectrum: the energy of wave vector (kx, kz) under wind (wx, wz), scaled by a. The
// factor 0.10193679 is 1 / 9.81, so lw is wind speed squared over gravity. With an even p the sign
// of the cosine drops out, and waves along and against the wind get equal energy.
float SceneOcean::Phillips(float kx, float kz, float wx, float wz, float p, float a) {
    const double k = std::sqrt(double(kx) * kx + double(kz) * kz);
    // Very long waves are cut, which also keeps the centre cell, where k is 0, out of the
    // divisions below.
    if (k < 0.1) return 0.0f;
    const double windSquared = double(wx) * wx + double(wz) * wz;
    const double lw = windSquared * 0.10193679;
    const double cosine = -(double(kx) * wx + double(kz) * wz) / (k * std::sqrt(windSquared));
    const double kl = k * lw;
    return static_cast<float>(a * std::exp(-1.0 / (kl * kl)) / (k * k * k * k) * std::pow(cosine, double(p)));
}

// Runs at the start of each Create as well as on its own, so it must cope with a half-built or
// already empty ocean. The surface comes from plain new and is deleted, while the arrays and
// transforms go back through Memory.
void SceneOcean::Destroy() {
    if (surface) {
        delete surface;
        surface = nullptr;
    }
    FreeTransform(heightTransform);
    Memory::FreeArray(spectrum0, false);
    Memory::FreeArray(spectrum, false);
    Memory::FreeArray(omega, false);
    if (reflector) {
        reflector->Release();
        reflector = nullptr;
    }
    ReleaseNormalMapParts();
    Drop(foamMap);
}

// Also the way out when CreateNormalMap fails halfway: Update tests these pointers and then simply
// leaves the normal map out.
void SceneOcean::ReleaseNormalMapParts() {
    FreeTransform(slopeXTransform);
    FreeTransform(slopeZTransform);
    Memory::FreeArray(slopeXSpectrum, false);
    Memory::FreeArray(slopeZSpectrum, false);
    Memory::FreeArray(normalMapPixels, false);
    Drop(normalMap);
}

// Must be called after Create, because Create begins with Destroy, which drops the foam map.
void SceneOcean::SetFoamMap(GFXTexture* texture) {
    ReplaceReference(foamMap, texture);
}

// Builds everything for an n by n grid, n being a power of two (1 passes). The old ocean is
// destroyed before n is checked, so a refused size also leaves no ocean. The wind is read only
// here; a later change of direction needs a new Create to reach the spectrum.
bool SceneOcean::Create(uint16_t n, float unit, float tiling) {
    Destroy();
    if (n == 0 || (n & (n - 1)) != 0) return false;
    // Every block of the ocean must fit the allocator: a grid of 8,192 already needs 2 GiB of vertices.
    const uint64_t cells = uint64_t(n) * n;
    const uint64_t indices = uint64_t(n - 1) * (n - 1) * 6;
    // At n = 256 there are 65,536 vertices and the highest index, 65,535, still fits two bytes; n
    // = 512 needs four.
    const uint32_t indexSize = cells < 65537 ? 2 : 4;
    if (cells * 8 > Memory::kMaxBlockSize || cells * GFXVertexBuffer::GetFormatStride(kVertexFormat) > Memory::kMaxBlockSize ||
        indices * indexSize > Memory::kMaxBlockSize) {
        Log::ErrorF(0, "Ocean grid size %u is too large", unsigned(n));
        return false;
    }
    gridSize = n;
    unitSize = unit;
    wavesTiling = tiling;
    // h is the grid's middle in cells and q half of that, the distance from the middle where
    // BuildSurface starts to stretch the cells.
    const float h = (n - 1) * 0.5f, q = (n - 1) * 0.25f;
    if (!NewTransform(heightTransform) || !AllocFloats(spectrum0, cells * 2) || !AllocFloats(spectrum, cells * 2) ||
        !AllocFloats(omega, cells))
        return false;
    heightTransform->Create(n);
    for (uint32_t r = 0; r < n; ++r) {
        for (uint32_t c = 0; c < n; ++c) {
            // Wave numbers are centred on cell n / 2. For n = 64 and tiling 100 one step is about
            // 0.063, so r = 0 gives about -2.01, and the centre cell and its eight neighbours fall
            // under the 0.1 cut of Phillips.
            const float kx = (static_cast<float>(r) - n / 2) * kTwoPi / tiling;
            const float kz = (static_cast<float>(c) - n / 2) * kTwoPi / tiling;
            const float s = std::sqrt(Phillips(kx, kz, windDirection[0], windDirection[1], 2.0f, 1.0f) * 0.5f);
            const uint32_t i = r * n + c;
            const float g1 = GaussianRandom();
            const float g2 = GaussianRandom();
            spectrum0[2 * i] = s * g1;
            spectrum0[2 * i + 1] = s * g2;
            spectrum[2 * i] = spectrum[2 * i + 1] = 0.0f;
            // Deep-water dispersion: the angular speed is the root of gravity times wave number,
            // so short waves turn faster. A wave number of 1 gives about 3.13.
            omega[i] = std::sqrt(std::sqrt(kz * kz + kx * kx) * 9.81f);
        }
    }
    if (!BuildSurface(n, h, q)) {
        Destroy();
        return false;
    }
    CreateReflector();
    CreateNormalMap(n);
    // The reflector and the normal map are optional; only a missing surface makes the result false
    // here.
    return surface != nullptr;
}

// Rows run along x and columns along z. Without a mesh it returns true with surface still null, so
// Create goes on to the other parts yet reports false. On a false return the caller's Destroy
// deletes the surface instance.
bool SceneOcean::BuildSurface(uint32_t n, float h, float q) {
    auto* mesh = static_cast<GFXMesh*>(NewTemporary(Resource::kMesh));
    if (!mesh) return true;  // no surface, no failure
    surface = new GFXMeshInstance();
    GFXMeshSubset* subset = surface ? mesh->CreateSubset() : nullptr;
    if (!subset) {
        mesh->Release();
        return false;
    }
    GFXVertexBuffer* vertices = nullptr;
    GFXIndexBuffer* indexBuffer = nullptr;
    const uint32_t indexCount = (n - 1) * (n - 1) * 6;
    const uint8_t indexSize = n * n < 65537 ? 2 : 4;
    const bool made = GFXVertexBuffer::Create(kVertexFormat, 1, n * n, vertices) &&
                      (indexCount == 0 || GFXIndexBuffer::Create(indexSize, 0, indexCount, indexBuffer));
    if (made && vertices->Lock(2, 0, 0, 0)) {
        const int8_t* at = vertices->AttributeOffsets;
        const float span = n > 1 ? static_cast<float>(n - 1) : 1.0f;
        // Cells further than q from the middle are doubled in size, so the grid reaches further
        // with no more vertices. For n = 64, q is 15.75, and row 50, at 18.5 from the middle,
        // moves to 15.75 + 2 * 2.75 = 21.25.
        auto stretch = [q](float value, float along) {
            if (std::fabs(along) <= q) return value;
            const float sigma = value > 0.0f ? 1.0f : -1.0f;
            return sigma * q + 2.0f * (value - sigma * q);
        };
        for (uint32_t r = 0; r < n; ++r) {
            for (uint32_t c = 0; c < n; ++c) {
                const float a = r - h, b = c - h;
                // The outermost rows and columns are thrown far out so that the water runs on
                // towards the horizon. For n = 64 the last row lands at 15.75 + 2 * 49984.25 =
                // 99984.25 cells.
                const float A = r == 0 ? -50000.0f : r == n - 1 ? 50000.0f : a;
                const float B = c == 0 ? -50000.0f : c == n - 1 ? 50000.0f : b;
                uint8_t* vertex = vertices->LockedData + (r * n + c) * vertices->Stride;
                const float position[3] = {stretch(A, a) * unitSize, 0.0f, stretch(B, b) * unitSize};
                const float normal[3] = {0.0f, 1.0f, 0.0f};
                // Texture coordinates come from the positions before stretching; span is at least
                // 1, so a grid of one vertex does not divide by zero.
                const float uv[2] = {B / span, A / span};
                std::memcpy(vertex + at[GFXVertexBuffer::kPosition], position, sizeof(position));
                std::memcpy(vertex + at[GFXVertexBuffer::kNormal], normal, sizeof(normal));
                std::memcpy(vertex + at[GFXVertexBuffer::kTexCoord0], uv, sizeof(uv));
            }
        }
        vertices->Unlock();
    }
    if (made && indexBuffer && indexBuffer->Lock(2, 0, 0, 0)) {
        uint8_t* out = indexBuffer->LockedData;
        auto put = [&out, indexSize](uint32_t index) {
            if (indexSize == 2) {
                const uint16_t v = static_cast<uint16_t>(index);
                std::memcpy(out, &v, 2);
            } else {
                std::memcpy(out, &index, 4);
            }
            out += indexSize;
        };
        // Two triangles per cell, both wound so that the cross product of their edges points up,
        // along +y. A grid of one vertex has no cells and no index buffer.
        for (uint32_t i = 0; i + 1 < n; ++i) {
            for (uint32_t j = 0; j + 1 < n; ++j) {
                const uint32_t p = j * n + i, s = (j + 1) * n + i;
                put(p), put(p + 1), put(s + 1);
                put(s + 1), put(s), put(p);
            }
        }
        indexBuffer->Unlock();
    }
    if (vertices) subset->SetVertexBuffer(vertices);
    if (indexBuffer) subset->SetIndexBuffer(indexBuffer);
    surface->SetMesh(mesh);
    // Needs the vertices already attached. The bounds describe the flat grid, and Update does not
    // compute them again when the waves move.
    mesh->ComputeBoundingVolumes();
    // The local references are given up here; from now on the buffers are reached through the
    // surface's mesh, as SurfaceVertices does.
    Drop(vertices);
    Drop(indexBuffer);
    mesh->Release();
    return true;
}

// Makes a very large reflector, turned a quarter about its first axis, with one map for reflection
// and one for refraction. Each part that cannot be made is skipped, and the ocean works on without
// it.
void SceneOcean::CreateReflector() {
    Kernel* kernel = Kernel::GetInstance();
    ObjectFactory* objects = kernel ? kernel->GetObjectFactory() : nullptr;
    reflector = objects ? objects->CreateObject(Object::kTypeReflector, 0) : nullptr;
    if (!reflector) return;
    Transform& t = reflector->GetTransform();
    t.SetTranslation(Vector3(0.0f, 0.0f, 0.0f), kParentSpace);
    Quaternion rotation;
    rotation.SetEulerAngles(-1.5707964f, 0.0f, 0.0f);
    t.SetRotation(rotation, kParentSpace);
    t.scale = Vector3(100000.0f, 100000.0f, 100000.0f);
    // The scale is written straight into the field, so the transform has to be told of the change.
    t.MarkDirty(Transform::kHasScale);
    auto* block = static_cast<ObjectReflectorAttributes*>(reflector->GetAttributes(Object::kTypeReflector));
    if (!block) return;
    block->refractionClearColour = 0x405060FFu;
    block->refractionFogColour = 0x405060FFu;
    block->refractionFogDensity = 0.05f;
    for (int k = 0; k < 2; ++k) {
        auto* map = static_cast<GFXRenderMap*>(NewTemporary(Resource::kRenderMap));
        if (!map) continue;
        map->SetDesiredWidth(512);
        map->SetDesiredHeight(512);
        if (k == 0) block->SetReflectionRenderMap(map);
        else block->SetRefractionRenderMap(map);
        map->Release();
    }
}

// Prepares the texture and the buffers for the slopes. They are kept all together or not at all,
// so a failure at any step releases the ones already made.
void SceneOcean::CreateNormalMap(uint32_t n) {
    normalMap = static_cast<GFXTexture*>(NewTemporary(Resource::kTexture));
    if (!normalMap) return;
    const uint64_t cells = uint64_t(n) * n;
    if (!normalMap->CreateRGB(static_cast<uint16_t>(n), static_cast<uint16_t>(n), GFXTexture::kUsageDynamic, 0,
                              nullptr, 1, false)) {
        ReleaseNormalMapParts();
        return;
    }
    const uint32_t bytesPerPixel = normalMap->GetBytesPerPixel();
    if (bytesPerPixel == 0 || cells * bytesPerPixel > Memory::kMaxBlockSize || !NewTransform(slopeXTransform) ||
        !NewTransform(slopeZTransform) || !AllocFloats(slopeXSpectrum, cells * 2) ||
        !AllocFloats(slopeZSpectrum, cells * 2) ||
        !Memory::TryAllocArray(normalMapPixels, static_cast<uint32_t>(cells * bytesPerPixel), false, __FILE__, __LINE__,
                            MemoryTag::None)) {
        ReleaseNormalMapParts();
        return;
    }
    // The block starts cleared: a fourth byte per pixel is never written by the update.
    std::memset(normalMapPixels, 0, static_cast<size_t>(cells * bytesPerPixel));
    slopeXTransform->Create(static_cast<int32_t>(n));
    slopeZTransform->Create(static_cast<int32_t>(n));
}

// Advances the waves and rewrites the vertex buffer. The order matters: heights come first, then
// the normals taken from them, then the texture coordinates that use those normals. Time advances
// even when no camera is active, so the waves do not resume from an old phase.
void SceneOcean::Update(float dt) {
    if (!surface) return;
    time += dt * wavesFrequency;
    Object* camera = m_scene.GetActiveCamera();
    if (!camera) return;
    Vector3 eye;
    camera->GetTransform().ComputeGlobalTranslation(eye);
    // Snaps the grid to whole cells, towards zero: with a unit of 2, an eye at 10.7 gives 10 and
    // one at -3.5 gives -2. Moving by fractions would make the vertices slide across the waves.
    centerX = static_cast<float>(eye.x - std::fmod(double(eye.x), double(unitSize)));
    centerZ = static_cast<float>(eye.z - std::fmod(double(eye.z), double(unitSize)));
    GFXVertexBuffer* vertices = SurfaceVertices(surface);
    // The buffer stays locked until the end of the function, so nothing below may return early.
    if (!vertices || !vertices->Lock(3, 0, 0, 0)) return;
    const uint32_t n = gridSize;
    const uint32_t cells = n * n;
    for (uint32_t r = 0; r < n; ++r) {
        for (uint32_t c = 0; c < n; ++c) {
            // Each amplitude is turned by its phase, and the conjugate amplitude of the cell
            // mirrored through the grid's middle is added, turned the opposite way. At phase 0
            // this is just (hr + mr, hi - mi).
            const uint32_t i = r * n + c, mirror = (n - 1 - r) * n + (n - 1 - c);
            const float phase = time * omega[i];
            const float cs = std::cos(phase), sn = std::sin(phase);
            const float hr = spectrum0[2 * i], hi = spectrum0[2 * i + 1];
            const float mr = spectrum0[2 * mirror], mi = spectrum0[2 * mirror + 1];
            spectrum[2 * i] = hr * cs - hi * sn + mr * cs - mi * sn;
            spectrum[2 * i + 1] = hr * sn + hi * cs - mr * sn - mi * cs;
        }
    }
    const int8_t* at = vertices->AttributeOffsets;
    const uint32_t stride = vertices->Stride;
    auto vertex = [&](uint32_t r, uint32_t c) { return vertices->LockedData + (r * n + c) * stride; };
    // When any step of the transform fails, the vertices keep the heights of the previous update.
    if (heightTransform && heightTransform->SetInput(spectrum) && heightTransform->Compute() &&
        heightTransform->Normalize(0.0f)) {
        // The grid's offset in whole cells, taken modulo n in double precision: a far camera neither
        // overflows an integer nor loops long.
        auto cellOffset = [n](float center, float unit) -> uint32_t {
            const double cellsAway = std::trunc(double(center) / double(unit));
            if (!std::isfinite(cellsAway)) return 0;
            double m = std::fmod(cellsAway, double(n));
            // fmod keeps the sign of its first operand, so negative offsets are lifted into range:
            // for n = 64, -3 becomes 61.
            if (m < 0.0) m += n;
            const uint32_t offset = static_cast<uint32_t>(m);
            return offset < n ? offset : 0;
        };
        const uint32_t ix = cellOffset(centerX, unitSize), iz = cellOffset(centerZ, unitSize);
        const float* heights = heightTransform->GetOutput();
        // Waves fade with the squared distance from the eye and vanish at this radius. For n = 64
        // and unit 1 it is 48: at distance 24 the factor is 1 - 576 / 2304 = 0.75. The far outer
        // rows therefore stay flat.
        const float radius = 0.75f * n * unitSize;
        for (uint32_t r = 0; r < n; ++r) {
            for (uint32_t c = 0; c < n; ++c) {
                float* p = Floats(vertex(r, c), at[GFXVertexBuffer::kPosition]);
                // The lookup shifts by as many cells as the grid has moved and wraps at n, so a
                // wave stays in its place in the world while the grid follows the camera.
                const float height = heights[((ix + r) % n) * n + (iz + c) % n];
                const float dx = centerX + p[0] - eye.x, dy = wavesMeanHeight - eye.y, dz = centerZ + p[2] - eye.z;
                float fade = 1.0f - (dx * dx + dy * dy + dz * dz) / (radius * radius);
                if (!(fade > 0.0f)) fade = 0.0f;
                // Only y is rewritten; x and z stay as BuildSurface placed them, relative to the
                // grid's centre, and are read again on the next update.
                p[1] = fade * wavesAmplitude * (height - 0.5f);
            }
        }
    }
    if (normalMap && slopeXSpectrum && slopeZSpectrum && slopeXTransform && slopeZTransform && normalMapPixels) {
        for (uint32_t r = 0; r < n; ++r) {
            for (uint32_t c = 0; c < n; ++c) {
                const uint32_t i = r * n + c;
                // Wave numbers per texel, not per world unit: n replaces the tiling, so for any
                // even n, r = 0 gives -pi and r = n / 2 gives 0.
                const float kx = (static_cast<float>(r) - n / 2) * kTwoPi / n;
                const float kz = (static_cast<float>(c) - n / 2) * kTwoPi / n;
                slopeXSpectrum[2 * i] = kx * spectrum[2 * i];
                slopeXSpectrum[2 * i + 1] = -kx * spectrum[2 * i + 1];
                slopeZSpectrum[2 * i] = kz * spectrum[2 * i];
                slopeZSpectrum[2 * i + 1] = -kz * spectrum[2 * i + 1];
            }
        }
        if (slopeXTransform->SetInput(slopeXSpectrum) && slopeXTransform->Compute() &&
            slopeZTransform->SetInput(slopeZSpectrum) && slopeZTransform->Compute()) {
            const float* sx = slopeXTransform->GetOutput();
            const float* sz = slopeZTransform->GetOutput();
            const uint32_t bytesPerPixel = normalMap->GetBytesPerPixel();
            for (uint32_t i = 0; i < cells; ++i) {
                // Builds the unit normal from the two slopes and maps each part from -1..1 to
                // 1..255, which cannot overflow a byte. Still water, with both slopes 0, gives
                // 128, 128, 255. The z slope goes into the first byte and the x slope into the
                // second.
                const float inverse = 1.0f / std::sqrt(sx[i] * sx[i] + 1.0f + sz[i] * sz[i]);
                uint8_t* pixel = normalMapPixels + i * bytesPerPixel;
                pixel[0] = static_cast<uint8_t>(static_cast<int>(128.0f + 127.0f * sz[i] * inverse));
                pixel[1] = static_cast<uint8_t>(static_cast<int>(128.0f + 127.0f * sx[i] * inverse));
                pixel[2] = static_cast<uint8_t>(static_cast<int>(128.0f + 127.0f * inverse));
            }
            normalMap->UpdateImage(normalMapPixels, 0, 0, 0, 0);
        }
    }
    auto position = [&](uint32_t r, uint32_t c) {
        const float* p = Floats(vertex(r, c), at[GFXVertexBuffer::kPosition]);
        return Vector3(p[0], p[1], p[2]);
    };
    // Takes the normal from the neighbours on both sides, so the outer rows and columns are left
    // out and keep the upright normal of BuildSurface. The order w x u makes it point up: z cross
    // x is +y.
    for (uint32_t r = 1; r + 1 < n; ++r) {
        for (uint32_t c = 1; c + 1 < n; ++c) {
            const Vector3 u = Unit(position(r + 1, c) - position(r - 1, c));
            const Vector3 w = Unit(position(r, c + 1) - position(r, c - 1));
            const Vector3 normal = Unit(w.CrossProduct(u));
            std::memcpy(Floats(vertex(r, c), at[GFXVertexBuffer::kNormal]), &normal.x, 3 * sizeof(float));
        }
    }
    Kernel* kernel = Kernel::GetInstance();
    GFXDevice* device = kernel ? kernel->GetGraphicDevice() : nullptr;
    auto* lens = static_cast<const ObjectCameraAttributes*>(camera->GetAttributes(Object::kTypeCamera));
    // With reflections on, the coordinates in the buffer are left alone. This branch overwrites
    // those BuildSurface wrote, and they are not restored later.
    if (lens && !(device && device->Reflections)) {
        // Projective coordinates into the screen: the surface samples the picture behind it.
        Matrix44 translation, bias;
        translation.m[12] = centerX;
        translation.m[13] = wavesMeanHeight;
        translation.m[14] = centerZ;
        bias.m[0] = bias.m[5] = 0.5f;
        bias.m[12] = bias.m[13] = 0.5f;
        // Applied from right to left: grid to world, view, projection, then the bias that maps
        // -1..1 to 0..1.
        const Matrix44 toTexture = bias * (lens->projectionMatrix * (lens->viewMatrix * translation));
        for (uint32_t r = 0; r < n; ++r) {
            for (uint32_t c = 0; c < n; ++c) {
                uint8_t* v = vertex(r, c);
                const float* p = Floats(v, at[GFXVertexBuffer::kPosition]);
                const float* nrm = Floats(v, at[GFXVertexBuffer::kNormal]);
                // Shifting the point by the normal's x and z makes the picture waver with the
                // waves; an upright normal shifts nothing.
                const Vector3 projected = toTexture.TransformPoint(Vector3(p[0] + nrm[0], p[1], p[2] + nrm[2]));
                float* uv = Floats(v, at[GFXVertexBuffer::kTexCoord0]);
                uv[0] = projected.x;
                uv[1] = projected.y;
            }
        }
    }
    vertices->Unlock();
}

// Finds the four vertices around a world point and their bilinear weights, which sum to 1. With tx
// = 0.25 and tz = 0.5 they are 0.375, 0.375, 0.125 and 0.125. index and weight are filled only
// when it returns true.
bool SceneOcean::Locate(float x, float z, uint32_t index[4], float weight[4]) const {
    const uint32_t n = gridSize;
    const float d = static_cast<float>(n / 2) * unitSize;
    // Written as a negated test so that a NaN coordinate counts as outside. A grid of one vertex
    // has d = 0 and therefore contains no point.
    if (!(x > centerX - d && x < centerX + d && z > centerZ - d && z < centerZ + d)) return false;
    const float inverse = std::fabs(unitSize) < 1e-6f ? 0.0f : 1.0f / unitSize;
    const float fx = (d + x - centerX) * inverse, fz = (d + z - centerZ) * inverse;
    // Inside the square fx and fz stay below n, so their ceilings can reach n: one row past the grid.
    auto cell = [n](float v) {
        const float clamped = v < 0.0f ? 0.0f : v;
        const uint32_t i = static_cast<uint32_t>(clamped);
        return i > n - 1 ? n - 1 : i;
    };
    const uint32_t x0 = cell(std::floor(fx)), x1 = cell(std::ceil(fx));
    const uint32_t z0 = cell(std::floor(fz)), z1 = cell(std::ceil(fz));
    const float tx = fx - std::floor(fx), tz = fz - std::floor(fz);
    index[0] = x0 * n + z0;
    index[1] = x0 * n + z1;
    index[2] = x1 * n + z0;
    index[3] = x1 * n + z1;
    weight[0] = (1.0f - tx) * (1.0f - tz);
    weight[1] = (1.0f - tx) * tz;
    weight[2] = tx * (1.0f - tz);
    weight[3] = tx * tz;
    return true;
}

// Blends the stored y of the four vertices, so the camera-distance fade of the last Update is part
// of the answer.
float SceneOcean::GetHeight(float x, float z) const {
    uint32_t index[4];
    float weight[4];
    GFXVertexBuffer* vertices = SurfaceVertices(surface);
    // Locate comes before Lock, so a point off the grid returns without leaving the buffer locked.
    if (!vertices || !Locate(x, z, index, weight) || !vertices->Lock(1, 0, 0, 0)) return wavesMeanHeight;
    float height = 0.0f;
    for (int k = 0; k < 4; ++k)
        height += weight[k] * Floats(vertices->LockedData + index[k] * vertices->Stride,
                                     vertices->AttributeOffsets[GFXVertexBuffer::kPosition])[1];
    vertices->Unlock();
    return height;
}

// The blended normal is not scaled back to length one, so it can come out shorter where the four
// normals differ. Off the grid the answer is straight up.
Vector3 SceneOcean::GetNormal(float x, float z) const {
    uint32_t index[4];
    float weight[4];
    GFXVertexBuffer* vertices = SurfaceVertices(surface);
    if (!vertices || !Locate(x, z, index, weight) || !vertices->Lock(1, 0, 0, 0)) return Vector3(0.0f, 1.0f, 0.0f);
    Vector3 normal(0.0f, 0.0f, 0.0f);
    for (int k = 0; k < 4; ++k) {
        const float* v = Floats(vertices->LockedData + index[k] * vertices->Stride,
                                vertices->AttributeOffsets[GFXVertexBuffer::kNormal]);
        normal = Vector3(normal.x + weight[k] * v[0], normal.y + weight[k] * v[1], normal.z + weight[k] * v[2]);
    }
    vertices->Unlock();
    return normal;
}

// The scene's ocean operations ----------------------------------------------------------------------------

void Scene::CreateOceanBlock() {
    // Constructed in place in a block from Memory, so it must be freed through Memory and not with
    // delete. If the allocation fails, m_ocean is left as it was.
    void* block = Memory::AllocBlock(sizeof(SceneOcean), MemoryTag::None, __FILE__, __LINE__);
    if (block) m_ocean = ::new (block) SceneOcean(*this);
}

void Scene::FreeOceanBlock() {
    if (m_ocean) Memory::Free(m_ocean, true);
}

bool Scene::CreateOcean(uint16_t gridSize, float unitSize, float wavesTiling) {
    return m_ocean && m_ocean->Create(gridSize, unitSize, wavesTiling);
}

void Scene::DestroyOcean() {
    if (m_ocean) m_ocean->Destroy();
}

void Scene::UpdateOcean(float frameTime) {
    if (m_ocean) m_ocean->Update(frameTime);
}

// Without an ocean block the height is 0; with a block but no surface it is the mean wave height.
float Scene::GetOceanHeight(float x, float z) const { return m_ocean ? m_ocean->GetHeight(x, z) : 0.0f; }

Vector3 Scene::GetOceanNormal(float x, float z) const {
    return m_ocean ? m_ocean->GetNormal(x, z) : Vector3(0.0f, 1.0f, 0.0f);
}

void Scene::SetOceanFoamMap(GFXTexture* texture) {
    if (m_ocean) m_ocean->SetFoamMap(texture);
}

}  // namespace EngineCore
