#pragma once
// One particle emitter placed on an sfx object: it owns the live particles of one particle system, emits
// and moves them every frame, and offers the operations behind the sfx script functions. The sfx block
// creates, updates, saves and destroys it on the main thread; the renderer draws its front array.
//
// Two particle arrays live in one block: the main thread draws the front array while a simulation step
// writes the back array, on the particle updater thread (GFXParticleSystemUpdater) or, for systems that
// collide with colliders (flag 0x20) or ask for it (0x100), on the main thread. The hand-over runs through
// the state word: the main thread copies front to back, sets 0x8 and queues the emitter with a copy of
// everything the step reads of it and of its owner; the step writes only the back array, its count, the
// emission clock, the emitter's random state and the surface data, and sets 0x10 last. The word is changed
// with atomic read-modify-write operations by both threads. Before freeing, resetting or destroying, the
// main thread waits (1 ms polls) until the updater has let go.

#include <atomic>
#include <cstdint>

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderable.h"
#include "EngineCore/LowLevel/Resource/ResourceRef.h"

namespace EngineCore {

class File;
class GFXParticleSystem;
class GFXVertexBuffer;
class Scene;
class Transform;

/// One live particle (the same layout in both arrays).
struct GFXParticle {
    float Age;          ///< in eighths of a second (scaled by the life-time factor)
    Vector3 Position;   ///< global space, or the owner's space for local systems
    float Size;         ///< current drawn size (half the quad's side)
    GFXColor Color;
    Vector3 Velocity;   ///< units per second
    uint8_t Life;       ///< in eighths of a second
    int8_t Gravity;     ///< in 32nds of a unit per second squared
    uint8_t SizeFactor;  ///< 127 to 255: scales the size by factor / 255
    uint16_t Angle;     ///< angle x pi / 32768 radians, kept modulo 65535
    int8_t Spin;        ///< rotation direction and strength
};

class GFXParticleSystemInstance : public GFXRenderable {
public:
    /// State bits.
    static constexpr uint32_t kStatePaused = 0x2;
    static constexpr uint32_t kStateResetPending = 0x4;
    static constexpr uint32_t kStateQueued = 0x8;
    static constexpr uint32_t kStateDone = 0x10;

    /// What a simulation step reads of the emitter and its owner, copied on the main thread when the step
    /// is handed over, so that the step never reads what the main thread may change meanwhile.
    struct StepInputs {
        Vector3 Translation;
        Quaternion Rotation;
        float GenerationRateFactor = 1.0f;
        float UniformScaleFactor = 1.0f;
        float LifeTimeFactor = 1.0f;
        bool HasOwner = false;  ///< the owner's placement below is valid
        Vector3 OwnerOrigin;    ///< the owner's local origin in global space
        Vector3 OwnerAxes[3];   ///< the owner's local unit axes in global space (rotation, scale, shear)
    };

    /// A grid sample of the surface field.
    struct SurfaceSample {
        float Value;
        Vector3 Position;
        Vector3 Gradient;
    };

    /// An emitter without a system, stopped nowhere, with the identity placement and factors 1.
    GFXParticleSystemInstance();
    /// Waits until the updater lets go, frees the particles and the surface, releases the system.
    ~GFXParticleSystemInstance() override;
    GFXParticleSystemInstance(const GFXParticleSystemInstance&) = delete;
    GFXParticleSystemInstance& operator=(const GFXParticleSystemInstance&) = delete;

    /// Changes the system (counted reference) after waiting until the updater no longer holds the emitter;
    /// a system without the auto-start flag leaves the emitter stopped until Start. Sizing and the reset
    /// happen at the next Update.
    void SetParticleSystem(GFXParticleSystem* system);
    GFXParticleSystem* GetParticleSystem() const { return m_system; }

    /// Clears the paused bit.
    void Start();
    /// Sets the paused bit: no new particles; the live ones go on.
    void Pause();
    /// Paused and reset pending, and nothing is drawn from now on.
    void Stop();

    /// Once per frame on the main thread; true while the front array holds particles.
    bool Update(float frameTime, Scene* scene);
    /// Waits for the updater, empties both arrays and emits the initial fill (unless paused).
    void Reset();
    /// One step over the back array with the emitter's current values (main thread only).
    void Simulate(float timeStep, Scene* scene);
    /// One step with inputs copied on the main thread; the updater thread's entry. Sets the done bit last.
    void Simulate(float timeStep, Scene* scene, const StepInputs& inputs);
    /// The inputs of a step, from the emitter's values and its owner's transform now.
    StepInputs CaptureStepInputs() const;
    /// Waits for the updater, then frees both arrays (capacity and counts 0, hand-over bits clear).
    void WaitAndFreeParticles();
    /// The blended box refresh: a side that shrinks moves blend of the way.
    void UpdateBoundingBox(float blend);

    /// (14, the system's name) unless listed, then the system's own references.
    bool SearchReferencedResources(uint32_t kind, Array<ResourceRef, 0>& references, bool onlyModified) const;
    /// The emitter record of object files: a chunk with version 1, the system's name, translation, rotation.
    [[nodiscard]] bool Save(File& file) const;
    /// Reads the record; true only when the named system was found.
    bool Load(File& file);

    // Surface geometry (systems with flag 0x80).
    /// Reserves the point and grid arrays and creates the surface vertex buffer; true.
    bool ReserveSurface();
    /// Waits for the updater, releases the vertex buffer and frees both arrays.
    void FreeSurface();
    /// Samples the field of the back array's particles and polygonises it (the simulating thread).
    void BuildSurface();
    /// Copies the points into the vertex buffer (main thread, once the results are taken over).
    void FillSurfaceVertexBuffer();
    const Array<Vector3, 0>& GetSurfacePoints() const { return m_surfacePoints; }
    GFXVertexBuffer* GetSurfaceVertexBuffer() const { return m_surfaceBuffer; }

    uint32_t GetStateFlags() const { return m_state.load(std::memory_order_acquire); }
    const GFXParticle* GetParticles() const { return m_front; }
    uint16_t GetParticleCount() const { return m_frontCount; }
    uint16_t GetCapacity() const { return m_capacity; }
    float GetPendingTime() const { return m_pendingTime; }
    const float* GetBoundingBox() const { return m_box; }
    /// The back array (tests fill it by hand; read it only while the emitter is not queued).
    GFXParticle* GetBackParticles() { return m_back; }
    uint16_t& BackCount() { return m_backCount; }

    /// Written directly by the sfx script functions and the sfx block (main thread only).
    Vector3 Translation;
    Quaternion Rotation;
    float GenerationRateFactor = 1.0f;
    float UniformScaleFactor = 1.0f;
    float LifeTimeFactor = 1.0f;
    /// The owning object's transform (null for an emitter that stands alone).
    const Transform* ObjectTransform = nullptr;

private:
    // Polls the state word every 1 ms while the updater holds the emitter (0x8 without 0x10).
    void WaitUntilNotHeld() const;
    // Copies the back array to the front, refreshes the box and the surface buffer, clears 0x8 and 0x10.
    void TakeResults(float frameTime);
    void EmitParticle(const StepInputs& inputs);
    // A uniform value in (0, 1] from the emitter's own generator.
    float NextRandom();

    std::atomic<uint32_t> m_state{0};
    GFXParticleSystem* m_system = nullptr;
    GFXParticle* m_front = nullptr;
    uint16_t m_capacity = 0;
    uint16_t m_frontCount = 0;
    float m_emissionClock = 0.0f;
    float m_emissionDelay = 0.0f;
    float m_box[6] = {0, 0, 0, 0, 0, 0};
    GFXParticle* m_back = nullptr;
    uint16_t m_backCount = 0;
    float m_pendingTime = 0.0f;
    uint32_t m_random = 1;
    GFXVertexBuffer* m_surfaceBuffer = nullptr;
    Array<Vector3, 0> m_surfacePoints;
    Array<SurfaceSample, 0> m_surfaceGrid;
};

}  // namespace EngineCore
