#pragma once
// A particle system (resource type 14, "Particles/*.par"): the description of one particle emitter that
// every emitter instance using it shares (GFXParticleSystemInstance): the emitter's shape, the rates, the
// particles' life and motion, the colour and size keys over a particle's life, collision and drawing
// options, and the particle texture. It simulates nothing itself. The system holds one reference on its
// texture.
//
// File: the common header (version 6 when written), then the fields in the order of Load; versions 1 and 2
// carry no shape parameters (they take per-kind defaults) and version 1 always auto-starts.

#include <cstdint>

#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace EngineCore {

class GFXTexture;

class GFXParticleSystem : public Resource {
public:
    static constexpr uint8_t kVersion = 6;

    /// Flag bits.
    static constexpr uint32_t kFlagAdditive = 0x1;         ///< drawn with destination factor one
    static constexpr uint32_t kFlagLocalSpace = 0x2;       ///< particles stay in the owner's space
    static constexpr uint32_t kFlagAutoStart = 0x4;        ///< instances start emitting at once
    static constexpr uint32_t kFlagTerrainCollision = 0x8;
    static constexpr uint32_t kFlagFlat = 0x10;            ///< horizontal quads instead of camera-facing
    static constexpr uint32_t kFlagPhysicsCollision = 0x20;  ///< collides with colliders (main thread)
    static constexpr uint32_t kFlagDieOnCollision = 0x40;
    static constexpr uint32_t kFlagSurface = 0x80;         ///< the particles also build a blob surface
    static constexpr uint32_t kFlagMainThread = 0x100;     ///< simulated on the main thread
    /// Most particles a system with kFlagSurface keeps: a file asking more is capped when it loads.
    static constexpr uint16_t kMaxSurfaceParticles = 64;

    /// Emitter kinds.
    static constexpr uint8_t kEmitterPoint = 0, kEmitterCone = 1, kEmitterDisc = 2, kEmitterRing = 3,
                             kEmitterSphere = 4;

    /// The defaults of a new system (saveable).
    GFXParticleSystem();
    /// Releases the texture.
    ~GFXParticleSystem() override;

    /// The resource factory's creator; false, with "Not enougth memory to allocate particle system", when
    /// the system cannot be allocated.
    static bool Create(Resource*& out);

    /// Reads the file (versions 1 to 6); a missing texture is logged and left out. False only when the file
    /// cannot be opened.
    bool Load() override;
    /// Writes version 6 with every field.
    [[nodiscard]] bool Save() override;
    /// Filter 1 or kAnyType: the texture (only when modified, if asked), then the texture's own references.
    bool SearchReferencedResources(Type filter, Array<ResourceRef, 0>& references, bool onlyModified,
                                   bool recursiveFlag) const override;

    /// Holds the texture (a reference of its own; null for none), dropping the previous one.
    void SetTexture(GFXTexture* texture);
    GFXTexture* GetTexture() const { return m_texture; }

    uint32_t Flags = 0;
    uint8_t DrawingOrder = 127;
    uint8_t EmitterKind = kEmitterPoint;
    float ShapeParameters[3] = {0.0f, 0.0f, 0.0f};
    int8_t Drag = 0;
    uint8_t InitialFill = 128;
    uint8_t EmissionRate = 128;
    uint16_t MaxParticles = 128;
    uint8_t Speed = 128;
    uint8_t Life = 128;
    int8_t Gravity = 0;
    uint8_t RotationSpeed = 0;
    uint8_t Reserved = 0;
    uint8_t SpeedVariance = 128;
    uint8_t LifeVariance = 128;
    uint8_t GravityVariance = 128;
    uint8_t SpinVariance = 128;
    uint8_t Key2 = 85;
    uint8_t Key3 = 170;
    GFXColor Colors[4] = {0xFFFF22FFu, 0xFF2222FFu, 0x222222FFu, 0x00000000u};
    float Sizes[4] = {0.1f, 1.0f, 0.5f, 0.0f};
    float SizeFactor = 1.0f;

private:
    GFXTexture* m_texture = nullptr;
};

}  // namespace EngineCore
