// Particles of a system that collides with the terrain: a particle that ends a step below the ground is put
// back on it and loses the part of its velocity along the ground's normal, or dies when the system says
// so; outside the terrain, or without the flag, particles fall through.

#include "TerrainTesting.h"

#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <cmath>

using namespace TerrainTesting;

namespace {

class TerrainParticlesTest : public TerrainTest {
protected:
    void SetUp() override {
        TerrainTest::SetUp();
        scene = Kernel::GetInstance()->GetSceneFactory()->GetScene(ConstString("Slope"));
        // Two 8-unit chunks rising along X: the ground is y = x, its normal (-1, 1, 0) / sqrt 2.
        Terrain* terrain = scene->CreateTerrain();
        MakeGrid(*terrain, 2, 1, 8.0f, 5, [](float x, float) { return x; });
        for (uint32_t i = 0; i < terrain->Chunks.GetCount(); ++i) {
            terrain->Chunks[i].HeightField.Spacing = 2;
            terrain->Chunks[i].HeightField.ComputeNormals(false);
        }
    }
    void TearDown() override {
        if (emitter) Memory::Free(emitter, true);
        if (system) system->Release();
        scene->Release();
        TerrainTest::TearDown();
    }
    /// A main-thread system of the flags that emits nothing, with particles at the given places, all
    /// falling at 2 units a second, stepped by 0.1 s.
    void Step(uint32_t flags, std::initializer_list<Vector3> places) {
        system = static_cast<GFXParticleSystem*>(
            Kernel::GetInstance()->GetResourceFactory()->CreateResource(Resource::kParticleSystem));
        system->Flags = flags | GFXParticleSystem::kFlagAutoStart | GFXParticleSystem::kFlagMainThread;
        system->InitialFill = 0;
        system->EmissionRate = 0;
        system->MaxParticles = 4;
        ASSERT_TRUE(Memory::Alloc(emitter, true, __FILE__, __LINE__, 0));
        emitter->SetParticleSystem(system);
        emitter->Update(1.0f / 60.0f, nullptr);
        GFXParticle* back = emitter->GetBackParticles();
        uint16_t n = 0;
        for (const Vector3& at : places) {
            back[n] = GFXParticle{};
            back[n].Life = 200;
            back[n].SizeFactor = 255;
            back[n].Position = at;
            back[n].Velocity = Vector3(0, -2, 0);
            ++n;
        }
        emitter->BackCount() = n;
        emitter->Simulate(0.1f, scene);
    }
    const GFXParticle& Particle(uint32_t i) { return emitter->GetBackParticles()[i]; }

    Scene* scene = nullptr;
    GFXParticleSystem* system = nullptr;
    GFXParticleSystemInstance* emitter = nullptr;
};

TEST_F(TerrainParticlesTest, AParticleBelowTheGroundIsPutBackOnItAndSlidesAlongIt) {
    // The first ends the step at y 4.9 over ground 5; the second stays above; the third is off the terrain.
    Step(GFXParticleSystem::kFlagTerrainCollision, {Vector3(5, 5.1f, 5), Vector3(5, 8, 5), Vector3(25, 1, 5)});
    ASSERT_EQ(emitter->BackCount(), 3);
    EXPECT_NEAR(Particle(0).Position.y, 5.0f, 0.02f);
    // (0, -2, 0) less its component along (-1, 1, 0) / sqrt 2: (-1, -1, 0).
    EXPECT_NEAR(Particle(0).Velocity.x, -1.0f, 0.03f);
    EXPECT_NEAR(Particle(0).Velocity.y, -1.0f, 0.03f);
    EXPECT_NEAR(Particle(0).Velocity.z, 0.0f, 0.03f);
    EXPECT_NEAR(Particle(1).Position.y, 7.8f, 1e-5f);
    EXPECT_EQ(Particle(1).Velocity.y, -2.0f);
    EXPECT_NEAR(Particle(2).Position.y, 0.8f, 1e-5f);
}

TEST_F(TerrainParticlesTest, ParticlesDieOnTheGroundOrFallThroughWithoutTheFlag) {
    struct Case {
        uint32_t flags;
        uint16_t left;
        float firstY;  // the first particle left after the step
    };
    const Case cases[] = {
        {GFXParticleSystem::kFlagTerrainCollision | GFXParticleSystem::kFlagDieOnCollision, 1, 7.8f},
        {0, 2, 4.9f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        Step(c.flags, {Vector3(5, 5.1f, 5), Vector3(5, 8, 5)});
        ASSERT_EQ(emitter->BackCount(), c.left);
        EXPECT_NEAR(Particle(0).Position.y, c.firstY, 1e-5f);
        Memory::Free(emitter, true);
        emitter = nullptr;
        system->Release();
        system = nullptr;
    }
}

}  // namespace
