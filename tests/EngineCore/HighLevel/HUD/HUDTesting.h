#pragma once
// Shared pieces of the HUD tests: a running game whose current player has a user AI model that takes the
// input events, the player's HUD tree, a command-list builder and a reader of delivered AI calls.

#include "EngineCore/HighLevel/Game/GameTesting.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTimer.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Input/INPDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace HUDTesting {

using namespace EngineCore;
using namespace GameTesting;

/// Gives the kernel a main render target of width x height pixels (the kernel keeps it).
inline void SetMainTargetSize(uint32_t width, uint32_t height) {
    GFXRenderTarget* target = new GFXRenderTarget;
    ASSERT_TRUE(Memory::Alloc(target->Context, true, __FILE__, __LINE__, MemoryTag::None));
    target->Context->Width = width;
    target->Context->Height = height;
    Kernel::GetInstance()->SetMainRenderTarget(target);
    target->Release();
}

/// Builds commands: Op(opcode).Number(...).Handle(...).End().
class Commands {
public:
    explicit Commands(HUDAction* action) : m_action(action) {}
    Commands& Op(uint8_t opcode) {
        m_action->BeginCommand(opcode);
        return *this;
    }
    Commands& Number(float n) {
        HUDAction::CommandValue v;
        v.Number = n;
        m_action->PushCommandArgument(HUDAction::kValueNumber, v);
        return *this;
    }
    Commands& Boolean(bool b) {
        HUDAction::CommandValue v;
        v.Boolean = b;
        m_action->PushCommandArgument(HUDAction::kValueBoolean, v);
        return *this;
    }
    Commands& Text(const char* t) {
        HUDAction::CommandValue v;
        v.Text = t;
        m_action->PushCommandArgument(HUDAction::kValueString, v);
        return *this;
    }
    Commands& Handle(uint32_t token) {
        HUDAction::CommandValue v;
        v.Token = token;
        m_action->PushCommandArgument(HUDAction::kValueHandle, v);
        return *this;
    }
    Commands& Runtime(uint8_t index) {
        m_action->PushCommandRuntimeArgument(index);
        return *this;
    }
    Commands& End() {
        m_action->EndCommand();
        return *this;
    }

private:
    HUDAction* m_action;
};

inline std::vector<uint8_t> ListBytes(const HUDAction* action) {
    const CommandBuffer& list = action->GetCommandList();
    return std::vector<uint8_t>(list.GetData(), list.GetData() + list.GetDataSize());
}

/// A running game (player 0 current, its user AI holding the model "Pad" that takes the input events) and
/// the player's HUD tree. The kernel runs the game for the length of the test.
class HUDGameTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        pad = MakeModel("Pad", {"onMouseMove", "onMouseButtonDown", "onMouseButtonUp", "onMouseWheel",
                                "onTouchSequenceBegin", "onTouchSequenceChange", "onTouchSequenceEnd",
                                "onKeyboardKeyDown", "onKeyboardKeyUp", "onJoypadMove", "onJoypadIRMove", "onPing"});
        other = MakeModel("Other", {"onMouseButtonDown"});
        game = new Game;
        game->AddUserAIModel(pad);
        game->AddUserAIModel(other);
        ASSERT_TRUE(game->Restart());
        Kernel::GetInstance()->SetCurrentGame(game);
        player = game->GetCurrentPlayer();
        ASSERT_NE(player, nullptr);
        tree = player->GetHUDTree();
        ASSERT_NE(tree, nullptr);
        device = Kernel::GetInstance()->GetInputDevice();
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override {
        Kernel::GetInstance()->SetCurrentGame(nullptr);
        game->Stop();
        game->Release();
        pad->Release();
        other->Release();
        KernelTest::TearDown();
    }
    /// Delivers the queued messages and answers "Model handler arguments..." per call, then forgets them.
    std::vector<std::string> Delivered() {
        game->GetMessageManager()->UpdateDelays(0.0f);
        game->GetMessageManager()->DispatchMessages();
        return TakeCallLines(recorder);
    }
    /// Only the handler names of Delivered.
    std::vector<std::string> DeliveredNames() {
        std::vector<std::string> names;
        for (const std::string& line : Delivered()) names.push_back(line.substr(0, line.find(' ', line.find(' ') + 1)));
        return names;
    }
    /// One input frame: the device's step, then the tree's routing.
    void Frame() {
        device->Update();
        tree->UpdateFromInput();
    }

    CallRecorder recorder;
    AIModel* pad = nullptr;
    AIModel* other = nullptr;
    Game* game = nullptr;
    GamePlayer* player = nullptr;
    HUDTree* tree = nullptr;
    INPDevice* device = nullptr;
};

}  // namespace HUDTesting
