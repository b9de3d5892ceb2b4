#pragma once
// A polygon trail (resource type 20, "Trails/*.tra"): the look and timing of the ribbons that objects leave
// behind as they move, shared by every trail instance (GFXPolygonTrailInstance) that uses it. The trail
// holds one reference on its texture.
//
// File (version 1): the common header, u32 flags, u16 maxPoints, float lifetime, u8 middlePosition, float
// interval, the start, middle and end colours as bytes R, G, B, A, float endWidth, the texture name.

#include <cstdint>

#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace EngineCore {

class GFXTexture;

class GFXPolygonTrail : public Resource {
public:
    static constexpr uint8_t kVersion = 1;
    /// Flag bits.
    static constexpr uint32_t kFlagAdditive = 0x1;       ///< the device adds the strip to the picture
    static constexpr uint32_t kFlagUByRingSlot = 0x2;    ///< u measured against the ring's capacity
    static constexpr uint32_t kFlagAutoStart = 0x4;      ///< new instances start running

    /// The defaults of a new trail (saveable).
    GFXPolygonTrail();
    /// Releases the texture.
    ~GFXPolygonTrail() override;

    /// The resource factory's creator; false, with "Not enougth memory to allocate polygon trail".
    static bool Create(Resource*& out);

    /// Reads the file; a missing texture is logged and left out. False only when the file cannot be opened.
    bool Load() override;
    [[nodiscard]] bool Save() override;
    /// Filter 1 or kAnyType: the texture (only when modified, if asked), listed once.
    bool SearchReferencedResources(Type filter, Array<ResourceRef, 0>& references, bool onlyModified,
                                   bool recursiveFlag) const override;

    /// Holds the texture (a reference of its own; null for none), dropping the previous one.
    void SetTexture(GFXTexture* texture);
    GFXTexture* GetTexture() const { return m_texture; }

    uint32_t Flags = 0;
    GFXColor StartColor = 0x80808080u;
    GFXColor MiddleColor = 0x80808040u;
    GFXColor EndColor = 0x80808000u;
    float EndWidth = 0.0f;
    float Interval = 0.1f;
    uint16_t MaxPoints = 32;
    uint8_t MiddlePosition = 127;
    float Lifetime = 1.0f;

private:
    GFXTexture* m_texture = nullptr;
};

}  // namespace EngineCore
