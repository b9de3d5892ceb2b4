/*
 * Drives a location device through a hand-moved provider and checks what a script would be told at
 * each stage; a short last test covers a web view device that has no views. The provider is
 * installed through a static call, so it is shared by whatever device exists, and the fixture
 * takes it out again after each test. Control runs from Init through EnableUpdates to the
 * provider's start and stop, while coordinates come back when GetLastLocation polls the provider
 * and are then read from the device's fields.
 */
#include "EngineCore/LowLevel/System/LocationDevice.h"

#include "EngineCore/LowLevel/System/LocationProvider.h"
#include "EngineCore/LowLevel/System/WebViewDevice.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <gtest/gtest.h>

using EngineCore::LocationDevice;

namespace {

// A location service that the test moves by hand.
class FakeProvider : public EngineCore::LocationProvider {
public:
    void StartUpdates() override { ++starts; running = true; }
    void StopUpdates() override { ++stops; running = false; }
    bool GetLocation(double& latitude, double& longitude, double& altitude) override {
        // Without a fix the outputs are not written, so a caller has to go by the answer and not
        // by the values.
        if (!hasFix) return false;
        latitude = 48.8566;
        longitude = 2.3522;
        altitude = 35.5;
        return true;
    }
    bool hasFix = false;
    bool running = false;
    int starts = 0, stops = 0;
};

// The script side's answer to system.getLastKnownLocation: the fields while enabled, else zeros.
void ScriptLocation(const LocationDevice& device, float& latitude, float& longitude, float& altitude) {
    // The device keeps its last coordinates after a stop, so the zeros come from this check of
    // IsEnabled, not from the fields.
    latitude = device.IsEnabled() ? device.GetLatitude() : 0.0f;
    longitude = device.IsEnabled() ? device.GetLongitude() : 0.0f;
    altitude = device.IsEnabled() ? device.GetAltitude() : 0.0f;
}

class LocationDeviceTest : public ::testing::Test {
protected:
    // The provider member is destroyed after this body has run, so the static pointer is cleared
    // while it still points to a live object.
    ~LocationDeviceTest() override { LocationDevice::InstallProvider(nullptr); }
    FakeProvider provider;
};

}  // namespace

TEST_F(LocationDeviceTest, WithoutALocationServiceUpdatesAreUnsupported) {
    LocationDevice device;
    device.Init();
    EXPECT_FALSE(device.IsSupported());
    EXPECT_FALSE(device.EnableUpdates(true));
    EXPECT_FALSE(device.IsEnabled());
    device.GetLastLocation();
    EXPECT_EQ(device.GetLatitude(), 0.0f);
    EXPECT_EQ(device.GetLongitude(), 0.0f);
    EXPECT_EQ(device.GetAltitude(), 0.0f);
    device.Shutdown();
}

TEST_F(LocationDeviceTest, UpdatesStartStopAndTheScriptSeesZerosWhileDisabledOrBeforeAFix) {
    LocationDevice::InstallProvider(&provider);
    LocationDevice device;
    device.Init();
    EXPECT_TRUE(device.IsSupported());
    EXPECT_FALSE(device.IsEnabled());

    float latitude, longitude, altitude;
    ASSERT_TRUE(device.EnableUpdates(true));
    EXPECT_TRUE(device.IsEnabled());
    EXPECT_TRUE(provider.running);
    device.GetLastLocation();  // no fix yet: the fields stay
    ScriptLocation(device, latitude, longitude, altitude);
    EXPECT_EQ(latitude, 0.0f);
    EXPECT_EQ(altitude, 0.0f);

    provider.hasFix = true;
    device.GetLastLocation();
    ScriptLocation(device, latitude, longitude, altitude);
    EXPECT_FLOAT_EQ(latitude, 48.8566f);
    EXPECT_FLOAT_EQ(longitude, 2.3522f);
    EXPECT_FLOAT_EQ(altitude, 35.5f);

    // Stopping answers true and leaves enabled false: the script sees zeros from then on.
    EXPECT_TRUE(device.EnableUpdates(false));
    EXPECT_FALSE(device.IsEnabled());
    EXPECT_FALSE(provider.running);
    ScriptLocation(device, latitude, longitude, altitude);
    EXPECT_EQ(latitude, 0.0f);
    // The field itself still holds the last fix; the zero above came from ScriptLocation.
    EXPECT_FLOAT_EQ(device.GetLatitude(), 48.8566f);

    // Updates run again here so that Shutdown has something to stop.
    device.EnableUpdates(true);
    device.Shutdown();
    EXPECT_FALSE(provider.running);
    EXPECT_FALSE(device.IsSupported());
    EXPECT_FALSE(device.IsEnabled());
    // The provider is still installed, so this refusal comes from the shutdown alone.
    EXPECT_FALSE(device.EnableUpdates(true));
    const int stops = provider.stops;
    device.Shutdown();  // the destructor's second shutdown stops nothing more
    EXPECT_EQ(provider.stops, stops);
}

TEST(WebViewDeviceTest, EveryOperationAnswersThatThereIsNoView) {
    EngineCore::WebViewDevice device;
    device.Init();
    const uint16_t id = device.CreateWebView();
    // Zero is the answer for no view, and the calls below must accept it as an id.
    EXPECT_EQ(id, 0u);
    EXPECT_FALSE(device.LoadURL(id, EngineCore::String("http://127.0.0.1/")));
    EXPECT_EQ(device.GetWebViewTexture(id), nullptr);
    device.DestroyWebView(id);
    device.Shutdown();
    device.Destroy();
}
