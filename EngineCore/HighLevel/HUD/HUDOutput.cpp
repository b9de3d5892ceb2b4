/*
 * Swaps the counted render map and searches a list of plain component pointers, so removing an
 * element here does not destroy it.
 */
#include "EngineCore/HighLevel/HUD/HUDOutput.h"

#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"

namespace EngineCore {

HUDOutput::~HUDOutput() { SetRenderMap(nullptr); }

void HUDOutput::SetRenderMap(GFXRenderMap* renderMap) { ReplaceReference(m_renderMap, renderMap); }

bool HUDOutput::AddElement(HUDElement* element) {
    return m_elements.Add(element) != Array<HUDElement*>::kInvalidIndex;
}

void HUDOutput::RemoveElement(HUDElement* element) {
    uint32_t index;
    // An element that is not in the list changes nothing.
    if (m_elements.Search(element, index)) m_elements.RemoveAt(index);
}

bool HUDOutput::Contains(const HUDElement* element) const {
    uint32_t index;
    return m_elements.Search(const_cast<HUDElement*>(element), index);
}

}  // namespace EngineCore
