// The sensor package editing an object's sensor list (the block comes with the first entry and goes with
// the last; centres and sizes through spaces) and the animation package driving the eight blend layers of
// a controller whose bank holds two clips (layer numbers cut to 8 bits; layers 8 to 255 read and write
// nothing).

#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/HighLevel/Animation/AnimController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "support/AnimationTesting.h"
#include "support/FileTesting.h"
#include "support/LittleEndianBytes.h"
#include "support/ScriptPackageFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace EngineCore;

namespace {

// Gives each test one fresh object, bound to the script variable "o", so that a script call and a
// direct C++ look at the same object can be compared.
class ObjectBlockPackages : public TestSupport::ScriptPackageFixture {
protected:
    void SetUp() override {
        ScriptPackageFixture::SetUp();
        object = Kernel::GetInstance()->GetObjectFactory()->CreateObject(0, 1);
        SetHandle("o", Handle::kObject, object);
    }
    void TearDown() override {
        // Releases the object taken in SetUp while the base fixture is still up, in the reverse
        // order of SetUp.
        object->Release();
        ScriptPackageFixture::TearDown();
    }
    // The cast is unchecked, so call this only while the object has a sensor block. Fetch it again
    // after each edit instead of keeping the pointer, because removing the last sensor takes the
    // block away.
    const ObjectSensorAttributes* Sensors() const {
        return static_cast<const ObjectSensorAttributes*>(object->GetAttributes(Object::kTypeSensor));
    }

    Object* object = nullptr;
};

TEST_F(ObjectBlockPackages, SensorsComeAndGoWithTheirBlock) {
    EXPECT_EQ(Results("sensor.getCount(o)"), "0");
    EXPECT_EQ(Results("sensor.getIDAt(o, 0)"), "nil");
    EXPECT_EQ(Results("sensor.add(o, sensor.kShapeTypeSphere)"), "true");
    EXPECT_TRUE(object->IsKindOf(Object::kTypeSensor));
    // A new sphere starts at the origin with radius 1 and ID 0. Index 1 is one past the end:
    // vector getters then return three nils, not one, so the number of results stays the same for
    // the script.
    const struct {
        const char* call;
        const char* expected;
    } fresh[] = {
        {"sensor.getCount(o)", "1"},
        {"sensor.getSphereCenterAt(o, 0, 2)", "0,0,0"},
        {"sensor.getSphereRadiusAt(o, 0)", "1"},
        {"sensor.getIDAt(o, 0)", "0"},
        {"sensor.getShapeTypeAt(o, 0)", "1"},
        {"sensor.getSphereCenterAt(o, 1, 2)", "nil,nil,nil"},
        {"sensor.getBoxSizeAt(o, 1)", "nil,nil,nil"},
    };
    for (const auto& c : fresh) EXPECT_EQ(Results(c.call), c.expected) << c.call;
    EXPECT_TRUE(Sensors()->GetSensorAt(0).flags & ObjectSensorAttributes::kFlagActive);

    ASSERT_TRUE(Run("sensor.setIDAt(o, 0, 300)"));
    // The ID keeps only its low 8 bits: 300 - 256 = 44.
    EXPECT_EQ(Results("sensor.getIDAt(o, 0)"), "44");
    ASSERT_TRUE(Run("sensor.removeAt(o, 0)"));
    EXPECT_FALSE(object->IsKindOf(Object::kTypeSensor));
    EXPECT_EQ(Results("sensor.getCount(o)"), "0");
    EXPECT_EQ(Results("sensor.getIDAt(o, 0)"), "nil");
}

TEST_F(ObjectBlockPackages, BoxesMoveAndResizeAboutTheirCentre) {
    ASSERT_EQ(Results("sensor.add(o, sensor.kShapeTypeBox)"), "true");
    EXPECT_EQ(Results("sensor.getBoxSizeAt(o, 0)"), "0,0,0");
    ASSERT_TRUE(Run("sensor.setBoxCenterAt(o, 0, 1, 1, 1, 2) sensor.setBoxSizeAt(o, 0, 2, 4, 6)"));
    // For a box, a is the minimum corner and b the maximum. Centre (1, 1, 1) with half sizes (1,
    // 2, 3) gives (0, -1, -2) and (2, 3, 4).
    EXPECT_EQ(Sensors()->GetSensorAt(0).a, Vector3(0, -1, -2));
    EXPECT_EQ(Sensors()->GetSensorAt(0).b, Vector3(2, 3, 4));
    EXPECT_EQ(Results("sensor.getBoxSizeAt(o, 0)"), "2,4,6");
    ASSERT_TRUE(Run("sensor.setBoxCenterAt(o, 0, 5, 0, 0, object.kLocalSpace)"));
    // Moving the centre keeps the size: (5, 0, 0) minus and plus (1, 2, 3).
    EXPECT_EQ(Sensors()->GetSensorAt(0).a, Vector3(4, -2, -3));
    EXPECT_EQ(Sensors()->GetSensorAt(0).b, Vector3(6, 2, 3));
    ASSERT_TRUE(Run("sensor.setSphereRadiusAt(o, 0, 9)"));  // a box keeps its corners
    EXPECT_EQ(Sensors()->GetSensorAt(0).b, Vector3(6, 2, 3));
    ASSERT_TRUE(Run("sensor.setBoxSizeAt(o, 0, -2, -2, -2)"));  // minimum above maximum, size still positive
    EXPECT_EQ(Results("sensor.getBoxSizeAt(o, 0)"), "2,2,2");

    // Through the global space of an object moved by (10, 0, 0).
    object->GetTransform().SetTranslation(Vector3(10, 0, 0), kGlobalSpace);
    // Brings the global matrix up to date with the new translation before the calls below convert
    // between spaces.
    object->GetTransform().ComputeGlobalMatrix();
    // The bare 1 is the sphere type, the value getShapeTypeAt reports for a sphere in the test
    // above.
    ASSERT_EQ(Results("sensor.add(o, 1)"), "true");
    ASSERT_TRUE(Run("sensor.setSphereCenterAt(o, 1, 12, 1, 0, object.kGlobalSpace)"));
    // Sensors are stored in the object's local space, so global x 12 becomes 12 - 10 = 2, and
    // reading it back adds the 10 again.
    EXPECT_EQ(Sensors()->GetSensorAt(1).a, Vector3(2, 1, 0));
    EXPECT_EQ(Results("sensor.getSphereCenterAt(o, 1, object.kGlobalSpace)"), "12,1,0");
    // The box is still centred on local x 5 after its negative resize, and 5 + 10 = 15. The object
    // is given no parent here, so parent space gives the same answer as global space would.
    EXPECT_EQ(Results("sensor.getBoxCenterAt(o, 0, object.kParentSpace)"), "15,0,0");
    // Both sensors are switched off, then only sensor 1 is switched on again. Index 5 does not
    // exist, and the call must pass without a script error.
    ASSERT_TRUE(Run("sensor.setAllActive(o, false) sensor.setActiveAt(o, 1, true) sensor.setActiveAt(o, 5, false)"));
    EXPECT_FALSE(Sensors()->GetSensorAt(0).flags & ObjectSensorAttributes::kFlagActive);
    EXPECT_TRUE(Sensors()->GetSensorAt(1).flags & ObjectSensorAttributes::kFlagActive);
    ASSERT_TRUE(Run("sensor.removeAt(o, 7)"));  // a bad index removes nothing
    EXPECT_EQ(Results("sensor.getCount(o)"), "2");
    ASSERT_TRUE(Run("sensor.removeAll(o, true)"));
    EXPECT_FALSE(object->IsKindOf(Object::kTypeSensor));
}

using TestSupport::Bytes;

// Adds an animation controller with a bank loaded from a temporary folder, plus a second object,
// "plain", that gets no controller and so shows the neutral answers.
class AnimationPackage : public ObjectBlockPackages {
protected:
    void SetUp() override {
        ObjectBlockPackages::SetUp();
        // The base path and the files must be in place before GetResource below, which loads the
        // bank by name from this folder.
        Kernel::GetInstance()->SetBasePath(folder.Path().c_str());
        Write("AnimClips/near.ani", TestSupport::MoveClip(0));
        Write("AnimClips/far.ani", TestSupport::MoveClip(4));
        // Clips 0 and 4 of the bank.
        Write("AnimBanks/walk.anb", Bytes().str("RbX").u8(2).u32(2).u32(0).str("near").u32(4).str("far"));
        ASSERT_TRUE(object->CreateAnimController());
        bank = static_cast<AnimBank*>(
            Kernel::GetInstance()->GetResourceFactory()->GetResource(Resource::kAnimBank, ConstString("walk")));
        ASSERT_NE(bank, nullptr);
        object->GetAnimController()->SetBank(bank);
        plain = Kernel::GetInstance()->GetObjectFactory()->CreateObject(0, 2);
        SetHandle("plain", Handle::kObject, plain);
    }
    void TearDown() override {
        // Detaches the bank from the controller before the test drops its own reference. The base
        // TearDown comes last because it releases the object used here.
        object->GetAnimController()->SetBank(nullptr);
        if (bank) bank->Release();
        plain->Release();
        ObjectBlockPackages::TearDown();
    }
    void Write(const std::string& path, const Bytes& bytes) {
        FileTesting::WriteBytes(folder / ("Resources/" + path), std::vector<uint8_t>(bytes.s.begin(), bytes.s.end()));
    }
    // Reads the controller directly, past the script package, so pass a real layer number from 0
    // to 7.
    const AnimController::Layer& Layer(uint32_t i) { return object->GetAnimController()->GetLayer(i); }

    FileTesting::TempFolder folder;
    AnimBank* bank = nullptr;
    Object* plain = nullptr;
};

TEST_F(AnimationPackage, LayersAreNumberedByTheirLowEightBits) {
    ASSERT_TRUE(Run("animation.setPlaybackSpeed(o, 257, 12) animation.setPlaybackLevel(o, -1, 1.5)"
                    "animation.setPlaybackMode(o, 2, 260)"));
    // 257 - 256 = 1, so the speed lands on layer 1. The mode value is cut in the same way: 260 -
    // 256 = 4.
    EXPECT_EQ(Layer(1).speed, 12.0f);
    EXPECT_EQ(Layer(0).level, 1.0f);
    EXPECT_EQ(Layer(2).mode, 4u);
    const struct {
        const char* call;
        const char* expected;
    } cases[] = {
        {"animation.getPlaybackSpeed(o, 1)", "12"},
        {"animation.getPlaybackSpeed(o, 513)", "12"},
        {"animation.getPlaybackLevel(o, 0)", "1"},
        {"animation.getPlaybackMode(o, 2)", "4"},
        {"animation.getPlaybackMode(o, 2) == animation.kPlaybackModeLoopMirrored", "true"},
        // Layers 8 to 255 exist nowhere: neutral answers.
        {"animation.getPlaybackSpeed(o, 8)", "0"},
        {"animation.getPlaybackCursor(o, 255)", "0"},
        {"animation.getPlaybackIgnoreNotAnimatedChannels(o, 9)", "false"},
        {"animation.getPlaybackIgnoreNotAnimatedChannels(o, 0)", "true"},
        {"animation.getPlaybackSpeed(plain, 0)", "0"},
        {"animation.getClipKeyFrameRangeMax(o, 4)", "30"},
        {"animation.getClipKeyFrameRangeMax(o, 260)", "30"},  // the clip index keeps 8 bits too
        {"animation.getClipKeyFrameRangeMin(o, 3)", "0"},
        {"animation.getClipKeyFrameRangeMax(plain, 4)", "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(Results(c.call), c.expected) << c.call;

    // Cursor writes and copies to or from a layer beyond the eighth change nothing.
    ASSERT_TRUE(Run("animation.setPlaybackCursor(o, 3, 99) animation.setPlaybackCursor(o, 200, 5)"
                    "animation.matchPlaybackCursor(o, 4, 3) animation.matchPlaybackCursor(o, 5, 100)"
                    "animation.matchPlaybackCursor(o, 100, 3)"));
    EXPECT_EQ(Layer(3).cursor, 99.0f);
    // The target layer comes first and the source second: layer 4 takes the cursor of layer 3.
    EXPECT_EQ(Layer(4).cursor, 99.0f);
    // Source layer 100 does not exist, so layer 5 keeps the cursor it had.
    EXPECT_EQ(Layer(5).cursor, 1.0f);
}

TEST_F(AnimationPackage, ThePlaybackLevelIsClampedToZeroToOneAndNaNGivesZero) {
    // 0/0 and its negation cover NaN with either sign. Comparisons with NaN are false, so a plain
    // pair of range checks could let it through.
    const struct {
        const char* level;
        float stored;
    } cases[] = {
        {"0.25", 0.25f}, {"1.5", 1.0f}, {"-0.5", 0.0f}, {"0/0", 0.0f}, {"-(0/0)", 0.0f}, {"1/0", 1.0f}, {"-1/0", 0.0f},
    };
    for (const auto& c : cases) {
        // Writing 0.5 first makes an ignored second write visible, since no case expects 0.5.
        ASSERT_TRUE(Run((std::string("animation.setPlaybackLevel(o, 1, 0.5) animation.setPlaybackLevel(o, 1, ") +
                         c.level + ")").c_str()));
        EXPECT_EQ(Layer(1).level, c.stored) << c.level;
        // This handles just the stored values 0, 1 and 0.25; a case with another value needs its
        // own text here.
        EXPECT_EQ(Results("animation.getPlaybackLevel(o, 1)"), c.stored == 0.0f ? "0" : c.stored == 1.0f ? "1" : "0.25")
            << c.level;
    }
}

TEST_F(AnimationPackage, ClipsRangesAndTheObjectChannel) {
    ASSERT_TRUE(Run("animation.changeClip(o, 0, 4) animation.setPlaybackKeyFrameBegin(o, 0, 10)"));
    EXPECT_EQ(Layer(0).clipIndex, 4u);
    EXPECT_EQ(Layer(0).firstKeyFrame, 10u);
    EXPECT_EQ(Layer(0).cursor, 10.0f);  // moved up onto the new first key frame
    ASSERT_TRUE(Run("animation.setPlaybackCursor(o, 0, 25) animation.setPlaybackKeyFrameEnd(o, 0, 20)"));
    // Lowering the end to 20 pulls the cursor down from 25.
    EXPECT_EQ(Layer(0).cursor, 20.0f);
    ASSERT_TRUE(Run("animation.setPlaybackCursor(o, 0, 500)"));  // outside the range, unclamped
    EXPECT_EQ(Results("animation.getPlaybackCursor(o, 0)"), "500");
    ASSERT_TRUE(Run("animation.changeClip(o, 0, 4)"));  // the same clip changes nothing
    // The out-of-range 500 serves as a marker: setting up the clip again would have disturbed it.
    EXPECT_EQ(Layer(0).cursor, 500.0f);
    ASSERT_TRUE(Run("animation.changeClip(o, 0, 9)"));  // not in the bank: range and cursor kept
    EXPECT_EQ(Layer(0).clipIndex, 9u);
    // The index 9 is stored even though the bank has only clips 0 and 4, while the end set above
    // stays at 20.
    EXPECT_EQ(Layer(0).lastKeyFrame, 20u);
    ASSERT_TRUE(Run("animation.setPlaybackIgnoreNotAnimatedChannels(o, 1, false) animation.setSkeletonScale(o, 2, 3)"));
    EXPECT_EQ(Results("animation.getPlaybackIgnoreNotAnimatedChannels(o, 1)"), "false");
    EXPECT_EQ(Layer(2).skeletonScale, 3.0f);
    ASSERT_TRUE(Run("animation.setObjectChannel(o, 'Body')"));
    // The channel is identified by the CRC32 of its name; 4 is the length of "Body".
    EXPECT_EQ(object->GetAnimController()->GetObjectChannelID(), CRC32::Compute(4, "Body"));
    ASSERT_TRUE(Run("animation.setObjectChannel(o, nil)"));
    EXPECT_EQ(object->GetAnimController()->GetObjectChannelID(), CRC32::Compute(0, ""));
    // The buffer of an empty name may be null, and EXPECT_STREQ treats null and "" as different,
    // so null is turned into "" first.
    EXPECT_STREQ(object->GetAnimController()->GetObjectChannelName().GetBuffer() ? object->GetAnimController()->GetObjectChannelName().GetBuffer() : "", "");
}

}  // namespace
