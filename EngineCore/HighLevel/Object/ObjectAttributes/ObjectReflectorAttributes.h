#pragma once
// The reflector block (type bit 0x100): a planar mirror and window through the owner's position facing
// along its negative Z axis, with the per-pass settings (view distances, clear and fog colours, fog
// densities and levels) the renderer's reflection and refraction passes use, and the two render maps those
// passes draw into (one reference held on each).

#include "EngineCore/HighLevel/Object/ObjectAttributes.h"
#include "EngineCore/LowLevel/Core/Plane.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"

namespace EngineCore {

class ObjectReflectorAttributes : public ObjectAttributes {
public:
    enum PassFlag : uint32_t { kFlagReflectionLevelFog = 0x1, kFlagRefractionLevelFog = 0x2 };

    /// Releases both render maps.
    ~ObjectReflectorAttributes() override;

    bool Load(File& file, uint8_t version) override;
    [[nodiscard]] bool Save(File& file) override;
    /// Takes the render maps and copies the view distances, the four colours and the two fog densities
    /// (not the pass flags and fog levels).
    bool Copy(const Object& source) override;
    /// The reflection, then the refraction render map (kind 22), when kind asks for them.
    bool SearchReferencedResources(uint32_t kind, Array<ResourceRef, 0>& references, bool onlyModified,
                                   bool deep) const override;
    /// The box of the owner's scaled unit square in its XY plane, in world space; always true.
    bool ComputeBoundingBox(BoundingBox& box) const override;
    /// The mirror plane: the negated global Z axis, through the global position.
    Plane ComputeReflectionPlane() const;

    GFXRenderMap* GetReflectionRenderMap() const { return m_reflectionRenderMap; }
    GFXRenderMap* GetRefractionRenderMap() const { return m_refractionRenderMap; }
    /// Replace the held maps (null for none).
    void SetReflectionRenderMap(GFXRenderMap* map);
    void SetRefractionRenderMap(GFXRenderMap* map);

    uint32_t passFlags = 0;
    float reflectionViewDistance = 1000.0f;
    float refractionViewDistance = 1000.0f;
    GFXColor reflectionClearColour = 0x000000FFu;
    GFXColor refractionClearColour = 0x000000FFu;
    GFXColor reflectionFogColour = 0x000000FFu;
    GFXColor refractionFogColour = 0x000000FFu;
    float reflectionFogDensity = 0.0f;
    float refractionFogDensity = 0.0f;
    float reflectionFogLevel = 0.0f;
    float refractionFogLevel = 0.0f;

private:
    GFXRenderMap* m_reflectionRenderMap = nullptr;
    GFXRenderMap* m_refractionRenderMap = nullptr;
};

}  // namespace EngineCore
