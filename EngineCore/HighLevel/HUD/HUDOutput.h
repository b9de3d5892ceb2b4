#pragma once
// An offscreen output of a HUD tree: the top-level components drawn into one render map instead of onto
// the screen, in the order they were added. The tree creates one when the first component is sent to a
// render map and dissolves it when the last one leaves. It holds one reference on its render map.

#include "EngineCore/LowLevel/Core/Array.h"

#include <cstdint>

namespace EngineCore {

class HUDElement;
class GFXRenderMap;

class HUDOutput {
public:
    HUDOutput() = default;
    /// Releases the render map.
    ~HUDOutput();
    HUDOutput(const HUDOutput&) = delete;
    HUDOutput& operator=(const HUDOutput&) = delete;

    /// Reference-counted replacement.
    void SetRenderMap(GFXRenderMap* renderMap);
    GFXRenderMap* GetRenderMap() const { return m_renderMap; }
    /// Appends the component; false when memory runs out.
    bool AddElement(HUDElement* element);
    /// Removes the first occurrence, keeping the order of the rest.
    void RemoveElement(HUDElement* element);
    void RemoveElementAt(uint32_t index) { m_elements.RemoveAt(index); }
    /// Removes every component for which remove(component) is true, keeping the order of the rest: one pass.
    template <typename Remove> void RemoveElementsIf(Remove remove) { m_elements.RemoveIf(remove); }
    bool Contains(const HUDElement* element) const;
    uint32_t GetElementCount() const { return m_elements.GetCount(); }
    HUDElement* GetElementAt(uint32_t index) const { return m_elements[index]; }

private:
    GFXRenderMap* m_renderMap = nullptr;
    Array<HUDElement*> m_elements;
};

}  // namespace EngineCore
