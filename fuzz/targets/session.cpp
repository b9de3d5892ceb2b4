// Session frames from a game server: the byte stream's 'S' frames applied to a client's network state and
// game manager (servers, sessions, users joining and leaving scenes), as the client's main loop does.
#include "FuzzHarness.h"

#include "ClientCore/Game/GameManager.h"
#include "ClientCore/Messaging/MessageParser.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/LowLevel/Core/Buffer.h"

using namespace EngineCore;
using namespace ClientCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::StartKernel();
    GameManager game;
    NetworkManager network;
    network.Init(nullptr, &game);
    game.SetNetworkManager(&network);
    game.SetLocalUserID(7);
    NetworkManager::NetworkInfos* infos = network.GetNetworkInfo();
    infos->currentServerId = 100;
    infos->gameServers.AddEmpty(100);
    CommandBuffer frames;
    if (size) frames.AddData(static_cast<uint32_t>(size), data);
    // A first pass with a frame's budget, as the client's frame runs it, then one for all that is left.
    MessageParser::KVBIN_ProcessSessionFrames(&frames, &network, static_cast<uint32_t>(size / 3));
    // What is left is kept for the next pass: a second pass must not read past it either.
    MessageParser::KVBIN_ProcessSessionFrames(&frames, &network);
    game.SetNetworkManager(nullptr);
    return 0;
}
