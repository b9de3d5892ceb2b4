#pragma once
// The environment and render settings a scene carries: fog, colour post effects, ambient colours,
// background, sky box and the renderer's switching thresholds. The renderer reads them every frame and
// scripts write the plain fields directly; the clamped ones go through the scene's setters.

#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"

#include <cstdint>

namespace EngineCore {

class GFXTexture;

struct SceneSettings {
    /// Sky box faces, in slot order.
    enum Face : uint32_t { kFaceRight, kFaceLeft, kFaceTop, kFaceBottom, kFaceBack, kFaceFront, kFaceCount };
    /// Indices into the four-value colour effects.
    enum Channel : uint32_t { kFactor, kRed, kGreen, kBlue };
    /// Render thresholds, in record order.
    enum Threshold : uint32_t {
        kThresholdA,
        kThresholdB,
        kThresholdC,
        kThresholdD,
        kPerPixelLightingMinScreenSize,
        kSpecularLightingFadeScreenSize,
        kSpecularLightingMinScreenSize,
        kNormalMappingFadeScreenSize,
        kNormalMappingMinScreenSize,
        kDynamicShadowsFadeDistance,
        kDynamicShadowsMaxDistance,
        kThresholdCount
    };

    /// The values of a new scene.
    SceneSettings() { SetUnloaded(); fogColor = 0x7F7F7FFFu; shadowAmbientColor = 0x7F7F7FFFu;
        backgroundColor = 0x8C80A0FFu; renderThresholds[kDynamicShadowsFadeDistance] = 1000.0f;
        renderThresholds[kDynamicShadowsMaxDistance] = 1000.0f; }
    /// The values an unloaded scene starts from (textures are the scene's to release first; the
    /// background's UV offset, scale and addressing modes are kept).
    void SetUnloaded();

    float fogDensity = 0.0f;
    GFXColor fogColor;
    uint8_t fogFlags = 1;
    float fogParameter = 0.0f;
    float bloomIntensity = 0.0f;
    float bloomThreshold = 0.7f;
    float bloomParameter = 1.0f;
    float bloomColoring = 0.5f;
    float bloomMotionBlurFactor = 0.25f;
    float colorLevels[4] = {0.0f, 1.0f, 1.0f, 1.0f};
    float colorSaturation[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float monochromeFilter[4] = {0.0f, 1.0f, 1.0f, 1.0f};
    GFXColor ambientColor;
    GFXColor shadowAmbientColor;
    GFXColor backgroundColor;
    GFXTexture* backgroundTexture = nullptr;
    Vector2 backgroundUVOffset{0.0f, 0.0f};
    Vector2 backgroundUVScale{1.0f, 1.0f};
    uint8_t backgroundAddressingModeU = 1;  ///< 0 repeat, 1 clamp
    uint8_t backgroundAddressingModeV = 1;
    GFXColor skyBoxColor;
    GFXTexture* skyBoxFaceMaps[kFaceCount] = {};
    float renderThresholds[kThresholdCount] = {};
};

}  // namespace EngineCore
