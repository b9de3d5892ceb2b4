#include "EngineCore/LowLevel/Video/DVProcessor.h"

#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Video/VIDDevice.h"
#include "FakeCaptureSource.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

using EngineCore::DVProcessor;
using EngineCore::DVProcessorThread;
using EngineCore::String;
using EngineCore::VIDDevice;

namespace {

using Zone = DVProcessorThread::Zone;

// Writes the picture's size and first byte into the zone's results, and counts its calls.
std::atomic<int> g_evaluations{0};
void Evaluate(const uint8_t* rgb, uint16_t width, uint16_t height, Zone& zone) {
    g_evaluations.fetch_add(1);
    zone.resultFlag = 1;
    zone.results[0] = width;
    zone.results[1] = height;
    zone.results[12] = rgb[0] + zone.parameters[0];
}

Zone MakeZone(uint8_t first) {
    Zone zone;
    std::memset(&zone, 0, sizeof(zone));
    zone.parameters[0] = first;
    zone.parameters[18] = 0xEE;
    return zone;
}

// The workers sleep on the fake clock, so their passes come as fast as the machine runs them; a worker with
// nothing to evaluate sleeps until it is woken, and the tests wake it (SetPaused) to see more passes. The
// clock is made first and goes last, after the threads have stopped.
class DVProcessorTest : public ::testing::Test {
protected:
    DVProcessorTest() {
        g_evaluations = 0;
        VIDDevice::InstallCaptureSource(&camera);
        DVProcessorThread::SetZoneEvaluator(Evaluate);
    }
    ~DVProcessorTest() override {
        processor.reset();
        device.reset();
        VIDDevice::InstallCaptureSource(nullptr);
        DVProcessorThread::SetZoneEvaluator(nullptr);
    }

    void Start() {
        device.reset(new VIDDevice);
        processor.reset(new DVProcessor);
        ASSERT_TRUE(device->Init());
        ASSERT_TRUE(processor->Init(device.get()));
    }
    // Waits until the worker has begun `count` more passes; a pass that begins after a change sees it.
    void WaitPasses(uint32_t count) {
        const uint32_t target = processor->GetThread().GetPassCount() + count;
        WaitFor([&] { return processor->GetThread().GetPassCount() >= target; });
    }
    // Sets the pause (which wakes a sleeping worker) and waits for the pass that follows.
    void SetPausedAndWaitPass(bool paused) {
        const uint32_t target = processor->GetThread().GetPassCount() + 1;
        processor->SetPaused(paused);
        WaitFor([&] { return processor->GetThread().GetPassCount() >= target; });
    }
    void WaitFor(const std::function<bool()>& condition) {
        for (int i = 0; i < 20000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(condition());
    }

    TestSupport::FakeClock clock;
    FakeCaptureSource camera;
    std::unique_ptr<VIDDevice> device;
    std::unique_ptr<DVProcessor> processor;
};

}  // namespace

TEST_F(DVProcessorTest, WithoutZonesThePictureIsNeverAskedFor) {
    Start();
    ASSERT_TRUE(device->OpenCapture());
    // Without zones the worker sleeps after each pass; each wake gives one more.
    for (int i = 0; i < 5; ++i) SetPausedAndWaitPass(false);
    EXPECT_EQ(camera.sizeQueries.load(), 0);
    EXPECT_EQ(camera.pictureQueries.load(), 0);
}

TEST_F(DVProcessorTest, ZoneResultsReachTheSharedZoneAndItsParametersStay) {
    Start();
    Zone left, right;
    EXPECT_FALSE(processor->GetZone(String("left"), left));
    ASSERT_TRUE(processor->AddZone(String("left"), MakeZone(10)));
    ASSERT_TRUE(processor->AddZone(String("right"), MakeZone(20)));
    EXPECT_FALSE(processor->AddZone(String("left"), MakeZone(30)));
    // Without an open capture there is no picture and no evaluation.
    WaitPasses(3);
    EXPECT_EQ(g_evaluations.load(), 0);
    ASSERT_TRUE(device->OpenCapture());
    WaitFor([&] { return g_evaluations.load() >= 2; });
    WaitPasses(2);  // the results of that evaluation have been written back
    ASSERT_TRUE(processor->GetZone(String("left"), left));
    ASSERT_TRUE(processor->GetZone(String("right"), right));
    EXPECT_EQ(left.resultFlag, 1u);
    EXPECT_EQ(left.results[0], 4u);
    EXPECT_EQ(left.results[1], 2u);
    EXPECT_EQ(left.results[12], 1u + 10u);
    EXPECT_EQ(right.results[12], 1u + 20u);
    EXPECT_EQ(left.parameters[0], 10u);
    EXPECT_EQ(left.parameters[18], 0xEEu);
}

TEST_F(DVProcessorTest, ClearedZonesStayClearedWhileTheWorkersCopyGoesOn) {
    Start();
    ASSERT_TRUE(device->OpenCapture());
    ASSERT_TRUE(processor->AddZone(String("zone"), MakeZone(0)));
    WaitFor([&] { return g_evaluations.load() >= 1; });
    EXPECT_TRUE(processor->ClearZones());
    EXPECT_EQ(processor->GetZoneCount(), 0u);
    const int evaluations = g_evaluations.load();
    WaitFor([&] { return g_evaluations.load() >= evaluations + 2; });
    EXPECT_EQ(processor->GetZoneCount(), 0u);
}

TEST_F(DVProcessorTest, PausingStopsEvaluationsFromTheNextPassAndResumingRestartsThem) {
    Start();
    ASSERT_TRUE(device->OpenCapture());
    ASSERT_TRUE(processor->AddZone(String("zone"), MakeZone(0)));
    WaitFor([&] { return g_evaluations.load() >= 1; });
    // The pass begun after the pause sees it: the pass before, which may have evaluated, is over.
    SetPausedAndWaitPass(true);
    EXPECT_TRUE(processor->IsPaused());
    const int paused = camera.pictureQueries.load();
    // A paused worker sleeps after each pass; each wake gives one more.
    for (int i = 0; i < 5; ++i) SetPausedAndWaitPass(true);
    EXPECT_EQ(camera.pictureQueries.load(), paused);
    processor->SetPaused(false);
    WaitFor([&] { return camera.pictureQueries.load() > paused; });
}

TEST_F(DVProcessorTest, ShutdownStopsTheWorkerAndLeavesTheZonesAlone) {
    Start();
    ASSERT_TRUE(processor->AddZone(String("zone"), MakeZone(0)));
    EXPECT_TRUE(processor->Shutdown());
    EXPECT_FALSE(processor->IsInitialized());
    WaitFor([&] { return !processor->GetThread().IsRunning(); });
    // Not initialised: nothing is added or cleared any more.
    EXPECT_FALSE(processor->AddZone(String("other"), MakeZone(0)));
    EXPECT_TRUE(processor->ClearZones());
    EXPECT_EQ(processor->GetZoneCount(), 1u);
    EXPECT_TRUE(processor->Shutdown());
}
