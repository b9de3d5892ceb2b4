// Particle systems and their emitters without a picture: the system file in all its versions, the emission
// clock, the keys, spin and the emitter kinds of the simulation, stopping and starting, and the blob
// surface of systems with flag 0x80.

#include <cmath>
#include <string>

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "support/FileTesting.h"
#include "support/LittleEndianBytes.h"
#include "support/LogCapture.h"

using namespace EngineCore;
using TestSupport::Bytes;

namespace {

// Systems are loaded from files built byte by byte or created in memory, then driven through
// emitters in fixed steps of a sixtieth of a second. An emitter's first Update sizes its arrays
// and emits the initial fill, so a system's fields are set before it. The simulation and surface
// tests then write particles into the back array, set BackCount and call Simulate or BuildSurface
// directly, which keeps random emission out of the expected numbers. Systems with kFlagMainThread
// step inside Update, so their counts can be read right after it.
constexpr float kFrame = 1.0f / 60.0f;

// Load and NewSystem leave their reference in m_resources and NewEmitter leaves its emitter in
// m_emitters, so cleanup also happens when an ASSERT ends a test early.
class ParticleTest : public ::testing::Test {
protected:
    void SetUp() override {
        Kernel::GetInstance()->Init(1);
        Kernel::GetInstance()->SetBasePath(m_folder.Path().c_str());
    }
    void TearDown() override {
        // Emitters go first because they still refer to their systems and may have a step queued
        // on the particle thread. The resources follow while the kernel that made them is still
        // up.
        for (GFXParticleSystemInstance* e : m_emitters) Memory::Free(e, true);
        for (Resource* r : m_resources) r->Release();
        Kernel::GetInstance()->Shutdown();
    }
    ResourceFactory& Factory() { return *Kernel::GetInstance()->GetResourceFactory(); }
    void WriteFile(const std::string& relative, const Bytes& bytes) {
        FileTesting::WriteBytes(m_folder / relative, std::vector<uint8_t>(bytes.s.begin(), bytes.s.end()));
    }
    GFXParticleSystem* Load(const char* name) {
        auto* s = static_cast<GFXParticleSystem*>(Factory().GetResource(Resource::kParticleSystem, String(name)));
        if (s) m_resources.push_back(s);
        return s;
    }
    // Fields that a test leaves alone keep their defaults, among them a maximum of 128 particles
    // and an initial fill of 128.
    GFXParticleSystem* NewSystem(uint32_t flags) {
        auto* s = static_cast<GFXParticleSystem*>(Factory().CreateResource(Resource::kParticleSystem));
        s->Flags = flags;
        m_resources.push_back(s);
        return s;
    }
    GFXParticleSystemInstance* NewEmitter(GFXParticleSystem* system) {
        GFXParticleSystemInstance* e = nullptr;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile
        // in a function that returns a pointer.
        EXPECT_TRUE(Memory::Alloc(e, true, __FILE__, __LINE__, 0));
        e->SetParticleSystem(system);
        m_emitters.push_back(e);
        return e;
    }

    FileTesting::TempFolder m_folder;
    std::vector<Resource*> m_resources;
    std::vector<GFXParticleSystemInstance*> m_emitters;
};

// The common header, then the fields a version carries up to the texture name.
Bytes SystemFile(uint8_t version, uint32_t flags, uint8_t kind) {
    Bytes b;
    // The header takes 8 bytes, so the flags lie at offset 8 and the kind at 12. Tests that cut or
    // patch the bytes count on these offsets.
    b.u32(3).raw("RbX").u8(version).u32(flags).u8(kind);
    // These twelve bytes push back all that follows: the maximum of particles lies at offset 25
    // from version 3 on, and at 13 before.
    if (version >= 3) b.f32(0.25f).f32(2.0f).f32(3.0f);
    // The maximum of particles, then eleven single bytes. Two of them load as signed values: 0xF6
    // is 246 - 256 = -10 for the gravity, and 0x85 is 133 - 256 = -123 for the drag.
    b.u16(40).u8(10).u8(20).u8(30).u8(40).u8(50).u8(60).u8(0xF6).u8(70).u8(0x85).u8(90).u8(100);
    b.u32(0x11223344u).u32(0xFF0000FFu).u32(0x00FF00FFu).u32(0x0000FFFFu);
    // The empty texture name still takes four bytes of length, which are the last bytes of a file
    // below version 4.
    b.f32(1).f32(2).f32(3).f32(4).str("");
    if (version >= 4) b.f32(1.5f);
    if (version >= 5) b.u8(9).u8(200).u8(33);
    if (version >= 6) b.u8(12);
    return b;
}

}  // namespace

// The rows show what the loader fills in for fields a version lacks: shape parameters by kind
// below version 3, a size factor of 1 below 4, a rotation speed of 0 below 5 and a drawing order
// of 127 below 6.
TEST_F(ParticleTest, FilesOfEveryVersionLoadWithTheirKindDefaultsAndForcedAutoStart) {
    const struct {
        uint8_t version, kind;
        uint32_t flags;
        uint32_t expectedFlags;
        float p1, p2, p3;
        float sizeFactor;
        uint8_t rotation, order;
    } rows[] = {
        {1, 3, 0x1, 0x5, -1.5707964f, 7.0f, 0.0f, 1.0f, 0, 127},        // ring; auto-start forced
        {1, 0, 0x4, 0x4, 0.0f, 0.0f, 0.0f, 1.0f, 0, 127},               // a point keeps its zeros
        {2, 1, 0x0, 0x0, 0.392699f, 0.0f, 0.0f, 1.0f, 0, 127},          // cone
        {2, 2, 0x0, 0x0, -1.5707964f, 50.0f, 0.0f, 1.0f, 0, 127},       // disc
        {2, 4, 0x2, 0x2, -1.0f, 10.0f, 0.0f, 1.0f, 0, 127},             // sphere
        {3, 4, 0x0, 0x0, 0.25f, 2.0f, 3.0f, 1.0f, 0, 127},              // stored parameters
        {4, 2, 0x0, 0x0, 0.25f, 2.0f, 3.0f, 1.5f, 0, 127},
        {5, 2, 0x0, 0x0, 0.25f, 2.0f, 3.0f, 1.5f, 200, 127},
        {6, 2, 0x100, 0x100, 0.25f, 2.0f, 3.0f, 1.5f, 200, 12},
    };
    int n = 0;
    for (const auto& row : rows) {
        const std::string name = "V" + std::to_string(n++);
        SCOPED_TRACE(name);
        WriteFile("Resources/Particles/" + name + ".par", SystemFile(row.version, row.flags, row.kind));
        GFXParticleSystem* s = Load(name.c_str());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->Flags, row.expectedFlags);
        EXPECT_FLOAT_EQ(s->ShapeParameters[0], row.p1);
        EXPECT_FLOAT_EQ(s->ShapeParameters[1], row.p2);
        EXPECT_FLOAT_EQ(s->ShapeParameters[2], row.p3);
        EXPECT_FLOAT_EQ(s->SizeFactor, row.sizeFactor);
        EXPECT_EQ(s->RotationSpeed, row.rotation);
        EXPECT_EQ(s->DrawingOrder, row.order);
        EXPECT_EQ(s->MaxParticles, 40);
        EXPECT_EQ(s->Gravity, -10);
        EXPECT_EQ(s->Drag, -123);
        EXPECT_EQ(s->Key3, 100);
        EXPECT_EQ(s->Colors[0].Value, 0x11223344u);
        // Filling in defaults for an old version does not count as a modification.
        EXPECT_FALSE(s->IsModified());
    }
}

TEST_F(ParticleTest, ASavedSystemWritesVersionSixAndLoadsBackTheSame) {
    // Loading from a file gives the system the name that Save writes to; the old version shows
    // that saving upgrades it.
    WriteFile("Resources/Particles/Saved.par", SystemFile(1, 0, 0));
    GFXParticleSystem* named = Load("Saved");
    ASSERT_NE(named, nullptr);
    // The value includes the surface bit 0x80. Setting it in memory does not cap MaxParticles, so
    // Save still writes 0x1234, and the cap shows only after the load below.
    named->Flags = 0x1A5;
    named->EmitterKind = 4;
    named->ShapeParameters[2] = 7.5f;
    named->Drag = -3;
    named->Gravity = -100;
    named->MaxParticles = 0x1234;
    named->Colors[1] = 0x11223344u;
    named->Sizes[3] = 0.25f;
    named->SizeFactor = 2.0f;
    named->Reserved = 1;
    named->RotationSpeed = 77;
    named->SpinVariance = 3;
    named->DrawingOrder = 200;
    ASSERT_TRUE(named->Save());
    const auto bytes = FileTesting::ReadBytes(m_folder / "Resources/Particles/Saved.par");
    const std::string text(bytes.begin(), bytes.end());
    // The length of 8 is passed because the literal contains zero bytes; read as a C string it
    // would end after the first byte.
    EXPECT_EQ(text.substr(0, 8), std::string("\3\0\0\0RbX\6", 8));
    // The colour is the packed value little-endian: alpha, blue, green, red.
    EXPECT_EQ(text.substr(8 + 4 + 1 + 12 + 2 + 11 + 4, 4), "\x44\x33\x22\x11");
    EXPECT_EQ(text.substr(8 + 4 + 1 + 12, 2), "\x34\x12");
    // 82 bytes in all. The last three fours are the length of the empty texture name, the size
    // factor, and the four single bytes that versions 5 and 6 add.
    EXPECT_EQ(bytes.size(), 8u + 4 + 1 + 12 + 2 + 11 + 16 + 16 + 4 + 4 + 4);

    // Spoiled after saving, so that the checks of these fields pass only if Load reads the file
    // again into the same object.
    named->Flags = 0;
    named->DrawingOrder = 0;
    named->Colors[1] = 0u;
    ASSERT_TRUE(named->Load());
    EXPECT_EQ(named->Flags, 0x1A5u);
    EXPECT_EQ(named->EmitterKind, 4);
    EXPECT_FLOAT_EQ(named->ShapeParameters[2], 7.5f);
    EXPECT_EQ(named->Drag, -3);
    EXPECT_EQ(named->Gravity, -100);
    // Flag 0x80 makes it a surface system, whose particles are capped when it loads.
    EXPECT_EQ(named->MaxParticles, GFXParticleSystem::kMaxSurfaceParticles);
    EXPECT_EQ(named->Colors[1].Value, 0x11223344u);
    EXPECT_FLOAT_EQ(named->Sizes[3], 0.25f);
    EXPECT_FLOAT_EQ(named->SizeFactor, 2.0f);
    EXPECT_EQ(named->Reserved, 1);
    EXPECT_EQ(named->RotationSpeed, 77);
    EXPECT_EQ(named->SpinVariance, 3);
    EXPECT_EQ(named->DrawingOrder, 200);
}

TEST_F(ParticleTest, AMissingTextureIsLoggedAndACutFileStillLoadsWhatItHas) {
    Bytes withTexture = SystemFile(2, 0, 0);
    // A version 2 file ends with the four length bytes of the empty name; dropping them lets a
    // real name take their place.
    withTexture.s.resize(withTexture.s.size() - 4);
    withTexture.str("Nowhere");
    WriteFile("Resources/Particles/NoTexture.par", withTexture);
    Bytes cut = SystemFile(6, 0x4, 1);
    // 20 bytes hold the header, the flags, the kind and 7 of the 12 shape bytes. The data ends
    // inside the second shape parameter, after the flags have been read.
    cut.s.resize(20);
    WriteFile("Resources/Particles/Cut.par", cut);
    TestSupport::LogCapture log;
    GFXParticleSystem* s = Load("NoTexture");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetTexture(), nullptr);
    EXPECT_EQ(log.Count('E', "Could not load texture"), 1u);
    GFXParticleSystem* c = Load("Cut");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Flags, 0x4u);
    EXPECT_EQ(log.Count('E', "Bad particle system file 'Cut'"), 1u);
}

TEST_F(ParticleTest, AnAutoStartingSystemEmitsItsFillThenAboutSixtyFourPerSecondUpToItsCapacity) {
    GFXParticleSystemInstance* e = NewEmitter(NewSystem(GFXParticleSystem::kFlagAutoStart | GFXParticleSystem::kFlagMainThread));
    e->Update(kFrame, nullptr);
    EXPECT_EQ(e->GetCapacity(), 128);
    EXPECT_EQ(e->GetParticleCount(), 64);  // trunc(128 / 255 x 128) at the reset
    for (int i = 0; i < 30; ++i) e->Update(kFrame, nullptr);
    // The clock advances after emitting: 29 frames of time emitted 31 particles (96 would be one more).
    EXPECT_EQ(e->GetParticleCount(), 95);
    // Two more seconds would emit about 128 more, but the array is full at 128. None has died by
    // then: 151 frames are about 2.5 seconds, and the shortest life accepted below is 63 eighths,
    // about 7.9 seconds.
    for (int i = 0; i < 120; ++i) e->Update(kFrame, nullptr);
    EXPECT_EQ(e->GetParticleCount(), 128);
    for (uint32_t i = 0; i < e->GetParticleCount(); ++i) {
        const GFXParticle& p = e->GetParticles()[i];
        EXPECT_GE(p.SizeFactor, 127);
        EXPECT_GE(p.Life, 63);  // about 8 to 16 seconds, in eighths
        EXPECT_LE(p.Life, 128);
    }
}

TEST_F(ParticleTest, WithoutAutoStartAnEmitterStaysEmptyUntilStartAndStopEmptiesItAtOnce) {
    GFXParticleSystemInstance* e = NewEmitter(NewSystem(GFXParticleSystem::kFlagMainThread));
    // The first of these updates sizes the arrays, so the loop also shows that without auto-start
    // the initial fill is not emitted.
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(e->Update(kFrame, nullptr));
    EXPECT_EQ(e->GetParticleCount(), 0);
    e->Start();
    for (int i = 0; i < 3; ++i) e->Update(kFrame, nullptr);
    EXPECT_GT(e->GetParticleCount(), 0);
    e->Stop();
    // Read before any further Update: Stop itself clears the count.
    EXPECT_EQ(e->GetParticleCount(), 0);
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(e->Update(kFrame, nullptr));
    EXPECT_EQ(e->GetParticleCount(), 0);
    // A paused emitter with nothing left gathers no time.
    EXPECT_EQ(e->GetPendingTime(), 0.0f);
}

TEST_F(ParticleTest, AGenerationRateOfZeroStopsEmissionWithoutPausing) {
    GFXParticleSystemInstance* e = NewEmitter(NewSystem(GFXParticleSystem::kFlagAutoStart | GFXParticleSystem::kFlagMainThread));
    // Set before the first Update, yet the fill of 64 still comes: the factor scales emission over
    // time and not the initial fill. One second is too short for a particle to die, so a steady 64
    // means that none was added.
    e->GenerationRateFactor = 0.0f;
    for (int i = 0; i < 60; ++i) e->Update(kFrame, nullptr);
    EXPECT_EQ(e->GetParticleCount(), 64);
    EXPECT_EQ(e->GetStateFlags() & GFXParticleSystemInstance::kStatePaused, 0u);
}

TEST_F(ParticleTest, EmitterKindsBeyondTheKnownOnesEmitAsPoints) {
    for (uint8_t kind : {uint8_t{5}, uint8_t{200}}) {
        GFXParticleSystem* s = NewSystem(GFXParticleSystem::kFlagAutoStart | GFXParticleSystem::kFlagMainThread);
        s->EmitterKind = kind;
        // 255 / 255 x 128 fills the whole array at the reset, so one Update is enough to check 128
        // particles.
        s->InitialFill = 255;
        GFXParticleSystemInstance* e = NewEmitter(s);
        e->Translation = Vector3(1, 2, 3);
        e->Update(kFrame, nullptr);
        ASSERT_EQ(e->GetParticleCount(), 128);
        for (uint32_t i = 0; i < e->GetParticleCount(); ++i) {
            const GFXParticle& p = e->GetParticles()[i];
            // Exact equality holds because the first Update only places the particles; none has
            // moved by its velocity yet.
            EXPECT_EQ(p.Position, Vector3(1, 2, 3));
            EXPECT_TRUE(std::isfinite(p.Velocity.x) && std::isfinite(p.Velocity.y) && std::isfinite(p.Velocity.z));
            EXPECT_LE(p.Velocity.Length(), 128.0f / 255.0f * 8.0f + 1e-4f);  // the speed at no variance
        }
    }
}

TEST_F(ParticleTest, ColoursInterpolatePerByteTruncatingTowardZeroAndAnglesWrapModulo65535) {
    GFXParticleSystem* s = NewSystem(GFXParticleSystem::kFlagAutoStart | GFXParticleSystem::kFlagMainThread);
    // With no fill and no emission, the two particles written by hand below are the only ones.
    s->InitialFill = 0;
    s->EmissionRate = 0;
    s->MaxParticles = 2;
    // The first span then covers the whole life, from colour and size 0 to colour and size 1, so
    // its length is the 255 that the colour sums below divide by.
    s->Key2 = 255;
    s->Colors[0] = 0xC8FF0080u;
    s->Colors[1] = 0x0000FF00u;
    s->Sizes[0] = 0.0f;
    s->Sizes[1] = 2.0f;
    s->RotationSpeed = 255;
    GFXParticleSystemInstance* e = NewEmitter(s);
    e->Update(kFrame, nullptr);
    // Simulate works on the back array. No Update follows it here, so the results are read from
    // the same place.
    GFXParticle* back = e->GetBackParticles();
    ASSERT_NE(back, nullptr);
    const auto particle = [](uint16_t angle, int8_t spin) {
        GFXParticle p{};
        p.Life = 200;
        p.SizeFactor = 255;
        p.Angle = angle;
        p.Spin = spin;
        return p;
    };
    back[0] = particle(40000, 127);
    back[1] = particle(40000, -127);
    e->BackCount() = 2;
    // A half-second step: the age moves 4 eighths of 8, so f = 4 / 200, k = trunc(0.02 x 255) = 5.
    e->Simulate(0.5f, nullptr);
    // 200 -> 0 by 5/255: 200 + (5 x -200) / 255 = 200 - 3 (floor would give 196); 255 -> 0: 250;
    // 0 -> 255: 5; 128 -> 0: 128 - 2.
    EXPECT_EQ(back[0].Color.Value, 0xC5FA057Eu);
    // The size uses the unrounded fraction: 0.02 x 2 = 0.04. The truncated 5 / 255 x 2 would give
    // 0.0392, outside the tolerance.
    EXPECT_NEAR(back[0].Size, 0.04f, 1e-5f);
    // m = trunc(0.5 x 65535 / 127 x 127) = 32767: forwards 40000 + 32767 - 65535, backwards 40000 - 32767.
    EXPECT_EQ(back[0].Angle, 7232);
    EXPECT_EQ(back[1].Angle, 7233);
    EXPECT_EQ(e->GetStateFlags() & GFXParticleSystemInstance::kStateDone, GFXParticleSystemInstance::kStateDone);
}

TEST_F(ParticleTest, ParticlesPastTheirLifeLeaveTheArrayDense) {
    GFXParticleSystem* s = NewSystem(GFXParticleSystem::kFlagAutoStart | GFXParticleSystem::kFlagMainThread);
    s->InitialFill = 0;
    s->EmissionRate = 0;
    s->MaxParticles = 4;
    GFXParticleSystemInstance* e = NewEmitter(s);
    e->Update(kFrame, nullptr);
    GFXParticle* back = e->GetBackParticles();
    // The short lives sit at indices 0 and 2, so a survivor has to move forward for the first two
    // slots to hold both.
    const uint8_t lives[4] = {1, 100, 1, 50};
    for (int i = 0; i < 4; ++i) {
        back[i] = GFXParticle{};
        back[i].Life = lives[i];
        back[i].SizeFactor = 255;
    }
    e->BackCount() = 4;
    e->Simulate(0.25f, nullptr);  // age 2 eighths: the two of life 1 die in the same step
    ASSERT_EQ(e->BackCount(), 2);
    // The sum is compared because either order of the survivors is accepted: 100 + 50 or 50 + 100.
    EXPECT_EQ(back[0].Life + back[1].Life, 150);
}

TEST_F(ParticleTest, TheSurfaceOfOneParticleIsASphereOfRadiusTheRootOfOneOverNineTenths) {
    GFXParticleSystem* s = NewSystem(GFXParticleSystem::kFlagAutoStart | GFXParticleSystem::kFlagMainThread |
                                     GFXParticleSystem::kFlagSurface);
    s->InitialFill = 0;
    s->EmissionRate = 0;
    s->MaxParticles = 1;
    GFXParticleSystemInstance* e = NewEmitter(s);
    e->Update(kFrame, nullptr);
    GFXParticle& p = e->GetBackParticles()[0];
    // The particle sits at the origin, so the length of a surface point is its distance from the
    // centre. Its life stays 0, as Simulate does not run before the surface is built.
    p = GFXParticle{};
    p.Size = 1.0f;
    p.Color = 0xFFFFFFFFu;
    e->BackCount() = 1;
    e->BuildSurface();
    const Array<Vector3, 0>& points = e->GetSurfacePoints();
    // A triangle takes six entries: three corners, each a position followed by its normal. Hence
    // the step of 2 and the i + 1 in the loop.
    ASSERT_EQ(points.GetCount() % 6, 0u);
    uint32_t far = 0;
    float maxCoordinate = -1.0f;
    for (uint32_t i = 0; i < points.GetCount(); i += 2) {
        const float r = points[i].Length();
        maxCoordinate = std::fmax(maxCoordinate, std::fmax(points[i].x, std::fmax(points[i].y, points[i].z)));
        if (r <= 0.5f) continue;  // the sample on the particle itself reads 0: a few tiny triangles there
        ++far;
        EXPECT_NEAR(r, std::sqrt(1.0f / 0.9f), 0.01f);
        // The normals point away from the particle.
        EXPECT_GT(points[i + 1].DotProduct(points[i]), 0.9f * r);
    }
    // Without enough far points the radius and normal checks in the loop would pass while testing
    // next to nothing.
    EXPECT_GT(far, 500u);
    // The grid covers 31/32 of the box widened by 1.111: it ends at +1.042, before the sphere's top.
    EXPECT_LT(maxCoordinate, 1.043f);
    // Taken over on the main thread: the vertex buffer draws the points.
    e->FillSurfaceVertexBuffer();
    ASSERT_NE(e->GetSurfaceVertexBuffer(), nullptr);
    EXPECT_EQ(e->GetSurfaceVertexBuffer()->DrawnVertexCount, points.GetCount() / 2);

    // The lowest byte of the colour is its alpha. p still refers to the back array, so the next
    // BuildSurface sees the change.
    p.Color = 0xFFFFFF00u;  // no alpha: no field, no triangle
    e->BuildSurface();
    EXPECT_EQ(e->GetSurfacePoints().GetCount(), 0u);
    e->FillSurfaceVertexBuffer();
    // The buffer remains from the first fill, so its drawn count has to fall to 0 or the old
    // sphere would still be drawn.
    EXPECT_EQ(e->GetSurfaceVertexBuffer()->DrawnVertexCount, 0u);
}

TEST_F(ParticleTest, ASurfaceSystemKeepsAtMostItsCapOfParticles) {
    // The surface's field costs every particle at each of its 32768 samples: a file asking 32768 particles
    // of a surface system is capped (and says so); other systems keep what they ask.
    Bytes blob = SystemFile(6, GFXParticleSystem::kFlagAutoStart | GFXParticleSystem::kFlagSurface, 0);
    // Maximum particles 32768, after the header (8), the flags (4), the kind (1) and the shape (12).
    blob.s[25] = 0x00;
    // Bytes 25 and 26 now hold 0x8000, low byte first, which is 32768. The cast is there because
    // 0x80 is beyond the range of a signed char.
    blob.s[26] = static_cast<char>(0x80);
    WriteFile("Resources/Particles/Blob.par", blob);
    Bytes plain = SystemFile(6, GFXParticleSystem::kFlagAutoStart, 0);
    plain.s[25] = 0x00;
    plain.s[26] = static_cast<char>(0x80);
    WriteFile("Resources/Particles/Plain.par", plain);
    TestSupport::LogCapture log;
    GFXParticleSystem* capped = Load("Blob");
    GFXParticleSystem* kept = Load("Plain");
    ASSERT_NE(capped, nullptr);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(capped->MaxParticles, GFXParticleSystem::kMaxSurfaceParticles);
    EXPECT_EQ(kept->MaxParticles, 32768);
    EXPECT_EQ(log.Count('W', "Particle system 'Blob' builds a surface: its 32768 particles are capped at 64"), 1u);
    // One line for both loads: the plain system gives no message, and an empty texture name is not
    // reported as missing.
    EXPECT_EQ(log.Lines().size(), 1u);
    // The capped surface system steps with its surface as any other.
    GFXParticleSystemInstance* e = NewEmitter(capped);
    // Without kFlagMainThread the steps may run on the particle thread, so the count after three
    // frames is not fixed and only its upper bound is checked.
    for (int frame = 0; frame < 3; ++frame) e->Update(kFrame, nullptr);
    EXPECT_EQ(e->GetCapacity(), GFXParticleSystem::kMaxSurfaceParticles);
    EXPECT_LE(e->GetParticleCount(), GFXParticleSystem::kMaxSurfaceParticles);
}

TEST_F(ParticleTest, ASystemWithoutSurfaceFlagGetsNoSurfaceStorage) {
    GFXParticleSystemInstance* e = NewEmitter(NewSystem(GFXParticleSystem::kFlagAutoStart | GFXParticleSystem::kFlagMainThread));
    e->Update(kFrame, nullptr);
    EXPECT_EQ(e->GetSurfaceVertexBuffer(), nullptr);
}
