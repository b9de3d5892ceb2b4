#include "ShellTesting.h"

#include <gtest/gtest.h>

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

}  // namespace ShellTesting
