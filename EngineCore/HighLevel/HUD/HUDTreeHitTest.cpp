// Hit testing of a HUD tree: which component lies under a point, which part of a list or slider, which
// list row, and where a point lies in a component's own space.

#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"

#include <cmath>

namespace EngineCore {

// Picks the topmost component by scanning siblings and keeping the hit with the highest ZOrder,
// the later sibling winning a tie. Containers are searched recursively: the point is remapped into
// the container's own -1 to 1 space and a scale is passed down so that aspect-invariant widths
// stay right at depth. A container in which no child is hit is returned itself. The part and the
// list row are worked out last, for the final winner, in coordinates running from 0 to 1 across
// it. HitsElement, the shared test, expects a half width already corrected for aspect by its
// caller and counts the edges as inside.
bool HUDTree::HitsElement(const HUDElement* e, const Vector2& p, float hw) const {
    const float hh = e->Size.y / 2.0f;
    const Vector2 o = e->GetOriginOffset();
    const Vector2 c(e->Position.x + hw * o.x, e->Position.y + hh * o.y);
    if (!(c.x - hw <= p.x && p.x <= c.x + hw && c.y - hh <= p.y && p.y <= c.y + hh)) return false;
    if (e->ShapeType != 2) return true;
    if (std::fabs(hw) < 1e-6f || std::fabs(hh) < 1e-6f) return false;
    const float dx = (p.x - c.x) / hw;
    const float dy = (p.y - c.y) / hh;
    return dx * dx + dy * dy <= 1.0f;
}

HUDElement* HUDTree::GetElementAtPoint(const Vector2& point) const {
    int32_t part = 0, row = -1;
    return GetElementAndPartAtPoint(point, part, row);
}

// part and row are written only when the winner is not a container, so on a miss, or when a
// container itself is returned, they keep the caller's values. Callers must set them beforehand.
HUDElement* HUDTree::GetElementAndPartAtPoint(const Vector2& point, int32_t& part, int32_t& row) const {
    HUDElement* winner = nullptr;
    for (uint32_t i = 0; i < m_rootElements.GetCount(); ++i) {
        HUDElement* e = m_rootElements[i];
        if (!IsElement(e) || !e->IsVisible() || e->IsIgnoredByMouse() || e->Opacity == 0) continue;
        float hw = e->Size.x / 2.0f;
        if (e->IsAspectInvariant()) hw *= m_inverseAspectRatio;
        if (!HitsElement(e, point, hw)) continue;
        // With >=, the later of two roots with equal ZOrder wins.
        if (!winner || e->ZOrder >= winner->ZOrder) winner = e;
    }
    if (!winner) return nullptr;
    if (winner->Type == HUDElement::kTypeContainer) {
        HUDElement* child = GetChildElementAtPoint(point, winner, 1.0f, part, row);
        return child ? child : winner;
    }
    part = GetElementPartAtPoint(point, winner, 1.0f);
    row = part == kHitListRows ? GetListItemAtPoint(point, winner, 1.0f) : -1;
    return winner;
}

HUDElement* HUDTree::GetChildElementAtPoint(const Vector2& p, const HUDElement* container, float s, int32_t& part,
                                            int32_t& row) const {
    // Nesting is bounded by HUDElement::kMaxNestingDepth, so the recursion is too.
    if (!container || container->Size.x == 0.0f || container->Size.y == 0.0f) return nullptr;
    const float w = container->IsAspectInvariant() ? container->Size.x * s * m_inverseAspectRatio : container->Size.x;
    const float h = container->Size.y;
    const Vector2 o = container->GetOriginOffset();
    const Vector2 c(container->Position.x + w * o.x / 2.0f, container->Position.y + h * o.y / 2.0f);
    // Maps the point into the container, its centre becoming 0 and its edges -1 and 1. With a
    // centre at 0 and w = 0.5, p.x = 0.125 becomes 0.5.
    const Vector2 q(2.0f * (p.x - c.x) / w, 2.0f * (p.y - c.y) / h);
    // One unit inside the container covers w across and h up, so the correction for
    // aspect-invariant children changes by h / w. A container 1 wide and 0.5 high at scale 1
    // passes on 0.5, halving such a child's width.
    const float childScale = h / w * s;
    HUDElement* winner = nullptr;
    for (uint32_t i = 0; i < container->Children.GetCount(); ++i) {
        HUDElement* e = container->Children[i];
        // Children with a zero side are skipped because the part lookup divides by both sides.
        if (!IsElement(e) || !e->IsVisible() || e->IsIgnoredByMouse() || e->Opacity == 0 || e->Size.x == 0.0f ||
            e->Size.y == 0.0f)
            continue;
        float hw = e->Size.x / 2.0f;
        if (e->IsAspectInvariant()) hw *= childScale * m_inverseAspectRatio;
        if (!HitsElement(e, q, hw)) continue;
        if (!winner || e->ZOrder >= winner->ZOrder) winner = e;
    }
    if (!winner) return nullptr;
    if (winner->Type == HUDElement::kTypeContainer) {
        HUDElement* inner = GetChildElementAtPoint(q, winner, childScale, part, row);
        return inner ? inner : winner;
    }
    part = GetElementPartAtPoint(q, winner, childScale);
    row = part == kHitListRows ? GetListItemAtPoint(q, winner, childScale) : -1;
    return winner;
}

int32_t HUDTree::GetElementPartAtPoint(const Vector2& p, const HUDElement* e, float scale) const {
    if (!e || (e->Type != HUDElement::kTypeList && e->Type != HUDElement::kTypeSlider)) return kHitNone;
    const float w = e->IsAspectInvariant() ? e->Size.x * scale * m_inverseAspectRatio : e->Size.x;
    const float h = e->Size.y;
    const Vector2 o = e->GetOriginOffset();
    const Vector2 c(e->Position.x + w * o.x / 2.0f, e->Position.y + h * o.y / 2.0f);
    // u runs from 0 at the left edge to 1 at the right, v from 0 at the bottom to 1 at the top.
    const float u = (p.x - c.x) / w + 0.5f;
    const float v = (p.y - c.y) / h + 0.5f;
    if (e->Type == HUDElement::kTypeList) {
        const float b = e->ListVerticalScrollBarWidth;
        const float a = e->ListVerticalScrollBarArrowHeight;
        // Everything left of the scroll bar column counts as rows, unless selection is disabled.
        if (u < 1.0f - b) return (e->TypeFlags & HUDElement::kListSelectionDisabled) ? kHitNone : kHitListRows;
        if (v >= 1.0f - a) return kHitListTopArrow;
        if (v <= a) return kHitListBottomArrow;
        // Upper edge of the thumb, measured down from the top arrow. With a = 0.1 and a scroll
        // position of 0.5 it is 1 - 0.1 - 0.8 * 0.5 = 0.5, so v = 0.6 is bare track.
        if (v > 1.0f - a - (1.0f - 2.0f * a) * e->ListVerticalScrollPos) return kHitNone;
        if (v >= e->ListGetVerticalScrollBarThumb().y) return kHitListThumb;
        return kHitNone;
    }
    const float r = std::fabs(w) < 1e-6f ? 0.0f : h / w;
    const Vector2 bl = e->SliderGetThumbBottomLeft(r);
    const Vector2 tr = e->SliderGetThumbTopRight(r);
    return (bl.x <= u && u <= tr.x && bl.y <= v && v <= tr.y) ? kHitSliderThumb : kHitNone;
}

// Rows span the list's width, so only the height of the point matters and the scale goes unused.
int32_t HUDTree::GetListItemAtPoint(const Vector2& p, const HUDElement* list, float) const {
    if (!list || list->Type != HUDElement::kTypeList || (list->Size.x == 0.0f && list->Size.y == 0.0f)) return -1;
    const float h = list->Size.y;
    const Vector2 o = list->GetOriginOffset();
    const float cy = list->Position.y + h * o.y / 2.0f;
    const float v = (p.y - cy) / h + 0.5f;
    float f = 0.0f, unused = 0.0f;
    const int32_t first = list->ListGetFirstVisibleItem(f);
    const int32_t last = list->ListGetLastVisibleItem(unused);
    if (first > last) return -1;
    const float rh = list->ListItemsHeight;
    for (int32_t k = 0; first + k <= last; ++k) {
        // Lower edge of the k-th visible row, f being the share of the first row scrolled out at
        // the top. With rh = 0.25 and f = 0.5 the edges are 0.875, 0.625 and so on, so v = 0.7
        // falls in row first + 1. Going from the top down, the first edge at or below v decides.
        const float lower = 1.0f - rh * static_cast<float>(k + 1) + rh * f;
        if (lower <= v) return first + k;
    }
    return -1;
}

// Without an element the point comes back unchanged and scale is not written, so callers give
// scale a value first.
Vector2 HUDTree::ScreenToLocal(const Vector2& point, const HUDElement* element, float& scale) const {
    if (!element) return point;
    return element->ScreenToLocal(point, m_inverseAspectRatio, scale);
}

}  // namespace EngineCore
