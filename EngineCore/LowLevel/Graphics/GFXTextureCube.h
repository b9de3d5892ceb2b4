#pragma once
// A texture cube (resource type 21, "TextureCubes/*.tcm"): reserved for cube maps and without image data
// here. Its file is the common header (version 1) alone; nothing draws from it.

#include "EngineCore/LowLevel/Resource/Resource.h"

namespace EngineCore {

class GFXTextureCube : public Resource {
public:
    static constexpr uint8_t kVersion = 1;

    GFXTextureCube();

    /// The resource factory's creator; null, with "Not enougth memory to allocate texture cube.", when the
    /// cube cannot be allocated.
    static bool Create(Resource*& out);

    /// Checks the header; true when it reads.
    bool Load() override;
    /// Writes the header alone.
    [[nodiscard]] bool Save() override;
};

}  // namespace EngineCore
