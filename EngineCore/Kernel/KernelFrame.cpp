// The kernel's frame: the engine clock and services, then every running game's frame step and render.

#include "EngineCore/Kernel/Kernel.h"

#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Timer.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/System/LocationDevice.h"

namespace EngineCore {

Renderer* Kernel::GetMainRenderer() {
    if (m_mainRenderer) return m_mainRenderer;
    if (!m_graphicDevice || !m_graphicDevice->IsInitialized()) return nullptr;
    // A failed allocation leaves it null; the next call tries again.
    Memory::Alloc(m_mainRenderer, true, __FILE__, __LINE__, MemoryTag::None);
    return m_mainRenderer;
}

void Kernel::SetMainRenderTarget(GFXRenderTarget* target) {
    ReplaceReference(m_mainRenderTarget, target);
}

bool Kernel::RunOneFrame() {
    if (!m_initialized) return false;
    if (m_timer) m_timer->Update();
    if (m_fileManager) m_fileManager->Update();
    if (m_locationDevice) m_locationDevice->GetLastLocation();
    if (!m_gameFactory) return true;

    bool ok = true;
    // The count is read again before each game: a frame step may load or release games.
    for (uint32_t i = 0; i < m_gameFactory->GetGamesCount(); ++i) {
        Game* game = m_gameFactory->GetGameAt(i);
        if (!game || !game->IsRunning() || game->IsPaused()) continue;
        if (!game->RunOneFrame()) ok = false;
        SetCurrentGame(game);
        Render(true);
        SetCurrentGame(nullptr);
    }
    return ok;
}

void Kernel::Render(bool presentFirst) {
    GFXRenderTarget* previousTarget = nullptr;
    bool targetBound = false;
    try {
        if (!m_initialized) return;
        m_renderFailed = false;
        if (!m_mainRenderTarget) {
            Log::Error(2, "Kernel::Render ( ) failed : main render target not set");
            return;
        }
        Renderer* renderer = GetMainRenderer();
        if (!renderer) {
            Log::Error(2, "Kernel::Render ( ) failed : main renderer not set");
            return;
        }
        if (!m_graphicDevice || !m_graphicDevice->IsInitialized()) return;
        if (m_resourceFactory) m_resourceFactory->UpdatePendingResources();

        m_graphicDevice->GetRenderTarget(previousTarget);
        // The device holds its own reference on what it binds; keep the previous target alive until it is
        // bound again.
        if (previousTarget) previousTarget->AddRef();
        targetBound = true;
        m_graphicDevice->SetRenderTarget(m_mainRenderTarget);
        if (presentFirst) m_graphicDevice->SwapBuffers(0);

        Game* game = m_currentGame;
        if (!game) {
            renderer->Draw(m_renderScene, true);
            if (!presentFirst) m_graphicDevice->SwapBuffers(0);
        } else {
            if (presentFirst) game->UpdateFrameTime();
            GamePlayer* player = game->GetCurrentPlayer();
            if (!game->GetOverlayMovieName().IsEmpty()) {
                // Only the overlay movie is drawn; an external movie is shown by the client.
                if (MOVMovie* movie = game->GetOverlayMovie()) renderer->DrawFullScreenMovie(movie);
            } else if (player) {
                player->ApplyActiveCamera();
                renderer->GetHUDManager().AddHUDTree(player->GetHUDTree());
                renderer->Draw(game->GetCurrentPlayerScene(), true);
            } else {
                renderer->Draw(nullptr, true);
            }
            if (!presentFirst) {
                m_graphicDevice->SwapBuffers(0);
                game->UpdateFrameTime();
            }
        }
    } catch (...) {
        Log::Error(1, "Unhandled exception during render... please update your drivers.");
        // The state that options 11 and 2 with the value 0 give; the stored options stay as they are.
        if (m_graphicDevice) m_graphicDevice->UseVertexPrograms = m_graphicDevice->UseFragmentPrograms = 0;
        if (m_mainRenderer) m_mainRenderer->GetShadowManager().Enable(false);
        m_renderFailed = true;
    }
    if (targetBound) {
        m_graphicDevice->SetRenderTarget(previousTarget);
        if (previousTarget) previousTarget->Release();
    }
}

}  // namespace EngineCore
