#include "EngineCore/HighLevel/Rendering/Renderer.h"

namespace EngineCore {

namespace {
Renderer::DrawObserver g_drawObserver = nullptr;
void* g_drawObserverUserData = nullptr;
}  // namespace

void Renderer::SetDrawObserver(DrawObserver observer, void* userData) {
    g_drawObserver = observer;
    g_drawObserverUserData = userData;
}

void Renderer::Draw(Scene* scene, bool) {
    ++m_drawCount;
    if (g_drawObserver) g_drawObserver(scene, false, g_drawObserverUserData);
    m_hudManager.ClearQueue();
}

void Renderer::DrawFullScreenMovie(MOVMovie*) {
    ++m_drawCount;
    if (g_drawObserver) g_drawObserver(nullptr, true, g_drawObserverUserData);
}

}  // namespace EngineCore
