// Saved player environments (".kvs"): the zlib-packed variable XML read into a player's environment; an
// environment that loads is saved and loaded again.
#include "FuzzHarness.h"

#include "ClientCore/Game/GameManager.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/Kernel/Kernel.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace EngineCore;
using ClientCore::GameManager;
using ClientCore::NetworkManager;

namespace {

struct Client {
    GameManager manager;
    NetworkManager network;
    Game* game = nullptr;
    GamePlayer* player = nullptr;

    Client() {
        game = new Game;
        game->SetName(String("Fuzz"));
        manager.SetNetworkManager(&network);
        network.Init(Kernel::GetInstance(), &manager);
        manager.AttachGame(game, String("http://host/app.kvk"));
        player = game->GetCurrentPlayer();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::StartKernel();
    // One client for the whole process, let go before the kernel stops.
    static Client* client = [] {
        auto* made = new Client;
        std::atexit([] {
            client->manager.AttachGame(nullptr, String(""));
            client->game->Release();
            delete client;
        });
        return made;
    }();
    if (!client->player) return 0;
    const std::string folder = client->manager.GetSaveFolder().GetBuffer();
    std::filesystem::create_directories(folder);
    {
        std::ofstream out(folder + "/Fuzz.kvs", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // The target runs the reader and the writer; what they answer is no finding.
    if (client->manager.LoadEnvironment(client->player, String("Fuzz")) &&
        client->manager.SaveEnvironment(client->player, String("Again")))
        (void)client->manager.LoadEnvironment(client->player, String("Again"));
    return 0;
}
