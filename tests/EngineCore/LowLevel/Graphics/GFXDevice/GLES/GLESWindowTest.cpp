#include <GLES/gl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESWindowContext.h"
#include "support/GLESTestContext.h"
#include "support/XvfbServer.h"

namespace {

// SDL loads the X and GL libraries itself and unloads them on exit, which hides the origin of what they
// keep for the process from the leak checker; keeping them loaded lets the suppressions name them.
void KeepWindowLibrariesLoaded() {
    for (const char* library : {"libGL.so.1", "libGLX.so.0", "libEGL.so.1", "libX11.so.6", "libXext.so.6",
                                "libXcursor.so.1", "libXi.so.6", "libXrandr.so.2", "libXfixes.so.3",
                                "libXss.so.1", "libXxf86vm.so.1", "libXinerama.so.1", "libxkbcommon.so.0"}) {
        dlopen(library, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    }
}

TEST(GLESWindow, OpensAnSDLWindowUnderXvfbAndTheDeviceClearsIt) {
    TestSupport::PinSoftwareRenderer();
    KeepWindowLibrariesLoaded();
    TestSupport::XvfbServer server;
    ASSERT_TRUE(server.Start()) << "Xvfb did not start";
    EngineCore::GLESWindowContext window;
    ASSERT_TRUE(window.Create("GLES window test", 320, 480));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(glGetString(GL_VERSION))).rfind("OpenGL ES-CM 1.1", 0), 0u);
    EngineCore::GFXDevice device;
    EngineCore::Kernel::GetInstance()->SetGraphicDevice(&device);
    ASSERT_EQ(device.Init(0, 0, 320, 480, 0, 1, 0, 0, 0, 0, 0), 1);
    device.SetClearColor(0x336699FFu);
    device.BeginFrame(true);
    device.EndFrame();
    uint8_t rgba[4] = {0, 0, 0, 0};
    ASSERT_TRUE(window.ReadPixels(160, 240, 1, 1, rgba));
    EXPECT_EQ(rgba[0], 0x33);
    EXPECT_EQ(rgba[1], 0x66);
    EXPECT_EQ(rgba[2], 0x99);
    window.Present();
    device.Shutdown();
    EngineCore::Kernel::GetInstance()->SetGraphicDevice(nullptr);
    window.Destroy();
    EXPECT_FALSE(window.IsCreated());
}

}  // namespace
