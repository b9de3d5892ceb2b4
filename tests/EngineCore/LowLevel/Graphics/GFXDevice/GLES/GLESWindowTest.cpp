#include <GLES/gl.h>
#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESWindowContext.h"
#include "support/EnvironmentVariable.h"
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
    window.Present(0);
    device.Shutdown();
    EngineCore::Kernel::GetInstance()->SetGraphicDevice(nullptr);
    window.Destroy();
    EXPECT_FALSE(window.IsCreated());
}

// SDL starts its text input with its video on a desktop, and while it is on every key and every pump of the
// window's events goes to the input method's bus (IBus) on the calling thread: a window opens with it off,
// for its owner to turn on while it takes text (the player's virtual keyboard). Before, it was on.
TEST(GLESWindow, AWindowOpensWithSDLsTextInputOff) {
    TestSupport::PinSoftwareRenderer();
    KeepWindowLibrariesLoaded();
    TestSupport::XvfbServer server;
    // The window is opened twice: without -noreset, Xvfb starts afresh when the first one closes (its last
    // client), and on a busy machine the second opening can come while it does.
    ASSERT_TRUE(server.Start({"-noreset"})) << "Xvfb did not start";
    EngineCore::GLESWindowContext window;
    ASSERT_TRUE(window.Create("GLES window test", 320, 480));
    EXPECT_FALSE(SDL_IsTextInputActive());
    SDL_StartTextInput();
    EXPECT_TRUE(SDL_IsTextInputActive());
    window.Destroy();
    // A window opened again starts with it off again.
    ASSERT_TRUE(window.Create("GLES window test", 320, 480));
    EXPECT_FALSE(SDL_IsTextInputActive());
    window.Destroy();
}

// A display is named by DISPLAY or WAYLAND_DISPLAY; an empty value names none.
TEST(GLESWindow, TheEnvironmentNamesADisplayThroughEitherVariable) {
    struct Case {
        const char* x11;  // null: unset
        const char* wayland;
        bool display;
    } cases[] = {
        {nullptr, nullptr, false}, {"", "", false},        {":0", nullptr, true},
        {nullptr, "wayland-0", true}, {"", "wayland-0", true}, {":1", "", true},
    };
    for (const Case& c : cases) {
        TestSupport::EnvironmentVariable display("DISPLAY", c.x11);
        TestSupport::EnvironmentVariable wayland("WAYLAND_DISPLAY", c.wayland);
        EXPECT_EQ(EngineCore::GLESWindowContext::HasDisplay(), c.display)
            << (c.x11 ? c.x11 : "unset") << " / " << (c.wayland ? c.wayland : "unset");
    }
}

// Only a video driver that shows a window on a display counts: SDL's drivers that show nothing, and a
// display that does not answer (where SDL would settle on such a driver), make no window, and say why.
TEST(GLESWindow, ADriverThatShowsNothingOrADisplayThatDoesNotAnswerMakesNoWindow) {
    TestSupport::PinSoftwareRenderer();
    KeepWindowLibrariesLoaded();
    const std::string nowhere = TestSupport::DisplayWithNoServer();
    struct Case {
        const char* driver;  // SDL_VIDEODRIVER, or null for SDL's own choice
        std::string failure;
    } cases[] = {
        {"offscreen", "SDL's video driver 'offscreen' shows no window"},
        {"dummy", "SDL's video driver 'dummy' shows no window"},
        {nullptr, "the display " + nowhere + " does not answer"},
    };
    TestSupport::EnvironmentVariable display("DISPLAY", nowhere.c_str());
    TestSupport::EnvironmentVariable wayland("WAYLAND_DISPLAY", nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver ? c.driver : "SDL's choice");
        TestSupport::EnvironmentVariable driver("SDL_VIDEODRIVER", c.driver);
        EngineCore::GLESWindowContext window;
        EXPECT_FALSE(window.Create("GLES window test", 320, 480));
        EXPECT_FALSE(window.IsCreated());
        EXPECT_EQ(std::string(window.GetFailure()), c.failure);
    }
}

// SDL says only that its driver is not available ("x11 not available"): the failure names the display that
// the environment names and that does not answer, X11's or Wayland's.
TEST(GLESWindow, ADisplayThatDoesNotAnswerIsNamed) {
    TestSupport::PinSoftwareRenderer();
    KeepWindowLibrariesLoaded();
    const std::string x11 = TestSupport::DisplayWithNoServer();
    // The Wayland library looks for its socket in XDG_RUNTIME_DIR: one where none is.
    const std::string runtime = std::filesystem::temp_directory_path() / ("gles_window_" + std::to_string(getpid()));
    std::filesystem::create_directories(runtime);
    TestSupport::EnvironmentVariable runtimeVariable("XDG_RUNTIME_DIR", runtime.c_str());
    TestSupport::EnvironmentVariable driver("SDL_VIDEODRIVER", nullptr);
    struct Case {
        const char* x11;  // null: unset
        const char* wayland;
        std::string failure;
    } cases[] = {
        {x11.c_str(), nullptr, "the display " + x11 + " does not answer"},
        {nullptr, "wayland-none", "the Wayland display wayland-none does not answer"},
        {x11.c_str(), "wayland-none", "neither the display " + x11 + " nor the Wayland display wayland-none answers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        TestSupport::EnvironmentVariable display("DISPLAY", c.x11);
        TestSupport::EnvironmentVariable wayland("WAYLAND_DISPLAY", c.wayland);
        EngineCore::GLESWindowContext window;
        EXPECT_FALSE(window.Create("GLES window test", 320, 480));
        EXPECT_EQ(std::string(window.GetFailure()), c.failure);
    }
    std::filesystem::remove_all(runtime);
}

// Lowers this process's descriptor limit (ulimit -n) for one scope, so that exactly `free` more descriptors
// can be opened; descriptors above the limit that are already open stay so.
class FreeDescriptors {
public:
    explicit FreeDescriptors(int free) {
        getrlimit(RLIMIT_NOFILE, &m_old);
        rlim_t limit = 0;
        while (free > 0) {
            if (fcntl(static_cast<int>(limit), F_GETFD) < 0) --free;
            ++limit;
        }
        const struct rlimit lowered = {limit, m_old.rlim_max};
        m_set = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~FreeDescriptors() { setrlimit(RLIMIT_NOFILE, &m_old); }
    FreeDescriptors(const FreeDescriptors&) = delete;
    FreeDescriptors& operator=(const FreeDescriptors&) = delete;
    bool IsSet() const { return m_set; }

private:
    struct rlimit m_old = {};
    bool m_set = false;
};

// A display that answers, and too few descriptors for SDL's start: the display cannot be reached for that
// reason, never "does not answer". SDL lets go of its connections when its start fails, so as many
// descriptors are free afterwards as before: the reason is counted before it starts. With a few more, SDL
// starts and the window, its context or its framebuffer cannot be made: that names the descriptors too.
// With one descriptor the display cannot be reached; how far SDL and Mesa get with two to four depends on
// what they open, so each limit may end either way, or with a window.
TEST(GLESWindow, RunningOutOfDescriptorsIsNamedWhateverIsFreeOnceSDLHasFailed) {
    TestSupport::PinSoftwareRenderer();
    KeepWindowLibrariesLoaded();
    TestSupport::XvfbServer server;
    ASSERT_TRUE(server.Start()) << "Xvfb did not start";
    TestSupport::EnvironmentVariable wayland("WAYLAND_DISPLAY", nullptr);
    TestSupport::EnvironmentVariable driver("SDL_VIDEODRIVER", nullptr);
    const std::string unreachable = "the display " + server.Display() + " cannot be reached: Too many open files";
    for (int free = 1; free <= 4; ++free) {
        SCOPED_TRACE(std::to_string(free) + " descriptors free");
        std::string failure;
        {
            FreeDescriptors limit(free);
            ASSERT_TRUE(limit.IsSet());
            EngineCore::GLESWindowContext window;
            if (window.Create("GLES window test", 320, 480)) window.Destroy();
            failure = window.GetFailure();
        }
        if (free == 1) {
            EXPECT_EQ(failure, unreachable);
        }
        if (failure.empty()) continue;
        EXPECT_EQ(failure.find("does not answer"), std::string::npos) << failure;
        EXPECT_NE(failure.find(": Too many open files"), std::string::npos) << failure;
    }
}

// The picture of a 320 x 480 frame in windows of several shapes, and window points taken back to the frame's
// points (pixels from the top left) through the picture's scale and turn.
TEST(GLESFramePresenter, ThePictureKeepsItsAspectAndWindowPointsMapBackThroughTheTurn) {
    using Presenter = EngineCore::GLESFramePresenter;
    struct RectCase {
        int16_t rotation;
        int32_t width, height;
        Presenter::Rect expected;
    } rects[] = {
        {-90, 480, 320, {0, 0, 480, 320}},    {-90, 960, 640, {0, 0, 960, 640}},
        {-90, 800, 320, {160, 0, 480, 320}},  {-90, 480, 600, {0, 140, 480, 320}},
        {-90, 481, 320, {0, 0, 480, 320}},    {90, 240, 160, {0, 0, 240, 160}},
        {0, 320, 480, {0, 0, 320, 480}},      {0, 480, 320, {133, 0, 213, 320}},
        {180, 640, 1000, {0, 20, 640, 960}},
    };
    for (const RectCase& c : rects) {
        const Presenter::Rect r = Presenter::PictureRect(320, 480, c.rotation, c.width, c.height);
        EXPECT_EQ(r.x, c.expected.x) << c.rotation << " " << c.width << "x" << c.height;
        EXPECT_EQ(r.y, c.expected.y) << c.rotation << " " << c.width << "x" << c.height;
        EXPECT_EQ(r.width, c.expected.width) << c.rotation << " " << c.width << "x" << c.height;
        EXPECT_EQ(r.height, c.expected.height) << c.rotation << " " << c.width << "x" << c.height;
    }
    struct PointCase {
        int16_t rotation;
        int32_t width, height;
        float x, y;
        bool inside;
        float frameX, frameY;
    } points[] = {
        // Turned by -90: the window's top left is the frame's bottom left, its top right the frame's top left.
        {-90, 480, 320, 0, 0, true, 0, 480},
        {-90, 480, 320, 480, 0, true, 0, 0},
        {-90, 480, 320, 240, 160, true, 160, 240},
        {-90, 480, 320, 120, 240, true, 240, 360},
        {-90, 960, 640, 240, 480, true, 240, 360},
        // Bars left and right of the picture: held to its edge.
        {-90, 800, 320, 100, 160, false, 160, 480},
        {-90, 800, 320, 400, 160, true, 160, 240},
        {90, 480, 320, 0, 0, true, 320, 0},
        {180, 320, 480, 80, 120, true, 240, 360},
        {0, 320, 480, 80, 120, true, 80, 120},
    };
    for (const PointCase& c : points) {
        float fx = -1, fy = -1;
        EXPECT_EQ(Presenter::WindowToFrame(320, 480, c.rotation, c.width, c.height, c.x, c.y, fx, fy), c.inside)
            << c.rotation << " " << c.x << "," << c.y;
        EXPECT_NEAR(fx, c.frameX, 1e-3) << c.rotation << " " << c.x << "," << c.y;
        EXPECT_NEAR(fy, c.frameY, 1e-3) << c.rotation << " " << c.x << "," << c.y;
    }
}

// A window for a frame turned by -90 degrees opens landscape and shows the frame upright: the frame's
// bottom left (the game's top left) at the window's top left; resized, the same picture scaled, with black
// bars where the shape differs.
TEST(GLESWindow, ALandscapeWindowShowsTheTurnedFrameUprightAndScaled) {
    TestSupport::PinSoftwareRenderer();
    KeepWindowLibrariesLoaded();
    TestSupport::XvfbServer server;
    ASSERT_TRUE(server.Start()) << "Xvfb did not start";
    EngineCore::GLESWindowContext window;
    ASSERT_TRUE(window.Create("GLES window test", 320, 480, -90));
    int32_t width = 0, height = 0;
    window.GetWindowSize(width, height);
    EXPECT_EQ(width, 480);
    EXPECT_EQ(height, 320);
    EXPECT_EQ(window.GetWidth(), 320);
    EXPECT_EQ(window.GetHeight(), 480);
    // The frame: grey and half transparent, with a red quarter at its bottom left and a green strip along
    // its right edge (the game's bottom).
    auto fill = [](GLint x, GLint y, GLsizei w, GLsizei h, float r, float g, float b, float a = 1.0f) {
        glScissor(x, y, w, h);
        glClearColor(r, g, b, a);
        glClear(GL_COLOR_BUFFER_BIT);
    };
    glEnable(GL_SCISSOR_TEST);
    fill(0, 0, 320, 480, 0.5f, 0.5f, 0.5f, 0.5f);
    fill(0, 0, 160, 240, 1, 0, 0);
    fill(300, 0, 20, 480, 0, 1, 0);
    glDisable(GL_SCISSOR_TEST);
    uint8_t frame[4] = {0, 0, 0, 0};
    ASSERT_TRUE(window.ReadPixels(10, 10, 1, 1, frame)) << "the frame is bound for the game";
    EXPECT_EQ(frame[0], 255);

    // What the window shows at a point from its top left, as red, green and blue.
    auto shown = [&](int32_t x, int32_t y) {
        int32_t w = 0, h = 0;
        window.GetDrawableSize(w, h);
        window.Compose(-90);
        uint8_t rgba[4] = {0, 0, 0, 0};
        EXPECT_TRUE(window.ReadPixels(x, h - 1 - y, 1, 1, rgba));
        window.MakeCurrent();
        return std::vector<int>{rgba[0], rgba[1], rgba[2]};
    };
    const std::vector<int> red = {255, 0, 0}, green = {0, 255, 0}, grey = {128, 128, 128}, black = {0, 0, 0};
    struct Probe {
        int32_t x, y;
        std::vector<int> colour;
    };
    auto check = [&](int32_t scale, int32_t offsetX, int32_t offsetY, const char* what) {
        SCOPED_TRACE(what);
        for (const Probe& p : {Probe{5, 5, red}, Probe{235, 155, red}, Probe{245, 5, grey}, Probe{5, 165, grey},
                               Probe{240, 315, green}, Probe{475, 300, green}, Probe{475, 5, grey}})
            EXPECT_EQ(shown(offsetX + p.x * scale, offsetY + p.y * scale), p.colour) << p.x << "," << p.y;
    };
    check(1, 0, 0, "at its own size");
    window.Present(-90);

    auto resize = [&](int32_t w, int32_t h) {
        SDL_SetWindowSize(SDL_GL_GetCurrentWindow(), w, h);
        // The X server answers the resize with an event; the size is what the window reports then.
        for (int i = 0; i < 200; ++i) {
            SDL_PumpEvents();
            int32_t dw = 0, dh = 0;
            window.GetDrawableSize(dw, dh);
            if (dw == w && dh == h) return true;
            SDL_Delay(10);
        }
        return false;
    };
    ASSERT_TRUE(resize(960, 640));
    check(2, 0, 0, "twice as large");
    ASSERT_TRUE(resize(800, 320));
    check(1, 160, 0, "with bars left and right");
    EXPECT_EQ(shown(80, 160), black);
    EXPECT_EQ(shown(720, 160), black);
    // The window has no alpha a compositor could take for translucency, whatever the frame holds.
    window.Compose(-90);
    uint8_t rgba[4] = {0, 0, 0, 0};
    ASSERT_TRUE(window.ReadPixels(400, 160, 1, 1, rgba));
    EXPECT_EQ(rgba[3], 255);
    window.MakeCurrent();
    window.Destroy();
    EXPECT_FALSE(window.IsCreated());
}

}  // namespace
