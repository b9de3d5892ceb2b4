#pragma once
// The camera block (type bit 0x1): lens settings, the view and projection matrices and frustum derived
// from them and the owner's transform, the render map the camera renders into (one reference held), and
// the post-effect settings the renderer applies to this camera's picture (stored, loaded and copied here
// only).

#include "EngineCore/HighLevel/Object/ObjectAttributes.h"
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"

namespace EngineCore {

class ObjectCameraAttributes : public ObjectAttributes {
public:
    ObjectCameraAttributes();
    /// Releases the render map.
    ~ObjectCameraAttributes() override;

    bool Load(File& file, uint8_t version) override;
    [[nodiscard]] bool Save(File& file) override;
    bool Copy(const Object& source) override;
    /// The render map (kind 22), when kind asks for it.
    bool SearchReferencedResources(uint32_t kind, Array<ResourceRef, 0>& references, bool onlyModified,
                                   bool deep) const override;
    /// Recomputes the view matrix, the view-projection and its inverse, the width factors and the frustum.
    void OnObjectUpdate() override;
    /// The zero box, true (the object's bounds ignore it).
    bool ComputeBoundingBox(BoundingBox& box) const override;

    GFXRenderMap* GetRenderMap() const { return m_renderMap; }
    /// Replaces the render map (a reference held; null for none).
    void SetRenderMap(GFXRenderMap* map);

    /// Builds the projection for aspect (height / width) and a viewport rotation in degrees, then updates.
    void ComputeProjectionMatrix(float aspect, float rotation);

    float fieldOfView = 0.38397244f;  ///< radians: half-angle of the vertical view
    float aspectRatioScale = 1.0f;
    float minViewDistance = 0.1f;
    float maxViewDistance = 1000.0f;
    Matrix44 viewMatrix;
    Matrix44 projectionMatrix;
    Matrix44 viewProjectionMatrix;
    Matrix44 inverseViewProjectionMatrix;
    float projectionWidthFactor = 2.0f;
    float inverseProjectionWidthFactor = 2.0f;
    Frustum frustum;
    float motionBlurFactor = 0.0f;
    float depthBlurFactor = 0.0f;
    float depthBlurFocusRangeMin = 0.0f;
    float depthBlurFocusRangeMax = 3.4028235e38f;
    float distortionFactor = 0.0f;
    float distortionAmplitude = 0.01f;
    float distortionFrequency = 0.15f;
    float distortionTiling = 1.0f;

private:
    GFXRenderMap* m_renderMap = nullptr;
};

}  // namespace EngineCore
