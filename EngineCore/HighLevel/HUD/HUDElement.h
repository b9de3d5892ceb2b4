#pragma once
// One typed 2-D component of a player's HUD tree: container, button, list, label, picture, edit box,
// movie, progress bar, slider, render map, pixel map, check box, video-capture view or web view. Every
// component has the same record; Type says which fields mean something. Only the tree makes and destroys
// components (HUDTree::CreateElement / DestroyElement); scripts, action commands, template instances and
// the input routing change them through the operations below or set plain fields directly.
//
// The component holds one reference on each resource it points to (textures, font, movie, render map and
// pixel map), owns its text, list rows and
// columns and its opacity wave. It does not own its parent, its tree or any action; its children are
// owned by the tree. Main thread only.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Timer.h"
#include "EngineCore/LowLevel/Core/Vector2.h"

#include <cstdint>

namespace EngineCore {

class GFXFont;
class GFXPixelMap;
class GFXRenderMap;
class GFXTexture;
class HUDAction;
class MOVMovie;
class HUDTree;
class Resource;

class HUDElement {
public:
    enum Type : uint8_t {
        kTypeContainer = 1,
        kTypeButton = 2,
        kTypeList = 3,
        kTypeLabel = 4,
        kTypePicture = 5,
        kTypeEdit = 6,
        kTypeMovie = 7,
        kTypeProgress = 8,
        kTypeVideoCapture = 10,
        kTypeSlider = 11,
        kTypeRenderMap = 12,
        kTypeWebView = 13,
        kTypePixelMap = 14,
        kTypeCheck = 15,
    };
    enum Flag : uint32_t {
        kFlagVisible = 0x01,
        kFlagActive = 0x02,
        kFlagFocusable = 0x04,
        kFlagAspectInvariant = 0x08,
        kFlagTextAntialiasing = 0x10,
        kFlagIgnoredByMouse = 0x20,
    };
    /// TypeFlags bits: list 0x02 single selection, 0x04 smooth scrolling, 0x08 selection disabled, 0x10 mouse
    /// wheel, 0x20 single-selection toggling disabled; check box 0x02 checked; edit box 0x02 secure.
    enum TypeFlag : uint8_t {
        kListSingleSelection = 0x02,
        kListSmoothScrolling = 0x04,
        kListSelectionDisabled = 0x08,
        kListMouseWheel = 0x10,
        kListToggleDisabled = 0x20,
        kCheckChecked = 0x02,
        kEditSecure = 0x02,
    };
    /// The opacity wave, evaluated by the renderer.
    struct WaveModifier {
        uint8_t WaveType;
        float Base, Amplitude, Phase, Frequency;
    };
    /// One list row: flag 0x02 selected, a text and an icon per column (either may be shorter).
    struct ListItem {
        uint32_t Flags = 0;
        Array<String> Texts;
        Array<GFXTexture*> Icons;
    };
    struct ListColumn {
        float Width = 1.0f;
        uint8_t HAlignment = 0;
        uint8_t VAlignment = 0;
    };
    static constexpr uint32_t kListItemSelected = 0x02;
    /// Most cells a list row can have: setting a cell beyond it is refused (logged) instead of filling
    /// the row up to any column a script names.
    static constexpr uint32_t kMaxListCells = 256;
    /// Most levels of containers and children (a top-level component is level 1).
    static constexpr uint32_t kMaxNestingDepth = 64;

    /// The field values of a new component (see the members); builds the list scroll timer.
    HUDElement();
    /// Leaves the parent, releases every resource, tears down the type, destroys the children through the
    /// tree (last first) and frees the rows, columns, children and text.
    ~HUDElement();
    HUDElement(const HUDElement&) = delete;
    HUDElement& operator=(const HUDElement&) = delete;

    /// Tears down the old type's data, stores the type and adds its flags (containers active; buttons,
    /// lists, edit boxes, sliders, check boxes active and focusable; a list gets its first column).
    void SetType(uint8_t type);
    /// Token standing for this component in command lists (0 when none could be had).
    uint32_t GetToken();
    /// The component whose token this is, or null.
    static HUDElement* FromToken(uint32_t token);

    bool IsVisible() const { return (Flags & kFlagVisible) != 0; }
    bool IsActive() const { return (Flags & kFlagActive) != 0; }
    bool IsFocusable() const { return (Flags & kFlagFocusable) != 0; }
    bool IsAspectInvariant() const { return (Flags & kFlagAspectInvariant) != 0; }
    bool IsIgnoredByMouse() const { return (Flags & kFlagIgnoredByMouse) != 0; }
    /// Focusable and active.
    bool IsInteractive() const { return IsFocusable() && IsActive(); }

    /// Stores the size; (0, 0) drops the tree's focus when this component holds it.
    void SetSize(const Vector2& size);
    /// Stores the opacity; 0 drops the focus as SetSize does.
    void SetOpacity(uint8_t opacity);
    /// Set or clear the flag; clearing it on the focused component drops the focus.
    void SetVisible(bool visible);
    void SetActive(bool active);
    /// Stores a different z-order and has the tree re-sort.
    void SetZOrder(uint8_t zOrder);
    /// Makes child a child of this container (logs for a non-container); see the source for the rules.
    /// Refused (logged) when the nesting would pass kMaxNestingDepth, and when child is this container or
    /// one of its ancestors.
    void SetContainer(HUDElement* child);
    /// Allocates the wave on first use, then stores the five values.
    void SetOpacityWaveModifier(uint8_t waveType, float base, float amplitude, float phase, float frequency);

    /// Reference-counted resource setters (null allowed; the same pointer changes nothing).
    void SetBackgroundImage(GFXTexture* texture);
    void MovieSetClip(MOVMovie* movie);
    void RenderMapSetRenderMap(GFXRenderMap* renderMap);
    void PixelMapSetPixelMap(GFXPixelMap* pixelMap);
    /// Three names for Icon.
    void LabelSetIcon(GFXTexture* texture);
    void CheckSetCheckedIcon(GFXTexture* texture) { LabelSetIcon(texture); }
    void SliderSetThumbImage(GFXTexture* texture) { LabelSetIcon(texture); }
    void CheckSetUncheckedIcon(GFXTexture* texture);
    /// Five names for Font.
    void LabelSetFont(GFXFont* font);
    void EditSetFont(GFXFont* font) { LabelSetFont(font); }
    void CheckSetFont(GFXFont* font) { LabelSetFont(font); }
    void ButtonSetFont(GFXFont* font) { LabelSetFont(font); }
    void ListSetTextFont(GFXFont* font) { LabelSetFont(font); }

    void CheckSetState(bool checked);
    bool CheckGetState() const { return (TypeFlags & kCheckChecked) != 0; }
    void EditSetSecure(bool secure);
    /// Copies the text and puts the cursor at its end; false, with the text as it was, when the copy cannot be had.
    bool EditSetText(const char* text);
    const String& EditGetText() const { return Text; }
    /// Edit operations of typing (see the source).
    void EditInsertCharacter(uint8_t c);
    void EditDeleteCharacterBeforeCursor();
    void EditDeleteCharacterAtCursor();
    void EditSetCursorPos(uint16_t position);
    /// Number of characters of Text.
    uint32_t GetTextCharacterCount() const { return Text.GetLength(); }

    /// The texture of the component's web view (none on this platform).
    GFXTexture* WebViewGetTexture() const;
    Vector2 GetBackgroundImageUVOffset() const { return BackgroundImageUVOffset; }
    Vector2 GetBackgroundImageUVScale() const { return BackgroundImageUVScale; }
    /// Slider thumb corners in the slider's unit space for the ratio height / effective width.
    Vector2 SliderGetThumbTopRight(float ratio) const;
    Vector2 SliderGetThumbBottomLeft(float ratio) const;

    // Geometry: HUD space and local spaces (a component spans -1 to +1 in its own space).
    /// The origin offset of Origin.
    Vector2 GetOriginOffset() const;
    /// The factor the children of this component use, given the view's inverse aspect ratio A.
    float GetAspectFactor(float inverseAspect) const;
    /// Local point to HUD space.
    Vector2 LocalToScreen(const Vector2& local, float inverseAspect) const;
    /// HUD point to local space; scale must be 1 at the outermost call and comes back as the children's factor.
    Vector2 ScreenToLocal(const Vector2& point, float inverseAspect, float& scale) const;
    /// Move this component so that its origin point lands on the other's centre or corner.
    void MatchScreenSpaceCenter(HUDElement* other) { MatchScreenSpacePoint(other, Vector2(0.0f, 0.0f)); }
    void MatchScreenSpaceBottomLeftCorner(HUDElement* other) { MatchScreenSpacePoint(other, Vector2(-1.0f, -1.0f)); }
    void MatchScreenSpaceTopLeftCorner(HUDElement* other) { MatchScreenSpacePoint(other, Vector2(-1.0f, 1.0f)); }
    void MatchScreenSpaceBottomRightCorner(HUDElement* other) { MatchScreenSpacePoint(other, Vector2(1.0f, -1.0f)); }
    void MatchScreenSpaceTopRightCorner(HUDElement* other) { MatchScreenSpacePoint(other, Vector2(1.0f, 1.0f)); }
    /// Size this component's width / height to the other's on screen.
    void MatchScreenSpaceWidth(HUDElement* other) { MatchScreenSpaceExtent(other, true); }
    void MatchScreenSpaceHeight(HUDElement* other) { MatchScreenSpaceExtent(other, false); }

    // Lists (type 3).
    /// Appends a row with one text and one icon; its index, or 0xFFFFFFFF (nothing appended) when the row or a
    /// copy of the text cannot be had.
    uint32_t ListAddItem(const char* text, GFXTexture* icon);
    void ListRemoveItemAt(uint32_t row);
    void ListRemoveAllItems();
    /// Copies text into the cell (the row's columns grow up to it); false, with the cell as it was, when the copy
    /// cannot be had. A row or column out of reach changes nothing (true).
    bool ListSetItemTextAt(uint32_t row, uint32_t column, const char* text);
    void ListSetItemIconAt(uint32_t row, uint32_t column, GFXTexture* icon);
    uint32_t ListAddColumn();
    void ListSetColumnWidthAt(uint32_t column, float width);
    void ListSetColumnHAlignmentAt(uint32_t column, uint8_t alignment);
    void ListSetColumnVAlignmentAt(uint32_t column, uint8_t alignment);
    bool ListSelectItemAt(uint32_t row, bool select);
    bool ListToggleItemAt(uint32_t row);
    void ListSelectAllItems(bool select);
    void ListEnableSelection(bool enable);
    void ListEnableSingleSelection(bool enable) { SetTypeFlag(kListSingleSelection, enable); }
    void ListEnableSmoothScrolling(bool enable) { SetTypeFlag(kListSmoothScrolling, enable); }
    void ListEnableMouseWheelHandling(bool enable) { SetTypeFlag(kListMouseWheel, enable); }
    void ListEnableSingleSelectionToggling(bool enable) { SetTypeFlag(kListToggleDisabled, !enable); }
    uint32_t ListGetSelectedItemCount() const;
    int32_t ListGetSelectedItemAt(uint32_t n) const;
    void ListSetVerticalScrollPos(float position);
    float ListGetVerticalScrollPos() const { return ListVerticalScrollPos; }
    float ListGetMaxVerticalScrollPos() const;
    void ListScrollUpOneItem() { ListScrollByOneItem(-1.0f); }
    void ListScrollDownOneItem() { ListScrollByOneItem(1.0f); }
    void ListUpdateSmoothScrolling();
    int32_t ListGetFirstVisibleItem(float& fraction) const;
    int32_t ListGetLastVisibleItem(float& fraction) const;
    void ListSetOnSelectionChangedAction(HUDAction* action) { OnClickAction = action; }
    /// Scroll-bar corners in the list's unit space.
    Vector2 ListGetScrollBarTopLeft() const;
    Vector2 ListGetScrollBarTopArrowBottomLeft() const;
    Vector2 ListGetScrollBarTrackTopRight() const;
    Vector2 ListGetScrollBarThumbTopRight() const;
    Vector2 ListGetVerticalScrollBarThumb() const;
    Vector2 ListGetScrollBarTrackBottomLeft() const;
    Vector2 ListGetScrollBarArrowExtent() const;
    Vector2 ListGetScrollBarBottomLeft() const;
    /// Reference-counted list images.
    void ListSetItemsBackgroundImage(GFXTexture* t);
    void ListSetItemsBackgroundImageSelected(GFXTexture* t);
    void ListSetScrollBarArrowTopImage(GFXTexture* t);
    void ListSetScrollBarArrowBottomImage(GFXTexture* t);
    void ListSetScrollBarBackgroundTopImage(GFXTexture* t);
    void ListSetScrollBarBackgroundMiddleImage(GFXTexture* t);
    void ListSetScrollBarBackgroundBottomImage(GFXTexture* t);
    void ListSetScrollBarForegroundTopImage(GFXTexture* t);
    void ListSetScrollBarForegroundMiddleImage(GFXTexture* t);
    void ListSetScrollBarForegroundBottomImage(GFXTexture* t);

    // Fields, in record order.
    uint32_t Flags = kFlagVisible;
    Vector2 Position;
    Vector2 Size;
    float Rotation = 0.0f;
    uint8_t Origin = 0;
    uint8_t Type = 0;
    uint8_t Opacity = 255;
    uint8_t FillMode = 0;
    uint8_t BlendMode = 0;
    uint8_t ShapeType = 0;
    float ShapeRoundRectangleCornerRadius = 0.05f;
    String Text;
    GFXTexture* BackgroundImage = nullptr;
    GFXTexture* Icon = nullptr;
    GFXTexture* UncheckedIcon = nullptr;
    HUDElement* Parent = nullptr;
    HUDTree* Tree = nullptr;
    Array<HUDElement*> Children;
    uint32_t BackgroundColor = 0x444444CCu;
    uint32_t ForegroundColor = 0xFFFFFFFFu;
    uint32_t BorderColor = 0x000000FFu;
    MOVMovie* Movie = nullptr;
    /// Background image UV offset and scale as scripts set them (0, 0 and 1, 1 otherwise).
    Vector2 BackgroundImageUVOffset = Vector2(0.0f, 0.0f);
    Vector2 BackgroundImageUVScale = Vector2(1.0f, 1.0f);
    uint8_t BackgroundImageAddressingModeU = 1;
    uint8_t BackgroundImageAddressingModeV = 1;
    uint8_t ProgressValue = 0;
    uint8_t Direction = 0;
    uint8_t TextHAlignment = 0;
    uint8_t TextVAlignment = 0;
    int16_t SliderRangeMin = 0;
    int16_t SliderRangeMax = 255;
    int16_t SliderValue = 0;
    float ListIconsHeight = 1.0f;
    float TextHeight = 0.5f;
    float TextLetterSpacing = 0.05f;
    float TextLineSpacing = 0.05f;
    float ListTextLeftMargin = 0.0f;
    float ListTextRightMargin = 0.0f;
    uint16_t EditTextMaxLength = 1024;
    uint8_t TextCase = 0;
    uint8_t ZOrder = 127;
    uint16_t EditCursorPos = 0;
    uint16_t EditSelectionStart = 0xFFFF;
    uint16_t EditSelectionEnd = 0xFFFF;
    uint16_t WebViewId = 0xFFFF;
    GFXFont* Font = nullptr;
    GFXTexture* ListItemsBackgroundImage = nullptr;
    uint32_t ListItemsBackgroundColorOdd = 0x444444CCu;
    uint32_t ListItemsBackgroundColorEven = 0x444444CCu;
    GFXTexture* ListItemsBackgroundImageSelected = nullptr;
    uint32_t ListItemsBackgroundColorSelected = 0x444444FFu;
    uint32_t ListItemsForegroundColorSelected = 0xFFFF00FFu;
    float ListItemsHeight = 0.125f;
    Array<ListItem> ListItems;
    Array<ListColumn> ListColumns;
    float ListVerticalScrollTarget = 0.0f;
    float ListVerticalScrollPos = 0.0f;
    float ListVerticalScrollBarWidth = 0.05f;
    float ListVerticalScrollBarArrowHeight = 0.05f;
    GFXTexture* ListScrollBarArrowTopImage = nullptr;
    GFXTexture* ListScrollBarArrowBottomImage = nullptr;
    GFXTexture* ListScrollBarBackgroundTopImage = nullptr;
    GFXTexture* ListScrollBarBackgroundMiddleImage = nullptr;
    GFXTexture* ListScrollBarBackgroundBottomImage = nullptr;
    GFXTexture* ListScrollBarForegroundTopImage = nullptr;
    GFXTexture* ListScrollBarForegroundMiddleImage = nullptr;
    GFXTexture* ListScrollBarForegroundBottomImage = nullptr;
    uint8_t TypeFlags = 0;
    uint32_t ListScrollBarBackgroundColor = 0x000000FFu;
    uint32_t ListScrollBarForegroundColor = 0x666666FFu;
    uint32_t ListScrollBarArrowColor = 0x555555FFu;
    Timer ListScrollTimer;
    GFXRenderMap* RenderMap = nullptr;
    GFXPixelMap* PixelMap = nullptr;
    HUDAction* OnClickAction = nullptr;
    HUDAction* OnClickedAction = nullptr;
    HUDAction* OnKeyUpAction = nullptr;
    HUDAction* OnKeyDownAction = nullptr;
    HUDAction* OnKeyRightAction = nullptr;
    HUDAction* OnKeyLeftAction = nullptr;
    HUDAction* OnGainFocusAction = nullptr;
    HUDAction* OnLooseFocusAction = nullptr;
    HUDAction* OnMouseEnterAction = nullptr;
    HUDAction* OnMouseLeaveAction = nullptr;
    WaveModifier* OpacityWave = nullptr;

private:
    void SetTypeFlag(uint8_t bit, bool on) { TypeFlags = on ? (TypeFlags | bit) : (TypeFlags & ~bit); }
    // Drops the tree's focus when this component holds it.
    void DropFocusIfFocused();
    void ListScrollByOneItem(float direction);
    // Whether a row may have a cell at column (logs when not).
    static bool IsListCellAllowed(uint32_t column);
    float ListGetContentHeight() const { return static_cast<float>(ListItems.GetCount()) * ListItemsHeight; }
    float ListGetThumbTop() const;
    void MatchScreenSpacePoint(HUDElement* other, const Vector2& point);
    void MatchScreenSpaceExtent(HUDElement* other, bool width);
    // Whether other is a live component of this component's tree.
    bool SharesTree(HUDElement* other) const;
    // Levels of the subtree below and including root.
    static uint32_t GetSubtreeHeight(const HUDElement* root);
    // Releases every resource of the record.
    void ReleaseResources();

    // Closes the video capture when this component opened it.
    void CloseVideoCapture();

    uint32_t m_token = 0;
    bool m_captureOpen = false;
};

}  // namespace EngineCore
