#pragma once
// The renderer's dynamic-shadow member: parallel-split shadow targets for the first shadow-casting light of
// a camera pass, the caster material and the soft-shadow images. The renderer owns exactly one and attaches
// itself with Init. Targets exist only on a device with the dynamic-shadows and depth-texture capabilities
// (16-bit depth textures) or with the pbuffer capability (colour pbuffers); the OpenGL ES driver reports
// none of them, so there no target is created and both passes return at their first test. Main thread only.

#include <cstdint>

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

namespace EngineCore {

class GFXDevice;
class GFXIndexBuffer;
class GFXMaterial;
class GFXMesh;
class GFXMeshInstance;
class GFXMeshSubset;
class GFXPBuffer;
class GFXTexture;
class Object;
class Renderer;

class RendererShadowManager {
public:
    static constexpr uint32_t kSplits = 4;
    /// Largest shadow map side, in texels.
    static constexpr uint32_t kMaxShadowMapSize = 1024;

    /// The shadow targets and split geometry of one light (all passes use record 0).
    struct LightRecord {
        GFXPBuffer* pbuffers[kSplits] = {};
        GFXTexture* colourTextures[kSplits] = {};
        GFXTexture* depthTextures[kSplits] = {};
        Matrix44 lightViews[kSplits], lightProjections[kSplits], biases[kSplits], textureMatrices[kSplits];
        Frustum lightFrustums[kSplits], splitFrustums[kSplits];
        Vector3 corners[kSplits][8];
        Vector3 splitMin[kSplits], splitMax[kSplits];
        float splitFar[kSplits];
        float shadowNear = 0.0f, shadowFar = 0.0f;
        uint8_t splitsRendered = 0;
        LightRecord();
        bool HasTarget(uint32_t split) const {
            return split < kSplits && (pbuffers[split] || colourTextures[split] || depthTextures[split]);
        }
    };

    /// Makes a 16-bit depth image of size x size in the texture; tests replace it to stand for a device
    /// whose depth textures can be made.
    using DepthTextureMaker = bool (*)(GFXTexture& texture, uint16_t size);
    /// Makes a colour pbuffer of size x size without depth; replaceable the same way (this platform makes
    /// no pbuffers).
    using PBufferMaker = bool (*)(uint16_t size, GFXPBuffer*& out);
    /// Null puts the engine's own maker back.
    static void SetTargetMakers(DepthTextureMaker depth, PBufferMaker pbuffer);

    RendererShadowManager();
    /// Releases the caster material, every split target and the soft images.
    ~RendererShadowManager();
    RendererShadowManager(const RendererShadowManager&) = delete;
    RendererShadowManager& operator=(const RendererShadowManager&) = delete;

    /// Attaches the renderer; creates the split targets when split 0 has none (the first failure releases
    /// every split), then the caster material and the soft images.
    void Init(Renderer* renderer);
    void Enable(bool enabled) { m_enabled = enabled ? 1 : 0; }
    bool IsEnabled() const { return m_enabled != 0; }
    /// On: creates the soft images (the result becomes the setting); off: releases them.
    void SetSoftShadowsEnabled(bool enabled);
    bool AreSoftShadowsEnabled() const { return m_softShadows != 0; }
    /// Once a renderer is attached: clamps to kMaxShadowMapSize and, when the size changes, makes the
    /// split targets again.
    void SetShadowMapSize(uint32_t size);
    uint32_t GetShadowMapSize() const { return m_shadowMapSize; }

    /// The shadow-map pass of a camera: false without a usable device or without a target in split 0.
    bool RenderShadowMaps(Object* camera);
    /// The receiver pass of a camera: false without a usable device or a target in split 0; true without
    /// casters, receivers or lights.
    bool RenderShadowReceivers(Object* camera);

    /// The scene's shadow settings of this pass: the farthest shadowed distance, where shadows start to
    /// fade, and the smallest share of the view a caster must cover.
    void SetDistances(float maxDistance, float fadeDistance, float minCasterSize);
    /// Without render-to-texture a split is drawn into the corner of the target: (0, 0, size / width,
    /// size / height), each fraction clamped to 0..1.
    static void ComputeShadowViewport(uint32_t size, uint32_t width, uint32_t height, float out[4]);
    /// Receivers take every rendered split (true, the default) or split 0 only.
    void SetAllSplitReceivers(bool all) { m_allSplitReceivers = all ? 1 : 0; }

    /// The far distance of each of count splits (at most 4) between near and far: half uniform (without
    /// adding near), half logarithmic, at least k units for split k - 1.
    static void ComputeSplitDistances(uint32_t count, float nearZ, float farZ, float out[kSplits]);

    const LightRecord& GetLightRecord() const { return m_record; }
    GFXMaterial* GetCasterMaterial() const { return m_casterMaterial; }
    GFXTexture* GetSoftImage(uint32_t i) const { return i < 3 ? m_softImages[i] : nullptr; }
    Array<Object*, 0>& GetCasters() { return m_casters; }
    Array<Object*, 0>& GetReceivers() { return m_receivers; }
    Array<Object*, 0>& GetLights() { return m_lights; }

private:
    GFXDevice* Device() const;
    bool UsableDevice() const;
    // Creates the target of one split; whether it exists.
    bool CreateSplitTarget(uint32_t split);
    void CreateSplitTargets();
    void ReleaseSplitTargets();
    void CreateCasterMaterial();
    bool CreateSoftImages();
    bool MakeSoftImages(uint16_t width, uint16_t height);
    void ReleaseSoftImages();
    // Fits the soft images to the default render target; false when one is missing.
    bool FitSoftImagesToScreen();

    // The shadow-map pass once the device is known to be usable.
    bool ShadowMapPass();
    // The caster's box diagonal over its distance to the camera, times the lens factor, in 0..1.
    float ProjectedSize(const Object* object) const;
    // Whether the caster's box swept along the light reaches the camera's frustum.
    bool ShadowReachesView(const Object* caster, const Object* light);
    void FilterCasters(const Object* light);
    void ComputeDepthRange();
    // The split's frustum, corners and bounds, then (directional light only) its light matrices;
    // whether the light is directional.
    bool SetupSplit(uint32_t split, const Object* light);
    void RenderSplit(uint32_t split);
    bool DrawCaster(uint32_t split, Object* caster);
    uint32_t ReceiverStageCount() const;
    void DrawLightReceivers();
    void DrawReceiver(Object* receiver, uint32_t passMode, bool depthOnly);
    static float SubsetOpacity(const GFXMeshInstance* instance, uint32_t subset, const GFXMaterial* material);
    void BindSubset(GFXMesh* mesh, GFXMeshInstance* instance, uint32_t subset, float factor);

    Renderer* m_renderer = nullptr;
    GFXMaterial* m_casterMaterial = nullptr;
    GFXTexture* m_softImages[3] = {};  // A, B and the depth image
    Object* m_camera = nullptr;
    Array<Object*, 0> m_casters;
    Array<Object*, 0> m_receivers;
    Array<Object*, 0> m_lights;
    LightRecord m_record;
    Vector3 m_casterMin, m_casterMax, m_receiverMin, m_receiverMax;
    Array<Vector3, 0> m_polygon, m_clipWork, m_clipResult;
    float m_maxDistance = 1000.0f;
    float m_fadeDistance = 700.0f;
    float m_minCasterSize = 0.03f;
    uint8_t m_enabled = 1;
    uint8_t m_casterDrawFlag = 0;
    uint8_t m_allSplitReceivers = 1;
    uint8_t m_renderToTexture = 0;
    uint8_t m_softShadows = 1;
    uint8_t m_splitCount = 4;
    uint16_t m_shadowMapSize = 512;
};

}  // namespace EngineCore
