// The scene's clamped environment setters.

#include "EngineCore/HighLevel/Scene/Scene.h"

namespace EngineCore {

namespace {

// At or below 0 (and NaN) gives 0, at or above max gives max.
float Clamp(float value, float max) {
    // The test is negated on purpose: a comparison with NaN is false, so a NaN lands here and
    // becomes 0. Written as value <= 0.0f it would let NaN through to the settings.
    if (!(value > 0.0f)) return 0.0f;
    // With max 3, 4.5 gives 3 and 1.2 stays 1.2; positive infinity gives max.
    return value >= max ? max : value;
}

}  // namespace

// Intensity may reach 3, while the three other bloom setters stop at 1. A value out of range is
// clamped without a report to the caller.
void Scene::SetBloomIntensity(float v) { m_settings.bloomIntensity = Clamp(v, 3.0f); }
void Scene::SetBloomThreshold(float v) { m_settings.bloomThreshold = Clamp(v, 1.0f); }
void Scene::SetBloomColoring(float v) { m_settings.bloomColoring = Clamp(v, 1.0f); }
void Scene::SetBloomMotionBlurFactor(float v) { m_settings.bloomMotionBlurFactor = Clamp(v, 1.0f); }
void Scene::SetColorLevelsFactor(float v) { m_settings.colorLevels[SceneSettings::kFactor] = Clamp(v, 1.0f); }
// The three level channels run from 0 to 2, but the factor kept in the same array stops at 1,
// unlike saturation and monochrome, where the four values share the limit 1.
void Scene::SetColorLevelsRed(float v) { m_settings.colorLevels[SceneSettings::kRed] = Clamp(v, 2.0f); }
void Scene::SetColorLevelsGreen(float v) { m_settings.colorLevels[SceneSettings::kGreen] = Clamp(v, 2.0f); }
void Scene::SetColorLevelsBlue(float v) { m_settings.colorLevels[SceneSettings::kBlue] = Clamp(v, 2.0f); }
void Scene::SetColorSaturationFactor(float v) { m_settings.colorSaturation[SceneSettings::kFactor] = Clamp(v, 1.0f); }
void Scene::SetColorSaturationRed(float v) { m_settings.colorSaturation[SceneSettings::kRed] = Clamp(v, 1.0f); }
void Scene::SetColorSaturationGreen(float v) { m_settings.colorSaturation[SceneSettings::kGreen] = Clamp(v, 1.0f); }
void Scene::SetColorSaturationBlue(float v) { m_settings.colorSaturation[SceneSettings::kBlue] = Clamp(v, 1.0f); }
void Scene::SetMonochromeFilterFactor(float v) { m_settings.monochromeFilter[SceneSettings::kFactor] = Clamp(v, 1.0f); }
void Scene::SetMonochromeFilterRed(float v) { m_settings.monochromeFilter[SceneSettings::kRed] = Clamp(v, 1.0f); }
void Scene::SetMonochromeFilterGreen(float v) { m_settings.monochromeFilter[SceneSettings::kGreen] = Clamp(v, 1.0f); }
void Scene::SetMonochromeFilterBlue(float v) { m_settings.monochromeFilter[SceneSettings::kBlue] = Clamp(v, 1.0f); }
// Offset and scale are stored as given, so negative values and values above 1 are kept.
void Scene::SetBackgroundTextureUVOffset(const Vector2& v) { m_settings.backgroundUVOffset = v; }
void Scene::SetBackgroundTextureUVScale(const Vector2& v) { m_settings.backgroundUVScale = v; }

}  // namespace EngineCore
