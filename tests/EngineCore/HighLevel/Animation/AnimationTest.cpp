// Animation data: key search and interpolation, clip and bank files of every version, hostile files.

#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/HighLevel/Animation/AnimChannel.h"
#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/HighLevel/Animation/AnimTrack.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Resource/EditionData.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "support/FileTesting.h"
#include "support/LittleEndianBytes.h"
#include "support/WriteFaults.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

using namespace EngineCore;

namespace {

using TestSupport::Bytes;

// Builds clip and bank files byte by byte, loads them through a running kernel and checks the
// resources that come out. The two track tests need no kernel: they hand raw keys to a track and
// evaluate it. The fixture tests write under a temporary folder that serves as the kernel's base
// path, fetch the resource by name from the factory, and release what they got before the kernel
// shuts down. Saved files are read back from the same folder, and expected messages are looked up
// in a log recorder.
Bytes Header(uint8_t version) { return Bytes().str("RbX").u8(version); }

/// A kind-1 key of a version 4 clip.
Bytes VectorKey(uint32_t time, float x, float y, float z) { return Bytes().u32(time).f32(x).f32(y).f32(z); }

/// A channel chunk holding one track.
Bytes OneTrackChannel(uint32_t trackID, uint8_t kind, const Bytes& keys) {
    // The key size in bytes stands before the keys, so a loader learns the key count by dividing:
    // 28 bytes of 14-byte keys make 2.
    Bytes track;
    track.u8(kind).u32(static_cast<uint32_t>(keys.s.size()));
    track.s += keys.s;
    return Bytes().chunk(Bytes().u32(1).u32(trackID).chunk(track));
}

// Gives each test its own kernel and folder. Both members are built before SetUp and destroyed
// after TearDown, so the folder and the recorder outlive the kernel that uses them.
class AnimationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The argument chooses the mode; the edition data test starts the kernel again with 0.
        Kernel::GetInstance()->Init(1);
        Kernel::GetInstance()->SetBasePath(m_folder.Path().c_str());
    }
    void TearDown() override { Kernel::GetInstance()->Shutdown(); }
    // Paths are relative to the Resources folder under the base path, where the factory looks:
    // "AnimClips/v3.ani" is then found as the clip "v3".
    void Write(const std::string& path, const Bytes& bytes) {
        FileTesting::WriteBytes(m_folder / ("Resources/" + path), std::vector<uint8_t>(bytes.s.begin(), bytes.s.end()));
    }
    // The cast is unchecked, so T must fit the type asked for. A failed load comes through as
    // null, and a resource that is returned carries a reference the caller has to release.
    template <typename T> T* Get(Resource::Type type, const char* name) {
        return static_cast<T*>(Kernel::GetInstance()->GetResourceFactory()->GetResource(type, ConstString(name)));
    }

    FileTesting::TempFolder m_folder;
    FileTesting::LogRecorder m_log;
};

TEST(AnimTrack, VectorKeysInterpolateAndClampAtBothEnds) {
    AnimTrack track;
    // Two keys, x going from 0 at time 10 to 10 at time 20. Time 17.5 lies 7.5 / 10 of the way,
    // hence x = 7.5; times 0 and 99 lie outside and take the nearer key.
    Bytes keys = VectorKey(10, 0, 0, 0);
    keys.s += VectorKey(20, 10, 0, 0).s;
    track.SetKeys(AnimTrack::kKindVector3, keys.s.data(), static_cast<uint32_t>(keys.s.size()));
    struct Case {
        float t, x;
    };
    for (const Case c : {Case{0, 0}, Case{10, 0}, Case{15, 5}, Case{17.5f, 7.5f}, Case{20, 10}, Case{99, 10}}) {
        Vector3 v;
        ASSERT_TRUE(track.EvaluateVector3(c.t, v));
        EXPECT_FLOAT_EQ(v.x, c.x) << c.t;
    }
    Quaternion q;
    EXPECT_FALSE(track.EvaluateQuaternion(15, q));  // not a rotation track
    AnimTrack empty;
    Vector3 v;
    // With no keys there is nothing to clamp to, so the answer is false rather than a default
    // vector.
    EXPECT_FALSE(empty.EvaluateVector3(0, v));
}

TEST(AnimTrack, RotationsTakeTheShortWay) {
    Bytes keys;
    // The second key is the first one negated, which is the same rotation. A blend that did not
    // flip the sign would give w = 1 - 0.6 = 0.4 at time 3; the short way keeps w at 1.
    keys.u32(0).f32(0).f32(0).f32(0).f32(1).u32(10).f32(0).f32(0).f32(0).f32(-1);
    AnimTrack track;
    track.SetKeys(AnimTrack::kKindQuaternion, keys.s.data(), static_cast<uint32_t>(keys.s.size()));
    for (float t : {0.0f, 3.0f, 7.0f, 9.9f}) {  // from 10 on the last key stands as stored
        Quaternion q;
        ASSERT_TRUE(track.EvaluateQuaternion(t, q));
        EXPECT_NEAR(q.w, 1.0f, 1e-6) << t;
    }
    // A quarter turn about Z halfway: the weights of the spherical blend.
    Bytes turn;
    turn.u32(0).f32(0).f32(0).f32(0).f32(1).u32(10).f32(0).f32(0).f32(std::sqrt(0.5f)).f32(std::sqrt(0.5f));
    // Setting keys again replaces the former ones, so the same track serves for the second case.
    track.SetKeys(AnimTrack::kKindQuaternion, turn.s.data(), static_cast<uint32_t>(turn.s.size()));
    Quaternion half;
    ASSERT_TRUE(track.EvaluateQuaternion(5, half));
    // The turn at time 5 is 45 degrees, and a quaternion holds half the angle: sin and cos of pi /
    // 8, about 0.383 and 0.924. A bare average of the two keys would give 0.354 and 0.854, which
    // is not of unit length.
    EXPECT_NEAR(half.z, std::sin(3.14159265f / 8), 1e-5);
    EXPECT_NEAR(half.w, std::cos(3.14159265f / 8), 1e-5);
}

TEST_F(AnimationTest, ClipsOfEveryVersionLoadTheirChannels) {
    // Version 3: ID and name, 14-byte translation keys with 16-bit times.
    Bytes oldKeys;
    // Each key is a 2-byte time and three 4-byte floats, 14 bytes, at times 5 and 65.
    oldKeys.u16(5).f32(1).f32(2).f32(3).u16(65).f32(4).f32(5).f32(6);
    Bytes v3 = Header(3).u32(1).u32(77).str("Root");
    v3.s += OneTrackChannel(AnimChannel::kTrackTranslation, AnimTrack::kKindVector3, oldKeys).s;
    Write("AnimClips/v3.ani", v3);
    AnimClip* clip = Get<AnimClip>(Resource::kAnimClip, "v3");
    ASSERT_NE(clip, nullptr);
    AnimChannel* channel = clip->GetChannel(77);
    ASSERT_NE(channel, nullptr);
    EXPECT_STREQ(channel->GetName().GetBuffer(), "Root");
    EXPECT_EQ(channel->GetTrackMask(), 1u << AnimChannel::kTrackTranslation);
    AnimTrack* track = channel->GetTrack(AnimChannel::kTrackTranslation);
    ASSERT_EQ(track->GetKeyCount(), 2u);
    // Loading widens the 16-bit times to 32 bits, so a key takes 16 bytes in memory and old tracks
    // are evaluated like those of version 4.
    EXPECT_EQ(track->GetKeySize(), 16);
    EXPECT_EQ(track->GetKeyTime(1), 65u);
    Vector3 v;
    // Time 35 is halfway, (35 - 5) / 60 = 0.5, so x lies midway between 1 and 4.
    ASSERT_TRUE(track->EvaluateVector3(35, v));
    EXPECT_FLOAT_EQ(v.x, 2.5f);
    EXPECT_EQ(clip->GetFirstKeyFrame(), 5u);
    EXPECT_EQ(clip->GetLastKeyFrame(), 65u);
    // Filling the channel table while loading must not leave the clip marked as changed.
    EXPECT_FALSE(clip->IsModified());
    clip->Release();

    // Version 1: the name only, its CRC-32 as the ID; version 2: the ID only.
    Bytes v1 = Header(1).u32(1).str("Hips");
    // A track without keys is enough here, as the test asks only for the channel's ID.
    v1.s += OneTrackChannel(9, 3, Bytes()).s;
    Write("AnimClips/v1.ani", v1);
    clip = Get<AnimClip>(Resource::kAnimClip, "v1");
    ASSERT_NE(clip, nullptr);
    // The 4 is the length of "Hips": the terminating zero is not part of the checksum.
    EXPECT_NE(clip->GetChannel(CRC32::Compute(4, "Hips")), nullptr);
    clip->Release();
    Bytes v2 = Header(2).u32(1).u32(12);
    v2.s += OneTrackChannel(1, 1, Bytes()).s;
    Write("AnimClips/v2.ani", v2);
    clip = Get<AnimClip>(Resource::kAnimClip, "v2");
    ASSERT_NE(clip, nullptr);
    ASSERT_NE(clip->GetChannel(12), nullptr);
    EXPECT_EQ(clip->GetChannel(12)->GetName().GetLength(), 0u);
    clip->Release();
}

TEST_F(AnimationTest, ASavedClipIsWrittenInAscendingIDsAndReadsBack) {
    Bytes keys = VectorKey(1, 0, 0, 0);
    keys.s += VectorKey(30, 1, 1, 1).s;
    // Channel 50 is stored before channel 40 on purpose, so that the order seen after loading and
    // saving cannot be the file's own.
    Bytes file = Header(4).u32(2).u32(50).str("B");
    file.s += OneTrackChannel(3, 1, keys).s;
    file.u32(40).str("A");
    file.s += OneTrackChannel(1, 1, VectorKey(2, 0, 0, 0)).s;
    Write("AnimClips/walk.ani", file);
    AnimClip* clip = Get<AnimClip>(Resource::kAnimClip, "walk");
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->GetChannelIDAt(0), 40u);
    // The key range spans the whole clip: both ends come from channel 50, at times 1 and 30, while
    // channel 40 has its one key at 2.
    EXPECT_EQ(clip->GetFirstKeyFrame(), 1u);
    EXPECT_EQ(clip->GetLastKeyFrame(), 30u);
    ASSERT_TRUE(clip->Save());
    const auto saved = FileTesting::ReadBytes(m_folder / "Resources/AnimClips/walk.ani");
    Bytes expected = Header(4).u32(2).u32(40).str("A");
    expected.s += OneTrackChannel(1, 1, VectorKey(2, 0, 0, 0)).s;
    expected.u32(50).str("B");
    expected.s += OneTrackChannel(3, 1, keys).s;
    // Comparing whole files also covers the header, chunk sizes and names, not just the order of
    // the IDs.
    EXPECT_EQ(std::string(saved.begin(), saved.end()), expected.s);
    clip->Release();
}

// In edition mode a clip's edition data is part of its save: a clip whose edition file cannot be written
// answers false (it answered true, the edition data lost).
TEST_F(AnimationTest, AClipWhoseEditionDataCannotBeWrittenIsNotSaved) {
    // The mode is given at Init, so the fixture's kernel has to go first, and the base path must
    // be set again for the new one. TearDown then shuts down this second kernel.
    Kernel::GetInstance()->Shutdown();
    Kernel::GetInstance()->Init(0);
    Kernel::GetInstance()->SetBasePath(m_folder.Path().c_str());
    Write("AnimClips/walk.ani", Header(4).u32(0));
    AnimClip* clip = Get<AnimClip>(Resource::kAnimClip, "walk");
    ASSERT_NE(clip, nullptr);
    ASSERT_NE(clip->GetEditionData(), nullptr);
    // The long entry makes the edition file bigger than the empty clip's file, so a limit of
    // clipBytes falls between the two.
    clip->GetEditionData()->AddEntry(String("a name long enough to make the edition file the longer"));
    const size_t clipBytes = FileTesting::ReadBytes(m_folder / "Resources/AnimClips/walk.ani").size();
    {
        // The clip's own file fits; its edition file, written next, does not.
        TestSupport::WriteFault fault(TestSupport::WriteFault::kFailHalfway, m_folder.Path(), clipBytes);
        // Without an active fault the save would succeed, and the check below would fail for the
        // wrong reason.
        ASSERT_TRUE(fault.Active());
        EXPECT_FALSE(clip->Save());
    }
    EXPECT_EQ(FileTesting::ReadBytes(m_folder / "Resources/AnimClips/walk.ani").size(), clipBytes);
    // The fault ended with its scope, so the same clip can now be saved: the failed attempt did
    // not spoil its edition data.
    EXPECT_TRUE(clip->Save());
    EXPECT_GT(FileTesting::ReadBytes(m_folder / "Resources/AnimClips/walk.edf").size(), clipBytes);
    clip->Release();
}

TEST_F(AnimationTest, BanksListTheirClipsByIndex) {
    Write("AnimClips/a.ani", Header(4).u32(0));
    Write("AnimClips/b.ani", Header(4).u32(0));
    // Version 1 lists names alone and a clip's index is its position. The clip that cannot be
    // loaded leaves a gap at 1, so "b" stays at 2 instead of moving up.
    Write("AnimBanks/old.anb", Header(1).u32(3).str("a").str("missing").str("b"));
    AnimBank* bank = Get<AnimBank>(Resource::kAnimBank, "old");
    ASSERT_NE(bank, nullptr);
    ASSERT_EQ(bank->GetClipCount(), 2u);  // the missing clip is left out
    EXPECT_STREQ(bank->GetClip(0)->GetName().GetBuffer(), "a");
    EXPECT_EQ(bank->GetClip(1), nullptr);
    EXPECT_STREQ(bank->GetClip(2)->GetName().GetBuffer(), "b");
    Array<ResourceRef, 0> refs;
    EXPECT_TRUE(bank->SearchReferencedResources(Resource::kAnyType, refs, false, false));
    EXPECT_EQ(refs.GetCount(), 2u);
    refs.RemoveAll(true);

    // Version 2 stores an index before the name, here 9 for "b".
    Write("AnimBanks/new.anb", Header(2).u32(1).u32(9).str("b"));
    AnimBank* indexed = Get<AnimBank>(Resource::kAnimBank, "new");
    ASSERT_NE(indexed, nullptr);
    // The same pointer, since the factory shares a clip that is already loaded; the first bank is
    // still held at this point to keep it so.
    EXPECT_EQ(indexed->GetClip(9), bank->GetClip(2));
    indexed->Release();
    bank->Release();
}

// Emptying a bank's clip table or a clip's channel table (as their loaders do first) gives its blocks back:
// the memory is what it was before anything was added.
TEST_F(AnimationTest, RemovingAllClipsOrChannelsFreesTheTableBlocks) {
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    auto* bank = static_cast<AnimBank*>(factory->CreateResource(Resource::kAnimBank));
    auto* clip = static_cast<AnimClip*>(factory->CreateResource(Resource::kAnimClip));
    ASSERT_NE(bank, nullptr);
    ASSERT_NE(clip, nullptr);

    // Measured after both resources exist, so that the difference shows just what their tables
    // take.
    const uint32_t before = Memory::GetAllocatedBytes();
    // One clip under three indices in unsorted order: each entry holds a reference, which with the
    // creator's own makes 4.
    for (uint32_t index : {7u, 2u, 40u}) bank->SetClip(index, clip);
    EXPECT_EQ(clip->GetRefCount(), 4u);
    // Cleared so that the flag checked below can come only from RemoveAllClips.
    bank->ClearFlags(Resource::kModified);
    bank->RemoveAllClips();
    EXPECT_EQ(bank->GetClipCount(), 0u);
    EXPECT_EQ(clip->GetRefCount(), 1u);
    EXPECT_TRUE(bank->IsModified());
    EXPECT_EQ(Memory::GetAllocatedBytes(), before) << "the clip table kept its blocks";

    // Each channel also carries a name, so getting back to the starting figure requires the names
    // to be freed along with the blocks.
    for (uint32_t id : {30u, 10u, 20u}) EXPECT_TRUE(clip->AddChannel(id, String("joint")));
    clip->RemoveAllChannels();
    EXPECT_EQ(clip->GetChannelCount(), 0u);
    EXPECT_EQ(Memory::GetAllocatedBytes(), before) << "the channel table kept its blocks";

    bank->Release();
    clip->Release();
}

TEST_F(AnimationTest, HostileFilesLoadNeutrally) {
    // Counts, sizes and kinds that contradict the bytes present. The first entry must stay first:
    // the log check at the end names it as "hostile0".
    std::vector<Bytes> clips = {
        Header(4).u32(0x40000000),                             // channel count beyond the file
        Header(4).u32(1).u32(1).str("x").chunk(Bytes().u32(0x10000000)),  // track count beyond its chunk
        Header(4).u32(1).u32(1).str("x").chunk(Bytes().u32(1).u32(1).chunk(Bytes().u8(1).u32(0xFFFFFF00))),
        Header(3).u32(1).u32(1).str("x").chunk(Bytes().u32(1).u32(1).chunk(Bytes().u8(9).u32(40))),
        Header(4).u32(2).u32(1).str("x").chunk(Bytes()).u32(1).str("y").chunk(Bytes()),  // a duplicate ID
    };
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        const auto noise = FileTesting::Pattern(160, seed);
        // The remainder runs from 0 to 4, so the noise follows a header of each clip version and
        // of version 0, which the other tests do not use.
        Bytes b = Header(static_cast<uint8_t>(seed % 5));
        b.s += std::string(noise.begin(), noise.end());
        clips.push_back(b);
    }
    const Bytes good = [] {
        Bytes b = Header(4).u32(1).u32(1).str("x");
        b.s += OneTrackChannel(1, 1, VectorKey(1, 1, 1, 1)).s;
        return b;
    }();
    // Prefixes of a valid clip, 5 bytes apart, end the file in its header, its counts, its name or
    // its keys.
    for (size_t cut = 1; cut < good.s.size(); cut += 5) clips.push_back(Bytes{good.s.substr(0, cut)});
    int n = 0;
    for (const Bytes& bytes : clips) {
        const std::string name = "hostile" + std::to_string(n++);
        Write("AnimClips/" + name + ".ani", bytes);
        Write("AnimBanks/" + name + ".anb", bytes);
        // Null and a loaded resource are both accepted; the point is that loading returns. The
        // same bytes are tried as a bank too, and whatever is returned is released.
        if (Resource* clip = Get<Resource>(Resource::kAnimClip, name.c_str())) clip->Release();
        if (Resource* bank = Get<Resource>(Resource::kAnimBank, name.c_str())) bank->Release();
    }
    // 1073741824 is 0x40000000 from the first entry, and 268435456 below is 0x10000000 from the
    // second.
    EXPECT_GE(m_log.Count('E', 3, "Anim clip 'hostile0' : bad channel count (1073741824)"), 1u);
    EXPECT_GE(m_log.Count('E', 3, "Animation channel track count 268435456 exceeds its chunk"), 1u);
}

}  // namespace
