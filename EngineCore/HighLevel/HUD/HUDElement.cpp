/*
 * Implements one component of the HUD: its type, flags, nesting, geometry and the data of edit
 * fields, sliders and lists. SetType tears down what the old type held and sets up the new one.
 * SetContainer links components into a tree, and the geometry methods walk the Parent chain to
 * convert between a component's own space and the screen. Textures and other shared objects sit in
 * slots that hold references, swapped through ReplaceReference. List scrolling keeps a target and
 * a current position; when smooth scrolling is on, ListUpdateSmoothScrolling has to be called
 * repeatedly to bring them together.
 */
#include "EngineCore/HighLevel/HUD/HUDElement.h"

#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/ObjectToken.h"
#include "EngineCore/LowLevel/Core/ObjectWatch.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Resource/Resource.h"
#include "EngineCore/LowLevel/System/WebViewDevice.h"
#include "EngineCore/LowLevel/Video/VIDDevice.h"

#include <cmath>

#include <cstring>

namespace EngineCore {

namespace {

// Null when there is no kernel, so callers skip the device work instead of reaching through a null
// pointer.
VIDDevice* GetVideoDevice() {
    Kernel* kernel = Kernel::GetInstance();
    return kernel ? kernel->GetVideoDevice() : nullptr;
}

WebViewDevice* GetWebViewDevice() {
    Kernel* kernel = Kernel::GetInstance();
    return kernel ? kernel->GetWebViewDevice() : nullptr;
}

template <typename T> void ReleaseSlot(T*& slot) { ReplaceReference(slot, static_cast<T*>(nullptr)); }

}  // namespace

HUDElement::HUDElement() { ListScrollTimer.Reset(); }

HUDElement::~HUDElement() {
    // Watchers are told first, while the component is still whole. It then leaves its parent's
    // list, so that the parent keeps no pointer to a destroyed child.
    ObjectWatch::Gone(this);
    if (Parent) {
        uint32_t index;
        if (Parent->Children.Search(this, index)) Parent->Children.RemoveAt(index);
        Parent = nullptr;
    }
    ReleaseResources();
    CloseVideoCapture();
    if (Type == kTypeWebView) {
        if (WebViewDevice* device = GetWebViewDevice()) device->DestroyWebView(WebViewId);
        WebViewId = 0xFFFF;
    }
    ListRemoveAllItems();
    // Allocated on the first call of SetOpacityWaveModifier, so it is null for a component that
    // never had a wave.
    if (OpacityWave) Memory::Free(OpacityWave, false);
    // Each child leaves Children itself when the tree destroys it.
    while (!Children.IsEmpty()) {
        HUDElement* child = Children.GetLast();
        // The count shows whether the child really went. With 3 children, destroying a live one
        // leaves 2 and the loop goes on; if it is still 3, or there is no tree to ask, the child
        // is unlinked by hand below.
        const uint32_t before = Children.GetCount();
        if (Tree) Tree->DestroyElement(child);
        if (Children.GetCount() == before) {
            // Not a live component of the tree: detach it so the loop ends.
            child->Parent = nullptr;
            Children.RemoveLast();
        }
    }
    ObjectToken::Release(m_token);
}

// Leaves each slot null, so a second call releases nothing twice. Icons of list cells are not
// covered here: ListRemoveItemAt releases them together with their row.
void HUDElement::ReleaseResources() {
    GFXTexture** textures[] = {&Icon,
                               &UncheckedIcon,
                               &BackgroundImage,
                               &ListItemsBackgroundImage,
                               &ListItemsBackgroundImageSelected,
                               &ListScrollBarArrowTopImage,
                               &ListScrollBarArrowBottomImage,
                               &ListScrollBarBackgroundTopImage,
                               &ListScrollBarBackgroundMiddleImage,
                               &ListScrollBarBackgroundBottomImage,
                               &ListScrollBarForegroundTopImage,
                               &ListScrollBarForegroundMiddleImage,
                               &ListScrollBarForegroundBottomImage};
    ReleaseSlot(Movie);
    for (GFXTexture** slot : textures) ReleaseSlot(*slot);
    ReleaseSlot(Font);
    ReleaseSlot(RenderMap);
    ReleaseSlot(PixelMap);
}

uint32_t HUDElement::GetToken() { return ObjectToken::Acquire(m_token, ObjectToken::kKindHUDComponent, this); }

// The kind must be the one GetToken registered with, since the cast relies on the resolved object
// being a HUDElement.
HUDElement* HUDElement::FromToken(uint32_t token) {
    return static_cast<HUDElement*>(ObjectToken::Resolve(token, ObjectToken::kKindHUDComponent));
}

// Setting the same type again is not a no-op: a list loses its rows and columns and starts over
// with one default column. Flags are only added here, so a button turned into a container stays
// focusable.
void HUDElement::SetType(uint8_t type) {
    // Tear down the old type.
    CloseVideoCapture();
    if (Type == kTypeList) {
        ListRemoveAllItems();
        ListColumns.RemoveAll(true);
    } else if (Type == kTypeWebView) {
        if (WebViewDevice* device = GetWebViewDevice()) device->DestroyWebView(WebViewId);
        WebViewId = 0xFFFF;
    }
    Type = type;
    switch (type) {
    case kTypeContainer: Flags |= kFlagActive; break;
    case kTypeButton:
    case kTypeEdit:
    case kTypeSlider:
    case kTypeCheck: Flags |= kFlagActive | kFlagFocusable; break;
    case kTypeList:
        Flags |= kFlagActive | kFlagFocusable;
        // A new list gets one column, to match the single text cell that ListAddItem gives each
        // row.
        ListAddColumn();
        break;
    case kTypeVideoCapture:
        if (VIDDevice* device = GetVideoDevice()) m_captureOpen = device->OpenCapture();
        break;
    case kTypeWebView:
        // The platform's web-view device makes no view (0 answers none), so no start page is opened.
        if (WebViewDevice* device = GetWebViewDevice()) {
            const uint16_t id = device->CreateWebView();
            if (id != 0) {
                WebViewId = id;
                device->LoadURL(id, ConstString("about:blank"));
            }
        }
        break;
    default: break;
    }
}

void HUDElement::CloseVideoCapture() {
    // Only a capture this component opened is closed: a failed open counted no user.
    if (!m_captureOpen) return;
    // Cleared before the device is asked, so a later call, such as the destructor's after SetType,
    // does not close the capture again.
    m_captureOpen = false;
    if (VIDDevice* device = GetVideoDevice()) device->CloseCapture();
}

// Called by the setters that hide, disable or shrink the component to nothing. Only focus on this
// very component is dropped; a focused child keeps it.
void HUDElement::DropFocusIfFocused() {
    if (Tree && Tree->GetFocusedElement() == this) Tree->SetFocusedElement(nullptr);
}

void HUDElement::SetSize(const Vector2& size) {
    Size = size;
    // Both sides must be zero: a size of (0, 0.5) keeps the focus.
    if (size.x == 0.0f && size.y == 0.0f) DropFocusIfFocused();
}

void HUDElement::SetOpacity(uint8_t opacity) {
    Opacity = opacity;
    if (opacity == 0) DropFocusIfFocused();
}

void HUDElement::SetVisible(bool visible) {
    if (visible) {
        Flags |= kFlagVisible;
    } else {
        Flags &= ~kFlagVisible;
        DropFocusIfFocused();
    }
}

void HUDElement::SetActive(bool active) {
    if (active) {
        Flags |= kFlagActive;
    } else {
        Flags &= ~kFlagActive;
        DropFocusIfFocused();
    }
}

void HUDElement::SetZOrder(uint8_t zOrder) {
    if (zOrder == ZOrder) return;
    ZOrder = zOrder;
    if (Tree) Tree->SortElementsByZOrder();
}

// Puts the child into this component, which must be a container. All refusals come before the
// first change, so a refused call leaves the nesting as it was.
void HUDElement::SetContainer(HUDElement* child) {
    if (Type != kTypeContainer) {
        Log::Error(0, "Trying to add a child to an element that is not a container");
        return;
    }
    if (!child || child == this) return;
    uint32_t index;
    if (Children.Search(child, index)) return;
    // A container never goes inside its own subtree.
    for (const HUDElement* a = Parent; a; a = a->Parent) {
        if (a == child) return;
    }
    // Nesting comes from scripts and files: its depth is bounded so that walks over it stay shallow.
    uint32_t depth = 1;
    // This container's level, counting a root as 1. A container directly under a root has depth 2;
    // adding a child that has children but no grandchildren (height 2) makes 4 levels, and that
    // sum is held against the limit.
    for (const HUDElement* a = this; a->Parent; a = a->Parent) ++depth;
    if (depth + GetSubtreeHeight(child) > kMaxNestingDepth) {
        Log::ErrorF(0, "Trying to nest HUD components deeper than %u levels", kMaxNestingDepth);
        return;
    }
    // A component lies in one container at most: leave the old one first.
    if (child->Parent && child->Parent->Children.Search(child, index)) child->Parent->Children.RemoveAt(index);
    // The child has already left its old container here. If it cannot be added, it goes back to
    // the root with no parent, rather than pointing at a container that does not list it.
    if (Children.Add(child) == Array<HUDElement*>::kInvalidIndex) {
        child->Parent = nullptr;
        if (Tree) Tree->ReturnToRoot(child);
        return;
    }
    child->Parent = this;
    if (Tree) {
        // A component is listed either at the root or in one container, not in both. The children
        // are then sorted, because the new one has yet to take its place by z-order.
        Tree->RemoveFromRoot(child);
        Tree->SortChildrenByZOrder(this);
    }
}

// Counts levels including the root: a component without children gives 1, one with grandchildren
// but nothing deeper gives 3. The root must not be null.
uint32_t HUDElement::GetSubtreeHeight(const HUDElement* root) {
    // Breadth first, level by level, without recursion.
    Array<const HUDElement*> level, next;
    level.Add(root);
    uint32_t height = 0;
    while (!level.IsEmpty()) {
        ++height;
        next.RemoveAll(false);
        for (uint32_t i = 0; i < level.GetCount(); ++i) {
            for (uint32_t c = 0; c < level[i]->Children.GetCount(); ++c) next.Add(level[i]->Children[c]);
        }
        level.Copy(next);
    }
    return height;
}

// The record is allocated once and overwritten by later calls. If the allocation fails, the
// component simply stays without a wave.
void HUDElement::SetOpacityWaveModifier(uint8_t waveType, float base, float amplitude, float phase, float frequency) {
    if (!OpacityWave) {
        if (!Memory::Alloc(OpacityWave, false, __FILE__, __LINE__, MemoryTag::None)) return;
        std::memset(static_cast<void*>(OpacityWave), 0, sizeof(WaveModifier));
    }
    OpacityWave->WaveType = waveType;
    OpacityWave->Base = base;
    OpacityWave->Amplitude = amplitude;
    OpacityWave->Phase = phase;
    OpacityWave->Frequency = frequency;
}

// This and the similar setters below accept null, which empties the slot just as ReleaseSlot does.
void HUDElement::SetBackgroundImage(GFXTexture* texture) { ReplaceReference(BackgroundImage, texture); }
GFXTexture* HUDElement::WebViewGetTexture() const {
    WebViewDevice* device = Kernel::GetInstance()->GetWebViewDevice();
    return device ? device->GetWebViewTexture(WebViewId) : nullptr;
}

void HUDElement::MovieSetClip(MOVMovie* movie) { ReplaceReference(Movie, movie); }
void HUDElement::RenderMapSetRenderMap(GFXRenderMap* renderMap) { ReplaceReference(RenderMap, renderMap); }
void HUDElement::PixelMapSetPixelMap(GFXPixelMap* pixelMap) { ReplaceReference(PixelMap, pixelMap); }
void HUDElement::LabelSetIcon(GFXTexture* texture) { ReplaceReference(Icon, texture); }
void HUDElement::CheckSetUncheckedIcon(GFXTexture* texture) { ReplaceReference(UncheckedIcon, texture); }
void HUDElement::LabelSetFont(GFXFont* font) { ReplaceReference(Font, font); }
void HUDElement::ListSetItemsBackgroundImage(GFXTexture* t) { ReplaceReference(ListItemsBackgroundImage, t); }
void HUDElement::ListSetItemsBackgroundImageSelected(GFXTexture* t) {
    ReplaceReference(ListItemsBackgroundImageSelected, t);
}
void HUDElement::ListSetScrollBarArrowTopImage(GFXTexture* t) { ReplaceReference(ListScrollBarArrowTopImage, t); }
void HUDElement::ListSetScrollBarArrowBottomImage(GFXTexture* t) { ReplaceReference(ListScrollBarArrowBottomImage, t); }
void HUDElement::ListSetScrollBarBackgroundTopImage(GFXTexture* t) {
    ReplaceReference(ListScrollBarBackgroundTopImage, t);
}
void HUDElement::ListSetScrollBarBackgroundMiddleImage(GFXTexture* t) {
    ReplaceReference(ListScrollBarBackgroundMiddleImage, t);
}
void HUDElement::ListSetScrollBarBackgroundBottomImage(GFXTexture* t) {
    ReplaceReference(ListScrollBarBackgroundBottomImage, t);
}
void HUDElement::ListSetScrollBarForegroundTopImage(GFXTexture* t) {
    ReplaceReference(ListScrollBarForegroundTopImage, t);
}
void HUDElement::ListSetScrollBarForegroundMiddleImage(GFXTexture* t) {
    ReplaceReference(ListScrollBarForegroundMiddleImage, t);
}
void HUDElement::ListSetScrollBarForegroundBottomImage(GFXTexture* t) {
    ReplaceReference(ListScrollBarForegroundBottomImage, t);
}

void HUDElement::CheckSetState(bool checked) { SetTypeFlag(kCheckChecked, checked); }
void HUDElement::EditSetSecure(bool secure) { SetTypeFlag(kEditSecure, secure); }

// Null counts as empty text. On failure the cursor is left alone; on success it goes behind the
// last character, capped at 65535 because it is stored in 16 bits. EditTextMaxLength is checked
// when a character is inserted, not here.
bool HUDElement::EditSetText(const char* text) {
    if (!Text.TryAssign(text ? text : "", text ? static_cast<uint32_t>(std::strlen(text)) : 0)) return false;
    const uint32_t n = Text.GetLength();
    EditCursorPos = static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n);
    return true;
}

void HUDElement::EditInsertCharacter(uint8_t c) {
    const uint32_t n = Text.GetLength();
    if (n >= EditTextMaxLength) return;
    const char ch = static_cast<char>(c);
    if (n == 0) {
        Text.Empty();
        Text.AppendCharacters(1, &ch);
    } else {
        // With "abcd" and the cursor at 2, inserting x joins "ab", "x" and "cd" to "abxcd", and
        // the cursor moves to 3. A cursor beyond the end counts as the end, so the character is
        // appended.
        const uint32_t at = EditCursorPos < n ? EditCursorPos : n;
        String result = Text.Left(at);
        result.AppendCharacters(1, &ch);
        result += Text.Mid(at, n - at);
        Text = result;
    }
    const uint32_t next = static_cast<uint32_t>(EditCursorPos) + 1;
    const uint32_t length = Text.GetLength();
    EditCursorPos = static_cast<uint16_t>(next < length ? next : length);
}

void HUDElement::EditDeleteCharacterBeforeCursor() {
    const uint32_t n = Text.GetLength();
    // A cursor at the very end is allowed and removes the last character. With "abcd" and the
    // cursor at 2, "b" goes and the cursor steps back to 1, still in front of "c".
    if (n == 0 || EditCursorPos == 0 || EditCursorPos > n) return;
    Text.Remove(EditCursorPos - 1u, 1);
    --EditCursorPos;
}

void HUDElement::EditDeleteCharacterAtCursor() {
    const uint32_t n = Text.GetLength();
    // At the end there is no character to delete. Otherwise the cursor stays put, because the
    // following text moves up to it.
    if (n == 0 || EditCursorPos >= n) return;
    Text.Remove(EditCursorPos, 1);
}

void HUDElement::EditSetCursorPos(uint16_t position) {
    const uint32_t n = Text.GetLength();
    // The cursor marks a gap between characters: 0 is before the first and n is behind the last,
    // so n itself is valid.
    EditCursorPos = n == 0 ? 0 : static_cast<uint16_t>(position < n ? position : n);
}

// Corners are fractions of the slider, 0 to 1. The thumb takes r of the length when horizontal
// (directions 0 and 1) and 1/r when vertical (2 and 3); odd directions run backwards. Range 0 to
// 100, value 25 and r = 0.2 give f = 0.25 and a left edge of 0.8 * 0.25 = 0.2, or 0.6 for
// direction 1. The range limits must differ, as their distance is the divisor.
Vector2 HUDElement::SliderGetThumbBottomLeft(float r) const {
    const float range = static_cast<float>(SliderRangeMax) - static_cast<float>(SliderRangeMin);
    const float f = (static_cast<float>(SliderValue) - static_cast<float>(SliderRangeMin)) / range;
    switch (Direction) {
    case 0: return Vector2((1.0f - r) * f, 0.0f);
    case 1: return Vector2((1.0f - r) * (1.0f - f), 0.0f);
    case 2: return Vector2(0.0f, (1.0f - 1.0f / r) * f);
    case 3: return Vector2(0.0f, (1.0f - 1.0f / r) * (1.0f - f));
    default: return Vector2(0.0f, 0.0f);
    }
}

// The bottom left corner plus the thumb's length along the slider, so both methods must use the
// same formula. In the example above the right edge is 0.2 + 0.2 = 0.4; at the maximum value it
// reaches exactly 1.
Vector2 HUDElement::SliderGetThumbTopRight(float r) const {
    const float range = static_cast<float>(SliderRangeMax) - static_cast<float>(SliderRangeMin);
    const float f = (static_cast<float>(SliderValue) - static_cast<float>(SliderRangeMin)) / range;
    switch (Direction) {
    case 0: return Vector2((1.0f - r) * f + r, 1.0f);
    case 1: return Vector2((1.0f - r) * (1.0f - f) + r, 1.0f);
    case 2: return Vector2(1.0f, (1.0f - 1.0f / r) * f + 1.0f / r);
    case 3: return Vector2(1.0f, (1.0f - 1.0f / r) * (1.0f - f) + 1.0f / r);
    default: return Vector2(1.0f, 1.0f);
    }
}

// Geometry ------------------------------------------------------------------------------------------

Vector2 HUDElement::GetOriginOffset() const {
    switch (Origin) {
    case 1: return Vector2(1.0f, 0.0f);
    case 2: return Vector2(-1.0f, 0.0f);
    case 3: return Vector2(0.0f, -1.0f);
    case 4: return Vector2(0.0f, 1.0f);
    case 5: return Vector2(1.0f, -1.0f);
    case 6: return Vector2(-1.0f, -1.0f);
    case 7: return Vector2(1.0f, 1.0f);
    case 8: return Vector2(-1.0f, 1.0f);
    default: return Vector2(0.0f, 0.0f);
    }
}

// Height over width of the component, with the factors of all its parents multiplied in; a
// component without a parent starts from 1. For an aspect-invariant one the parents cancel out: a
// square with an inverse aspect of 0.5 gives 2 at any depth. Size.x must not be 0.
float HUDElement::GetAspectFactor(float inverseAspect) const {
    const float s = Parent ? Parent->GetAspectFactor(inverseAspect) : 1.0f;
    const float w = IsAspectInvariant() ? Size.x * s * inverseAspect : Size.x;
    return s * Size.y / w;
}

Vector2 HUDElement::LocalToScreen(const Vector2& local, float inverseAspect) const {
    float w = Size.x;
    const float h = Size.y;
    if (IsAspectInvariant()) w *= (Parent ? Parent->GetAspectFactor(inverseAspect) : 1.0f) * inverseAspect;
    const Vector2 o = GetOriginOffset();
    const Vector2 p(w * local.x / 2.0f + Position.x + w * o.x / 2.0f, h * local.y / 2.0f + Position.y + h * o.y / 2.0f);
    return Parent ? Parent->LocalToScreen(p, inverseAspect) : p;
}

// The inverse of LocalToScreen: the outermost parent converts first, then each level down. The
// caller must pass scale as 1. On return from the parent it holds the parent's aspect factor, and
// this method turns it into its own, the value GetAspectFactor would give. The example there runs
// back as 2 * (0.45 - 0.2) / 0.5 = 1.
Vector2 HUDElement::ScreenToLocal(const Vector2& point, float inverseAspect, float& scale) const {
    const Vector2 q = Parent ? Parent->ScreenToLocal(point, inverseAspect, scale) : point;
    const float w = IsAspectInvariant() ? Size.x * inverseAspect * scale : Size.x;
    const float h = Size.y;
    const Vector2 o = GetOriginOffset();
    scale = h / w * scale;
    return Vector2(2.0f * (q.x - (Position.x + w * o.x / 2.0f)) / w, 2.0f * (q.y - (Position.y + h * o.y / 2.0f)) / h);
}

// Asked before the other component is used, so a pointer the tree does not list as one of its
// elements is turned down without being followed.
bool HUDElement::SharesTree(HUDElement* other) const { return Tree && other && Tree->IsElement(other); }

void HUDElement::MatchScreenSpacePoint(HUDElement* other, const Vector2& point) {
    if (!SharesTree(other)) return;
    const float a = Tree->GetInverseAspectRatio();
    Vector2 p = other->LocalToScreen(point, a);
    // Position is measured in the parent's space, so the point is converted by the parent and not
    // by this component. Without a parent, that space is the screen.
    if (Parent) {
        float s = 1.0f;
        p = Parent->ScreenToLocal(p, a, s);
    }
    Position = p;
}

void HUDElement::MatchScreenSpaceExtent(HUDElement* other, bool width) {
    if (!SharesTree(other)) return;
    const float a = Tree->GetInverseAspectRatio();
    // Opposite corners of the other component; their distance in this one's parent space is the
    // width or height to take over.
    Vector2 hi = other->LocalToScreen(Vector2(1.0f, 1.0f), a);
    Vector2 lo = other->LocalToScreen(Vector2(-1.0f, -1.0f), a);
    if (Parent) {
        float s = 1.0f;
        hi = Parent->ScreenToLocal(hi, a, s);
        // The first conversion left the parent's aspect factor in s; without the reset the second
        // corner would be scaled by it again.
        s = 1.0f;
        lo = Parent->ScreenToLocal(lo, a, s);
    }
    if (width) Size.x = hi.x - lo.x;
    else Size.y = hi.y - lo.y;
    // Size was written directly, so the focus rule of SetSize is repeated here.
    if (Size.x == 0.0f && Size.y == 0.0f) DropFocusIfFocused();
}

// Lists ---------------------------------------------------------------------------------------------

uint32_t HUDElement::ListAddItem(const char* text, GFXTexture* icon) {
    const uint32_t index = ListItems.AddEmpty(1, true);
    if (index == Array<ListItem>::kInvalidIndex) return index;
    ListItem& item = ListItems[index];
    const uint32_t first = item.Texts.AddEmpty(1, true);
    if (first == Array<String>::kInvalidIndex ||
        !item.Texts[first].TryAssign(text ? text : "", text ? static_cast<uint32_t>(std::strlen(text)) : 0)) {
        ListItems.RemoveAt(index);
        return Array<ListItem>::kInvalidIndex;
    }
    // The cell starts as null, so ReplaceReference finds no old object to release in it.
    GFXTexture* none = nullptr;
    if (item.Icons.Add(none) != Array<GFXTexture*>::kInvalidIndex) ReplaceReference(item.Icons[0], icon);
    return index;
}

void HUDElement::ListRemoveItemAt(uint32_t row) {
    if (row >= ListItems.GetCount()) return;
    ListItem& item = ListItems[row];
    // The references go first: once the row is removed, nothing points to its icons any more.
    for (uint32_t i = 0; i < item.Icons.GetCount(); ++i) ReleaseSlot(item.Icons[i]);
    ListItems.RemoveAt(row);
}

// From the last item: each removal of the first moved all the others down (a list of a hundred thousand items
// took minutes).
void HUDElement::ListRemoveAllItems() {
    while (!ListItems.IsEmpty()) ListRemoveItemAt(ListItems.GetCount() - 1);
    ListItems.RemoveAll(true);
}

// The cell setters fill a row up to the requested column, so without this bound one huge column
// number would allocate that many cells.
bool HUDElement::IsListCellAllowed(uint32_t column) {
    if (column < kMaxListCells) return true;
    Log::WarningF(0, "HUD : list column %u is past the last column a row can have (%u)", column, kMaxListCells - 1);
    return false;
}

// False means a cell or its text could not be stored; a row or column out of range changes nothing
// and still returns true. Missing cells are filled with empty text: setting column 3 of a row with
// one cell adds three.
bool HUDElement::ListSetItemTextAt(uint32_t row, uint32_t column, const char* text) {
    if (row >= ListItems.GetCount() || !IsListCellAllowed(column)) return true;
    ListItem& item = ListItems[row];
    while (item.Texts.GetCount() <= column) {
        if (item.Texts.AddEmpty(1, true) == Array<String>::kInvalidIndex) return false;
    }
    if (item.Texts[column] == ConstString(text ? text : "").Get()) return true;
    return item.Texts[column].TryAssign(text ? text : "", text ? static_cast<uint32_t>(std::strlen(text)) : 0);
}

// Icon cells grow independently of text cells, so a row may have more of one than of the other.
void HUDElement::ListSetItemIconAt(uint32_t row, uint32_t column, GFXTexture* icon) {
    if (row >= ListItems.GetCount() || !IsListCellAllowed(column)) return;
    ListItem& item = ListItems[row];
    while (item.Icons.GetCount() <= column) {
        GFXTexture* none = nullptr;
        if (item.Icons.Add(none) == Array<GFXTexture*>::kInvalidIndex) return;
    }
    ReplaceReference(item.Icons[column], icon);
}

uint32_t HUDElement::ListAddColumn() { return ListColumns.Add(ListColumn()); }

void HUDElement::ListSetColumnWidthAt(uint32_t column, float width) {
    if (column < ListColumns.GetCount()) ListColumns[column].Width = width;
}
void HUDElement::ListSetColumnHAlignmentAt(uint32_t column, uint8_t alignment) {
    if (column < ListColumns.GetCount()) ListColumns[column].HAlignment = alignment;
}
void HUDElement::ListSetColumnVAlignmentAt(uint32_t column, uint8_t alignment) {
    if (column < ListColumns.GetCount()) ListColumns[column].VAlignment = alignment;
}

// Returns true only if the row's state changed. With single selection, selecting a row clears all
// the others, and kListToggleDisabled refuses to deselect the current one; without single
// selection that flag has no effect here.
bool HUDElement::ListSelectItemAt(uint32_t row, bool select) {
    if (row >= ListItems.GetCount()) return false;
    const bool selected = (ListItems[row].Flags & kListItemSelected) != 0;
    if (selected == select) return false;
    if (TypeFlags & kListSingleSelection) {
        if (select) {
            for (uint32_t i = 0; i < ListItems.GetCount(); ++i) ListItems[i].Flags &= ~kListItemSelected;
        } else if (TypeFlags & kListToggleDisabled) {
            return false;
        }
    }
    if (select) ListItems[row].Flags |= kListItemSelected;
    else ListItems[row].Flags &= ~kListItemSelected;
    return true;
}

bool HUDElement::ListToggleItemAt(uint32_t row) {
    if (row >= ListItems.GetCount()) return false;
    return ListSelectItemAt(row, (ListItems[row].Flags & kListItemSelected) == 0);
}

void HUDElement::ListSelectAllItems(bool select) {
    const uint32_t n = ListItems.GetCount();
    if (select && (TypeFlags & kListSingleSelection)) {
        // Each item selected in turn takes the selection from all the others, unless it was selected already:
        // from the first item that was not, the last alone keeps it. Done at once, rather than clearing every
        // item once per item.
        uint32_t first = 0;
        while (first < n && (ListItems[first].Flags & kListItemSelected)) ++first;
        // Every row is selected already, or the list is empty, in which case n - 1 below would
        // wrap around. Otherwise, with rows 0 and 2 of three selected, row 1 is the first that was
        // not, and only row 2 ends up selected.
        if (first == n) return;
        for (uint32_t i = 0; i + 1 < n; ++i) ListItems[i].Flags &= ~kListItemSelected;
        ListItems[n - 1].Flags |= kListItemSelected;
        return;
    }
    for (uint32_t i = 0; i < n; ++i) ListSelectItemAt(i, select);
}

// Enabling lifts the flag but does not bring back an earlier selection.
void HUDElement::ListEnableSelection(bool enable) {
    if (enable) {
        SetTypeFlag(kListSelectionDisabled, false);
        return;
    }
    SetTypeFlag(kListSelectionDisabled, true);
    for (uint32_t i = 0; i < ListItems.GetCount(); ++i) ListSelectItemAt(i, false);
}

uint32_t HUDElement::ListGetSelectedItemCount() const {
    uint32_t count = 0;
    for (uint32_t i = 0; i < ListItems.GetCount(); ++i) count += (ListItems[i].Flags & kListItemSelected) ? 1 : 0;
    return count;
}

// Here n counts selected rows from 0: with rows 2, 5 and 7 selected, n = 1 gives 5 and n = 3 gives
// -1.
int32_t HUDElement::ListGetSelectedItemAt(uint32_t n) const {
    for (uint32_t i = 0; i < ListItems.GetCount(); ++i) {
        if (!(ListItems[i].Flags & kListItemSelected)) continue;
        if (n == 0) return static_cast<int32_t>(i);
        --n;
    }
    return -1;
}

// Positions are fractions of the content height, which is measured with the visible height as 1.
// Content of 4 can scroll to 1 - 1/4 = 0.75. The small margin above 1 keeps rounding from making a
// list that just fits scrollable.
float HUDElement::ListGetMaxVerticalScrollPos() const {
    const float c = ListGetContentHeight();
    return c > 1.000001f ? 1.0f - 1.0f / c : 0.0f;
}

void HUDElement::ListSetVerticalScrollPos(float position) {
    const float m = ListGetMaxVerticalScrollPos();
    // NaN stores 0 like a negative position.
    const float value = !(position > 0.0f) ? 0.0f : (position < m ? position : m);
    // The target is always set; the visible position follows at once only without smooth
    // scrolling, otherwise ListUpdateSmoothScrolling moves it.
    ListVerticalScrollTarget = value;
    if (!(TypeFlags & kListSmoothScrolling)) ListVerticalScrollPos = value;
}

void HUDElement::ListScrollByOneItem(float direction) {
    const float c = ListGetContentHeight();
    if (!(c > 1.000001f)) return;
    const float m = ListGetMaxVerticalScrollPos();
    // Steps from the target, not from the current position, so quick repeated calls add up during
    // smooth scrolling. With items 0.1 high and content of 4, one step is 0.025.
    float target = ListVerticalScrollTarget + direction * ListItemsHeight / c;
    target = !(target > 0.0f) ? 0.0f : (target < m ? target : m);
    ListVerticalScrollTarget = target;
    if (!(TypeFlags & kListSmoothScrolling)) ListVerticalScrollPos = target;
}

void HUDElement::ListUpdateSmoothScrolling() {
    if (ListVerticalScrollPos == ListVerticalScrollTarget) return;
    ListScrollTimer.Update();
    float dt = ListScrollTimer.GetDt();
    // Time also passes while the list rests, as the early return skips the timer. The cap limits
    // one step to 0.1 * 5, half the remaining way, so it cannot overshoot.
    if (dt > 0.1f) dt = 0.1f;
    ListVerticalScrollPos += dt * 5.0f * (ListVerticalScrollTarget - ListVerticalScrollPos);
    ListScrollTimer.Reset();
}

int32_t HUDElement::ListGetFirstVisibleItem(float& fraction) const {
    fraction = 0.0f;
    const uint32_t n = ListItems.GetCount();
    if (n == 0) return -1;
    const float m = ListGetMaxVerticalScrollPos();
    const float p = ListVerticalScrollPos;
    if (m == 0.0f || p == 0.0f) return 0;
    const float h = ListItemsHeight;
    const float t = p / m * (ListGetContentHeight() - 1.0f);
    fraction = std::fmod(t, h) / h;
    const float first = std::floor(t / h);
    // Written so that NaN also gives row 0. The upper bound is tested as a float, before the
    // conversion to an integer could overflow.
    if (!(first > 0.0f)) return 0;
    return first >= static_cast<float>(n) ? static_cast<int32_t>(n - 1) : static_cast<int32_t>(first);
}

int32_t HUDElement::ListGetLastVisibleItem(float& fraction) const {
    fraction = 0.0f;
    const uint32_t n = ListItems.GetCount();
    if (n == 0) return -1;
    const float m = ListGetMaxVerticalScrollPos();
    const float p = ListVerticalScrollPos;
    if (m == 0.0f || p == m) return static_cast<int32_t>(n - 1);
    // The window's bottom edge, counted in rows. In the example of ListGetFirstVisibleItem it is
    // 2.1 / 0.4 = 5.25, so row 5 is the last and 5 - 5.25 + 1 = 0.75 of it is hidden below.
    const float b = (1.0f + p / m * (ListGetContentHeight() - 1.0f)) / ListItemsHeight;
    if (!(b >= 0.0f) || b >= static_cast<float>(n)) return static_cast<int32_t>(n - 1);
    const uint32_t k = static_cast<uint32_t>(b);
    if (k <= n - 1) {
        fraction = static_cast<float>(k) - b + 1.0f;
        return static_cast<int32_t>(k);
    }
    return static_cast<int32_t>(n - 1);
}

// The track lies between the two arrows, and y runs from 0 at the bottom to 1 at the top. With
// arrows of 0.1 the thumb's top is 0.9 at position 0 and 0.5 at position 0.5.
float HUDElement::ListGetThumbTop() const {
    const float a = ListVerticalScrollBarArrowHeight;
    return 1.0f - a - (1.0f - 2.0f * a) * ListVerticalScrollPos;
}

Vector2 HUDElement::ListGetScrollBarTopLeft() const { return Vector2(1.0f - ListVerticalScrollBarWidth, 1.0f); }
Vector2 HUDElement::ListGetScrollBarTopArrowBottomLeft() const {
    return Vector2(1.0f - ListVerticalScrollBarWidth, 1.0f - ListVerticalScrollBarArrowHeight);
}
Vector2 HUDElement::ListGetScrollBarTrackTopRight() const {
    return Vector2(1.0f, 1.0f - ListVerticalScrollBarArrowHeight);
}
Vector2 HUDElement::ListGetScrollBarThumbTopRight() const { return Vector2(1.0f, ListGetThumbTop()); }
Vector2 HUDElement::ListGetVerticalScrollBarThumb() const {
    const float a = ListVerticalScrollBarArrowHeight;
    const float c = ListGetContentHeight();
    // The thumb covers the same share of the track as the window does of the content, or the whole
    // track if everything fits. With arrows of 0.1 and content of 4 it is 0.2 long; at the last
    // position, 0.75, it spans 0.3 down to 0.1 and rests on the bottom arrow.
    const float length = c > 1.000001f ? (1.0f - 2.0f * a) / c : 1.0f - 2.0f * a;
    return Vector2(1.0f - ListVerticalScrollBarWidth, ListGetThumbTop() - length);
}
Vector2 HUDElement::ListGetScrollBarTrackBottomLeft() const {
    return Vector2(1.0f - ListVerticalScrollBarWidth, ListVerticalScrollBarArrowHeight);
}
Vector2 HUDElement::ListGetScrollBarArrowExtent() const { return Vector2(1.0f, ListVerticalScrollBarArrowHeight); }
Vector2 HUDElement::ListGetScrollBarBottomLeft() const { return Vector2(1.0f - ListVerticalScrollBarWidth, 0.0f); }

}  // namespace EngineCore
