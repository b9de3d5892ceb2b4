#pragma once
// The HUD cursor resource (type 15, "Cursors/" folder, extension "cur"): it carries no data. Its file is
// an empty marker that Save creates; Load never succeeds, so the factory never yields a cursor by name.
// The cursor shapes the HUD shows are values of the HUD tree, not cursor resources.

#include "EngineCore/LowLevel/Resource/Resource.h"

namespace EngineCore {

class HUDCursor : public Resource {
public:
    /// The factory's create operation; false ("Not enougth memory to allocate HUDCursor") without memory.
    static bool Create(Resource*& out);
    HUDCursor() : Resource(kHUDCursor) {}

    /// Always false.
    bool Load() override;
    /// Writes the empty cursor file; false (logged) when it cannot be written.
    [[nodiscard]] bool Save() override;
};

}  // namespace EngineCore
