// The particle thread with the kernel's real updater: the 256-request ring and the emitter that keeps its
// time when refused, the waits before destroying or re-assigning a queued emitter, the scene teardown that
// waits for the ring to empty, and many emitters handed back and forth while the main thread changes their
// state and placement (run under ThreadSanitizer by scripts/test-threads).

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemUpdater.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "support/FakeClock.h"
#include "support/FileTesting.h"

using namespace EngineCore;

namespace {

constexpr float kFrame = 1.0f / 60.0f;
constexpr uint32_t kQueued = GFXParticleSystemInstance::kStateQueued;
constexpr uint32_t kHandOver = GFXParticleSystemInstance::kStateQueued | GFXParticleSystemInstance::kStateDone;

class ParticleUpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        Kernel::GetInstance()->Init(1);
        m_updater = Kernel::GetInstance()->GetParticleUpdater();
        ASSERT_NE(m_updater, nullptr);
        ASSERT_TRUE(m_updater->IsRunning());
        m_system = NewSystem();
    }
    void TearDown() override {
        if (m_updater) m_updater->SetHeld(false);
        for (GFXParticleSystemInstance* e : m_emitters) Memory::Free(e, true);
        for (Resource* r : m_resources) r->Release();
        Kernel::GetInstance()->Shutdown();
    }
    GFXParticleSystem* NewSystem() {
        auto* s = static_cast<GFXParticleSystem*>(
            Kernel::GetInstance()->GetResourceFactory()->CreateResource(Resource::kParticleSystem));
        s->Flags = GFXParticleSystem::kFlagAutoStart;
        m_resources.push_back(s);
        return s;
    }
    GFXParticleSystemInstance* NewEmitter(GFXParticleSystem* system) {
        GFXParticleSystemInstance* e = nullptr;
        EXPECT_TRUE(Memory::Alloc(e, true, __FILE__, __LINE__, 0));
        e->SetParticleSystem(system);
        m_emitters.push_back(e);
        return e;
    }
    // Updates until an update has taken the results of a step (bounded, never timed).
    bool UpdateUntilTaken(GFXParticleSystemInstance* e, uint32_t& frames) {
        for (int i = 0; i < 20000; ++i) {
            const bool done = (e->GetStateFlags() & kHandOver) == kHandOver;
            e->Update(kFrame, nullptr);
            ++frames;
            if (done) return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }
    // Waits, without updating, until the thread has finished the emitter's queued step (bounded).
    static bool WaitUntilDone(const GFXParticleSystemInstance* e) {
        for (int i = 0; i < 20000; ++i) {
            if ((e->GetStateFlags() & kHandOver) != kQueued) return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }
    // Releases the held thread from another thread after a pause, while the test blocks in a wait.
    std::thread ReleaseLater() {
        return std::thread([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            m_updater->SetHeld(false);
        });
    }

    GFXParticleSystemUpdater* m_updater = nullptr;
    GFXParticleSystem* m_system = nullptr;
    std::vector<Resource*> m_resources;
    std::vector<GFXParticleSystemInstance*> m_emitters;
};

}  // namespace

TEST_F(ParticleUpdaterTest, AStepRunsOnTheThreadAndIsTakenAtALaterUpdate) {
    GFXParticleSystemInstance* e = NewEmitter(m_system);
    e->Update(kFrame, nullptr);  // sizes and resets: 64 particles of age 0
    ASSERT_EQ(e->GetParticleCount(), 64);
    const uint32_t served = m_updater->GetServedCount();
    e->Update(kFrame, nullptr);
    EXPECT_TRUE(e->GetStateFlags() & kQueued);
    uint32_t frames = 0;
    ASSERT_TRUE(UpdateUntilTaken(e, frames));
    EXPECT_GE(m_updater->GetServedCount(), served + 1);
    // One frame of time was simulated: every particle aged 8 / 60 eighths.
    EXPECT_NEAR(e->GetParticles()[0].Age, 8.0f / 60.0f, 1e-5f);
    // The update that took the results queued the next step at once, with the time of the frames that
    // waited for the first one.
    EXPECT_TRUE(e->GetStateFlags() & kQueued);
    EXPECT_EQ(e->GetPendingTime(), 0.0f);
    uint32_t more = 0;
    ASSERT_TRUE(UpdateUntilTaken(e, more));
    EXPECT_NEAR(e->GetParticles()[0].Age, (1 + frames) * kFrame * 8.0f, 1e-4f);
}

TEST_F(ParticleUpdaterTest, AnEmitterOnTheThreadQueuesAStepInEveryFrame) {
    GFXParticleSystemInstance* e = NewEmitter(m_system);
    e->Update(kFrame, nullptr);  // sized and reset
    uint32_t queuedFrames = 0;
    for (int frame = 0; frame < 40; ++frame) {
        // A frame lasts longer than a step: the thread has finished the last one when the next frame comes.
        ASSERT_TRUE(WaitUntilDone(e));
        e->Update(kFrame, nullptr);
        if (e->GetStateFlags() & kQueued) ++queuedFrames;
        // Each frame's time leaves with that frame's step.
        EXPECT_EQ(e->GetPendingTime(), 0.0f);
    }
    EXPECT_EQ(queuedFrames, 40u);
    ASSERT_TRUE(WaitUntilDone(e));
    uint32_t frames = 0;
    ASSERT_TRUE(UpdateUntilTaken(e, frames));
    // 40 steps of one frame each, all of them simulated.
    EXPECT_NEAR(e->GetParticles()[0].Age, 40 * kFrame * 8.0f, 1e-3f);
}

// The same thread, with a clock made before it starts that notes every timed sleep of another thread.
class ParticleUpdaterIdleTest : public ParticleUpdaterTest {
protected:
    TestSupport::FakeClock m_clock;
};

TEST_F(ParticleUpdaterIdleTest, AQueuedStepIsTakenUpAtOnceAndTheIdleThreadNeverSleepsOnATimer) {
    GFXParticleSystemInstance* e = NewEmitter(m_system);
    e->Update(kFrame, nullptr);  // sized and reset
    for (int step = 0; step < 3; ++step) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the thread has found its ring empty
        const uint32_t served = m_updater->GetServedCount();
        e->Update(kFrame, nullptr);  // takes the last step's results (if any) and queues the next step
        ASSERT_TRUE(e->GetStateFlags() & kQueued);
        // Queueing alone wakes the thread: the step is finished without another update.
        ASSERT_TRUE(WaitUntilDone(e));
        EXPECT_EQ(m_updater->GetServedCount(), served + 1);
    }
    // Held and released, it takes up what was queued meanwhile.
    m_updater->SetHeld(true);
    e->Update(kFrame, nullptr);
    ASSERT_TRUE(e->GetStateFlags() & kQueued);
    m_updater->SetHeld(false);
    m_updater->WaitUntilIdle();
    EXPECT_EQ(m_updater->GetCount(), 0u);
    // Between the steps the thread slept without a timer: no worker of the kernel asked the clock to sleep.
    EXPECT_EQ(m_clock.SleepsOfOtherThreads(), 0u);
}

TEST_F(ParticleUpdaterTest, TheRingTakes256RequestsAndARefusedEmitterHandsOverItsSummedTimeLater) {
    m_updater->SetHeld(true);
    std::vector<GFXParticleSystemInstance*> emitters;
    for (int i = 0; i < 257; ++i) emitters.push_back(NewEmitter(m_system));
    for (GFXParticleSystemInstance* e : emitters) e->Update(kFrame, nullptr);  // sized and reset
    for (GFXParticleSystemInstance* e : emitters) e->Update(kFrame, nullptr);
    EXPECT_EQ(m_updater->GetCount(), 256u);
    GFXParticleSystemInstance* last = emitters.back();
    EXPECT_FALSE(last->GetStateFlags() & kQueued);
    EXPECT_NEAR(last->GetPendingTime(), kFrame, 1e-6f);
    last->Update(kFrame, nullptr);  // refused again: the time keeps growing
    EXPECT_NEAR(last->GetPendingTime(), 2 * kFrame, 1e-6f);
    EXPECT_FALSE(last->GetStateFlags() & kQueued);

    m_updater->SetHeld(false);
    m_updater->WaitUntilIdle();
    EXPECT_EQ(m_updater->GetCount(), 0u);
    last->Update(kFrame, nullptr);  // accepted now, with three frames of time
    EXPECT_TRUE(last->GetStateFlags() & kQueued);
    EXPECT_EQ(last->GetPendingTime(), 0.0f);
    uint32_t frames = 0;
    ASSERT_TRUE(UpdateUntilTaken(last, frames));
    EXPECT_NEAR(last->GetParticles()[0].Age, 3 * kFrame * 8.0f, 1e-5f);
}

TEST_F(ParticleUpdaterTest, DestroyingAQueuedEmitterWaitsUntilItsStepIsDone) {
    GFXParticleSystemInstance* e = nullptr;
    ASSERT_TRUE(Memory::Alloc(e, true, __FILE__, __LINE__, 0));
    e->SetParticleSystem(m_system);
    e->Update(kFrame, nullptr);
    m_updater->SetHeld(true);
    e->Update(kFrame, nullptr);
    ASSERT_TRUE(e->GetStateFlags() & kQueued);
    const uint32_t served = m_updater->GetServedCount();
    std::thread release = ReleaseLater();
    Memory::Free(e, true);  // blocks until the thread has marked the step done
    EXPECT_EQ(m_updater->GetServedCount(), served + 1);
    release.join();
}

TEST_F(ParticleUpdaterTest, ChangingTheSystemOfAQueuedEmitterWaitsBeforeTheOldSystemGoes) {
    GFXParticleSystem* old = NewSystem();
    m_resources.pop_back();  // this test releases it itself
    GFXParticleSystemInstance* e = NewEmitter(old);
    e->Update(kFrame, nullptr);
    m_updater->SetHeld(true);
    e->Update(kFrame, nullptr);
    ASSERT_TRUE(e->GetStateFlags() & kQueued);
    const uint32_t served = m_updater->GetServedCount();
    std::thread release = ReleaseLater();
    e->SetParticleSystem(m_system);
    EXPECT_EQ(m_updater->GetServedCount(), served + 1);
    old->Release();  // the emitter's reference went with the change: the system is freed here
    release.join();
}

TEST_F(ParticleUpdaterTest, RemovingTheObjectsOfASceneWaitsUntilTheRingIsEmpty) {
    Scene* scene = Kernel::GetInstance()->GetSceneFactory()->GetScene(ConstString("Particles"));
    ASSERT_NE(scene, nullptr);
    Object* o = Kernel::GetInstance()->GetObjectFactory()->CreateObject(Object::kTypeSfx, 0);
    ASSERT_TRUE(scene->AddObject(o));
    o->Release();
    auto* sfx = static_cast<ObjectSfxAttributes*>(o->GetAttributes(Object::kTypeSfx));
    ASSERT_NE(sfx->AddParticleSystem(m_system), nullptr);
    sfx->OnObjectRunOneFrame(kFrame);
    m_updater->SetHeld(true);
    sfx->OnObjectRunOneFrame(kFrame);
    EXPECT_EQ(m_updater->GetCount(), 1u);
    std::thread release = ReleaseLater();
    scene->RemoveAllObjects();
    EXPECT_EQ(m_updater->GetCount(), 0u);
    release.join();
    scene->Release();
}

TEST_F(ParticleUpdaterTest, ManyEmittersStayConsistentWhileTheMainThreadChangesThem) {
    GFXParticleSystem* surface = NewSystem();
    surface->Flags |= GFXParticleSystem::kFlagSurface;
    surface->MaxParticles = 8;
    Transform owner;
    std::vector<GFXParticleSystemInstance*> emitters;
    for (int i = 0; i < 24; ++i) {
        GFXParticleSystemInstance* e = NewEmitter(i % 8 == 0 ? surface : m_system);
        e->ObjectTransform = &owner;
        emitters.push_back(e);
    }
    for (int frame = 0; frame < 200; ++frame) {
        owner.SetTranslation(Vector3(frame * 0.1f, 0, 0), kGlobalSpace);
        for (size_t i = 0; i < emitters.size(); ++i) {
            GFXParticleSystemInstance* e = emitters[i];
            e->Translation = Vector3(0, static_cast<float>(frame), 0);
            e->GenerationRateFactor = (frame % 3) * 0.5f;
            if ((frame + i) % 17 == 0) e->Pause();
            if ((frame + i) % 19 == 0) e->Start();
            if ((frame + i) % 53 == 0) e->Stop();
            e->Update(kFrame, nullptr);
            ASSERT_LE(e->GetParticleCount(), e->GetCapacity());
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    m_updater->WaitUntilIdle();
    for (GFXParticleSystemInstance* e : emitters) e->Reset();
}
