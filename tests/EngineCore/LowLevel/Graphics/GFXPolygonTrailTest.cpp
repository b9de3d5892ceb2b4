// Polygon trails: the trail file with its colours as bytes, the ring of an instance (pairs every interval,
// their life, the point cap, the newest pair following the object) and starting, pausing and stopping.

#include <string>
#include <vector>

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "support/FileTesting.h"
#include "support/LittleEndianBytes.h"
#include "support/LogCapture.h"

using namespace EngineCore;
using TestSupport::Bytes;

namespace {

// Trails are loaded from files or built by NewTrail, and instances of them are run with chosen
// time steps while the tests watch their ring of point pairs. The fixture releases the trails in
// TearDown; the instances are locals of the tests, so they are gone before that. The first Update
// after SetTrail only allocates the ring and records nothing, so a pair can appear from the second
// one on. The oldest pair lies at GetHead, and the others follow it, wrapping at GetCapacity.
class TrailTest : public ::testing::Test {
protected:
    void SetUp() override {
        Kernel::GetInstance()->Init(1);
        Kernel::GetInstance()->SetBasePath(m_folder.Path().c_str());
    }
    void TearDown() override {
        for (Resource* r : m_resources) r->Release();
        Kernel::GetInstance()->Shutdown();
    }
    GFXPolygonTrail* NewTrail(uint32_t flags, float interval, float lifetime, uint16_t maxPoints) {
        auto* t = static_cast<GFXPolygonTrail*>(
            Kernel::GetInstance()->GetResourceFactory()->CreateResource(Resource::kPolygonTrail));
        t->Flags = flags;
        t->Interval = interval;
        t->Lifetime = lifetime;
        t->MaxPoints = maxPoints;
        m_resources.push_back(t);
        return t;
    }

    FileTesting::TempFolder m_folder;
    std::vector<Resource*> m_resources;
};

}  // namespace

TEST_F(TrailTest, AFileLoadsItsFieldsWithColoursAsBytesAndAMissingTextureIsLogged) {
    Bytes file;
    file.u32(3).raw("RbX").u8(1).u32(0x5).u16(12).f32(2.5f).u8(64).f32(0.25f);
    // Each colour is four bytes with the highest first, so 11 22 33 44 loads as 0x11223344. A
    // particle system file stores its packed colours the other way round, lowest byte first.
    file.u8(0x11).u8(0x22).u8(0x33).u8(0x44).u8(1).u8(2).u8(3).u8(4).u8(5).u8(6).u8(7).u8(8).f32(0.5f).str("Gone");
    FileTesting::WriteBytes(m_folder / "Resources/Trails/Ribbon.tra", std::vector<uint8_t>(file.s.begin(), file.s.end()));
    TestSupport::LogCapture log;
    auto* t = static_cast<GFXPolygonTrail*>(
        Kernel::GetInstance()->GetResourceFactory()->GetResource(Resource::kPolygonTrail, String("Ribbon")));
    ASSERT_NE(t, nullptr);
    m_resources.push_back(t);
    EXPECT_EQ(t->Flags, 0x5u);
    EXPECT_EQ(t->MaxPoints, 12);
    EXPECT_FLOAT_EQ(t->Lifetime, 2.5f);
    EXPECT_EQ(t->MiddlePosition, 64);
    EXPECT_FLOAT_EQ(t->Interval, 0.25f);
    EXPECT_EQ(t->StartColor.Value, 0x11223344u);
    EXPECT_EQ(t->MiddleColor.Value, 0x01020304u);
    EXPECT_EQ(t->EndColor.Value, 0x05060708u);
    EXPECT_FLOAT_EQ(t->EndWidth, 0.5f);
    EXPECT_EQ(t->GetTexture(), nullptr);
    EXPECT_EQ(log.Count('E', "Could not load texture"), 1u);
    // Written back, the file is the same bytes but for the texture it no longer has.
    ASSERT_TRUE(t->Save());
    const auto saved = FileTesting::ReadBytes(m_folder / "Resources/Trails/Ribbon.tra");
    // The name takes 8 bytes, four of length and four letters; the saved file has the four zero
    // length bytes of an empty name instead.
    EXPECT_EQ(std::string(saved.begin(), saved.end()), file.s.substr(0, file.s.size() - 8) + std::string(4, '\0'));
}

TEST_F(TrailTest, PairsComeEveryIntervalLiveTheirLifetimeAndTheNewestFollowsTheObject) {
    GFXPolygonTrailInstance trail;
    trail.SetTrail(NewTrail(GFXPolygonTrail::kFlagAutoStart, 0.1f, 1.0f, 32));
    Transform owner;
    trail.ObjectTransform = &owner;
    // 1/64 is exact in binary, which is what allows the comparison of an age with dt by == below.
    const float dt = 1.0f / 64.0f;
    trail.Update(dt);  // the ring is allocated
    EXPECT_EQ(trail.GetCapacity(), 32);
    std::vector<int> recorded;
    for (int frame = 1; frame <= 300; ++frame) {
        owner.SetTranslation(Vector3(static_cast<float>(frame), 0, 0), kGlobalSpace);
        owner.ComputeGlobalMatrix();
        trail.Update(dt);
        // By now the first pair, recorded at frame 7, has outlived its 64 frames and the count is
        // steady: 64 / 7 is about 9.1, so 9 or 10 pairs live at once.
        if (frame > 100) {
            EXPECT_GE(trail.GetCount(), 9) << frame;
            EXPECT_LE(trail.GetCount(), 10) << frame;
        }
        if (trail.GetCount()) {
            // The newest pair lies count - 1 places after the head: with head 30 and 5 pairs in a
            // ring of 32, (30 + 4) % 32 = 2.
            const auto& newest = trail.GetPoints()[(trail.GetHead() + trail.GetCount() - 1) % trail.GetCapacity()];
            // This holds in frames that record nothing too, because the newest pair is moved along
            // until the next one is recorded.
            EXPECT_EQ(newest.PositionA, Vector3(static_cast<float>(frame), 0, 0));
            EXPECT_EQ(newest.PositionB, Vector3(static_cast<float>(frame), 0, -1));
            if (newest.Age == dt) recorded.push_back(frame);  // recorded at age 0, then aged once
        }
    }
    // 7 frames of 1/64 pass the interval of 0.1.
    ASSERT_GE(recorded.size(), 3u);
    // 6 / 64 = 0.094 is too short and 7 / 64 = 0.109 is enough, so the allocating Update gathered
    // no time. The second pair comes at 14 because the timer restarts from zero; carrying over the
    // spare 0.009 would bring it at 13.
    EXPECT_EQ(recorded[0], 7);
    EXPECT_EQ(recorded[1], 14);
    const auto& oldest = trail.GetPoints()[trail.GetHead()];
    EXPECT_LE(oldest.Age, 1.0f);
}

TEST_F(TrailTest, MaxPointsCapsTheRingAndAPairAsOldAsTheLifetimeStaysThatFrame) {
    GFXPolygonTrailInstance capped;
    capped.SetTrail(NewTrail(GFXPolygonTrail::kFlagAutoStart, 0.1f, 1.0f, 8));
    int largest = 0;
    for (int frame = 0; frame < 400; ++frame) {
        capped.Update(1.0f / 60.0f);
        EXPECT_LE(capped.GetCount(), 8);
        largest = std::max<int>(largest, capped.GetCount());
    }
    // The cap is the limit here: a pair every six or seven frames, each living 60 frames, would at
    // times make nine or more.
    EXPECT_EQ(largest, 8);

    // Interval 0 records a pair every frame; a lifetime of 4 frames of 1/64 (exact in binary) keeps four.
    GFXPolygonTrailInstance exact;
    exact.SetTrail(NewTrail(GFXPolygonTrail::kFlagAutoStart, 0.0f, 4.0f / 64.0f, 16));
    exact.Update(1.0f / 64.0f);
    std::vector<int> counts;
    for (int frame = 0; frame < 8; ++frame) {
        exact.Update(1.0f / 64.0f);
        counts.push_back(exact.GetCount());
    }
    // A pair is recorded at age 0 and aged in the same Update. In the fifth frame the first pair
    // reaches 5/64 and goes, while the second, at exactly 4/64, stays.
    EXPECT_EQ(counts, (std::vector<int>{1, 2, 3, 4, 4, 4, 4, 4}));
}

TEST_F(TrailTest, ATrailWithoutAutoStartStaysEmptyUntilStartPauseBreaksAndStopEmpties) {
    GFXPolygonTrailInstance trail;
    // Interval 0 gives one pair per running frame, and no pair reaches the lifetime of 10 seconds
    // in this test.
    trail.SetTrail(NewTrail(0, 0.0f, 10.0f, 16));
    for (int i = 0; i < 5; ++i) trail.Update(0.1f);
    EXPECT_EQ(trail.GetCount(), 0);
    trail.Start();
    for (int i = 0; i < 3; ++i) trail.Update(0.1f);
    EXPECT_EQ(trail.GetCount(), 3);
    trail.Pause();
    // Three pairs are held, so head + 2 is the newest, the one that Pause marks.
    const auto& newest = trail.GetPoints()[(trail.GetHead() + 2) % trail.GetCapacity()];
    EXPECT_EQ(newest.Break, 1);
    trail.Update(0.1f);
    EXPECT_EQ(trail.GetCount(), 3);  // paused: no new pair, the old ones age
    trail.Start();
    trail.Update(0.1f);
    EXPECT_EQ(trail.GetCount(), 4);
    trail.Stop();
    EXPECT_EQ(trail.GetCount(), 0);
    trail.Update(0.1f);
    trail.Update(0.1f);
    EXPECT_EQ(trail.GetCount(), 0);
    // A trail with another point count reallocates and empties the ring at the next update.
    trail.Start();
    // Stop has kept the ring allocated, so this Update records at once.
    trail.Update(0.1f);
    EXPECT_EQ(trail.GetCount(), 1);
    trail.SetTrail(NewTrail(GFXPolygonTrail::kFlagAutoStart, 0.0f, 10.0f, 4));
    trail.Update(0.1f);
    EXPECT_EQ(trail.GetCapacity(), 4);
    EXPECT_EQ(trail.GetCount(), 0);
}

TEST_F(TrailTest, ATrailOfNoPointsRecordsAndDrawsNothing) {
    // A file asking for no points (said once when it loads), and one cut short after its header.
    Bytes none;
    none.u32(3).raw("RbX").u8(1).u32(GFXPolygonTrail::kFlagAutoStart).u16(0).f32(1.0f).u8(127).f32(0.0f);
    none.u32(0).u32(0).u32(0).f32(0.0f).str("");
    FileTesting::WriteBytes(m_folder / "Resources/Trails/None.tra", std::vector<uint8_t>(none.s.begin(), none.s.end()));
    // The first 8 bytes are the header alone, so the file ends before its point maximum, and 0 is
    // expected for it.
    FileTesting::WriteBytes(m_folder / "Resources/Trails/Cut.tra", std::vector<uint8_t>(none.s.begin(), none.s.begin() + 8));
    TestSupport::LogCapture log;
    for (const char* name : {"None", "Cut"}) {
        SCOPED_TRACE(name);
        auto* t = static_cast<GFXPolygonTrail*>(
            Kernel::GetInstance()->GetResourceFactory()->GetResource(Resource::kPolygonTrail, String(name)));
        ASSERT_NE(t, nullptr);
        m_resources.push_back(t);
        EXPECT_EQ(t->MaxPoints, 0);
        GFXPolygonTrailInstance trail;
        trail.SetTrail(t);
        trail.Start();
        for (int frame = 0; frame < 10; ++frame) {
            trail.Update(0.05f);
            // Pause marks the newest pair, but here there is none and the capacity is 0. Frames 5
            // and 6 take that case and the restart after it.
            if (frame == 5) trail.Pause();
            if (frame == 6) trail.Start();
            EXPECT_EQ(trail.GetCount(), 0);
            EXPECT_EQ(trail.GetCapacity(), 0);
            EXPECT_EQ(trail.GetPoints(), nullptr);
        }
    }
    // Counted after ten updates of each trail, so a message repeated in every frame would show
    // here.
    EXPECT_EQ(log.Count('W', "Polygon trail 'None' holds no points: it draws nothing"), 1u);
    EXPECT_EQ(log.Count('E', "Bad polygon trail file 'Cut'"), 1u);
}
