#pragma once
// Inside the `hud` package: the argument rules its three units share and the handlers its function table
// lists (tree functions, actions and timers in AIScriptAPI_HUD.cpp; component, text and button functions in
// AIScriptAPI_HUDComponent.cpp; lists, movies, maps, progress bars and sliders in AIScriptAPI_HUDList.cpp).
//
// Handles of components, actions and timers are used only while a tree of the current game still holds
// their object, so a handle kept after hud.destroyComponent in the same handler reads as a bad handle.

#include <cstdint>

struct lua_State;

namespace EngineCore {

class HUDAction;
class HUDElement;
class HUDTimer;
class HUDTree;
class Resource;

namespace HUDScript {

/// The HUD tree of the current game's current user, or null.
HUDTree* CurrentTree();
/// The tree of the user handle at index when that user is active; null for a bad or inactive user.
HUDTree* UserTree(lua_State* L, int index);
/// The component, action or timer of the handle at index while a tree of the current game holds it.
HUDElement* ReadComponent(lua_State* L, int index);
HUDAction* ReadAction(lua_State* L, int index);
HUDTimer* ReadTimer(lua_State* L, int index);
/// The unsigned conversion's low 8 bits (255.9 gives 255, 256 gives 0, -3 gives 0).
uint8_t ReadByte(lua_State* L, int index);
/// Four byte arguments from first on packed as 0xRRGGBBAA.
uint32_t ReadColor(lua_State* L, int first);
/// The text at index, or null for a missing argument or one that is neither a string nor a number.
const char* ReadText(lua_State* L, int index);
/// Whether the text at index is missing or empty.
bool IsEmptyText(lua_State* L, int index);
/// The resource of type named by the text at index, with one reference for the caller; null when the name
/// is missing or the resource does not load. Textures are looked up beside the running AI model, every
/// other kind by the name as given.
Resource* LoadResource(uint32_t type, lua_State* L, int index);
/// Pushes a boolean; 1.
int PushBoolean(lua_State* L, bool value);

// Tree functions, action commands, timers, focus, modal mode (AIScriptAPI_HUD.cpp).
int CheckValidity(lua_State* L);
int NewTemplateInstance(lua_State* L);
int DestroyTemplateInstance(lua_State* L);
int NewComponent(lua_State* L);
int NewAction(lua_State* L);
int NewTimer(lua_State* L);
int DestroyComponent(lua_State* L);
int DestroyAction(lua_State* L);
int DestroyTimer(lua_State* L);
int GetComponentCount(lua_State* L);
int GetActionCount(lua_State* L);
int GetTimerCount(lua_State* L);
int GetComponentAt(lua_State* L);
int GetActionAt(lua_State* L);
int GetTimerAt(lua_State* L);
int SetInitialAction(lua_State* L);
int SetDefaultFont(lua_State* L);
int SetDefaultTextShadowColor(lua_State* L);
int GetComponent(lua_State* L);
int GetAction(lua_State* L);
int SetSoundBank(lua_State* L);
int SetFocus(lua_State* L);
int SetCursorVisible(lua_State* L);
int SetCursorPosition(lua_State* L);
int GetCursorPosition(lua_State* L);
int ForceCursorShape(lua_State* L);
int BeginActionCommand(lua_State* L);
int PushActionCommandArgument(lua_State* L);
int PushActionCommandRuntimeArgument(lua_State* L);
int EndActionCommand(lua_State* L);
int SetTimerOnTickAction(lua_State* L);
int SetTimerTickTime(lua_State* L);
int CallAction(lua_State* L);
int StopAction(lua_State* L);
int IsActionRunning(lua_State* L);
int GetUnderCursorComponent(lua_State* L);
int GetFocusedComponent(lua_State* L);
int EnterModalMode(lua_State* L);
int LeaveModalMode(lua_State* L);
int GetComponentAtPoint(lua_State* L);
int SetDefaultOnClickAction(lua_State* L);
int SetDefaultOnClickedAction(lua_State* L);
int DoNothing(lua_State* L);

// Common component properties, texts, check boxes and buttons (AIScriptAPI_HUDComponent.cpp).
int GetComponentType(lua_State* L);
int GetComponentZOrder(lua_State* L);
int SetComponentContainer(lua_State* L);
int GetComponentContainer(lua_State* L);
int SetComponentOrigin(lua_State* L);
int SetComponentOffscreenOutput(lua_State* L);
int SetComponentPosition(lua_State* L);
int SetComponentSize(lua_State* L);
int SetComponentRotation(lua_State* L);
int SetComponentOpacity(lua_State* L);
int SetComponentVisible(lua_State* L);
int SetComponentActive(lua_State* L);
int SetComponentBackgroundImage(lua_State* L);
int SetComponentBackgroundColor(lua_State* L);
int SetComponentForegroundColor(lua_State* L);
int SetComponentBorderColor(lua_State* L);
int SetComponentFillMode(lua_State* L);
int SetComponentBlendMode(lua_State* L);
int SetComponentShapeType(lua_State* L);
int SetComponentShapeRoundRectangleCornerRadius(lua_State* L);
int SetComponentOpacityWaveModifier(lua_State* L);
int SetComponentZOrder(lua_State* L);
int SetComponentAspectInvariant(lua_State* L);
int SetComponentIgnoredByMouse(lua_State* L);
int AddComponentEventHandler(lua_State* L);
int GetComponentScreenSpaceCenter(lua_State* L);
int GetComponentScreenSpaceBottomLeftCorner(lua_State* L);
int GetComponentScreenSpaceTopLeftCorner(lua_State* L);
int GetComponentScreenSpaceBottomRightCorner(lua_State* L);
int GetComponentScreenSpaceTopRightCorner(lua_State* L);
int MatchComponentScreenSpaceCenter(lua_State* L);
int MatchComponentScreenSpaceBottomLeftCorner(lua_State* L);
int MatchComponentScreenSpaceTopLeftCorner(lua_State* L);
int MatchComponentScreenSpaceBottomRightCorner(lua_State* L);
int MatchComponentScreenSpaceTopRightCorner(lua_State* L);
int SetComponentBackgroundImageUVOffset(lua_State* L);
int SetComponentBackgroundImageUVScale(lua_State* L);
int SetComponentBackgroundImageAddressingMode(lua_State* L);
int IsComponentVisible(lua_State* L);
int IsComponentActive(lua_State* L);
int GetComponentTag(lua_State* L);
int SetText(lua_State* L);
int SetTextHeight(lua_State* L);
int SetTextLetterSpacing(lua_State* L);
int SetTextLineSpacing(lua_State* L);
int SetTextAlignment(lua_State* L);
int SetTextCase(lua_State* L);
int SetLabelIcon(lua_State* L);
int SetFont(lua_State* L);
int EnableTextAntialiasing(lua_State* L);
int SetEditText(lua_State* L);
int GetEditText(lua_State* L);
int SetEditTextMaxLength(lua_State* L);
int SetSecondAction(lua_State* L);
int SetEditSecure(lua_State* L);
int SetCheckIcons(lua_State* L);
int SetFirstAction(lua_State* L);
int GetCheckState(lua_State* L);
int SetCheckState(lua_State* L);

// Lists, movies, render and pixel maps, progress bars and sliders (AIScriptAPI_HUDList.cpp).
int GetListItemCount(lua_State* L);
int AddListItem(lua_State* L);
int RemoveListItemAt(lua_State* L);
int SelectListItemAt(lua_State* L);
int RemoveListAllItems(lua_State* L);
int SelectListAllItems(lua_State* L);
int GetListItemTextAt(lua_State* L);
int GetListItemIconAt(lua_State* L);
int SetListItemTextAt(lua_State* L);
int SetListItemIconAt(lua_State* L);
int SetListItemsHeight(lua_State* L);
int SetListItemsBackgroundImage(lua_State* L);
int SetListItemsBackgroundColor(lua_State* L);
int SetListItemsBackgroundColorOdd(lua_State* L);
int SetListItemsBackgroundColorEven(lua_State* L);
int SetListItemsBackgroundImageSelected(lua_State* L);
int SetListItemsBackgroundColorSelected(lua_State* L);
int SetListItemsForegroundColorSelected(lua_State* L);
int SetListTextLeftMargin(lua_State* L);
int SetListTextRightMargin(lua_State* L);
int SetListTextHeight(lua_State* L);
int SetListTextLetterSpacing(lua_State* L);
int SetListTextLineSpacing(lua_State* L);
int SetListTextCase(lua_State* L);
int SetListIconsHeight(lua_State* L);
int GetListColumnCount(lua_State* L);
int AddListColumn(lua_State* L);
int RemoveListColumnAt(lua_State* L);
int SetListColumnTextAlignmentAt(lua_State* L);
int SetListColumnWidthAt(lua_State* L);
int EnableListSelection(lua_State* L);
int EnableListSingleSelection(lua_State* L);
int EnableListSingleSelectionToggling(lua_State* L);
int EnableListSmoothScrolling(lua_State* L);
int EnableListMouseWheelHandling(lua_State* L);
int GetListSelectedItemCount(lua_State* L);
int GetListSelectedItemAt(lua_State* L);
int GetListVerticalScrollPos(lua_State* L);
int SetListVerticalScrollPos(lua_State* L);
int SetListVerticalScrollBarWidth(lua_State* L);
int SetListVerticalScrollBarArrowHeight(lua_State* L);
int SetListScrollBarBackgroundColor(lua_State* L);
int SetListScrollBarForegroundColor(lua_State* L);
int SetListScrollBarArrowColor(lua_State* L);
int SetListScrollBarBackgroundImages(lua_State* L);
int SetListScrollBarForegroundImages(lua_State* L);
int SetListScrollBarArrowImages(lua_State* L);
int SetListOnSelectionChangedAction(lua_State* L);
int SetMovieClip(lua_State* L);
int SetMovieExternalClip(lua_State* L);
int SetMovieOnStopAction(lua_State* L);
int GetMovieBufferingProgress(lua_State* L);
int GetMoviePlaybackProgress(lua_State* L);
int GetMoviePlaybackCursor(lua_State* L);
int SetMovieTransparentColor(lua_State* L);
int PlayMovie(lua_State* L);
int PauseMovie(lua_State* L);
int StopMovie(lua_State* L);
int SetRenderMap(lua_State* L);
int SetPixelMap(lua_State* L);
int GetPixelMap(lua_State* L);
int SetProgressValue(lua_State* L);
int SetProgressType(lua_State* L);
int SetSliderType(lua_State* L);
int SetSliderRange(lua_State* L);
int GetSliderRange(lua_State* L);
int SetSliderValue(lua_State* L);
int GetSliderValue(lua_State* L);

}  // namespace HUDScript
}  // namespace EngineCore
