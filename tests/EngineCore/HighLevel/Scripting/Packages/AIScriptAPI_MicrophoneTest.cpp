// The microphone package: capture settings of the kernel's sound device (played through OpenAL Soft's
// wave driver; there is no microphone headless), the spectrum levels appended to a script table, and the
// current player's diffusion list.

#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "support/ScriptPackageFixture.h"
#include "support/SoundTesting.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace EngineCore;

namespace {

// Drives the microphone script functions and compares their answers with the state of the kernel's
// sound device and of the current player. The fixture selects wave output, runs the base set-up
// and then keeps the device pointer the tests read from. Script calls write capture settings into
// that device, and the getters on both sides must agree. The capture tests call Init on the device
// first, and force capture support on or off so that they don't depend on real hardware.
class MicrophonePackage : public TestSupport::ScriptPackageFixture {
protected:
    void SetUp() override {
        SoundTesting::UseWaveOutput();
        TestSupport::ScriptPackageFixture::SetUp();
        device = Kernel::GetInstance()->GetSoundDevice();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests use the
        // pointer without a null check.
        ASSERT_NE(device, nullptr);
    }

    SNDDevice* device = nullptr;
};

// A rate becomes the highest supported one that is not above it: 16000 lies between 11025 and
// 22050 and gives 11025. Anything under 8000, negatives included, ends at 5000.
TEST_F(MicrophonePackage, RatesSnapDownAndWidthsSnapToAPowerOfTwo) {
    ASSERT_TRUE(device->Init());
    const std::vector<std::pair<std::string, uint32_t>> rates = {
        {"48000", 44100}, {"44100", 44100}, {"22050", 22050}, {"16000", 11025}, {"8000", 8000}, {"7999", 5000},
        {"-5", 5000}};
    for (const auto& row : rates) {
        ASSERT_TRUE(Run("microphone.setRate(" + row.first + ")"));
        EXPECT_EQ(device->GetCaptureRate(), row.second) << row.first;
    }
    // Widths go to the nearest power of two and a tie goes down: 6 is as far from 4 as from 8 and
    // gives 4, while 7 gives 8. The top is 256, also for 5e9, which does not fit in 32 bits. 0 is
    // a special case that gives 2, not 1.
    const std::vector<std::pair<std::string, double>> widths = {
        {"0", 2}, {"1", 1}, {"3", 2}, {"6", 4}, {"7", 8}, {"64", 64}, {"100", 128}, {"300", 256}, {"1000", 256},
        {"5e9", 256}};
    for (const auto& row : widths) {
        ASSERT_TRUE(Run("microphone.setSpectrumWidth(" + row.first + ")"));
        EXPECT_EQ(Number("microphone.getSpectrumWidth()"), row.second) << row.first;
    }
    // A quality above the range is clamped to 1.
    ASSERT_TRUE(Run("microphone.setRecordingQuality(3)"));
    EXPECT_EQ(device->GetRecordingQuality(), 1.0f);
}

TEST_F(MicrophonePackage, SpectrumLevelsAreAppendedOnlyWhileTheAnalyserRuns) {
    ASSERT_TRUE(device->Init());
    AIVariable table;
    table.SetType(AIVariable::kTypeTable);
    // The script's t is a handle to this very table, so entries added by the script can be read
    // here through the C++ pointer.
    SetHandle("t", Handle::kAITable, table.GetTableValue());
    ASSERT_TRUE(Run("table.add(t, 'kept') microphone.setSpectrumWidth(4)"));
    EXPECT_EQ(Value("microphone.getSpectrumLevels(t)").Describe(), "false");
    EXPECT_EQ(table.GetTableValue()->GetCount(), 1u);

    // Capture support is forced on, since the analyser refuses to start without it.
    device->SetCaptureSupported(true);
    ASSERT_EQ(Value("microphone.enableSpectrumAnalyzer(true)").Describe(), "true");
    EXPECT_EQ(Value("microphone.getSpectrumLevels(t)").Describe(), "true");
    // The width of 4 set above gives four levels, which follow the one entry already there: 1 + 4
    // = 5.
    ASSERT_EQ(table.GetTableValue()->GetCount(), 5u);
    EXPECT_EQ((*table.GetTableValue())[0].GetType(), AIVariable::kTypeString);
    for (uint32_t i = 1; i < 5; ++i) {
        EXPECT_EQ((*table.GetTableValue())[i].GetType(), AIVariable::kTypeNumber);
        // Entry 0 is still 'kept', so level i - 1 sits at table index i.
        EXPECT_EQ((*table.GetTableValue())[i].GetNumberValue(), device->GetSpectrumLevel(i - 1));
    }
    EXPECT_EQ(Value("microphone.getSpectrumLevels(nil)").Describe(), "false");
    EXPECT_EQ(Value("microphone.enableSpectrumAnalyzer(false)").Describe(), "true");
    EXPECT_EQ(Value("microphone.getSpectrumLevels(t)").Describe(), "false");
    device->SetCaptureSupported(false);
    table.SetType(AIVariable::kTypeNil);
}

TEST_F(MicrophonePackage, WithoutCaptureEverythingAnswersFalse) {
    ASSERT_TRUE(device->Init());
    device->SetCaptureSupported(false);
    for (const char* call : {"microphone.enable(true)", "microphone.enableSpectrumAnalyzer(true)"})
        EXPECT_EQ(Value(call).Describe(), "false") << call;
    // A recording answers as the device does, and stopDiffusion ends it like stopRecording.
    const bool started = Value("microphone.startRecordingAsMusic('take')").boolean;
    // Whether the recording starts is left open; the script's answer only has to match the
    // device's state.
    EXPECT_EQ(started, device->IsRecording());
    ASSERT_TRUE(Run("microphone.stopDiffusion()"));
    EXPECT_FALSE(device->IsRecording());
    EXPECT_EQ(Number("microphone.getActivityLevel()"), 0);
}

// Adding a user twice succeeds both times but lists it once, so 7, 7, 9 makes a count of 2 with 9
// at index 1. Index 2 is past the end and gives nil.
TEST_F(MicrophonePackage, TheDiffusionListOfTheCurrentPlayer) {
    GamePlayer* player = game->GetCurrentPlayer();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(Value("microphone.addUserToDiffusionList(7)").Describe(), "true");
    EXPECT_EQ(Value("microphone.addUserToDiffusionList(7)").Describe(), "true");
    EXPECT_EQ(Value("microphone.addUserToDiffusionList(9)").Describe(), "true");
    EXPECT_EQ(Number("microphone.getDiffusionListUserCount()"), 2);
    EXPECT_EQ(Number("microphone.getDiffusionListUserIDAt(1)"), 9);
    EXPECT_EQ(Value("microphone.getDiffusionListUserIDAt(2)").Describe(), "nil");
    EXPECT_EQ(Value("microphone.isUserInDiffusionList(9)").Describe(), "true");
    ASSERT_TRUE(Run("microphone.removeUserFromDiffusionList(9)"));
    EXPECT_EQ(Value("microphone.isUserInDiffusionList(9)").Describe(), "false");
    // Only user 7 is left, seen from the player itself and not through the script.
    EXPECT_EQ(player->GetSoundDiffusionListUserCount(), 1u);
    ASSERT_TRUE(Run("microphone.emptyDiffusionList()"));
    EXPECT_EQ(Number("microphone.getDiffusionListUserCount()"), 0);
    EXPECT_TRUE(player->HasSoundDiffusionListBeenModified());
}

}  // namespace
