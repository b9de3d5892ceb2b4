/*
 * Writes a fixed set of fog, bloom, colour and threshold values over the current ones; the
 * constructor runs this reset first and then overrides some of them.
 */
#include "EngineCore/HighLevel/Scene/SceneSettings.h"

namespace EngineCore {

void SceneSettings::SetUnloaded() {
    fogDensity = 0.0f;
    fogColor = 0x808080FFu;
    fogFlags = 1;
    fogParameter = 0.0f;
    bloomIntensity = 0.0f;
    bloomThreshold = 0.7f;
    bloomParameter = 1.0f;
    bloomColoring = 0.5f;
    bloomMotionBlurFactor = 0.25f;
    static constexpr float kLevels[4] = {0.0f, 1.0f, 1.0f, 1.0f};
    for (uint32_t i = 0; i < 4; ++i) {
        colorLevels[i] = kLevels[i];
        colorSaturation[i] = 0.0f;
        monochromeFilter[i] = kLevels[i];
    }
    ambientColor = 0x808080FFu;
    shadowAmbientColor = 0x808080FFu;
    backgroundColor = 0x8C808CFFu;
    skyBoxColor = 0x7F7F7FFFu;
    // Entries follow the Threshold enum; the last two, the largest finite float, land on the
    // dynamic shadow distances, which the constructor lowers to 1000.
    static constexpr float kThresholds[kThresholdCount] = {0.2f,  0.05f, 0.05f, 0.025f, 0.03f,        0.05f,
                                                           0.02f, 0.05f, 0.03f, 3.4028235e38f, 3.4028235e38f};
    for (uint32_t i = 0; i < kThresholdCount; ++i) renderThresholds[i] = kThresholds[i];
}

}  // namespace EngineCore
