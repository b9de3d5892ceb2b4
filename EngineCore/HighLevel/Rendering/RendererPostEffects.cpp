// The post-effect switches and parameters that each main view hands its render target.

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"

namespace EngineCore {

// Sets each effect from 0 to 7 explicitly on or off, so a reused target keeps no switch from an
// earlier view. Parameters are written only for effects that are on. A missing scene turns
// everything off; a missing camera turns off the effects that read camera values.
void Renderer::ConfigurePostRenderEffects(Object* camera, GFXRenderTarget& target) {
    constexpr float kPositive = 1e-6f;
    const SceneSettings* s = m_scene ? &m_scene->GetSettings() : nullptr;
    auto* c = camera ? static_cast<ObjectCameraAttributes*>(camera->GetAttributes(Object::kTypeCamera)) : nullptr;
    // Writes the values to consecutive slots. Each effect has its own range, for example 0 to 4
    // for effect 0 and 5 to 8 for effect 1, so adding a value can run into the next range.
    auto set = [&target](uint32_t first, std::initializer_list<float> values) {
        for (float v : values) target.SetPostRenderEffectParameter(first++, v);
    };
    // Returns the switch, so that the caller can set the parameters under the same condition.
    auto effect = [&target](uint32_t index, bool on) {
        target.SetPostRenderEffectEnabled(index, on);
        return on;
    };
    if (effect(1, s && s->colorLevels[0] > kPositive))
        set(5, {s->colorLevels[0], s->colorLevels[1], s->colorLevels[2], s->colorLevels[3]});
    if (effect(2, s && s->colorSaturation[0] > kPositive))
        set(9, {s->colorSaturation[0], s->colorSaturation[1], s->colorSaturation[2], s->colorSaturation[3]});
    const float nearZ = c ? c->minViewDistance : 0.0f, farZ = c ? c->maxViewDistance : 0.0f;
    // A focus range that spans the whole view distance leaves nothing to blur, so the effect stays
    // off.
    const bool focused = c && (c->depthBlurFocusRangeMin > nearZ + kPositive || c->depthBlurFocusRangeMax < farZ - kPositive);
    if (effect(5, s && c && c->depthBlurFactor > kPositive && focused)) {
        const float range = farZ - nearZ;
        // Turns a distance into a fraction of the view range. With near 1 and far 101, a focus
        // distance of 26 gives 0.25; anything nearer than the near distance gives 0.
        auto part = [nearZ, range](float v) { return (v - nearZ > 0.0f ? v - nearZ : 0.0f) / range; };
        set(18, {c->depthBlurFactor, part(c->depthBlurFocusRangeMin), part(c->depthBlurFocusRangeMax), nearZ, farZ});
    }
    if (effect(7, s && c && c->distortionFactor > kPositive))
        set(25, {c->distortionFactor, c->distortionAmplitude, c->distortionFrequency, c->distortionTiling});
    if (effect(3, s && c && c->motionBlurFactor > kPositive)) set(13, {c->motionBlurFactor});
    if (effect(0, s && s->bloomIntensity > kPositive && s->bloomThreshold < 0.999999f))
        set(0, {s->bloomIntensity, s->bloomThreshold, s->bloomParameter, s->bloomColoring, s->bloomMotionBlurFactor});
    if (effect(4, s && s->monochromeFilter[0] > kPositive))
        set(14, {s->monochromeFilter[0], s->monochromeFilter[1], s->monochromeFilter[2], s->monochromeFilter[3]});
    // The depth colour effect's factor is never set by anything: it stays off.
    effect(6, false);
}

}  // namespace EngineCore
