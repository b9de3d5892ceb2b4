/*
 * Emits, ages, moves and colours the particles of one emitter and passes each finished step to the
 * array that gets drawn. Update drives it once per frame: it sizes the arrays, carries out a
 * pending reset, takes a finished step, then copies front to back and starts the next one, here or
 * through the updater. Simulate works on the back array and TakeResults brings the outcome to the
 * front. The queued and done bits of the state word decide which thread may touch the back array,
 * so code that frees or resets must first wait until the step has ended. Emission runs on a clock
 * that carries over from step to step.
 */
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"

#include <cmath>
#include <cstring>

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/SystemClock.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemUpdater.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace EngineCore {

namespace {

constexpr float kPi = 3.14159265f;
// Queued alone means a step owns the back array; both bits mean its results wait to be taken;
// neither means the main thread may use the array freely.
constexpr uint32_t kHandOverBits = GFXParticleSystemInstance::kStateQueued | GFXParticleSystemInstance::kStateDone;

// The parabolic sine, for x wrapped into [-pi, pi].
float FastSin(float x) {
    if (!std::isfinite(x)) return 0.0f;
    // fmod keeps the sign of its dividend, so a negative remainder needs one more turn before the
    // shift back by pi.
    x = std::fmod(x + kPi, 2.0f * kPi);
    if (x < 0.0f) x += 2.0f * kPi;
    x -= kPi;
    // The parabola is exact at 0, pi/2 and pi, and the next line corrects it in between: at pi/4
    // it gives 0.75, corrected to about 0.708 against a true 0.707.
    const float y = (4.0f / kPi) * x - (4.0f / (kPi * kPi)) * x * std::fabs(x);
    return y + 0.225f * (y * std::fabs(y) - y);
}
float FastCos(float x) { return FastSin(x + kPi * 0.5f); }

// Each byte of a towards b by k / 255, in integers truncating toward zero.
GFXColor Blend(GFXColor a, GFXColor b, int k) {
    uint32_t out = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const int c = static_cast<int>((a.Value >> shift) & 0xFF), d = static_cast<int>((b.Value >> shift) & 0xFF);
        // The arithmetic is signed because d may be below c: from 255 to 34 with k = 127 the
        // change is -28067 / 255 = -110, giving 145. With k in 0 to 255 the result stays between c
        // and d, so no byte spills into its neighbour.
        out |= static_cast<uint32_t>(c + (k * (d - c)) / 255) << shift;
    }
    return GFXColor(out);
}

// Points get the owner's origin added; directions such as velocities pass only through the axes,
// which still apply the owner's scale.
Vector3 Place(const GFXParticleSystemInstance::StepInputs& in, const Vector3& p, bool point) {
    Vector3 v = in.OwnerAxes[0] * p.x + in.OwnerAxes[1] * p.y + in.OwnerAxes[2] * p.z;
    return point ? v + in.OwnerOrigin : v;
}

// A quaternion and its negative are the same rotation, hence the absolute value of w.
bool IsIdentity(const Quaternion& q) {
    return std::fabs(q.x) < 1e-6f && std::fabs(q.y) < 1e-6f && std::fabs(q.z) < 1e-6f &&
           std::fabs(std::fabs(q.w) - 1.0f) < 1e-6f;
}

}  // namespace

// The seed lands in 1 to 2147483646. Zero must be kept out, because the multiplication in
// NextRandom would then return zero for ever.
GFXParticleSystemInstance::GFXParticleSystemInstance() {
    // The emitter draws from a generator of its own: the step may run on the updater thread, which must not
    // share the engine's generator with the main thread.
    m_random = static_cast<uint32_t>(Math::Random() * 2147483646.0f) % 2147483646u + 1u;
}

GFXParticleSystemInstance::~GFXParticleSystemInstance() {
    // The wait has to come before the system is released, since a queued step still reads it.
    WaitAndFreeParticles();
    FreeSurface();
    if (m_system) m_system->Release();
    m_system = nullptr;
    m_surfacePoints.RemoveAll(true);
    m_surfaceGrid.RemoveAll(true);
}

float GFXParticleSystemInstance::NextRandom() {
    // Park and Miller's minimal standard generator, as the engine's own.
    m_random = static_cast<uint32_t>((static_cast<uint64_t>(m_random) * 16807u) % 2147483647u);
    // The largest states round up to 2^31 as a float, so 1.0 can occur while 0 cannot. Code that
    // turns the value into an index must allow for that.
    return static_cast<float>(m_random) * 0x1p-31f;
}

void GFXParticleSystemInstance::WaitUntilNotHeld() const {
    while ((m_state.load(std::memory_order_acquire) & kHandOverBits) == kStateQueued) SystemClock::Sleep(1000);
}

void GFXParticleSystemInstance::SetParticleSystem(GFXParticleSystem* system) {
    if (system == m_system) return;
    // A queued step still reads the old system: it must end before the system may go.
    WaitUntilNotHeld();
    if (m_system) m_system->Release();
    m_system = system;
    if (m_system) m_system->AddRef();
    // An auto-start system leaves the state word alone, so an emitter that was paused before the
    // change stays paused until Start.
    if (!m_system || !(m_system->Flags & GFXParticleSystem::kFlagAutoStart)) {
        m_frontCount = 0;
        m_state.fetch_or(kStatePaused | kStateResetPending, std::memory_order_acq_rel);
    }
}

void GFXParticleSystemInstance::Start() { m_state.fetch_and(~kStatePaused, std::memory_order_acq_rel); }

void GFXParticleSystemInstance::Pause() { m_state.fetch_or(kStatePaused, std::memory_order_acq_rel); }

void GFXParticleSystemInstance::Stop() {
    // The reset itself is left to the next Update, so this call does not wait for a running step.
    // If Start comes before that Update, Reset finds the emitter unpaused and emits a fresh
    // initial fill.
    m_state.fetch_or(kStatePaused | kStateResetPending, std::memory_order_acq_rel);
    m_frontCount = 0;
}

GFXParticleSystemInstance::StepInputs GFXParticleSystemInstance::CaptureStepInputs() const {
    StepInputs in;
    in.Translation = Translation;
    in.Rotation = Rotation;
    in.GenerationRateFactor = GenerationRateFactor;
    in.UniformScaleFactor = UniformScaleFactor;
    in.LifeTimeFactor = LifeTimeFactor;
    in.HasOwner = ObjectTransform != nullptr;
    in.OwnerAxes[0] = Vector3(1, 0, 0);
    in.OwnerAxes[1] = Vector3(0, 1, 0);
    in.OwnerAxes[2] = Vector3(0, 0, 1);
    if (ObjectTransform) {
        // The owner's placement is affine: its origin and its three axes give every point and direction.
        ObjectTransform->LocalToGlobal(in.OwnerOrigin, true, true, true, true);
        for (Vector3& axis : in.OwnerAxes) ObjectTransform->LocalToGlobal(axis, false, true, true, true);
    }
    return in;
}

bool GFXParticleSystemInstance::Update(float frameTime, Scene* scene) {
    if (!m_system) {
        WaitAndFreeParticles();
        FreeSurface();
        return m_frontCount != 0;
    }
    // This frame only allocates and resets; simulation begins with the next call. A maximum of 0
    // or a failed allocation leaves m_front null, so the branch is taken again on the following
    // Update.
    if (m_capacity != m_system->MaxParticles || !m_front) {
        WaitAndFreeParticles();
        FreeSurface();
        const uint32_t max = m_system->MaxParticles;
        GFXParticle* block = nullptr;
        // One block holds both arrays: the front is its first half and the back its second.
        // m_front is therefore also the address to free.
        if (max != 0 && Memory::TryAllocArray(block, max * 2, false, __FILE__, __LINE__, MemoryTag::None) && block) {
            m_front = block;
            m_back = block + max;
            m_capacity = static_cast<uint16_t>(max);
            ReserveSurface();
            Reset();
        }
        return m_frontCount != 0;
    }
    uint32_t state = m_state.load(std::memory_order_acquire);
    if (state & kStateResetPending) {
        Reset();
        return m_frontCount != 0;
    }
    if ((state & kHandOverBits) == kHandOverBits) {
        // The finished step is taken, and the next one leaves in this same frame.
        TakeResults(frameTime);
        state &= ~kHandOverBits;
    }
    // Time adds up while a step is still out, so none is lost. With 16 ms frames, if a step queued
    // in frame 1 is found done only in frame 3, the next step gets 32 ms.
    m_pendingTime += frameTime;
    if (state & kStateQueued) return m_frontCount != 0;
    // The time is dropped here, otherwise a later Start would begin with one step as long as the
    // whole pause.
    if ((state & kStatePaused) && m_frontCount == 0) {
        m_pendingTime = 0.0f;
        return false;
    }
    // The front array is the reference state: each step starts from a copy of it, and whatever the
    // back array held before is overwritten. The copy must be complete before the queued bit is
    // set and the updater can see the emitter.
    std::memcpy(m_back, m_front, sizeof(GFXParticle) * m_frontCount);
    m_backCount = m_frontCount;
    m_state.fetch_or(kStateQueued, std::memory_order_acq_rel);
    Kernel* kernel = Kernel::GetInstance();
    GFXParticleSystemUpdater* updater = kernel ? kernel->GetParticleUpdater() : nullptr;
    // Without a running particle thread every system is simulated here.
    const bool mainThread = (m_system->Flags & (GFXParticleSystem::kFlagMainThread | GFXParticleSystem::kFlagPhysicsCollision)) ||
                            !updater || !updater->IsRunning();
    // Simulate sets the done bit here too, and TakeResults clears both bits at once, so on this
    // path the emitter is never left queued between frames.
    if (mainThread) {
        Simulate(m_pendingTime, scene);
        m_pendingTime = 0.0f;
        TakeResults(frameTime);
    } else if (updater->Enqueue(this, m_pendingTime, scene, CaptureStepInputs())) {
        m_pendingTime = 0.0f;
    } else {
        // The ring is full: the time carries over to the next frame.
        m_state.fetch_and(~kStateQueued, std::memory_order_acq_rel);
    }
    return m_frontCount != 0;
}

// The frame time doubles as the box's blend fraction: at 1/60 s a shrinking side covers a sixtieth
// of its way per taken step. The bits are cleared last, once the back array and the surface points
// have been read.
void GFXParticleSystemInstance::TakeResults(float frameTime) {
    std::memcpy(m_front, m_back, sizeof(GFXParticle) * m_backCount);
    m_frontCount = m_backCount;
    UpdateBoundingBox(frameTime);
    FillSurfaceVertexBuffer();
    m_state.fetch_and(~kHandOverBits, std::memory_order_acq_rel);
}

void GFXParticleSystemInstance::Reset() {
    WaitUntilNotHeld();
    m_emissionClock = 0.0f;
    // Without an initial fill, emission waits a random delay of up to one second, so emitters
    // started together do not emit in step.
    m_emissionDelay = (!m_system || m_system->InitialFill == 0) ? NextRandom() : 0.0f;
    m_frontCount = m_backCount = 0;
    m_pendingTime = 0.0f;
    // A step that ended meanwhile is dropped with the rest.
    const uint32_t state = m_state.fetch_and(~kHandOverBits, std::memory_order_acq_rel);
    if (m_system && !(state & kStatePaused) && m_back) {
        const StepInputs inputs = CaptureStepInputs();
        // The fill is a fraction of the capacity, rounded down: 128 / 255 of 128 particles gives
        // 64.
        const uint32_t fill = static_cast<uint32_t>(m_system->InitialFill / 255.0f * m_capacity);
        for (uint32_t i = 0; i < fill && m_backCount < m_capacity; ++i) EmitParticle(inputs);
        std::memcpy(m_front, m_back, sizeof(GFXParticle) * m_backCount);
        m_frontCount = m_backCount;
    }
    // A blend of 1 puts every side straight on its new value, so nothing of the box from before
    // the reset remains.
    UpdateBoundingBox(1.0f);
    m_state.fetch_and(~kStateResetPending, std::memory_order_acq_rel);
}

void GFXParticleSystemInstance::Simulate(float timeStep, Scene* scene) { Simulate(timeStep, scene, CaptureStepInputs()); }

void GFXParticleSystemInstance::Simulate(float dt, Scene* scene, const StepInputs& in) {
    const GFXParticleSystem* system = m_system;
    if (!system || !m_back) {
        // The done bit is needed even when there is nothing to simulate; otherwise
        // WaitUntilNotHeld would poll without end.
        m_state.fetch_or(kStateDone, std::memory_order_release);
        return;
    }
    // Pausing stops emission and its clock, while the loop below still ages and moves the live
    // particles.
    const bool paused = (m_state.load(std::memory_order_acquire) & kStatePaused) != 0;
    if (!paused) {
        const float rate = system->EmissionRate / 255.0f * in.GenerationRateFactor;
        if (m_backCount < m_capacity && rate > 1e-6f) {
            // The rate is a share of MaxParticles per second: 128 / 255 of 128 is about 64
            // particles, one every 15.6 ms.
            const float period = 1.0f / (rate * system->MaxParticles);
            while (m_emissionClock - m_emissionDelay > period) {
                EmitParticle(in);
                m_emissionClock -= period;
                if (m_backCount >= m_capacity) break;
            }
        }
        // The clock advances after the emission loop, so this step's time is spent on new
        // particles in the next one. It also runs on while the array is full, so slots that come
        // free are refilled quickly.
        m_emissionClock += dt;
    }

    SceneDynamicsManager* dynamics = nullptr;
    if ((system->Flags & GFXParticleSystem::kFlagPhysicsCollision) && scene && scene->GetDynamicsManager() &&
        scene->MayHoldObjectsIn(Scene::kTableColliders)) {
        dynamics = scene->GetDynamicsManager();
        // The lock is held over the whole particle loop and released after it; a return added
        // inside the loop would leave it locked.
        dynamics->GetColliderMutex().Lock();
    }
    const bool dieOnCollision = (system->Flags & GFXParticleSystem::kFlagDieOnCollision) != 0;
    const Terrain* terrain = (system->Flags & GFXParticleSystem::kFlagTerrainCollision) && scene ? scene->GetTerrain() : nullptr;

    // Ages count eight units per second: a Life of 128 lasts 16 s at factor 1 and 32 s at factor
    // 2.
    const float ageStep = dt * 8.0f / in.LifeTimeFactor;
    float drag = system->Drag / 127.0f * dt * 16.0f;
    // The clamp keeps a long step from taking away more than the whole velocity, which would
    // reverse the particle. Negative drag speeds particles up.
    drag = drag < -1.0f ? -1.0f : drag > 1.0f ? 1.0f : drag;
    // Multiplying by 257 spreads a byte over 16 bits (255 becomes 65535), so full speed with a
    // spin of 127 makes about one turn per second.
    const float spinRate = dt * static_cast<float>(static_cast<uint16_t>(system->RotationSpeed * 257u)) / 127.0f;
    const float sizeScale = system->SizeFactor * in.UniformScaleFactor;
    // A dead particle is replaced by the last one and i stays put, so the one moved in is
    // processed next. Particle order is therefore not kept.
    for (uint32_t i = 0; i < m_backCount;) {
        GFXParticle& p = m_back[i];
        p.Age += ageStep;
        const float life = static_cast<float>(p.Life);
        if (p.Age > life) {
            p = m_back[--m_backCount];
            continue;
        }
        if (dynamics) {
            // The ray covers exactly the path this step would take, so the test must come before
            // the move. The length check avoids dividing by zero for a resting particle.
            const Vector3 step = p.Velocity * dt;
            const float length = step.Length();
            Vector3 normal;
            if (length > 1e-6f && dynamics->RayHitsCollider(p.Position, step * (1.0f / length), length, normal)) {
                if (dieOnCollision) {
                    p = m_back[--m_backCount];
                    continue;
                }
                // Only the part of the velocity along the normal is removed, so the particle
                // slides: (3, -4, 0) against the normal (0, 1, 0) becomes (3, 0, 0).
                p.Velocity -= normal * p.Velocity.DotProduct(normal);
            }
        }
        p.Position += p.Velocity * dt;
        if (p.Gravity != 0) p.Velocity.y -= dt * p.Gravity / 32.0f;
        // Drag grows with age: a particle at half its life loses half the drag fraction, a newborn
        // almost nothing.
        if (std::fabs(drag) > 1e-6f) p.Velocity -= p.Velocity * ((life > 0.0f ? p.Age / life : 1.0f) * drag);
        float ground = 0.0f;
        Vector3 normal;
        if (terrain && terrain->GetHeightAndNormal(p.Position.x, p.Position.z, ground, normal) && p.Position.y < ground) {
            if (dieOnCollision) {
                p = m_back[--m_backCount];
                continue;
            }
            p.Position.y = ground;
            p.Velocity -= normal * p.Velocity.DotProduct(normal);
        }

        // The keys are fractions of this particle's own life. With a life of 120 and keys 85 and
        // 170 the spans meet at 40 and 80; at age 60 the key is 1 and f is 0.5. The key never
        // exceeds 2, so key + 1 stays inside the four entries.
        const float t2 = system->Key2 / 255.0f * life, t3 = system->Key3 / 255.0f * life;
        int key = 0;
        float from = 0.0f, to = t2;
        if (p.Age >= t2) {
            key = p.Age < t3 ? 1 : 2;
            from = p.Age < t3 ? t2 : t3;
            to = p.Age < t3 ? t3 : life;
        }
        // An empty span counts as passed.
        const float f = to - from > 0.0f ? (p.Age - from) / (to - from) : 1.0f;
        p.Color = system->Colors[key];
        if (f >= 1e-6f) {
            p.Color = f > 0.999999f ? system->Colors[key + 1]
                                    : Blend(system->Colors[key], system->Colors[key + 1], static_cast<int>(f * 255.0f));
        }
        const float s0 = system->Sizes[key], s1 = system->Sizes[key + 1];
        p.Size = (s0 + f * (s1 - s0)) * sizeScale * p.SizeFactor / 255.0f;

        if (system->RotationSpeed != 0) {
            const uint64_t m0 = static_cast<uint64_t>(spinRate * static_cast<float>(p.Spin < 0 ? -p.Spin : p.Spin));
            // At least one unit is turned per step, so a slow spin is not truncated to a
            // standstill.
            const uint64_t m = (m0 < 1 ? 1 : m0) % 65535u;
            // Turning back adds 65535 - m, which keeps the unsigned sum from going below zero:
            // angle 10 with m = 30 becomes 65515.
            p.Angle = static_cast<uint16_t>(p.Spin > 0 ? (p.Angle + m) % 65535u : (p.Angle + 65535u - m) % 65535u);
        }
        ++i;
    }
    if (dynamics) dynamics->GetColliderMutex().Unlock();
    // The surface is built before the done bit is set, because afterwards the main thread may read
    // the points and overwrite the back array.
    if (system->Flags & GFXParticleSystem::kFlagSurface) BuildSurface();
    m_state.fetch_or(kStateDone, std::memory_order_release);
}

// Builds the particle around Translation, turns it by the emitter's rotation, then moves it to
// global space unless the system is local. It needs a system, which both callers check first.
void GFXParticleSystemInstance::EmitParticle(const StepInputs& in) {
    if (m_backCount >= m_capacity || !m_back) return;
    const GFXParticleSystem& s = *m_system;
    const Vector3 p = in.Translation;
    const float a = s.ShapeParameters[0], radius = s.ShapeParameters[1];
    Vector3 position = p, direction;
    switch (s.EmitterKind) {
    case GFXParticleSystem::kEmitterCone: {
        // The cone opens around -z: theta is its tilt, from 0 up to the first shape parameter in
        // radians, and phi the turn about the axis.
        const float theta = a * NextRandom(), phi = 2.0f * kPi * NextRandom() - kPi;
        direction = Vector3(FastSin(theta) * FastSin(phi), FastSin(theta) * FastCos(phi), -FastCos(theta));
        break;
    }
    case GFXParticleSystem::kEmitterDisc:
    case GFXParticleSystem::kEmitterRing: {
        // The radius is drawn uniformly, so disc particles crowd towards the centre; a ring uses
        // the full radius.
        const float rho = s.EmitterKind == GFXParticleSystem::kEmitterDisc ? radius * NextRandom() : radius;
        const float phi = 2.0f * kPi * NextRandom() - kPi;
        position = p + Vector3(rho * FastCos(phi), rho * FastSin(phi), 0.0f);
        // The first parameter tilts the direction outwards: 0 points along -z, pi/2 straight away
        // from the centre.
        direction = Vector3(FastCos(phi) * FastSin(a), FastSin(phi) * FastSin(a), -FastCos(a));
        break;
    }
    case GFXParticleSystem::kEmitterSphere: {
        const float alpha = 2.0f * kPi * NextRandom() - kPi, beta = 2.0f * kPi * NextRandom() - kPi;
        position = p + Vector3(FastCos(beta) * FastCos(alpha), FastCos(beta) * FastSin(alpha), FastSin(beta)) * radius;
        direction = position * a;
        break;
    }
    default: {
        // Points, and any kind a file names beyond the known ones.
        const float x = 2.0f * NextRandom() - 1.0f, y = 2.0f * NextRandom() - 1.0f, z = 2.0f * NextRandom() - 1.0f;
        // The length does not matter, as the velocity is normalised below. Points drawn from a
        // cube lean somewhat towards its corners.
        direction = Vector3(x, y, z);
        break;
    }
    }
    GFXParticle& q = m_back[m_backCount];
    q.Age = 0.0f;
    // Variance only shortens: Life 128 with variance 128 and a random value of 0.5 gives 128 x
    // 0.749, stored as 95. Gravity and speed are reduced in the same way.
    q.Life = static_cast<uint8_t>(s.Life / 255.0f * (1.0f - s.LifeVariance / 255.0f * NextRandom()) * 255.0f);
    q.Gravity = static_cast<int8_t>(s.Gravity / 127.0f * (1.0f - s.GravityVariance / 255.0f * NextRandom()) * 127.0f);
    const float u = s.Speed / 255.0f * (1.0f - s.SpeedVariance / 255.0f * NextRandom()) * 8.0f;
    // The small term keeps the square root away from zero; a zero direction leaves the sum at
    // exactly 1e-10 and gives a particle at rest.
    const float length2 = direction.SquaredLength() + 1e-10f;
    q.Velocity = length2 > 1e-10f ? direction * (u / std::sqrt(length2)) : Vector3();
    q.Color = s.Colors[0];
    q.SizeFactor = static_cast<uint8_t>((0.5f + 0.5f * NextRandom()) * 255.0f);
    q.Size = q.SizeFactor * s.Sizes[0] / 255.0f;
    q.Angle = 0;
    q.Spin = 0;
    if (s.RotationSpeed / 255.0f > 1e-6f) {
        q.Angle = static_cast<uint16_t>(65535.0f * NextRandom());
        const float magnitude = (1.0f - s.SpinVariance / 255.0f * NextRandom()) * 127.0f;
        const float sign = 2.0f * NextRandom() - 1.0f;
        q.Spin = static_cast<int8_t>(sign > 0.0f ? magnitude : sign < 0.0f ? -magnitude : 0.0f);
    }
    q.Position = position;
    if (!IsIdentity(in.Rotation)) {
        // The rotation turns about Translation, not about the owner's origin, so only the offset
        // from it is rotated.
        q.Position = p + in.Rotation.TransformVector(position - p);
        q.Velocity = in.Rotation.TransformVector(q.Velocity);
    }
    // Once placed in global space, a particle no longer follows its owner; local ones are
    // transformed when their position is needed.
    if (in.HasOwner && !(s.Flags & GFXParticleSystem::kFlagLocalSpace)) {
        q.Position = Place(in, q.Position, true);
        q.Velocity = Place(in, q.Velocity, false);
    }
    ++m_backCount;
}

void GFXParticleSystemInstance::UpdateBoundingBox(float blend) {
    Vector3 lo, hi;
    if (m_frontCount == 0) {
        Vector3 c = Translation;
        if (ObjectTransform) ObjectTransform->LocalToGlobal(c, true, true, true, true);
        m_box[0] = m_box[3] = c.x;
        m_box[1] = m_box[4] = c.y;
        m_box[2] = m_box[5] = c.z;
        return;
    }
    const bool local = m_system && (m_system->Flags & GFXParticleSystem::kFlagLocalSpace) && ObjectTransform;
    auto at = [&](uint32_t i) {
        Vector3 v = m_front[i].Position;
        if (local) ObjectTransform->LocalToGlobal(v, true, true, true, true);
        return v;
    };
    lo = hi = at(0);
    // The box is an estimate from the first particle and 16 random ones, so the cost does not grow
    // with the count and outliers may be missed for a while.
    for (int k = 0; k < 16; ++k) {
        uint32_t i = static_cast<uint32_t>(1.0f + Math::Random() * (static_cast<float>(m_frontCount) - 2.0f));
        // The clamp also covers a single particle, where the formula can yield 1 although 0 is the
        // only index.
        if (i >= m_frontCount) i = m_frontCount - 1;
        const Vector3 v = at(i);
        lo = Vector3(std::fmin(lo.x, v.x), std::fmin(lo.y, v.y), std::fmin(lo.z, v.z));
        hi = Vector3(std::fmax(hi.x, v.x), std::fmax(hi.y, v.y), std::fmax(hi.z, v.z));
    }
    const float candidate[6] = {lo.x, lo.y, lo.z, hi.x, hi.y, hi.z};
    for (int k = 0; k < 6; ++k) {
        // Sides grow at once but shrink gradually: a lower side at 0 with a candidate of 2 and a
        // blend of 0.1 moves to 0.2.
        const bool grows = k < 3 ? candidate[k] < m_box[k] : candidate[k] > m_box[k];
        m_box[k] = grows ? candidate[k] : m_box[k] + blend * (candidate[k] - m_box[k]);
    }
}

void GFXParticleSystemInstance::WaitAndFreeParticles() {
    WaitUntilNotHeld();
    // The back array lies inside the same block, so freeing the front pointer releases both.
    GFXParticle* block = m_front;
    Memory::FreeArray(block, false);
    m_front = m_back = nullptr;
    m_capacity = m_frontCount = m_backCount = 0;
    m_state.fetch_and(~kHandOverBits, std::memory_order_acq_rel);
}

bool GFXParticleSystemInstance::SearchReferencedResources(uint32_t kind, Array<ResourceRef, 0>& references,
                                                          bool onlyModified) const {
    if (!m_system) return false;
    bool added = false;
    if ((kind == Resource::kParticleSystem || kind == Resource::kAnyType) && (!onlyModified || m_system->IsModified()))
        added = references.AddIfNotPresent(ResourceRef(Resource::kParticleSystem, m_system->GetName()));
    // The system's own references are searched even when the system itself was filtered out, so a
    // modified texture of an unmodified system is still found.
    const bool more = m_system->SearchReferencedResources(static_cast<Resource::Type>(kind), references, onlyModified, true);
    return added || more;
}

bool GFXParticleSystemInstance::Save(File& file) const {
    if (!file.BeginWriteChunk()) return false;
    // The order must match Load. An emitter without a system writes an empty name, which Load
    // takes as nothing to look up.
    file << static_cast<uint8_t>(1) << (m_system ? m_system->GetName() : String()) << Translation << Rotation;
    file.EndWriteChunk();
    return true;
}

bool GFXParticleSystemInstance::Load(File& file) {
    if (!file.BeginReadChunk()) return false;
    uint8_t version = 0;
    String name;
    file >> version >> name;
    GFXParticleSystem* system = nullptr;
    if (!name.IsEmpty()) {
        Kernel* kernel = Kernel::GetInstance();
        ResourceFactory* factory = kernel->GetResourceFactory();
        system = static_cast<GFXParticleSystem*>(
            factory ? factory->GetResource(Resource::kParticleSystem, kernel->GetCurrentPack() + name) : nullptr);
    }
    // When no system is found the emitter keeps the one it had. The placement is still read below,
    // so a false result does not mean that it is unchanged.
    if (system) {
        SetParticleSystem(system);
        system->Release();  // the factory's reference: the emitter keeps its own
    }
    file >> Translation >> Rotation;
    file.EndReadChunk();
    return system != nullptr;
}

}  // namespace EngineCore
