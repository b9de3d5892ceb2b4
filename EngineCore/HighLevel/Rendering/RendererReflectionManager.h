#pragma once
// The renderer's reflections and refractions: before each frame's main pass, every reflector that the
// active camera sees (the scene's ocean first) gets the scene drawn once more into its reflection render
// map, seen by a camera mirrored in its plane, and once more into its refraction render map, seen by the
// active camera clipped at the plane. Without rendering into textures both passes draw into the lower-left
// corner of the frame at the map's size and copy it into the map's texture before the main frame covers
// it. The renderer owns one; it owns the camera object of these passes. Main thread only.

#include <cstdint>

#include "EngineCore/LowLevel/Core/Array.h"

namespace EngineCore {

class Object;
class Renderer;
struct Vector3;

class RendererReflectionManager {
public:
    /// Makes the pass camera.
    RendererReflectionManager();
    /// Releases the pass camera.
    ~RendererReflectionManager();
    RendererReflectionManager(const RendererReflectionManager&) = delete;
    RendererReflectionManager& operator=(const RendererReflectionManager&) = delete;

    void SetRenderer(Renderer* renderer) { m_renderer = renderer; }
    /// The frame's reflection and refraction passes.
    void Render();

    const Array<Object*, 0>& GetReflectors() const { return m_reflectors; }
    Object* GetCamera() const { return m_camera; }
    /// The viewport scales and aspect-ratio scale of the last pass (for the copy fall-back, the map's share
    /// of the view).
    float GetLastViewportScale(uint32_t axis) const { return axis < 2 ? m_lastScale[axis] : 0.0f; }
    float GetLastAspectRatioScale() const { return m_lastAspectScale; }

private:
    // One pass of reflector R: the mirrored (reflection) or the clipped (refraction) view.
    void RenderPass(Object* reflector, bool reflection, float aspect);

    Renderer* m_renderer = nullptr;
    Array<Object*, 0> m_reflectors;
    Array<uint32_t, 0> m_spare;
    Object* m_camera = nullptr;
    float m_lastScale[2] = {1.0f, 1.0f};
    float m_lastAspectScale = 1.0f;
};

}  // namespace EngineCore
