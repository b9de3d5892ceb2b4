// The `hud` functions that every component answers (type, place, size, colours, modes, event actions,
// screen-space points, tag) and the text functions of labels, edit boxes, check boxes and buttons, which
// share one set of text fields per component.

#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_HUDHandlers.h"
#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"
#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

#include <lua5.1/lua.h>

#include <cstring>

namespace EngineCore {
namespace HUDScript {

namespace {

float ReadFloat(lua_State* L, int index) { return ScriptArguments::ReadFloat(L, index); }
bool ReadBoolean(lua_State* L, int index) { return ScriptArguments::ReadBoolean(L, index); }

// A setter that leaves one boolean: change runs on the component of argument 1 when it resolves.
template <typename Change>
int Set(lua_State* L, Change change) {
    // Argument 1 is resolved before change runs, so change may use the component without a null
    // test. With a bad handle the remaining arguments are never read and false is pushed. A true
    // result says just that the component was found, not that the values after it were usable.
    HUDElement* element = ReadComponent(L, 1);
    if (element) change(*element);
    return PushBoolean(L, element != nullptr);
}

// Sets or clears just the bits in flag, so the other flags sharing the word keep their state.
void SetFlag(HUDElement& element, uint32_t flag, bool on) {
    element.Flags = on ? (element.Flags | flag) : (element.Flags & ~flag);
}

// The component's local point in script units (percent of the screen), through its tree's aspect ratio.
int PushScreenPoint(lua_State* L, const Vector2& local) {
    const HUDElement* element = ReadComponent(L, 1);
    // Two nils keep the result count the same as on success, so a script that assigns x and y gets
    // both as nil.
    if (!element) {
        lua_pushnil(L);
        lua_pushnil(L);
        return 2;
    }
    const Vector2 p = element->LocalToScreen(local, element->Tree ? element->Tree->GetInverseAspectRatio() : 1.0f);
    // Maps the -1..1 screen range to 0..100 with the centre at 50: p.x of -0.5 gives 25. This
    // undoes the scale SetComponentPosition applies, so both must change together.
    lua_pushnumber(L, 50.0f + 50.0f * p.x);
    lua_pushnumber(L, 50.0f + 50.0f * p.y);
    return 2;
}

// The HUDElement method is a template argument, so each script function gets its own
// instantiation. Nothing is pushed: when either handle fails to resolve the call has no effect,
// and the script gets no result to tell it so.
template <void (HUDElement::*match)(HUDElement*)>
int Match(lua_State* L) {
    HUDElement* element = ReadComponent(L, 1);
    HUDElement* other = ReadComponent(L, 2);
    if (element && other) (element->*match)(other);
    return 0;
}

// The texture named by argument index (kind 1) set through setter; false, with nothing changed, when it
// does not load.
bool SetTexture(HUDElement& element, void (HUDElement::*setter)(GFXTexture*), lua_State* L, int index) {
    // Loading comes before the setter, which is what leaves the old texture in place on failure.
    // The static_cast below relies on kTexture being the type requested here.
    Resource* texture = LoadResource(Resource::kTexture, L, index);
    if (!texture) return false;
    (element.*setter)(static_cast<GFXTexture*>(texture));
    // Gives back the one reference LoadResource handed to the caller. From here on the component
    // can count only on a reference its setter took.
    texture->Release();
    return true;
}

// An action setter: both handles must resolve (nil does not clear).
int SetAction(lua_State* L, HUDAction* HUDElement::*slot) {
    HUDElement* element = ReadComponent(L, 1);
    HUDAction* action = ReadAction(L, 2);
    // Writes whichever action field the caller chose, so one body serves several slots.
    // AddComponentEventHandler differs: there an unresolved action handle clears the slot.
    if (element && action) element->*slot = action;
    return PushBoolean(L, element && action);
}

}  // namespace

// ---- common properties ----

int GetComponentType(lua_State* L) {
    if (const HUDElement* element = ReadComponent(L, 1)) lua_pushnumber(L, element->Type);
    else lua_pushnil(L);
    return 1;
}

int GetComponentZOrder(lua_State* L) {
    if (const HUDElement* element = ReadComponent(L, 1)) lua_pushnumber(L, element->ZOrder);
    else lua_pushnil(L);
    return 1;
}

int SetComponentContainer(lua_State* L) {
    HUDElement* element = ReadComponent(L, 1);
    HUDElement* container = ReadComponent(L, 2);
    // The type is tested here, so a component put into a label is refused without the HUD's complaint.
    const bool ok = element && container && container->Type == HUDElement::kTypeContainer &&
                    element->Tree == container->Tree;
    // The call is made on the container with the component as its argument, the reverse of the
    // script's argument order. As the container handle must resolve, passing nil gives false and
    // does not detach the component.
    if (ok) container->SetContainer(element);
    return PushBoolean(L, ok);
}

int GetComponentContainer(lua_State* L) {
    const HUDElement* element = ReadComponent(L, 1);
    // A component without a parent and a handle that does not resolve both pass null here, so a
    // script cannot tell the two cases apart from the result.
    ScriptPackage::PushNewHandle(L, Handle::kHUDComponent, element ? element->Parent : nullptr);
    return 1;
}

int SetComponentOrigin(lua_State* L) {
    // Unlike the setters built on Set, this one returns no value, so a bad handle goes unreported.
    if (HUDElement* element = ReadComponent(L, 1)) element->Origin = ReadByte(L, 2);
    return 0;
}

int SetComponentOffscreenOutput(lua_State* L) {
    HUDElement* element = ReadComponent(L, 1);
    const char* name = ReadText(L, 2);
    // Only a component without a parent is accepted. The tests run left to right, so element and
    // its Tree are known to be non-null before the call, and a missing name is passed as empty
    // text because name may be null.
    return PushBoolean(L, element && !element->Parent && element->Tree &&
                              element->Tree->SetElementOffscreenOutput(element, String(name ? name : "")));
}

int SetComponentPosition(lua_State* L) {
    return Set(L, [L](HUDElement& e) {
        // Percent becomes the -1..1 range: 0 gives -1, 50 gives 0, 100 gives 1. Nothing is
        // clamped, so 150 gives 2 and places the component beyond that range.
        e.Position = Vector2(ReadFloat(L, 2) * 0.02f - 1.0f, ReadFloat(L, 3) * 0.02f - 1.0f);
    });
}

int SetComponentSize(lua_State* L) {
    // A size is an extent, not a place, so it has the same factor as the position but no -1 shift:
    // 100 gives 2, the whole width of the -1..1 range.
    return Set(L, [L](HUDElement& e) { e.SetSize(Vector2(ReadFloat(L, 2) * 0.02f, ReadFloat(L, 3) * 0.02f)); });
}

int SetComponentRotation(lua_State* L) {
    // Scripts give degrees and the field holds radians: 90 becomes about 1.5708.
    return Set(L, [L](HUDElement& e) { e.Rotation = ReadFloat(L, 2) * 0.017453292f; });
}

int SetComponentOpacity(lua_State* L) {
    // Opacity runs over 0..255, not percent. ReadByte keeps the low 8 bits, so 256 wraps to 0
    // instead of stopping at 255.
    return Set(L, [L](HUDElement& e) { e.SetOpacity(ReadByte(L, 2)); });
}

int SetComponentVisible(lua_State* L) {
    return Set(L, [L](HUDElement& e) { e.SetVisible(ReadBoolean(L, 2)); });
}

int SetComponentActive(lua_State* L) {
    return Set(L, [L](HUDElement& e) { e.SetActive(ReadBoolean(L, 2)); });
}

int SetComponentBackgroundImage(lua_State* L) {
    HUDElement* element = ReadComponent(L, 1);
    if (!element) return PushBoolean(L, false);
    // A missing or empty name is the way to clear the image, so it is tested before any load. A
    // name that is given but fails to load pushes false and keeps the current image.
    if (IsEmptyText(L, 2)) {
        element->SetBackgroundImage(nullptr);
        return PushBoolean(L, true);
    }
    return PushBoolean(L, SetTexture(*element, &HUDElement::SetBackgroundImage, L, 2));
}

int SetComponentBackgroundColor(lua_State* L) {
    // Takes arguments 2 to 5 as red, green, blue and alpha: 255, 128, 0, 255 is stored as
    // 0xFF8000FF.
    return Set(L, [L](HUDElement& e) { e.BackgroundColor = ReadColor(L, 2); });
}

int SetComponentForegroundColor(lua_State* L) {
    return Set(L, [L](HUDElement& e) { e.ForegroundColor = ReadColor(L, 2); });
}

int SetComponentBorderColor(lua_State* L) {
    return Set(L, [L](HUDElement& e) { e.BorderColor = ReadColor(L, 2); });
}

int SetComponentFillMode(lua_State* L) {
    return Set(L, [L](HUDElement& e) { e.FillMode = ReadByte(L, 2); });
}

int SetComponentBlendMode(lua_State* L) {
    return Set(L, [L](HUDElement& e) { e.BlendMode = ReadByte(L, 2); });
}

int SetComponentShapeType(lua_State* L) {
    return Set(L, [L](HUDElement& e) { e.ShapeType = ReadByte(L, 2); });
}

int SetComponentShapeRoundRectangleCornerRadius(lua_State* L) {
    return Set(L, [L](HUDElement& e) {
        // The argument is in hundredths and capped at half: 30 gives 0.3 and 80 gives 0.5. The
        // byte conversion comes first, so 300 wraps to 44 and gives 0.44, and a negative radius
        // cannot arise.
        const float radius = static_cast<float>(ReadByte(L, 2)) * 0.01f;
        e.ShapeRoundRectangleCornerRadius = radius > 0.5f ? 0.5f : radius;
    });
}

int SetComponentOpacityWaveModifier(lua_State* L) {
    return Set(L, [L](HUDElement& e) {
        e.SetOpacityWaveModifier(ReadByte(L, 2), ReadFloat(L, 3), ReadFloat(L, 4), ReadFloat(L, 5), ReadFloat(L, 6));
    });
}

int SetComponentZOrder(lua_State* L) {
    return Set(L, [L](HUDElement& e) { e.SetZOrder(ReadByte(L, 2)); });
}

int SetComponentAspectInvariant(lua_State* L) {
    return Set(L, [L](HUDElement& e) { SetFlag(e, HUDElement::kFlagAspectInvariant, ReadBoolean(L, 2)); });
}

int SetComponentIgnoredByMouse(lua_State* L) {
    return Set(L, [L](HUDElement& e) { SetFlag(e, HUDElement::kFlagIgnoredByMouse, ReadBoolean(L, 2)); });
}

int AddComponentEventHandler(lua_State* L) {
    return Set(L, [L](HUDElement& e) {
        // The array order is the script's numbering, 1 for key up through 8 for losing focus.
        // Reordering or inserting entries would bind existing scripts to other events.
        HUDAction* HUDElement::*const slots[] = {
            &HUDElement::OnKeyUpAction,      &HUDElement::OnKeyDownAction,    &HUDElement::OnKeyRightAction,
            &HUDElement::OnKeyLeftAction,    &HUDElement::OnMouseEnterAction, &HUDElement::OnMouseLeaveAction,
            &HUDElement::OnGainFocusAction,  &HUDElement::OnLooseFocusAction,
        };
        // A type outside 1..8 changes nothing, though Set still pushes true for a resolved
        // component. Zero must be kept out because type is unsigned and type - 1 would wrap to a
        // huge index.
        const uint32_t type = ScriptArguments::ReadU32(L, 2);
        // A handle that does not resolve removes the handler.
        if (type >= 1 && type <= 8) e.*slots[type - 1] = ReadAction(L, 3);
    });
}

// These five functions differ only in the local point: x and y run from -1 to 1 across the
// component, with y of 1 at the top.
int GetComponentScreenSpaceCenter(lua_State* L) { return PushScreenPoint(L, Vector2(0.0f, 0.0f)); }
int GetComponentScreenSpaceBottomLeftCorner(lua_State* L) { return PushScreenPoint(L, Vector2(-1.0f, -1.0f)); }
int GetComponentScreenSpaceTopLeftCorner(lua_State* L) { return PushScreenPoint(L, Vector2(-1.0f, 1.0f)); }
int GetComponentScreenSpaceBottomRightCorner(lua_State* L) { return PushScreenPoint(L, Vector2(1.0f, -1.0f)); }
int GetComponentScreenSpaceTopRightCorner(lua_State* L) { return PushScreenPoint(L, Vector2(1.0f, 1.0f)); }

int MatchComponentScreenSpaceCenter(lua_State* L) { return Match<&HUDElement::MatchScreenSpaceCenter>(L); }
int MatchComponentScreenSpaceBottomLeftCorner(lua_State* L) {
    return Match<&HUDElement::MatchScreenSpaceBottomLeftCorner>(L);
}
int MatchComponentScreenSpaceTopLeftCorner(lua_State* L) { return Match<&HUDElement::MatchScreenSpaceTopLeftCorner>(L); }
int MatchComponentScreenSpaceBottomRightCorner(lua_State* L) {
    return Match<&HUDElement::MatchScreenSpaceBottomRightCorner>(L);
}
int MatchComponentScreenSpaceTopRightCorner(lua_State* L) {
    return Match<&HUDElement::MatchScreenSpaceTopRightCorner>(L);
}

int SetComponentBackgroundImageUVOffset(lua_State* L) {
    // UV values are stored as given, without the percent scaling used for position and size.
    return Set(L, [L](HUDElement& e) { e.BackgroundImageUVOffset = Vector2(ReadFloat(L, 2), ReadFloat(L, 3)); });
}

int SetComponentBackgroundImageUVScale(lua_State* L) {
    return Set(L, [L](HUDElement& e) { e.BackgroundImageUVScale = Vector2(ReadFloat(L, 2), ReadFloat(L, 3)); });
}

int SetComponentBackgroundImageAddressingMode(lua_State* L) {
    return Set(L, [L](HUDElement& e) {
        e.BackgroundImageAddressingModeU = ReadByte(L, 2);
        e.BackgroundImageAddressingModeV = ReadByte(L, 3);
    });
}

int IsComponentVisible(lua_State* L) {
    const HUDElement* element = ReadComponent(L, 1);
    // A bad handle reads as false, the same answer as for a hidden component.
    return PushBoolean(L, element && element->IsVisible());
}

int IsComponentActive(lua_State* L) {
    const HUDElement* element = ReadComponent(L, 1);
    return PushBoolean(L, element && element->IsActive());
}

int GetComponentTag(lua_State* L) {
    const HUDElement* element = ReadComponent(L, 1);
    const HUDTree* tree = element ? element->Tree : nullptr;
    const char* tag = tree ? tree->GetElementTag(element) : nullptr;
    // The tree answers "" for no tag too: only the component tagged "" has the empty tag.
    if (tag && (*tag || tree->GetElementFromTag("") == element)) lua_pushstring(L, tag);
    else lua_pushnil(L);
    return 1;
}

// ---- labels, edit boxes, check boxes, buttons ----

int SetText(lua_State* L) {
    // The component's Type is not tested, so the text is written to the shared field whatever kind
    // of component the handle names.
    return Set(L, [L](HUDElement& e) { ScriptPackage::KeepText(e.Text, ReadText(L, 2), "hud.setLabelText"); });
}

int SetTextHeight(lua_State* L) {
    // Text measures are plain fractions: 5 gives 0.05, where SetComponentSize would turn the same
    // 5 into 0.1.
    return Set(L, [L](HUDElement& e) { e.TextHeight = ReadFloat(L, 2) * 0.01f; });
}

int SetTextLetterSpacing(lua_State* L) {
    return Set(L, [L](HUDElement& e) { e.TextLetterSpacing = ReadFloat(L, 2) * 0.01f; });
}

int SetTextLineSpacing(lua_State* L) {
    return Set(L, [L](HUDElement& e) { e.TextLineSpacing = ReadFloat(L, 2) * 0.01f; });
}

int SetTextAlignment(lua_State* L) {
    return Set(L, [L](HUDElement& e) {
        e.TextHAlignment = ReadByte(L, 2);
        e.TextVAlignment = ReadByte(L, 3);
    });
}

int SetTextCase(lua_State* L) {
    return Set(L, [L](HUDElement& e) { e.TextCase = ReadByte(L, 2); });
}

int SetLabelIcon(lua_State* L) {
    HUDElement* element = ReadComponent(L, 1);
    // There is no clearing branch as in SetComponentBackgroundImage: a missing name pushes false
    // and the current icon stays.
    return PushBoolean(L, element && SetTexture(*element, &HUDElement::LabelSetIcon, L, 2));
}

int SetFont(lua_State* L) {
    HUDElement* element = ReadComponent(L, 1);
    // The font is loaded only for a resolved component, so no reference is taken that the block
    // below would not release.
    Resource* font = element ? LoadResource(Resource::kFont, L, 2) : nullptr;
    if (font) {
        element->LabelSetFont(static_cast<GFXFont*>(font));
        font->Release();
    }
    // The pointer is only compared with null here. After Release it must not be dereferenced.
    return PushBoolean(L, font != nullptr);
}

int EnableTextAntialiasing(lua_State* L) {
    if (HUDElement* element = ReadComponent(L, 1))
        SetFlag(*element, HUDElement::kFlagTextAntialiasing, ReadBoolean(L, 2));
    return 0;
}

int SetEditText(lua_State* L) {
    return Set(L, [L](HUDElement& e) {
        const char* text = ReadText(L, 2);
        // Text the component does not accept is reported with its length, but the script still
        // gets true from Set. A missing argument leaves text null, hence the guard around strlen.
        if (!e.EditSetText(text)) ScriptPackage::TellTextNotKept("hud.setEditText", text ? std::strlen(text) : 0);
    });
}

int GetEditText(lua_State* L) {
    const HUDElement* element = ReadComponent(L, 1);
    if (element) ScriptPackage::PushString(L, element->EditGetText());
    else lua_pushliteral(L, "");
    return 1;
}

int SetEditTextMaxLength(lua_State* L) {
    return Set(L, [L](HUDElement& e) {
        e.EditTextMaxLength = static_cast<uint16_t>(ScriptArguments::ReadU32(L, 2) & 0xFFFFu);
    });
}

int SetFirstAction(lua_State* L) { return SetAction(L, &HUDElement::OnClickAction); }
int SetSecondAction(lua_State* L) { return SetAction(L, &HUDElement::OnClickedAction); }

int SetEditSecure(lua_State* L) {
    return Set(L, [L](HUDElement& e) { e.EditSetSecure(ReadBoolean(L, 2)); });
}

int SetCheckIcons(lua_State* L) {
    HUDElement* element = ReadComponent(L, 1);
    if (!element) return PushBoolean(L, false);
    const bool checked = SetTexture(*element, &HUDElement::CheckSetCheckedIcon, L, 2);
    const bool unchecked = SetTexture(*element, &HUDElement::CheckSetUncheckedIcon, L, 3);
    return PushBoolean(L, checked || unchecked);
}

int GetCheckState(lua_State* L) {
    const HUDElement* element = ReadComponent(L, 1);
    return PushBoolean(L, element && element->CheckGetState());
}

int SetCheckState(lua_State* L) {
    if (HUDElement* element = ReadComponent(L, 1)) element->CheckSetState(ReadBoolean(L, 2));
    return 0;
}

}  // namespace HUDScript
}  // namespace EngineCore
