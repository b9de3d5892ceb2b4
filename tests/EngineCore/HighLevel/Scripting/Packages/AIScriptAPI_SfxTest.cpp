// The sfx package on a real sfx block: starting, pausing and stopping emitters and trails by index, the
// clamped factors, placement converted from global and parent space, and bad handles and indexes.

#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "support/ScriptPackageFixture.h"

#include <gtest/gtest.h>

using namespace EngineCore;

namespace {

// Each test drives Lua text through the fixture's Run and Number helpers and then reads the C++
// instances directly, so a script call is judged by the state it leaves and not only by its return
// value. SetUp builds one object with an sfx block holding two emitters and one trail, and a
// second object without such a block for the calls that must do nothing. Both are published to Lua
// as "o" and "plain", which has to happen before a script can name them. The constant is the state
// bit the emitter tests mask out to tell a waiting emitter from a running one.
constexpr uint32_t kPaused = GFXParticleSystemInstance::kStatePaused;

class SfxPackage : public TestSupport::ScriptPackageFixture {
protected:
    void SetUp() override {
        ScriptPackageFixture::SetUp();
        ResourceFactory* resources = Kernel::GetInstance()->GetResourceFactory();
        system = static_cast<GFXParticleSystem*>(resources->CreateResource(Resource::kParticleSystem));
        trail = static_cast<GFXPolygonTrail*>(resources->CreateResource(Resource::kPolygonTrail));
        ObjectFactory* factory = Kernel::GetInstance()->GetObjectFactory();
        object = factory->CreateObject(Object::kTypeSfx, 1);
        plain = factory->CreateObject(0, 2);
        sfx = static_cast<ObjectSfxAttributes*>(object->GetAttributes(Object::kTypeSfx));
        // The same system is added twice on purpose: it yields two instances, indexes 0 and 1,
        // each with its own state and factors, so a test can change one and check that the other
        // stays put.
        sfx->AddParticleSystem(system);
        sfx->AddParticleSystem(system);
        sfx->AddPolygonTrail(trail);
        SetHandle("o", Handle::kObject, object);
        SetHandle("plain", Handle::kObject, plain);
    }
    // The objects go before the system and trail their instances were made from, and the base
    // class is torn down last because it was set up first.
    void TearDown() override {
        object->Release();
        plain->Release();
        system->Release();
        trail->Release();
        ScriptPackageFixture::TearDown();
    }
    // The returned pointer is dereferenced unchecked, so the index must be below the two emitters
    // added in SetUp.
    GFXParticleSystemInstance& Emitter(uint32_t i) { return *sfx->GetParticleSystemAt(i); }

    GFXParticleSystem* system = nullptr;
    GFXPolygonTrail* trail = nullptr;
    Object* object = nullptr;
    Object* plain = nullptr;
    // Borrowed from the object through GetAttributes, so TearDown does not release it and it must
    // not be used once the object is gone.
    ObjectSfxAttributes* sfx = nullptr;
};

}  // namespace

TEST_F(SfxPackage, ScriptsStartPauseAndStopEmittersAndTrailsByIndex) {
    EXPECT_EQ(Number("sfx.getParticleEmitterCount(o)"), 2.0);
    EXPECT_EQ(Number("sfx.getTrailCount(o)"), 1.0);
    EXPECT_EQ(Number("sfx.getParticleEmitterCount(plain)"), 0.0);
    // A nil handle counts as an object without trails: the script gets 0 and raises no error.
    EXPECT_EQ(Number("sfx.getTrailCount(nil)"), 0.0);
    // The system does not start on its own: both emitters wait stopped.
    EXPECT_TRUE(Emitter(0).GetStateFlags() & kPaused);
    // Script indexes start at zero, so 1 is the second emitter and the first must still be paused
    // afterwards.
    ASSERT_TRUE(Run("sfx.startParticleEmitterAt(o, 1)"));
    EXPECT_TRUE(Emitter(0).GetStateFlags() & kPaused);
    EXPECT_FALSE(Emitter(1).GetStateFlags() & kPaused);
    ASSERT_TRUE(Run("sfx.playParticleEmitterAt(o, 0)"));
    EXPECT_FALSE(Emitter(0).GetStateFlags() & kPaused);
    ASSERT_TRUE(Run("sfx.pauseAllParticleEmitters(o)"));
    // The AND of both flag words keeps the paused bit only if both emitters have it; the OR used
    // after starting them is clear of it only if neither has.
    EXPECT_TRUE(Emitter(0).GetStateFlags() & Emitter(1).GetStateFlags() & kPaused);
    ASSERT_TRUE(Run("sfx.startAllParticleEmitters(o)"));
    EXPECT_FALSE((Emitter(0).GetStateFlags() | Emitter(1).GetStateFlags()) & kPaused);
    ASSERT_TRUE(Run("sfx.stopParticleEmitterAt(o, 0)"));
    // Stopping differs from pausing by the extra reset bit. The masked value is compared with both
    // bits, since a plain truth test would pass with just one of them set.
    EXPECT_EQ(Emitter(0).GetStateFlags() & (kPaused | GFXParticleSystemInstance::kStateResetPending),
              kPaused | GFXParticleSystemInstance::kStateResetPending);
    // After everything is stopped, a start at index 2, equal to the emitter count, and a start on
    // an object without emitters must neither raise a script error nor wake emitter 1.
    ASSERT_TRUE(Run("sfx.stopAllParticleEmitters(o); sfx.startParticleEmitterAt(o, 2); sfx.startParticleEmitterAt(plain, 0)"));
    EXPECT_TRUE(Emitter(1).GetStateFlags() & kPaused);

    GFXPolygonTrailInstance& t = *sfx->GetPolygonTrailAt(0);
    EXPECT_TRUE(t.GetState() & GFXPolygonTrailInstance::kStatePaused);
    ASSERT_TRUE(Run("sfx.startTrailAt(o, 1)"));  // an index equal to the count does nothing
    EXPECT_TRUE(t.GetState() & GFXPolygonTrailInstance::kStatePaused);
    ASSERT_TRUE(Run("sfx.startTrailAt(o, 0)"));
    EXPECT_FALSE(t.GetState() & GFXPolygonTrailInstance::kStatePaused);
    ASSERT_TRUE(Run("sfx.pauseAllTrails(o)"));
    EXPECT_TRUE(t.GetState() & GFXPolygonTrailInstance::kStatePaused);
    // The trail was paused just before, so it is started first; the stop then acts on a running
    // trail and has to leave the reset bit behind.
    ASSERT_TRUE(Run("sfx.startAllTrails(o); sfx.stopTrailAt(o, 0)"));
    EXPECT_TRUE(t.GetState() & GFXPolygonTrailInstance::kStateResetPending);
}

// The rows run in order on emitter 0, each overwriting the last. The generation rate is held to
// 0..1, so 1.5 becomes 1 and -1 becomes 0. The lifetime factor has a floor of 0.0001 instead of
// zero, and the uniform scale stops at 0 below but lets 3 through.
TEST_F(SfxPackage, FactorsAreClampedAsTheyAreStored) {
    const struct {
        const char* call;
        // A pointer to member lets each row name the field its call should change, so one loop can
        // check three different factors.
        float GFXParticleSystemInstance::*field;
        float expected;
    } rows[] = {
        {"sfx.setParticleEmitterGenerationRateAt(o, 0, 1.5)", &GFXParticleSystemInstance::GenerationRateFactor, 1.0f},
        {"sfx.setParticleEmitterGenerationRateAt(o, 0, -1)", &GFXParticleSystemInstance::GenerationRateFactor, 0.0f},
        {"sfx.setParticleEmitterGenerationRateAt(o, 0, 0.25)", &GFXParticleSystemInstance::GenerationRateFactor, 0.25f},
        {"sfx.setParticleEmitterLifeTimeFactorAt(o, 0, 0)", &GFXParticleSystemInstance::LifeTimeFactor, 0.0001f},
        {"sfx.setParticleEmitterLifeTimeFactorAt(o, 0, 0.5)", &GFXParticleSystemInstance::LifeTimeFactor, 0.5f},
        {"sfx.setParticleEmitterUniformScaleAt(o, 0, -2)", &GFXParticleSystemInstance::UniformScaleFactor, 0.0f},
        {"sfx.setParticleEmitterUniformScaleAt(o, 0, 3)", &GFXParticleSystemInstance::UniformScaleFactor, 3.0f},
    };
    for (const auto& row : rows) {
        ASSERT_TRUE(Run(row.call)) << row.call;
        EXPECT_FLOAT_EQ(Emitter(0).*row.field, row.expected) << row.call;
    }
    // Seven writes to emitter 0 must leave its sibling at a rate of 1, although both come from the
    // same system.
    EXPECT_FLOAT_EQ(Emitter(1).GenerationRateFactor, 1.0f);
    ASSERT_TRUE(Run("sfx.setParticleEmitterUniformScaleAt(o, 9, 5)"));
}

TEST_F(SfxPackage, PlacementIsConvertedIntoTheObjectsSpace) {
    object->GetTransform().SetTranslation(Vector3(10, 0, 0), kGlobalSpace);
    // The last argument selects the space of the given point. With 0, global, the object's own
    // position is taken off: 12 - 10 = 2. With 2, local, the next call stores 12 unchanged.
    ASSERT_TRUE(Run("sfx.setParticleEmitterTranslationAt(o, 0, 12, 0, 0, 0)"));
    EXPECT_EQ(Emitter(0).Translation, Vector3(2, 0, 0));
    ASSERT_TRUE(Run("sfx.setParticleEmitterTranslationAt(o, 0, 12, 0, 0, 2)"));
    EXPECT_EQ(Emitter(0).Translation, Vector3(12, 0, 0));
    // This call has no space argument and stores the point as given, even though the object sits
    // at x = 10.
    ASSERT_TRUE(Run("sfx.setParticleEmitterPositionAt(o, 1, 4, 5, 6)"));
    EXPECT_EQ(Emitter(1).Translation, Vector3(4, 5, 6));
    // Both conversions run in one chunk: anchor 0 is global, so x is 11 - 10 = 1, while anchor 1
    // is local and kept as it is.
    ASSERT_TRUE(Run("sfx.setTrailAnchor0At(o, 0, 11, 1, 0, 0); sfx.setTrailAnchor1At(o, 0, 1, 2, 3, 2)"));
    EXPECT_EQ(sfx->GetPolygonTrailAt(0)->AnchorA, Vector3(1, 1, 0));
    EXPECT_EQ(sfx->GetPolygonTrailAt(0)->AnchorB, Vector3(1, 2, 3));

    // Local: the Euler rotation of the negated angles; parent space on an object turned the same way
    // gives the identity.
    ASSERT_TRUE(Run("sfx.setParticleEmitterRotationAt(o, 0, 0, 90, 0, 2)"));
    Quaternion turn;
    // Scripts pass degrees and SetEulerAngles takes radians, so the 90 given to Lua is matched by
    // -90 * 0.017453292, about -1.5708.
    turn.SetEulerAngles(0.0f, -90.0f * 0.017453292f, 0.0f);
    const Quaternion local = Emitter(0).Rotation;
    EXPECT_NEAR(local.y, turn.y, 1e-6f);
    EXPECT_NEAR(local.w, turn.w, 1e-6f);
    object->GetTransform().SetRotation(turn, kParentSpace);
    ASSERT_TRUE(Run("sfx.setParticleEmitterRotationAt(o, 0, 0, 90, 0, 1)"));
    const Quaternion q = Emitter(0).Rotation;
    EXPECT_NEAR(q.x, 0.0f, 1e-6f);
    EXPECT_NEAR(q.y, 0.0f, 1e-6f);
    EXPECT_NEAR(q.z, 0.0f, 1e-6f);
    // A quaternion and its negation describe the same rotation, so w = -1 is still the identity.
    // The test pins the sign as well, and code that flipped it would fail here while turning the
    // emitter the same way.
    EXPECT_NEAR(q.w, -1.0f, 1e-6f);
    // The object is turned by now, yet the result equals the local case above: the orientation
    // call takes no space and does not undo the object's rotation.
    ASSERT_TRUE(Run("sfx.setParticleEmitterOrientationAt(o, 1, 0, 90, 0)"));
    EXPECT_NEAR(Emitter(1).Rotation.y, turn.y, 1e-6f);
}
