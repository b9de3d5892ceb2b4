#pragma once
// A scene's animated ocean: an endless water surface whose waves come from a Phillips spectrum brought to
// life each frame by three inverse Fourier transforms (heights and the two slopes). The surface is a square
// grid mesh that follows the camera in steps of one cell while the wave pattern stays fixed in the world;
// its outer rows and columns are stretched far out so the water reaches the horizon. The ocean also owns a
// reflector object (its reflection and refraction render maps), a normal map made from the slopes and an
// optional foam map. The scene owns one; the ocean exists between a successful Create and Destroy. The
// wave settings survive Destroy. Main thread only.

#include <cstdint>

#include "EngineCore/LowLevel/Core/Vector3.h"

namespace EngineCore {

class GFXMeshInstance;
class GFXTexture;
class IFFTransform;
class Object;
class Scene;

class SceneOcean {
public:
    explicit SceneOcean(Scene& scene) : m_scene(scene) {}
    ~SceneOcean() { Destroy(); }
    SceneOcean(const SceneOcean&) = delete;
    SceneOcean& operator=(const SceneOcean&) = delete;

    /// Replaces any ocean with a grid of n x n vertices (n 1 or a power of two small enough for its
    /// buffers) of cells unitSize wide, with a wave pattern wavesTiling long; whether the surface exists.
    bool Create(uint16_t gridSize, float unitSize, float wavesTiling);
    /// Frees the surface, transforms and arrays, releases the reflector, the normal map and the foam map.
    void Destroy();
    /// Advances the waves by dt and moves the grid under the active camera.
    void Update(float dt);
    /// The surface height (without the mean height) interpolated from the four grid vertices around
    /// (x, z); the mean height outside the grid.
    float GetHeight(float x, float z) const;
    /// The normal interpolated the same way (not renormalised); (0, 1, 0) outside the grid.
    Vector3 GetNormal(float x, float z) const;
    /// Holds one reference on the foam map (null for none).
    void SetFoamMap(GFXTexture* texture);
    bool Exists() const { return surface != nullptr; }

    /// A normally distributed number by the polar method, from the C library's rand().
    static float GaussianRandom();
    /// The Phillips spectrum of wave vector k for wind w, exponent p and amplitude a (0 below |k| = 0.1).
    static float Phillips(float kx, float kz, float wx, float wz, float p, float a);

    float centerX = 0.0f;
    float wavesMeanHeight = 0.0f;
    float centerZ = 0.0f;
    float wavesAmplitude = 2.0f;
    float wavesTiling = 8.0f;
    GFXMeshInstance* surface = nullptr;
    float unitSize = 0.5f;
    uint16_t gridSize = 128;
    float windDirection[2] = {0.70710677f, 0.70710677f};
    float wavesFrequency = 0.2f;
    IFFTransform* heightTransform = nullptr;
    float* spectrum0 = nullptr;  ///< n x n complex (real, imaginary)
    float* spectrum = nullptr;
    float* omega = nullptr;
    float time = 0.0f;
    Object* reflector = nullptr;
    GFXTexture* normalMap = nullptr;
    uint8_t* normalMapPixels = nullptr;
    IFFTransform* slopeXTransform = nullptr;
    IFFTransform* slopeZTransform = nullptr;
    float* slopeXSpectrum = nullptr;
    float* slopeZSpectrum = nullptr;
    GFXTexture* foamMap = nullptr;

private:
    bool BuildSurface(uint32_t n, float h, float q);
    void CreateReflector();
    void CreateNormalMap(uint32_t n);
    void ReleaseNormalMapParts();
    // The four grid vertices around (x, z) and their weights; false outside the grid.
    bool Locate(float x, float z, uint32_t index[4], float weight[4]) const;

    Scene& m_scene;
};

}  // namespace EngineCore
