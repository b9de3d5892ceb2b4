// The sfx block: its stored form (single-byte counts, trails only in chunks of version 25 and later, an
// emitter or trail whose resource cannot be loaded dropped while its siblings load), copies, the frame
// step that marks the bounds and the box of emitters and anchors.

#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "ObjectTesting.h"

using namespace ObjectTesting;

namespace {

class ObjectSfxTest : public ObjectTest {
protected:
    void SetUp() override {
        ObjectTest::SetUp();
        // A main-thread system that fills at once, and a running trail, as files of the pack.
        Bytes system;
        system.u32(3).raw("RbX").u8(6).u32(0x104).u8(0).f32(0).f32(0).f32(0);
        system.u16(16).u8(255).u8(0).u8(0).u8(0).u8(255).u8(0).u8(0).u8(0).u8(0).u8(85).u8(170);
        system.u32(0xFFFFFFFFu).u32(0xFFFFFFFFu).u32(0xFFFFFFFFu).u32(0xFFFFFFFFu);
        system.f32(0.5f).f32(0.5f).f32(0.5f).f32(0.5f).str("").f32(1).u8(0).u8(0).u8(0).u8(127);
        FileTesting::WriteBytes(Path("Resources/Particles/Fire.par"), std::vector<uint8_t>(system.s.begin(), system.s.end()));
        Bytes trail;
        trail.u32(3).raw("RbX").u8(1).u32(0x4).u16(8).f32(1).u8(127).f32(0.1f);
        trail.u32(0x808080FFu).u32(0x808080FFu).u32(0x808080FFu).f32(0).str("");
        FileTesting::WriteBytes(Path("Resources/Trails/Ribbon.tra"), std::vector<uint8_t>(trail.s.begin(), trail.s.end()));
    }
    static Bytes Emitter(const std::string& name, float x) {
        return Bytes().chunk(Bytes().u8(1).str(name).f32(x).f32(0).f32(0).f32(0).f32(0).f32(0).f32(1));
    }
    static Bytes Trail(const std::string& name, float x) {
        return Bytes().chunk(Bytes().u8(1).str(name).f32(x).f32(0).f32(0).f32(x).f32(0).f32(-1));
    }
    // An sfx object loaded from the block at an object chunk version.
    Object* Load(const Bytes& block, uint8_t version) {
        Object* o = Factory().CreateObject(Object::kTypeSfx, 1);
        File file;
        OpenBytes(file, Bytes().chunk(block).s);
        EXPECT_TRUE(Sfx(o)->Load(file, version));
        return o;
    }
    static ObjectSfxAttributes* Sfx(Object* o) { return static_cast<ObjectSfxAttributes*>(o->GetAttributes(Object::kTypeSfx)); }
};

}  // namespace

TEST_F(ObjectSfxTest, ABlockLoadsItsEmittersAndTrailsDroppingTheOnesThatCannotLoad) {
    const Bytes block = Bytes().u8(3).raw(Emitter("Fire", 1).s).raw(Emitter("Missing", 2).s).raw(Emitter("Fire", 3).s)
                            .u8(2).raw(Trail("Ribbon", 4).s).raw(Trail("", 5).s);
    Object* o = Load(block, 25);
    ObjectSfxAttributes* sfx = Sfx(o);
    ASSERT_EQ(sfx->GetParticleSystemCount(), 2u);
    EXPECT_EQ(sfx->GetParticleSystemAt(0)->Translation, Vector3(1, 0, 0));
    EXPECT_EQ(sfx->GetParticleSystemAt(1)->Translation, Vector3(3, 0, 0));
    EXPECT_EQ(sfx->GetParticleSystemAt(0)->ObjectTransform, &o->GetTransform());
    ASSERT_EQ(sfx->GetPolygonTrailCount(), 1u);
    EXPECT_EQ(sfx->GetPolygonTrailAt(0)->AnchorB, Vector3(4, 0, -1));
    EXPECT_EQ(sfx->GetPolygonTrailAt(0)->ObjectTransform, &o->GetTransform());

    // Saved: one-byte counts, the records of what loaded.
    const Bytes expected = Bytes().chunk(Bytes().u8(2).raw(Emitter("Fire", 1).s).raw(Emitter("Fire", 3).s)
                                             .u8(1).raw(Trail("Ribbon", 4).s));
    EXPECT_EQ(SaveBytes([&](File& f) { EXPECT_TRUE(sfx->Save(f)); }), expected.s);
    o->Release();

    // A block of version 24 has no trail section.
    Object* old = Load(block, 24);
    EXPECT_EQ(Sfx(old)->GetParticleSystemCount(), 2u);
    EXPECT_EQ(Sfx(old)->GetPolygonTrailCount(), 0u);
    old->Release();

    // Cut short and with a huge count: what is there loads, the rest reads as nothing.
    Object* cut = Load(Bytes().u8(255).raw(Emitter("Fire", 1).s).raw(std::string("\x10\0\0\0\1", 5)), 25);
    EXPECT_EQ(Sfx(cut)->GetParticleSystemCount(), 1u);
    cut->Release();
}

TEST_F(ObjectSfxTest, ACopyHasTheSamePlacementAndStartsFromTheSystemsInitialState) {
    Object* o = Load(Bytes().u8(1).raw(Emitter("Fire", 2).s).u8(1).raw(Trail("Ribbon", 1).s), 37);
    Sfx(o)->GetParticleSystemAt(0)->Rotation = Quaternion(0, 1, 0, 0);
    Sfx(o)->OnObjectRunOneFrame(1.0f / 60.0f);
    EXPECT_EQ(Sfx(o)->GetParticleSystemAt(0)->GetParticleCount(), 16);
    Object* copy = Factory().CreateObject(Object::kTypeSfx, 2);
    ASSERT_TRUE(Sfx(copy)->Copy(*o));
    ASSERT_EQ(Sfx(copy)->GetParticleSystemCount(), 1u);
    GFXParticleSystemInstance* e = Sfx(copy)->GetParticleSystemAt(0);
    EXPECT_EQ(e->GetParticleSystem(), Sfx(o)->GetParticleSystemAt(0)->GetParticleSystem());
    EXPECT_EQ(e->Translation, Vector3(2, 0, 0));
    EXPECT_EQ(e->Rotation.y, 1.0f);
    EXPECT_EQ(e->GetParticleCount(), 0);
    EXPECT_EQ(e->ObjectTransform, &copy->GetTransform());
    ASSERT_EQ(Sfx(copy)->GetPolygonTrailCount(), 1u);
    EXPECT_EQ(Sfx(copy)->GetPolygonTrailAt(0)->AnchorA, Vector3(1, 0, 0));
    Array<ResourceRef, 0> references;
    EXPECT_TRUE(Sfx(copy)->SearchReferencedResources(Resource::kAnyType, references, false, false));
    EXPECT_EQ(references.GetCount(), 2u);
    copy->Release();
    o->Release();
}

TEST_F(ObjectSfxTest, TheFrameMarksTheBoundsWhileParticlesLiveAndTheBoxHoldsEmittersAndAnchors) {
    Object* o = Load(Bytes().u8(1).raw(Emitter("Fire", 2).s).u8(1).raw(Trail("Ribbon", -3).s), 37);
    o->GetTransform().SetTranslation(Vector3(10, 0, 0), kGlobalSpace);
    o->GetTransform().ComputeGlobalMatrix();
    BoundingBox box;
    ASSERT_TRUE(Sfx(o)->ComputeBoundingBox(box));
    EXPECT_EQ(box.min, Vector3(7, 0, -1));
    EXPECT_EQ(box.max, Vector3(12, 0, 0));
    o->SetState(Object::kStateBoundsOutOfDate, false);
    Sfx(o)->OnObjectRunOneFrame(1.0f / 60.0f);
    EXPECT_TRUE(o->GetState() & Object::kStateBoundsOutOfDate);
    // Stopped, the emitter has nothing left: the frame no longer marks the bounds.
    Sfx(o)->GetParticleSystemAt(0)->Stop();
    o->SetState(Object::kStateBoundsOutOfDate, false);
    Sfx(o)->OnObjectRunOneFrame(1.0f / 60.0f);
    EXPECT_FALSE(o->GetState() & Object::kStateBoundsOutOfDate);
    // Removal past the end is ignored; removal closes the gap.
    Sfx(o)->RemoveParticleSystemAt(5);
    EXPECT_EQ(Sfx(o)->GetParticleSystemCount(), 1u);
    Sfx(o)->RemoveParticleSystemAt(0);
    Sfx(o)->RemovePolygonTrailAt(0);
    EXPECT_FALSE(Sfx(o)->ComputeBoundingBox(box));
    o->Release();
}
