// The `hud` functions of lists (rows of texts and icons in columns, selection, scrolling, looks), of movie
// components, render maps and pixel maps shown on components, progress bars and sliders. No list function
// tests the component's type; the movie, progress and slider functions act only on their own type.

#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_HUDHandlers.h"
#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"
#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

#include <lua5.1/lua.h>

#include <cstring>

#include <cmath>

namespace EngineCore {
namespace HUDScript {

namespace {

constexpr int kScripting = 5;

uint32_t ReadU32(lua_State* L, int index) { return ScriptArguments::ReadU32(L, index); }
bool ReadBoolean(lua_State* L, int index) { return ScriptArguments::ReadBoolean(L, index); }
// Percentages of the list: value × 0.01 in floats.
float ReadPercent(lua_State* L, int index) { return ScriptArguments::ReadFloat(L, index) * 0.01f; }
// The signed conversion of sliders and colour-key tolerances: truncated, saturated, low 16 bits.
int16_t ReadInt16(lua_State* L, int index) {
    // Keeps the low 16 bits and reads them as signed: 70000 becomes 4464, 40000 becomes -25536,
    // and -1 stays -1. Going through unsigned types makes the cut plain modular arithmetic for
    // negative numbers too.
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(ScriptArguments::ReadI32(L, index))));
}

// A list setter without results: change runs on the component of argument 1 when it resolves.
template <typename Change>
int Apply(lua_State* L, Change change) {
    // When the component does not resolve, change is not called, so the arguments it would read
    // are not read or loaded either. The script gets no result in both cases and cannot tell them
    // apart.
    if (HUDElement* element = ReadComponent(L, 1)) change(*element);
    return 0;
}

// Returns the count of pushed results that Lua expects from a C function, so a handler can end
// with a return of this call. A double holds each 32-bit count or index exactly.
int PushNumber(lua_State* L, double value) {
    lua_pushnumber(L, value);
    return 1;
}

// A texture argument that may clear: nil or "" clears, a name that loads is set, one that does not changes
// nothing. True when the texture was cleared or set.
bool SetOrClearTexture(HUDElement& element, void (HUDElement::*setter)(GFXTexture*), lua_State* L, int index) {
    // Tested before any load, because an empty name and a failed load must stay apart: the first
    // calls the setter with null, the second leaves the setter uncalled and the old texture in
    // place.
    if (IsEmptyText(L, index)) {
        (element.*setter)(nullptr);
        return true;
    }
    Resource* texture = LoadResource(Resource::kTexture, L, index);
    if (!texture) return false;
    (element.*setter)(static_cast<GFXTexture*>(texture));
    // Gives back the reference that came with LoadResource. It has to follow the setter: releasing
    // first could destroy the texture before the component has it.
    texture->Release();
    return true;
}

// Sets textures of arguments 2, 3, ... through setters in order; true when at least one was done.
int SetTextures(lua_State* L, std::initializer_list<void (HUDElement::*)(GFXTexture*)> setters) {
    HUDElement* element = ReadComponent(L, 1);
    bool done = false;
    if (element) {
        int index = 2;
        // The call stands left of the || on purpose: with done first, a success would
        // short-circuit and skip the remaining setters. With the arguments nil, a name that does
        // not load and "", the first is cleared, the second is left alone, the third is still
        // cleared, and the result is true.
        for (auto setter : setters) done = SetOrClearTexture(*element, setter, L, index++) || done;
    }
    return PushBoolean(L, done);
}

// A colour setter that leaves one boolean.
int SetColor(lua_State* L, uint32_t HUDElement::*field, uint32_t HUDElement::*second = nullptr) {
    // The fields come as pointers to members, so one body serves all the colour setters of the
    // list. The boolean says only that the component resolved, not that the colour arguments made
    // sense.
    HUDElement* element = ReadComponent(L, 1);
    if (element) {
        element->*field = ReadColor(L, 2);
        // Copies the stored colour instead of reading the arguments again, so both fields hold the
        // same value.
        if (second) element->*second = element->*field;
    }
    return PushBoolean(L, element != nullptr);
}

// The component of argument 1 when it resolves and has type.
HUDElement* ReadTyped(lua_State* L, uint8_t type) {
    HUDElement* element = ReadComponent(L, 1);
    // An unresolved handle and a component of another type both give null, so callers need one
    // test before they touch the fields of that type.
    return element && element->Type == type ? element : nullptr;
}

// The movie of a movie component, or null.
MOVMovie* ReadMovie(lua_State* L) {
    // Null has three causes here: no component, a component of another type, or a movie component
    // without a clip. The pointer is borrowed from the component, so callers must not release it.
    HUDElement* element = ReadTyped(L, HUDElement::kTypeMovie);
    return element ? element->Movie : nullptr;
}

// Replaces a component's movie: the old one goes first, so a movie that does not open leaves none.
int ReplaceMovie(lua_State* L, MOVMovie* (*open)(const String&)) {
    // Only resolving is required here; the component's type is not tested before MovieSetClip.
    HUDElement* element = ReadComponent(L, 1);
    if (!element) return PushBoolean(L, false);
    element->MovieSetClip(nullptr);
    const char* name = ReadText(L, 2);
    // A nil or empty name opens nothing. As the old clip is already gone by then, such a call
    // serves to take the movie off, and it returns false.
    MOVMovie* movie = name && *name ? open(String(name)) : nullptr;
    if (movie) {
        element->MovieSetClip(movie);
        // The opener's reference is dropped once the component has been given the movie.
        movie->Release();
    }
    return PushBoolean(L, movie != nullptr);
}

// These two wrappers give both ways of opening a movie the one signature that ReplaceMovie takes
// as its open argument.
MOVMovie* OpenPackMovie(const String& name) { return MOVMovie::GetFromCurrentPack(name); }
MOVMovie* OpenExternalMovie(const String& path) { return MOVMovie::CreateFromExternalFile(path); }

}  // namespace

// ---- lists ----

int GetListItemCount(lua_State* L) {
    // An unresolved component counts as 0 items, the same answer as an empty list.
    const HUDElement* element = ReadComponent(L, 1);
    return PushNumber(L, element ? element->ListItems.GetCount() : 0);
}

int AddListItem(lua_State* L) {
    HUDElement* element = ReadComponent(L, 1);
    const char* text = ReadText(L, 2);
    // 0xFFFFFFFF stands for both failures, no component and an item that ListAddItem did not take.
    // Only the second is told in the log, with the length of the text; the script gets nil for
    // either.
    const uint32_t index = element ? element->ListAddItem(text, nullptr) : 0xFFFFFFFFu;
    if (element && index == 0xFFFFFFFFu) ScriptPackage::TellTextNotKept("hud.addListItem", text ? std::strlen(text) : 0);
    if (index == 0xFFFFFFFFu) lua_pushnil(L);
    else lua_pushnumber(L, index);
    return 1;
}

int RemoveListItemAt(lua_State* L) {
    // The row number goes on as read, without a range test at this point. Rows count from 0, as
    // the tests in GetListItemTextAt show.
    return Apply(L, [L](HUDElement& e) { e.ListRemoveItemAt(ReadU32(L, 2)); });
}

int SelectListItemAt(lua_State* L) {
    // Argument 3 carries the wanted state, so the same function selects and deselects a row.
    return Apply(L, [L](HUDElement& e) { e.ListSelectItemAt(ReadU32(L, 2), ReadBoolean(L, 3)); });
}

int RemoveListAllItems(lua_State* L) {
    return Apply(L, [](HUDElement& e) { e.ListRemoveAllItems(); });
}

int SelectListAllItems(lua_State* L) {
    return Apply(L, [L](HUDElement& e) { e.ListSelectAllItems(ReadBoolean(L, 2)); });
}

int GetListItemTextAt(lua_State* L) {
    const HUDElement* element = ReadComponent(L, 1);
    const uint32_t row = ReadU32(L, 2), column = ReadU32(L, 3);
    // The order of the tests matters: the row must be known to exist before its Texts are looked
    // at. In a list of 2 rows with 3 texts each, row 1 column 2 is the last text, while row 2
    // column 0 gives "".
    if (element && row < element->ListItems.GetCount() && column < element->ListItems[row].Texts.GetCount())
        ScriptPackage::PushString(L, element->ListItems[row].Texts[column]);
    else lua_pushliteral(L, "");
    return 1;
}

int GetListItemIconAt(lua_State* L) {
    const HUDElement* element = ReadComponent(L, 1);
    const uint32_t row = ReadU32(L, 2), column = ReadU32(L, 3);
    const GFXTexture* icon = nullptr;
    // Icons has its own count, separate from Texts, so a column with a text need not have an icon.
    if (element && row < element->ListItems.GetCount() && column < element->ListItems[row].Icons.GetCount())
        icon = element->ListItems[row].Icons[column];
    // A cell inside the range may still hold a null icon, which reads as "" just like a cell
    // outside it. Otherwise the script gets the texture's name, not a handle.
    if (icon) ScriptPackage::PushString(L, icon->GetName());
    else lua_pushliteral(L, "");
    return 1;
}

int SetListItemTextAt(lua_State* L) {
    return Apply(L, [L](HUDElement& e) {
        // Read once and used twice: as the new text and, if it is refused, for the length in the
        // log message. A nil text is reported with length 0.
        const char* text = ReadText(L, 4);
        if (!e.ListSetItemTextAt(ReadU32(L, 2), ReadU32(L, 3), text))
            ScriptPackage::TellTextNotKept("hud.setListItemTextAt", text ? std::strlen(text) : 0);
    });
}

int SetListItemIconAt(lua_State* L) {
    return Apply(L, [L](HUDElement& e) {
        // Unlike SetOrClearTexture, a name that gives no texture leaves the cell as it was, so
        // there is no clearing branch here. The reference from the load is released after the cell
        // has been set.
        if (Resource* icon = LoadResource(Resource::kTexture, L, 4)) {
            e.ListSetItemIconAt(ReadU32(L, 2), ReadU32(L, 3), static_cast<GFXTexture*>(icon));
            icon->Release();
        }
    });
}

int SetListItemsHeight(lua_State* L) {
    // Stored as a fraction, so 25 becomes 0.25. Like the other percentage setters here it applies
    // no limits: zero, negative numbers and numbers above 100 are kept as given.
    return Apply(L, [L](HUDElement& e) { e.ListItemsHeight = ReadPercent(L, 2); });
}

int SetListItemsBackgroundImage(lua_State* L) {
    // The boolean of SetOrClearTexture is dropped, so a script does not learn that a name failed
    // to load. The scroll bar image functions do report it, through SetTextures.
    return Apply(L, [L](HUDElement& e) { SetOrClearTexture(e, &HUDElement::ListSetItemsBackgroundImage, L, 2); });
}

int SetListItemsBackgroundColor(lua_State* L) {
    // Gives odd and even rows the same colour. To have stripes, call the Odd or Even function
    // after this one, since this one overwrites both.
    return SetColor(L, &HUDElement::ListItemsBackgroundColorOdd, &HUDElement::ListItemsBackgroundColorEven);
}

int SetListItemsBackgroundColorOdd(lua_State* L) { return SetColor(L, &HUDElement::ListItemsBackgroundColorOdd); }
int SetListItemsBackgroundColorEven(lua_State* L) { return SetColor(L, &HUDElement::ListItemsBackgroundColorEven); }

int SetListItemsBackgroundImageSelected(lua_State* L) {
    return Apply(L, [L](HUDElement& e) {
        SetOrClearTexture(e, &HUDElement::ListSetItemsBackgroundImageSelected, L, 2);
    });
}

int SetListItemsBackgroundColorSelected(lua_State* L) {
    return SetColor(L, &HUDElement::ListItemsBackgroundColorSelected);
}

int SetListItemsForegroundColorSelected(lua_State* L) {
    return SetColor(L, &HUDElement::ListItemsForegroundColorSelected);
}

int SetListTextLeftMargin(lua_State* L) {
    return Apply(L, [L](HUDElement& e) { e.ListTextLeftMargin = ReadPercent(L, 2); });
}

int SetListTextRightMargin(lua_State* L) {
    return Apply(L, [L](HUDElement& e) { e.ListTextRightMargin = ReadPercent(L, 2); });
}

int SetListTextHeight(lua_State* L) {
    return Apply(L, [L](HUDElement& e) { e.TextHeight = ReadPercent(L, 2); });
}

int SetListTextLetterSpacing(lua_State* L) {
    return Apply(L, [L](HUDElement& e) { e.TextLetterSpacing = ReadPercent(L, 2); });
}

int SetListTextLineSpacing(lua_State* L) {
    return Apply(L, [L](HUDElement& e) { e.TextLineSpacing = ReadPercent(L, 2); });
}

int SetListTextCase(lua_State* L) {
    // The number is stored without comparing it with a list of known cases.
    return Apply(L, [L](HUDElement& e) { e.TextCase = ReadByte(L, 2); });
}

int SetListIconsHeight(lua_State* L) {
    return Apply(L, [L](HUDElement& e) { e.ListIconsHeight = ReadPercent(L, 2); });
}

int GetListColumnCount(lua_State* L) {
    const HUDElement* element = ReadComponent(L, 1);
    return PushNumber(L, element ? element->ListColumns.GetCount() : 0);
}

int AddListColumn(lua_State* L) {
    HUDElement* element = ReadComponent(L, 1);
    // Without a component the script gets the number 4294967295, not nil as from AddListItem, so a
    // test for nil does not catch this case.
    return PushNumber(L, element ? element->ListAddColumn() : 0xFFFFFFFFu);
}

int RemoveListColumnAt(lua_State* L) {
    // Columns are never removed; scripts that ask are told so in the log.
    return Apply(L, [](HUDElement&) { Log::Warning(kScripting, "TODO"); });
}

int SetListColumnTextAlignmentAt(lua_State* L) {
    return Apply(L, [L](HUDElement& e) {
        // Read once, since both calls need it: argument 3 is the horizontal alignment and argument
        // 4 the vertical one. The column is not range-tested here, in contrast to
        // SetListColumnWidthAt.
        const uint32_t column = ReadU32(L, 2);
        e.ListSetColumnHAlignmentAt(column, ReadByte(L, 3));
        e.ListSetColumnVAlignmentAt(column, ReadByte(L, 4));
    });
}

int SetListColumnWidthAt(lua_State* L) {
    return Apply(L, [L](HUDElement& e) {
        const uint32_t column = ReadU32(L, 2);
        // Columns count from 0, so with 2 columns the indices 0 and 1 are set and 2 is ignored.
        // The column must have been added before its width can be given.
        if (column < e.ListColumns.GetCount()) e.ListSetColumnWidthAt(column, ReadPercent(L, 3));
    });
}

int EnableListSelection(lua_State* L) {
    return Apply(L, [L](HUDElement& e) { e.ListEnableSelection(ReadBoolean(L, 2)); });
}

int EnableListSingleSelection(lua_State* L) {
    // Apart from EnableListSelection: this switches the single-selection mode and leaves the other
    // switches to their own functions.
    return Apply(L, [L](HUDElement& e) { e.ListEnableSingleSelection(ReadBoolean(L, 2)); });
}

int EnableListSingleSelectionToggling(lua_State* L) {
    return Apply(L, [L](HUDElement& e) { e.ListEnableSingleSelectionToggling(ReadBoolean(L, 2)); });
}

int EnableListSmoothScrolling(lua_State* L) {
    return Apply(L, [L](HUDElement& e) { e.ListEnableSmoothScrolling(ReadBoolean(L, 2)); });
}

int EnableListMouseWheelHandling(lua_State* L) {
    return Apply(L, [L](HUDElement& e) { e.ListEnableMouseWheelHandling(ReadBoolean(L, 2)); });
}

int GetListSelectedItemCount(lua_State* L) {
    const HUDElement* element = ReadComponent(L, 1);
    return PushNumber(L, element ? element->ListGetSelectedItemCount() : 0);
}

int GetListSelectedItemAt(lua_State* L) {
    const HUDElement* element = ReadComponent(L, 1);
    // The cast makes the pushed number non-negative: a result of -1 would arrive as 4294967295. An
    // unresolved component gives 0, which a script cannot tell from row 0.
    return PushNumber(L, element ? static_cast<uint32_t>(element->ListGetSelectedItemAt(ReadU32(L, 2))) : 0);
}

int GetListVerticalScrollPos(lua_State* L) {
    const HUDElement* element = ReadComponent(L, 1);
    // This number also guards the null component: without one it is 0, and the test below then
    // picks 0 before element is used. Keep that link when changing either line.
    const float largest = element ? element->ListGetMaxVerticalScrollPos() : 0.0f;
    // A maximum of about zero means there is nothing to scroll, and dividing by it is avoided by
    // answering 0. Otherwise the position becomes a percentage: 0.3 of a maximum of 1.2 gives 25.
    return PushNumber(L, std::fabs(largest) >= 0.000001f ? element->ListGetVerticalScrollPos() / largest * 100.0f
                                                         : 0.0f);
}

int SetListVerticalScrollPos(lua_State* L) {
    return Apply(L, [L](HUDElement& e) {
        // The inverse of GetListVerticalScrollPos: 25 with a maximum of 1.2 asks for position 0.3.
        // Nothing is limited here, so 150 asks for 1.8. The maximum is taken at the time of the
        // call, so a percentage set before items are added is not recomputed here.
        e.ListSetVerticalScrollPos(ScriptArguments::ReadFloat(L, 2) * e.ListGetMaxVerticalScrollPos() * 0.01f);
    });
}

int SetListVerticalScrollBarWidth(lua_State* L) {
    return Apply(L, [L](HUDElement& e) { e.ListVerticalScrollBarWidth = ReadPercent(L, 2); });
}

int SetListVerticalScrollBarArrowHeight(lua_State* L) {
    return Apply(L, [L](HUDElement& e) { e.ListVerticalScrollBarArrowHeight = ReadPercent(L, 2); });
}

int SetListScrollBarBackgroundColor(lua_State* L) { return SetColor(L, &HUDElement::ListScrollBarBackgroundColor); }
int SetListScrollBarForegroundColor(lua_State* L) { return SetColor(L, &HUDElement::ListScrollBarForegroundColor); }
int SetListScrollBarArrowColor(lua_State* L) { return SetColor(L, &HUDElement::ListScrollBarArrowColor); }

int SetListScrollBarBackgroundImages(lua_State* L) {
    // The order of the setters fixes the order of the arguments: 2 is the top piece, 3 the middle
    // and 4 the bottom.
    return SetTextures(L, {&HUDElement::ListSetScrollBarBackgroundTopImage,
                           &HUDElement::ListSetScrollBarBackgroundMiddleImage,
                           &HUDElement::ListSetScrollBarBackgroundBottomImage});
}

int SetListScrollBarForegroundImages(lua_State* L) {
    return SetTextures(L, {&HUDElement::ListSetScrollBarForegroundTopImage,
                           &HUDElement::ListSetScrollBarForegroundMiddleImage,
                           &HUDElement::ListSetScrollBarForegroundBottomImage});
}

int SetListScrollBarArrowImages(lua_State* L) {
    // Arrows have two pieces only, so argument 3 is the bottom one here, not a middle.
    return SetTextures(L, {&HUDElement::ListSetScrollBarArrowTopImage, &HUDElement::ListSetScrollBarArrowBottomImage});
}

int SetListOnSelectionChangedAction(lua_State* L) {
    // A handle that does not resolve clears the action.
    return Apply(L, [L](HUDElement& e) { e.ListSetOnSelectionChangedAction(ReadAction(L, 2)); });
}

// ---- movies ----

int SetMovieClip(lua_State* L) { return ReplaceMovie(L, OpenPackMovie); }
// Differs from SetMovieClip only in the opener: argument 2 is a path to an external file rather
// than a name in the current pack.
int SetMovieExternalClip(lua_State* L) { return ReplaceMovie(L, OpenExternalMovie); }

int SetMovieOnStopAction(lua_State* L) {
    // Nothing is run when a movie stops: the action is not kept.
    return PushBoolean(L, ReadTyped(L, HUDElement::kTypeMovie) != nullptr);
}

int GetMovieBufferingProgress(lua_State* L) {
    const MOVMovie* movie = ReadMovie(L);
    // Scaled by 255 without rounding, so a progress of 0.5 is pushed as 127.5. No movie reads as
    // 0, the same as a movie that has not started buffering.
    return PushNumber(L, movie ? movie->GetBufferingProgress() * 255.0f : 0.0f);
}

int GetMoviePlaybackProgress(lua_State* L) {
    const MOVMovie* movie = ReadMovie(L);
    return PushNumber(L, movie ? movie->GetPlaybackProgress() * 255.0f : 0.0f);
}

int GetMoviePlaybackCursor(lua_State* L) {
    const MOVMovie* movie = ReadMovie(L);
    // Scaled by 1000, unlike the two progress values: a cursor of 2.5 is pushed as 2500.
    return PushNumber(L, movie ? movie->GetPlaybackCursor() * 1000.0f : 0.0f);
}

int SetMovieTransparentColor(lua_State* L) {
    if (MOVMovie* movie = ReadMovie(L)) {
        const int16_t tolerance = ReadInt16(L, 5);
        // A negative tolerance turns the colour key off. Otherwise three colour bytes and the
        // tolerance share one 32-bit number, tolerance lowest: 255, 0, 128 with tolerance 10 give
        // 0xFF00800A. Only the low 8 bits of the tolerance fit, so 300 counts as 44, and 40000 has
        // already turned negative in ReadInt16 and clears the key.
        if (tolerance < 0) movie->ClearTransparentColor();
        else
            movie->SetTransparentColor((uint32_t(ReadByte(L, 2)) << 24) | (uint32_t(ReadByte(L, 3)) << 16) |
                                       (uint32_t(ReadByte(L, 4)) << 8) | (uint32_t(tolerance) & 0xFFu));
    }
    return 0;
}

int PlayMovie(lua_State* L) {
    // Without a clip this does nothing and says nothing, so a clip must be set first; the same
    // holds for pausing and stopping.
    if (MOVMovie* movie = ReadMovie(L)) movie->Play();
    return 0;
}

int PauseMovie(lua_State* L) {
    if (MOVMovie* movie = ReadMovie(L)) movie->Pause();
    return 0;
}

int StopMovie(lua_State* L) {
    if (MOVMovie* movie = ReadMovie(L)) movie->Stop();
    return 0;
}

// ---- render maps and pixel maps ----

int SetRenderMap(lua_State* L) {
    return Apply(L, [L](HUDElement& e) {
        // When no render map is loaded the one already shown stays, so this function replaces but
        // does not clear. The load's reference is released after the component has been given the
        // map.
        if (Resource* map = LoadResource(Resource::kRenderMap, L, 2)) {
            e.RenderMapSetRenderMap(static_cast<GFXRenderMap*>(map));
            map->Release();
        }
    });
}

int SetPixelMap(lua_State* L) {
    return Apply(L, [L](HUDElement& e) {
        // The resource type passed to the load is what makes the cast below valid; the two must be
        // changed together.
        if (Resource* map = LoadResource(Resource::kPixelMap, L, 2)) {
            e.PixelMapSetPixelMap(static_cast<GFXPixelMap*>(map));
            map->Release();
        }
    });
}

int GetPixelMap(lua_State* L) {
    const HUDElement* element = ReadComponent(L, 1);
    // Pushes a handle for the component's pixel map, with a null object when there is no component
    // or no map on it. One value is left on the stack in each case.
    ScriptPackage::PushNewHandle(L, Handle::kPixelMap, element ? element->PixelMap : nullptr);
    return 1;
}

// ---- progress bars and sliders ----

int SetProgressValue(lua_State* L) {
    HUDElement* element = ReadTyped(L, HUDElement::kTypeProgress);
    // The value is a single byte, so full scale is 255 and not 100. True means that argument 1 was
    // a progress bar.
    if (element) element->ProgressValue = ReadByte(L, 2);
    return PushBoolean(L, element != nullptr);
}

int SetProgressType(lua_State* L) {
    HUDElement* element = ReadTyped(L, HUDElement::kTypeProgress);
    // Progress bars and sliders keep their type in the same field, Direction; SetSliderType writes
    // it too, but returns nothing.
    if (element) element->Direction = ReadByte(L, 2);
    return PushBoolean(L, element != nullptr);
}

int SetSliderType(lua_State* L) {
    if (HUDElement* element = ReadTyped(L, HUDElement::kTypeSlider)) element->Direction = ReadByte(L, 2);
    return 0;
}

int SetSliderRange(lua_State* L) {
    if (HUDElement* element = ReadTyped(L, HUDElement::kTypeSlider)) {
        // The limits are stored in the order given, without sorting, and SliderValue is not
        // touched. The value is fitted to the range only in SetSliderValue, so set the range first
        // and the value after it.
        element->SliderRangeMin = ReadInt16(L, 2);
        element->SliderRangeMax = ReadInt16(L, 3);
    }
    return 0;
}

int GetSliderRange(lua_State* L) {
    // Two results are left on both paths, so a script can assign them to two variables; a pair of
    // nils marks a component that is not a slider.
    if (const HUDElement* element = ReadTyped(L, HUDElement::kTypeSlider)) {
        lua_pushnumber(L, element->SliderRangeMin);
        lua_pushnumber(L, element->SliderRangeMax);
    } else {
        lua_pushnil(L);
        lua_pushnil(L);
    }
    return 2;
}

int SetSliderValue(lua_State* L) {
    if (HUDElement* element = ReadTyped(L, HUDElement::kTypeSlider)) {
        const int16_t value = ReadInt16(L, 2);
        // Above the maximum gives the maximum; not above the minimum gives the minimum, which also wins when
        // the range is upside down.
        const int16_t capped = value < element->SliderRangeMax ? value : element->SliderRangeMax;
        // With the range 0 to 100, 150 is capped to 100 and -5 is raised to 0. With the range 100
        // to 0, 50 is first capped to 0 and then raised to 100, the minimum.
        element->SliderValue = capped <= element->SliderRangeMin ? element->SliderRangeMin : capped;
    }
    return 0;
}

int GetSliderValue(lua_State* L) {
    const HUDElement* element = ReadTyped(L, HUDElement::kTypeSlider);
    // Something that is not a slider reads as 0, which may also be a true value; GetSliderRange
    // tells the two apart by its nils.
    return PushNumber(L, element ? element->SliderValue : 0);
}

}  // namespace HUDScript
}  // namespace EngineCore
