#include "ShellTesting.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstring>
#include <string>

#include "ClientCore/Engine/ClientEngine.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "Shell/ClientEntryPoints.h"
#include "Shell/ShellHost.h"
#include "tools/DemoBuilder/DemoBuilder.h"

namespace ShellTesting {

bool CreateDemoClient(const FileTesting::TempFolder& folder) {
    std::string error;
    if (!DemoTools::BuildDemoPack(std::string(PLAYER_SOURCE_DIR) + "/demo", folder / "Demo.kvk", error)) {
        ADD_FAILURE() << error;
        return false;
    }
    if (!Client_Create((folder / "data").c_str())) {
        ADD_FAILURE() << "the client was not created";
        return false;
    }
    Client_SetStartupPacks(("file://" + (folder / "Demo.kvk")).c_str(), nullptr, nullptr);
    return true;
}

EngineCore::GamePlayer* RunToTheDemoPlayer() {
    Client_Frame();
    Client_Frame();
    ClientCore::ClientEngine* engine = Shell::GetClientEngine();
    EngineCore::GamePlayer* player = engine && engine->GetGame() ? engine->GetGame()->GetPlayer(0) : nullptr;
    if (!player) ADD_FAILURE() << "the demo did not start";
    return player;
}

bool CloseWindowNamed(const char* title) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    bool sent = false;
    Window root = DefaultRootWindow(display), parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !sent; ++i) {
            char* name = nullptr;
            if (!XFetchName(display, children[i], &name) || !name) continue;
            if (std::strcmp(name, title) == 0) {
                XEvent event;
                std::memset(&event, 0, sizeof event);
                event.xclient.type = ClientMessage;
                event.xclient.window = children[i];
                event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
                event.xclient.format = 32;
                event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
                event.xclient.data.l[1] = CurrentTime;
                sent = XSendEvent(display, children[i], False, NoEventMask, &event) != 0;
            }
            XFree(name);
        }
        if (children) XFree(children);
    }
    XFlush(display);
    XCloseDisplay(display);
    return sent;
}

}  // namespace ShellTesting
