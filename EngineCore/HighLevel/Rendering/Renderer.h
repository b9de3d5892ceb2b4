#pragma once
// The main renderer, created by the kernel on first use once the graphics device is initialised. This
// form keeps what the kernel calls each frame (draw a scene or a full-screen movie, queue a HUD tree)
// and the shadow switches that the options set; the render passes arrive with the renderer subsystem.

#include <cstdint>

namespace EngineCore {

class HUDTree;
class MOVMovie;
class Scene;

/// The dynamic-shadow settings of the renderer.
class RendererShadowManager {
public:
    /// Largest shadow map side, in texels.
    static constexpr uint32_t kMaxShadowMapSize = 1024;

    void SetEnabled(bool enabled) { m_enabled = enabled; }
    bool IsEnabled() const { return m_enabled; }
    void SetSoftShadowsEnabled(bool enabled) { m_softShadows = enabled; }
    bool AreSoftShadowsEnabled() const { return m_softShadows; }
    /// Stores the size, clamped to at most kMaxShadowMapSize.
    void SetShadowMapSize(uint32_t size) { m_shadowMapSize = size > kMaxShadowMapSize ? kMaxShadowMapSize : size; }
    uint32_t GetShadowMapSize() const { return m_shadowMapSize; }

private:
    bool m_enabled = false;
    bool m_softShadows = false;
    uint32_t m_shadowMapSize = kMaxShadowMapSize;
};

/// The HUD trees queued for this frame's HUD passes.
class RendererHUDManager {
public:
    void AddHUDTree(HUDTree* tree) {
        if (tree) ++m_queuedTrees;
    }
    /// Trees queued since the last draw.
    uint32_t GetQueuedTreeCount() const { return m_queuedTrees; }
    void ClearQueue() { m_queuedTrees = 0; }

private:
    uint32_t m_queuedTrees = 0;
};

class Renderer {
public:
    /// Told of every draw: the scene (null for none or for a movie), whether it was a full-screen movie.
    using DrawObserver = void (*)(Scene* scene, bool movie, void* userData);

    Renderer() = default;
    ~Renderer() = default;
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    /// Draws one frame of the scene (or of nothing) into the bound render target.
    void Draw(Scene* scene, bool beginFrame);
    /// Draws the movie's current frame over the whole target.
    void DrawFullScreenMovie(MOVMovie* movie);

    RendererHUDManager& GetHUDManager() { return m_hudManager; }
    RendererShadowManager& GetShadowManager() { return m_shadowManager; }
    uint32_t GetDrawCount() const { return m_drawCount; }

    /// Installs the process-wide draw observer (tests record the frames drawn); null removes it.
    static void SetDrawObserver(DrawObserver observer, void* userData);

private:
    RendererHUDManager m_hudManager;
    RendererShadowManager m_shadowManager;
    uint32_t m_drawCount = 0;
};

}  // namespace EngineCore
