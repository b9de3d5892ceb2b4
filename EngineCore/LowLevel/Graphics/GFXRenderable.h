#pragma once
// The common base of the drawable instances that objects own (mesh instances, particle-system instances,
// polygon-trail instances, curves): it remembers when the instance was last drawn, on the kernel timer's
// clock, so that work on instances nobody has seen lately can be skipped. The renderer stamps each
// instance it draws.

namespace EngineCore {

class GFXRenderable {
public:
    /// Never drawn: the last render time is 0.
    GFXRenderable() = default;
    virtual ~GFXRenderable() = default;

    /// The last render time becomes the kernel timer's elapsed seconds.
    void UpdateLastRenderTime();
    /// The kernel timer's elapsed seconds minus the last render time.
    float GetTimeSinceLastRender() const;
    float GetLastRenderTime() const { return LastRenderTime; }

protected:
    float LastRenderTime = 0.0f;
};

}  // namespace EngineCore
