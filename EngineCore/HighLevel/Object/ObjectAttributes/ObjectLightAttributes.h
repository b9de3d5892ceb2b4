#pragma once
// The light block (type bit 0x4): a point light at the owner's position whose reach follows the owner's
// scale, or a directional light along its global Z axis, with its flags and colour.

#include "EngineCore/HighLevel/Object/ObjectAttributes.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"

namespace EngineCore {

class ObjectLightAttributes : public ObjectAttributes {
public:
    enum Kind : uint32_t { kKindNone = 0, kKindPoint = 1, kKindDirectional = 2 };
    enum Flag : uint32_t {
        kFlagDynamic = 0x1,
        kFlagDynamicOnly = 0x2,
        kFlagActive = 0x4,
        kFlagParentOnly = 0x8,
        kFlagBelowParentOnly = 0x10,
        kFlagHasParameters = 0x20,
        kFlagNotForObjects = 0x40,
        kFlagNotForTerrain = 0x80,
    };

    bool Load(File& file, uint8_t version) override;
    /// Drops the flag bits that do not fit the light's kind first (0x20 when dynamic, else 0x2).
    [[nodiscard]] bool Save(File& file) override;
    bool Copy(const Object& source) override;
    /// Point lights: the cube of the global range around the global position; others have none.
    bool ComputeBoundingBox(BoundingBox& box) const override;
    /// Range times the mean scale of the owner and of each parent it is attached to.
    float GetGlobalRange() const;

    uint32_t kind = kKindNone;
    float range = 1.0f;  ///< never stored or copied: the effective reach is the owner's scale
    uint32_t flags = 0;
    GFXColor colour = 0xFFFFFFFFu;
    float parameterA = 1.0f;
    float parameterB = 0.3f;
};

}  // namespace EngineCore
