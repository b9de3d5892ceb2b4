// The game file: settings, AI models, scenes and resources it lists (which are not served).
#include "FuzzHarness.h"

#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/Kernel/Kernel.h"

using namespace EngineCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::StartKernel();
    Fuzz::Serve serve(data, size, ".gam");
    if (Game* game = Kernel::GetInstance()->GetGameFactory()->LoadGame(Fuzz::FreshName("Game"))) game->Release();
    return 0;
}
