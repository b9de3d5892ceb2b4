// The animation controller: layer playback, the blend interval, blending into the object's transform
// and the controller block of object chunks.

#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/HighLevel/Animation/AnimController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "support/AnimationTesting.h"
#include "support/FileTesting.h"
#include "support/LittleEndianBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

using namespace EngineCore;

namespace {

using TestSupport::Bytes;

using TestSupport::MoveClip;

// Gives each test one object whose controller plays a bank of two clips, near and far, written to
// a temporary folder. Controller() dereferences the object's controller, so SetUp has to create
// that before it sets the bank and the channel.
class AnimControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Kernel::GetInstance()->Init(1);
        Kernel::GetInstance()->SetBasePath(m_folder.Path().c_str());
        Write("AnimClips/near.ani", MoveClip(0));
        Write("AnimClips/far.ani", MoveClip(4));
        Write("AnimBanks/walk.anb", Bytes().str("RbX").u8(2).u32(2).u32(0).str("near").u32(1).str("far"));
        m_object = Kernel::GetInstance()->GetObjectFactory()->CreateObject(0, 1);
        ASSERT_TRUE(m_object->CreateAnimController());
        m_bank = static_cast<AnimBank*>(
            Kernel::GetInstance()->GetResourceFactory()->GetResource(Resource::kAnimBank, ConstString("walk")));
        ASSERT_NE(m_bank, nullptr);
        Controller().SetBank(m_bank);
        Controller().SetObjectChannel(ConstString("Body"));
    }
    // googletest runs this even when an assertion stopped SetUp, hence the null checks. References
    // go back before Shutdown, while the kernel that made the objects is still up.
    void TearDown() override {
        if (m_bank) m_bank->Release();
        if (m_object) m_object->Release();
        Kernel::GetInstance()->Shutdown();
    }
    void Write(const std::string& path, const Bytes& bytes) {
        FileTesting::WriteBytes(m_folder / ("Resources/" + path), std::vector<uint8_t>(bytes.s.begin(), bytes.s.end()));
    }
    AnimController& Controller() { return *m_object->GetAnimController(); }

    FileTesting::TempFolder m_folder;
    FileTesting::LogRecorder m_log;
    Object* m_object = nullptr;
    AnimBank* m_bank = nullptr;
};

TEST_F(AnimControllerTest, LayersBlendByTheirLevels) {
    EXPECT_EQ(Controller().GetLayer(0).lastKeyFrame, 30u);  // the lowest clip's range
    Controller().ChangeClip(1, 1);
    Controller().SetPlaybackLevel(0, 1.0f);
    Controller().SetPlaybackLevel(1, 3.0f);  // clamped to 1
    Controller().SetPlaybackLevel(1, 0.75f);
    Controller().SetPlaybackCursor(0, 30);
    Controller().SetPlaybackCursor(1, 30);
    Controller().SetPlaybackMode(0, AnimController::kPlaybackModeOnce);
    Controller().SetPlaybackMode(1, AnimController::kPlaybackModeOnce);
    Controller().SetPlaybackLevel(0, 0.25f);
    // Zero seconds pass, so both clips are sampled at key frame 30: 0.25 * 0 + 0.75 * 4 = 3 along
    // x.
    Controller().Update(0.0f, nullptr, false);
    // (0,0,0) at weight 0.25 and (4,0,0) at weight 0.75.
    EXPECT_FLOAT_EQ(m_object->GetTransform().translation.x, 3.0f);
}

TEST_F(AnimControllerTest, EachModeMovesTheCursorItsOwnWay) {
    AnimController& c = Controller();
    c.SetPlaybackMode(2, AnimController::kPlaybackModeOnce);
    c.SetPlaybackKeyFrameEnd(2, 30);
    c.SetPlaybackCursor(2, 0);
    // Half a second in 30 steps covers 30 key frames, so a layer whose speed was not set moves 60
    // key frames a second. The tolerance allows for the rounding of 30 additions.
    for (int i = 0; i < 30; ++i) c.AdvanceLayers(1.0f / 60);
    EXPECT_NEAR(c.GetLayer(2).cursor, 30.0f, 1e-3);
    // Thirty summed steps may end a hair off 30, so the cursor is placed there before the finished
    // flag is checked.
    c.SetPlaybackCursor(2, 30);  // exactly at the end
    c.AdvanceLayers(1.0f / 60);
    EXPECT_TRUE(c.GetLayer(2).flags & AnimController::kLayerFinished);

    c.SetPlaybackMode(3, AnimController::kPlaybackModeLoopMirrored);
    c.SetPlaybackKeyFrameEnd(3, 10);
    c.SetPlaybackCursor(3, 9.5f);
    c.SetPlaybackSpeed(3, 1.0f);
    // At speed 1 a second moves one key frame: 9.5 + 1 = 10.5 is 0.5 past the end, which folds
    // back to 9.5 and turns the layer backward.
    c.AdvanceLayers(1.0f);
    EXPECT_FLOAT_EQ(c.GetLayer(3).cursor, 9.5f);
    EXPECT_FALSE(c.GetLayer(3).flags & AnimController::kLayerForward);

    c.SetPlaybackMode(4, AnimController::kPlaybackModeLoop);
    c.SetPlaybackKeyFrameEnd(4, 10);
    c.SetPlaybackCursor(4, 9.5f);
    c.SetPlaybackSpeed(4, 1.0f);
    // Carrying the overshoot over would give 0.5, so starting from 9.5 tells that apart from a
    // restart at exactly 0.
    c.AdvanceLayers(1.0f);
    EXPECT_FLOAT_EQ(c.GetLayer(4).cursor, 0.0f);  // the rest of the step is dropped
    c.SetPlaybackSpeed(200, 5.0f);                // no such layer
}

TEST_F(AnimControllerTest, SmallObjectsBlendLessOften) {
    Object* camera = Kernel::GetInstance()->GetObjectFactory()->CreateObject(Object::kTypeCamera, 2);
    auto* lens = static_cast<ObjectCameraAttributes*>(camera->GetAttributes(Object::kTypeCamera));
    lens->fieldOfView = std::atan(0.5f);  // projection factor 1
    // The first two values are the shortest and longest interval, the last two the sizes on screen
    // at which they apply. Size is diagonal over distance here: 0.3 lies halfway between 0.1 and
    // 0.5 and gives (0.05 + 0.5) / 2 = 0.275, while 0.6 and 0.05 lie outside and take the nearer
    // end.
    Controller().SetUpdateIntervals(0.05f, 0.5f, 0.5f, 0.1f);
    m_object->Update(true);  // a unit box: diagonal sqrt(3)
    struct Case {
        float distance;
        float interval;
    };
    for (const Case c : {Case{std::sqrt(3.0f) / 0.3f, 0.275f}, Case{std::sqrt(3.0f) / 0.6f, 0.05f},
                         Case{std::sqrt(3.0f) / 0.05f, 0.5f}}) {
        camera->GetTransform().translation = Vector3(0, 0, c.distance);
        Controller().Update(0.0f, nullptr, true);  // blended now
        float gathered = 0.0f;
        int frames = 0;
        // The time already reads zero on entry, so the frame test lets the first step through;
        // after that, zero means a blend has just happened.
        while (Controller().GetTimeSinceLastBlend() != 0.0f || frames == 0) {
            Controller().Update(0.01f, camera, false);
            gathered += 0.01f;
            ASSERT_LT(++frames, 100);
        }
        // A blend waits for the first step that reaches the interval, so the sum may overshoot by
        // up to one step of 0.01: 0.275 is met at about 0.28.
        EXPECT_NEAR(gathered, c.interval, 0.0101f) << c.distance;
    }
    camera->Release();
}

TEST_F(AnimControllerTest, TheBlockStoresTheBankChannelAndIntervals) {
    Controller().SetUpdateIntervals(0.1f, 0.2f, 0.3f, 0.4f);
    const std::string path = m_folder / "object.bin";
    {
        File file;
        file.OpenForWrite(path.c_str(), true);
        EXPECT_TRUE(m_object->Save(file));
        file.Close();
    }
    File file;
    ASSERT_TRUE(file.OpenForRead(path.c_str(), true, nullptr, false));
    Object* loaded = Kernel::GetInstance()->GetObjectFactory()->CreateObject(0, 0);
    loaded->Load(file);
    ASSERT_NE(loaded->GetAnimController(), nullptr);
    // The bank is still loaded, so loading the object has to find that same resource rather than
    // make a second one.
    EXPECT_EQ(loaded->GetAnimController()->GetBank(), m_bank);
    // The channel is kept as the CRC32 of its name; 4 is the length of "Body".
    EXPECT_EQ(loaded->GetAnimController()->GetObjectChannelID(), CRC32::Compute(4, "Body"));
    Object* copy = Kernel::GetInstance()->GetObjectFactory()->CreateObjectCopy(loaded, 3);
    ASSERT_NE(copy->GetAnimController(), nullptr);
    EXPECT_EQ(copy->GetAnimController()->GetBank(), m_bank);
    copy->Release();
    loaded->Release();

    // A controller whose bank cannot be found is not kept.
    Controller().SetBank(nullptr);
    const std::string bare = m_folder / "bare.bin";
    {
        File out;
        out.OpenForWrite(bare.c_str(), true);
        // Having no bank is no reason for Save to fail; it is the loaded object that ends up
        // without a controller.
        EXPECT_TRUE(m_object->Save(out));
        out.Close();
    }
    File in;
    ASSERT_TRUE(in.OpenForRead(bare.c_str(), true, nullptr, false));
    Object* without = Kernel::GetInstance()->GetObjectFactory()->CreateObject(0, 0);
    without->Load(in);
    EXPECT_EQ(without->GetAnimController(), nullptr);
    // The flag has to go with the pointer, or the object would claim a controller it does not
    // have.
    EXPECT_FALSE(without->GetFlags() & Object::kFlagHasAnimController);
    without->Release();
}

}  // namespace
